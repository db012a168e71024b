// Type libraries read from our own program, their registration, and calls
// through ITypeInfo::Invoke to the virtual table.

#include "platform/com/error_info.h"
#include "platform/com/test_module/com_test_support.h"
#include "platform/com/test_server/com_test_kinds.h"
#include "platform/com/typelib.h"
#include "platform/com/typelib_description.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using ComTesting::ComTest;
using ComTesting::Listing;

namespace {

// Resolves the running test binary through Linux's /proc link. The type library is read from this
// very program, so its path serves both for creating the test object and for loading the library.
std::wstring ProgramPath() { return Win32::WideFromUtf8(std::filesystem::read_symlink("/proc/self/exe").string()); }

// Fixture that holds one live test object per test. Call and IdOf reach it through IDispatch,
// while tests can also use kinds directly to call the same methods through the vtable.
class TypeLibTest : public ComTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before any object is created. A fatal failure on the next
        // line makes GoogleTest skip the test body, so tests may use kinds without a null check.
        ComTest::SetUp();
        ASSERT_EQ(CreateComTestKinds(ProgramPath().c_str(), &kinds), S_OK);
    }
    void TearDown() override
    {
        // Released by hand because a member would otherwise live until the fixture is destroyed,
        // which is after the base TearDown has run.
        kinds.Release();
        ComTest::TearDown();
    }

    // Invoke with the arguments in the caller's order.
    HRESULT Call(DISPID id, WORD flags, std::vector<CComVariant> args, VARIANT* result, EXCEPINFO* exception = nullptr,
                 UINT* argError = nullptr)
    {
        // DISPPARAMS wants the last argument first, so {a, b} is passed as {b, a}. The elements
        // are plain bitwise VARIANT copies that own nothing; args keeps the strings, arrays and
        // objects alive until Invoke returns.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        // A property put must pass its new value as a named argument with the id
        // DISPID_PROPERTYPUT. The variable has to outlive the Invoke call, since params only
        // stores its address.
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), flags & DISPATCH_PROPERTYPUT ? &put : nullptr,
                          static_cast<UINT>(reversed.size()), flags & DISPATCH_PROPERTYPUT ? 1u : 0u};
        // The argError index that comes back counts in the reversed array, not in the order the
        // caller wrote.
        return kinds->Invoke(id, IID_NULL, 0, flags, &params, result, exception, argError);
    }

    DISPID IdOf(const wchar_t* name)
    {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        // Stays DISPID_UNKNOWN if the lookup fails. The check below is an EXPECT because a fatal
        // assertion can only be used in a function returning void.
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(kinds->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << Win32::ToUtf8(name);
        return id;
    }

    CComPtr<IComTestKinds> kinds;
};

CComVariant Bstr(const wchar_t* text) { return CComVariant(text); }

// The tag is set by hand, since passing the code to a CComVariant constructor would pick an
// integer type such as VT_I4 instead of VT_ERROR.
CComVariant Error(SCODE code)
{
    CComVariant variant;
    variant.vt = VT_ERROR;
    variant.scode = code;
    return variant;
}

// A DATE is a double underneath, so the constructor would tag it VT_R8; the explicit VT_DATE keeps
// it a date.
CComVariant Date(DATE value)
{
    CComVariant variant;
    variant.vt = VT_DATE;
    variant.date = value;
    return variant;
}

// A by-reference argument to storage that outlives the call.
CComVariant Ref(VARTYPE vt, void* storage)
{
    // Only the address is stored, and clearing a VT_BYREF variant leaves its target alone. Copies
    // of this argument therefore all write to the same storage.
    CComVariant variant;
    variant.vt = VT_BYREF | vt;
    variant.byref = storage;
    return variant;
}

// Builds a zero-based, one-dimensional array of LONGs. The returned variant owns it and destroys
// it when cleared.
CComVariant LongArray(std::vector<LONG> values)
{
    CComVariant array;
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
    // SafeArrayPutElement takes the addresses of both the index and the value, hence the LONG
    // counter and the cast for the vector.
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
        SafeArrayPutElement(array.parray, &i, &values[static_cast<std::size_t>(i)]);
    return array;
}

// Flattens a string array to text so that two separate arrays can be compared by content: "a" and
// "b" give "a;b;". A null element reads as empty text, and a value of another type gives a message
// that shows up in the failed comparison.
std::wstring ArrayText(const VARIANT& value)
{
    if (value.vt != (VT_ARRAY | VT_BSTR))
        return L"not a BSTR array";
    std::wstring text;
    // With -1 as the start value the loop does not run if the bound cannot be read, just as for an
    // empty array, whose upper bound is also -1.
    LONG high = -1;
    SafeArrayGetUBound(value.parray, 1, &high);
    for (LONG i = 0; i <= high; ++i) {
        BSTR element = nullptr;
        // SafeArrayGetElement hands out a fresh copy of the string, so each one is freed after it
        // is appended.
        SafeArrayGetElement(value.parray, &i, &element);
        text += std::wstring(element ? element : L"") + L";";
        SysFreeString(element);
    }
    return text;
}

} // namespace

// Each case calls the method through the vtable for the expected value, then
// through Invoke by DISPID and by name: the description and the declaration
// must agree slot by slot.
TEST_F(TypeLibTest, InvokeGivesWhatTheVirtualTableGivesForEveryParameterKind)
{
    // One method called three ways. The name is often spelled in a different case from the method,
    // such as "CONCAT" or "numbers", so the lookup by name must ignore case. The vtable function
    // makes the direct call and wraps its answer in the type that Invoke should return.
    struct Case {
        const char* what;
        const wchar_t* name;
        DISPID id;
        WORD flags;
        std::vector<CComVariant> args;
        std::function<CComVariant(IComTestKinds*)> vtable;
    };
    // Targets for the by-reference arguments of the Flags case. They are declared before the table
    // because its variants keep their addresses for as long as the cases run.
    VARIANT_BOOL notOn = 0;
    SCODE codeBack = 0;
    const std::vector<Case> cases = {
        {"numbers of every width, converted from I4 and text", L"numbers", kKindsNumbers, DISPATCH_METHOD,
         {CComVariant(-3), CComVariant(200), CComVariant(-30000), Bstr(L"60000"), CComVariant(100000),
          CComVariant(4000000000u), CComVariant(LONGLONG{1} << 40), CComVariant(0.5f), CComVariant(0.25)},
         [](IComTestKinds* k) {
             // The literals are what the loosely typed arguments above must turn into: the text
             // "60000" has to arrive as the number 60000, and the I4 value -3 as the first,
             // narrower parameter.
             DOUBLE sum = 0;
             k->Numbers(-3, 200, -30000, 60000, 100000, 4000000000u, LONGLONG{1} << 40, 0.5f, 0.25, &sum);
             return CComVariant(sum);
         }},
        {"BOOL, ERROR and DATE with out parameters", L"Flags", kKindsFlags, DISPATCH_METHOD,
         {CComVariant(true), Error(static_cast<SCODE>(0x80004005)), Date(45000), Ref(VT_BOOL, &notOn),
          Ref(VT_ERROR, &codeBack)},
         [](IComTestKinds* k) {
             // Separate locals with the same role as the outer ones, so the direct call does not
             // write into the storage that Invoke is given.
             VARIANT_BOOL notOn = 0;
             SCODE code = 0;
             DATE next = 0;
             k->Flags(VARIANT_TRUE, static_cast<SCODE>(0x80004005), 45000, &notOn, &code, &next);
             CComVariant value;
             // The tag matters, as operator== finds variants of different types unequal even when
             // their bits match; a plain double would be VT_R8.
             value.vt = VT_DATE;
             value.date = next;
             return value;
         }},
        {"BSTRs, one converted from a number", L"CONCAT", kKindsConcat, DISPATCH_METHOD,
         {Bstr(L"ab\u00e9"), CComVariant(12)},
         [](IComTestKinds* k) {
             // The direct call passes the text "12" where the table passes the number 12, so the
             // two agree only if Invoke converts the number to a string.
             CComBSTR joined;
             k->Concat(CComBSTR(L"ab\u00e9"), CComBSTR(L"12"), &joined);
             return CComVariant(joined);
         }},
        {"a VARIANT holding a BSTR", L"Echo", kKindsEcho, DISPATCH_METHOD, {Bstr(L"echo")},
         [](IComTestKinds* k) {
             CComVariant copy;
             k->Echo(CComVariant(L"echo"), &copy);
             return copy;
         }},
        {"an enum", L"NextColour", kKindsNextColour, DISPATCH_METHOD, {CComVariant(3)},
         [](IComTestKinds* k) {
             ComTestColour next{};
             // The enum value is cast to int before it is wrapped, because an enum result is
             // expected as VT_I4.
             k->NextColour(ctcBlue, &next);
             return CComVariant(static_cast<int>(next));
         }},
        {"a SAFEARRAY in", L"Sum", kKindsSum, DISPATCH_METHOD, {LongArray({1, 2, 39})},
         [](IComTestKinds* k) {
             CComVariant array = LongArray({1, 2, 39});
             LONG total = 0;
             k->Sum(array.parray, &total);
             return CComVariant(static_cast<int>(total));
         }},
        {"a SAFEARRAY out", L"Range", kKindsRange, DISPATCH_METHOD, {CComVariant(3)},
         [](IComTestKinds* k) {
             CComVariant array;
             // The variant is tagged before the call, so the array that Range stores in parray is
             // owned by it and freed with it.
             array.vt = VT_ARRAY | VT_BSTR;
             k->Range(3, &array.parray);
             return array;
         }},
        {"an interface in, compared by identity", L"Same", kKindsSame, DISPATCH_METHOD, {CComVariant()},
         [](IComTestKinds* k) {
             // The object is given itself as the argument. Invoke gets the same pointer, put in
             // place of the empty placeholder by the loop below.
             VARIANT_BOOL same = 0;
             k->Same(k, &same);
             return CComVariant(same != 0);
         }},
        {"optional and default parameters left out", L"Optional", kKindsOptional, DISPATCH_METHOD, {CComVariant(1)},
         [](IComTestKinds* k) {
             LONG total = 0;
             CComVariant missing;
             // VT_ERROR with DISP_E_PARAMNOTFOUND is how COM marks an optional argument as left
             // out. The direct call must spell out both this and the default 7, while the Invoke
             // call passes just the 1 and has them filled in.
             missing.vt = VT_ERROR;
             missing.scode = DISP_E_PARAMNOTFOUND;
             k->Optional(1, missing, 7, &total);
             return CComVariant(static_cast<int>(total));
         }},
        {"optional and default parameters given", L"optional", kKindsOptional, DISPATCH_METHOD,
         {CComVariant(1), Bstr(L"20"), CComVariant(300)},
         [](IComTestKinds* k) {
             // The second argument goes in as a VARIANT holding the text "20", the same as in the
             // Invoke arguments, so both routes leave any conversion to the method.
             LONG total = 0;
             k->Optional(1, CComVariant(L"20"), 300, &total);
             return CComVariant(static_cast<int>(total));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The direct call runs once and sets the standard for both Invoke calls that follow.
        CComVariant expected = c.vtable(kinds);
        // Copied because the case is const and the Same case has to replace its argument.
        std::vector<CComVariant> args = c.args;
        // The cast picks the IUnknown constructor, so the object travels as VT_UNKNOWN; without it
        // the overload for IDispatch would be chosen.
        if (c.id == kKindsSame)
            args[0] = CComVariant(static_cast<IUnknown*>(kinds.p));
        // First the DISPID written in the table, then the one looked up by name. Both must reach
        // the same method, so a mismatch in the description shows up in one of the passes.
        for (DISPID id : {c.id, IdOf(c.name)}) {
            CComVariant result;
            ASSERT_EQ(Call(id, c.flags, args, &result), S_OK);
            // Arrays are compared by their text, because operator== compares array pointers and
            // each call returns an array of its own.
            if (expected.vt == (VT_ARRAY | VT_BSTR))
                EXPECT_EQ(ArrayText(result), ArrayText(expected));
            else
                EXPECT_TRUE(result == expected) << "vt " << result.vt << " against " << expected.vt;
        }
    }
}

TEST_F(TypeLibTest, ByReferenceArgumentsAreWrittenBack)
{
    // Exactly typed references are passed through; a VARIANT reference gets a
    // converted temporary that goes back into it.
    CComBSTR text(L"abc");
    LONG number = 5;
    CComVariant textRef, numberRef;
    textRef.vt = VT_BYREF | VT_BSTR;
    // Passes the address of the string pointer itself, so the callee can replace the BSTR and text
    // still owns whatever is left there.
    textRef.pbstrVal = &text.m_str;
    numberRef.vt = VT_BYREF | VT_I4;
    numberRef.plVal = &number;
    // A null result pointer is accepted here, since the outcome comes back only through the two
    // references.
    ASSERT_EQ(Call(kKindsSwap, DISPATCH_METHOD, {textRef, numberRef}, nullptr), S_OK);
    EXPECT_TRUE(text == L"cba");
    EXPECT_EQ(number, -5);

    // The number starts out as text. Going in, "12" is converted to 12; coming back, the variant
    // holds -12 as VT_I4, so its type changes along with its value.
    CComVariant heldText(L"xy"), heldNumber(L"12");
    CComVariant textVariant, numberVariant;
    textVariant.vt = numberVariant.vt = VT_BYREF | VT_VARIANT;
    textVariant.pvarVal = &heldText;
    numberVariant.pvarVal = &heldNumber;
    ASSERT_EQ(Call(kKindsSwap, DISPATCH_METHOD, {textVariant, numberVariant}, nullptr), S_OK);
    EXPECT_TRUE(heldText == CComVariant(L"yx"));
    EXPECT_TRUE(heldNumber == CComVariant(-12));

    // Out parameters before the retval one.
    VARIANT_BOOL notOn = 7;
    SCODE code = 0;
    CComVariant result;
    ASSERT_EQ(Call(kKindsFlags, DISPATCH_METHOD,
                   {CComVariant(false), Error(5), Date(1), Ref(VT_BOOL, &notOn), Ref(VT_ERROR, &code)}, &result),
              S_OK);
    // The variable started at 7, which is neither VARIANT_TRUE nor VARIANT_FALSE, so this value
    // proves that the method wrote to it.
    EXPECT_EQ(notOn, VARIANT_TRUE);
    EXPECT_EQ(code, 5);
    // The sixth parameter is the return value. It is not among the five arguments and arrives in
    // result, as day 2 for the day 1 passed in.
    EXPECT_EQ(result.vt, VT_DATE);
    EXPECT_EQ(result.date, 2.0);

    // An interface comes back as the object itself.
    CComVariant self;
    ASSERT_EQ(Call(kKindsSelf, DISPATCH_METHOD, {}, &self), S_OK);
    ASSERT_EQ(self.vt, VT_DISPATCH);
    // COM guarantees a stable pointer only for IUnknown, so identity is tested by asking both
    // sides for that interface; other interface pointers of one object may differ.
    CComPtr<IUnknown> a, b;
    self.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    kinds->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a.p, b.p);
}

TEST_F(TypeLibTest, PropertiesAreReadAndWrittenByName)
{
    // The lower-case spelling must still find the property, and one DISPID serves both reading and
    // writing.
    const DISPID id = IdOf(L"name");
    ASSERT_EQ(id, kKindsName);
    ASSERT_EQ(Call(id, DISPATCH_PROPERTYPUT, {Bstr(L"Ada")}, nullptr), S_OK);
    CComVariant value;
    ASSERT_EQ(Call(id, DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_TRUE(value == CComVariant(L"Ada"));
    // Emptied so that the next read cannot pass on the value left by the previous one.
    value.Clear();
    // Script callers often cannot tell a method call from a property read and send both flags, so
    // the combination must read the property too.
    ASSERT_EQ(Call(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_TRUE(value == CComVariant(L"Ada"));
}

TEST_F(TypeLibTest, NamedArgumentsGoToTheirParameters)
{
    // The first name is the member and the rest are parameters of it, again matched without regard
    // to case.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"OPTIONAL"), const_cast<LPOLESTR>(L"C"),
                        const_cast<LPOLESTR>(L"nothing")};
    DISPID ids[3] = {};
    // One unknown name fails the call as a whole, yet the names that were found still get their
    // ids. A parameter's id is its zero-based position, so c, the third, is 2.
    EXPECT_EQ(kinds->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], kKindsOptional);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);

    // Optional(1, c:=5): b stays out, c comes by name.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = args[1].vt = VT_I4;
    // Named arguments come first in the array: args[0] pairs with named[0] and is c = 5, while
    // args[1] is the positional a = 1.
    args[0].lVal = 5;
    args[1].lVal = 1;
    DISPID named[] = {2};
    // Two arguments in total, of which one is named.
    DISPPARAMS params{args, named, 2, 1};
    CComVariant result;
    ASSERT_EQ(kinds->Invoke(kKindsOptional, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    // 1 + 5 = 6, so b added nothing and the 5 replaced the default of c.
    EXPECT_TRUE(result == CComVariant(6));
}

TEST_F(TypeLibTest, FailuresFollowTheDispatchRules)
{
    // A bare IUnknown pointer, used below as an argument that cannot become a string.
    CComPtr<IUnknown> unknown;
    kinds->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<CComVariant> args;
        HRESULT expected;
        UINT argError; // in rgvarg order; ~0u when not set
    };
    // An expected index is the argument count minus one minus the position: "many" is at position
    // 7 of 9, giving 1, and the 1000 at position 0 gives 8. For Swap neither argument is a
    // reference, and index 1 shows that the first parameter is the one reported. Errors that
    // concern no single argument leave the index unset.
    const std::vector<Case> cases = {
        {"an unknown member", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, ~0u},
        {"a method called as a property put", kKindsConcat, DISPATCH_PROPERTYPUT, {Bstr(L"a")}, DISP_E_MEMBERNOTFOUND,
         ~0u},
        {"too many arguments", kKindsNextColour, DISPATCH_METHOD, {CComVariant(1), CComVariant(2)},
         DISP_E_BADPARAMCOUNT, ~0u},
        {"too few arguments", kKindsConcat, DISPATCH_METHOD, {Bstr(L"a")}, DISP_E_BADPARAMCOUNT, ~0u},
        {"text that is no number", kKindsNumbers, DISPATCH_METHOD,
         {CComVariant(1), CComVariant(1), CComVariant(1), CComVariant(1), CComVariant(1), CComVariant(1),
          CComVariant(1), Bstr(L"many"), CComVariant(1)},
         DISP_E_TYPEMISMATCH, 1},
        {"an object for a BSTR", kKindsConcat, DISPATCH_METHOD, {Bstr(L"a"), CComVariant(unknown.p)},
         DISP_E_TYPEMISMATCH, 0},
        {"an array of another element type", kKindsSum, DISPATCH_METHOD, {CComVariant(3)}, DISP_E_TYPEMISMATCH, 0},
        {"a number out of range", kKindsNumbers, DISPATCH_METHOD,
         {CComVariant(1000), CComVariant(1), CComVariant(1), CComVariant(1), CComVariant(1), CComVariant(1),
          CComVariant(1), CComVariant(1), CComVariant(1)},
         DISP_E_OVERFLOW, 8},
        {"a by-reference parameter given a value", kKindsSwap, DISPATCH_METHOD, {Bstr(L"a"), CComVariant(1)},
         DISP_E_TYPEMISMATCH, 1},
        {"a currency parameter", kKindsMoney, DISPATCH_METHOD, {CComVariant(1)}, DISP_E_BADVARTYPE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComVariant result;
        // The start value is one that no argument index here can have, so a case expecting ~0u
        // checks that Invoke left the variable alone.
        UINT argError = ~0u;
        EXPECT_EQ(Call(c.id, c.flags, c.args, &result, nullptr, &argError), c.expected);
        EXPECT_EQ(argError, c.argError);
    }
    // The interface id argument of Invoke is reserved and has to be IID_NULL; a real one must be
    // refused even though the call is otherwise in order.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(kinds->Invoke(kKindsSelf, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(TypeLibTest, AFailedMethodIsAnExceptionWithItsCodeAndText)
{
    // Zeroed first, so its string pointers are null unless Invoke fills them.
    EXCEPINFO exception{};
    CComVariant result;
    // The cast to int makes the code a VT_I4, as the literal is too large for int and would
    // otherwise give VT_UI4.
    EXPECT_EQ(Call(kKindsFail, DISPATCH_METHOD, {CComVariant(static_cast<int>(0x80040777)), Bstr(L"it broke")}, &result, &exception),
              DISP_E_EXCEPTION);
    // Invoke itself returns only DISP_E_EXCEPTION; the method's own HRESULT travels in scode.
    EXPECT_EQ(exception.scode, static_cast<SCODE>(0x80040777));
    EXPECT_STREQ(exception.bstrDescription, L"it broke");
    EXPECT_STREQ(exception.bstrSource, L"ComTestKinds");
    // The strings in an EXCEPINFO belong to the caller, who has to free them.
    ClearExceptionInfo(&exception);
    // The information went to the exception; none is left on the thread.
    IErrorInfo* left = nullptr;
    // S_FALSE means that the thread has no error object. A leftover one could be mistaken for the
    // cause of a later failure.
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
    EXPECT_EQ(left, nullptr);

    // Through the vtable the information stays for the caller to take.
    EXPECT_EQ(kinds->Fail(static_cast<LONG>(0x80040778), CComBSTR(L"direct")), static_cast<HRESULT>(0x80040778));
    CComPtr<IErrorInfo> info;
    // GetErrorInfo hands the object over and clears it from the thread, so it can be taken only
    // once.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR description;
    info->GetDescription(&description);
    EXPECT_TRUE(description == L"direct");
}

TEST_F(TypeLibTest, DescribesItsTypes)
{
    CComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(ProgramPath().c_str(), &library), S_OK);
    ASSERT_EQ(library->GetTypeInfoCount(), 4u);
    // Attribute structures belong to the library or type info that returned them and go back
    // through its matching Release call, as is done for each one here.
    TLIBATTR* lib = nullptr;
    ASSERT_EQ(library->GetLibAttr(&lib), S_OK);
    EXPECT_TRUE(IsEqualGUID(lib->guid, LIBID_ComTestKinds));
    EXPECT_EQ(lib->wMajorVerNum, 1);
    library->ReleaseTLibAttr(lib);

    CComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(Com::IidOf<IComTestKinds>(), &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // A dual interface is described as its vtable form, TKIND_INTERFACE, with flags telling that
    // it can also be called through IDispatch.
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr->cFuncs, 15);
    // Three slots from IUnknown and four from IDispatch come before the 15 own methods, 22
    // pointers in all, or 176 bytes where a pointer takes 8. Adding a method to the interface
    // changes this and the count above.
    EXPECT_EQ(attr->cbSizeVft, (7 + 15) * sizeof(void*));
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
    info->ReleaseTypeAttr(attr);
    CComPtr<ITypeInfo> base;
    // For an interface, index 0 is the interface it derives from.
    ASSERT_EQ(info->GetImplTypeInfo(0, &base, nullptr), S_OK);
    CComBSTR baseName;
    // MEMBERID_NIL asks for the name of the type itself instead of one of its members.
    base->GetDocumentation(MEMBERID_NIL, &baseName, nullptr, nullptr, nullptr);
    EXPECT_TRUE(baseName == L"IDispatch");

    CComPtr<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_ComTestKinds, &coclass), S_OK);
    CComPtr<ITypeInfo> source;
    INT flags = 0;
    // For a coclass the index runs over the interfaces it lists. The second is the event
    // interface, which the object calls rather than implements, hence the source flag.
    ASSERT_EQ(coclass->GetImplTypeInfo(1, &source, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    ASSERT_EQ(source->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(IsEqualGUID(attr->guid, DIID_ComTestKindsEvents));
    source->ReleaseTypeAttr(attr);
    CComPtr<ITypeInfo> none;
    // The coclass lists two interfaces, so index 2 is the first past the end.
    EXPECT_EQ(coclass->GetImplTypeInfo(2, &none, nullptr), TYPE_E_ELEMENTNOTFOUND);
    // The library refers to the standard interfaces but does not contain them; they are found in
    // the standard library loaded next.
    EXPECT_EQ(library->GetTypeInfoOfGuid(IID_IUnknown, &none), TYPE_E_ELEMENTNOTFOUND);

    CComPtr<ITypeLib> standard;
    ASSERT_EQ(LoadTypeLib(L"stdole2.tlb", &standard), S_OK);
    ASSERT_EQ(standard->GetTypeInfoOfGuid(IID_IDispatch, &none), S_OK);
}

TEST_F(TypeLibTest, RegistrationWritesTheGoldenListingAndUnregistrationRemovesIt)
{
    CComPtr<ITypeLib> library;
    // Confirms a clean start, without which the later lookups could succeed on an old
    // registration.
    EXPECT_EQ(LoadRegTypeLib(LIBID_ComTestKinds, 1, 0, 0, &library), TYPE_E_LIBNOTREGISTERED);
    // REGKIND_REGISTER loads the library and writes its registry entries in one step.
    ASSERT_EQ(LoadTypeLibEx(ProgramPath().c_str(), REGKIND_REGISTER, &library), S_OK);
    // The program and its folder depend on where the tests were built, so both are spliced into
    // the expected text.
    const std::string program = Win32::ToUtf8(ProgramPath());
    const std::string folder = std::filesystem::path(program).parent_path().string();
    // Comparing the whole tree catches surplus keys as well as missing ones. Only the library and
    // its two interfaces are entered; no key for the coclass appears, so registering the library
    // does not make the class creatable.
    EXPECT_EQ(Listing(HKEY_LOCAL_MACHINE, L"Software\\Classes"),
              "Software\\Classes\n"
              "Software\\Classes\\TypeLib\n"
              "Software\\Classes\\TypeLib\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B01}\n"
              "Software\\Classes\\TypeLib\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B01}\\1.0\n"
              "  @ = s 'Vorlane COM Test Kinds'\n"
              "Software\\Classes\\TypeLib\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B01}\\1.0\\FLAGS\n"
              "  @ = s '0'\n"
              "Software\\Classes\\TypeLib\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B01}\\1.0\\HELPDIR\n"
              "  @ = s '" + folder + "'\n"
              "Software\\Classes\\TypeLib\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B01}\\1.0\\0\n"
              "Software\\Classes\\TypeLib\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B01}\\1.0\\0\\win32\n"
              "  @ = s '" + program + "'\n"
              "Software\\Classes\\Interface\n"
              "Software\\Classes\\Interface\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B03}\n"
              "  @ = s 'IComTestKinds'\n"
              "Software\\Classes\\Interface\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B03}\\ProxyStubClsid32\n"
              "  @ = s '{00020424-0000-0000-C000-000000000046}'\n"
              "Software\\Classes\\Interface\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B03}\\TypeLib\n"
              "  @ = s '{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B01}'\n"
              "  Version = s '1.0'\n"
              "Software\\Classes\\Interface\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B04}\n"
              "  @ = s '_IComTestKindsEvents'\n"
              "Software\\Classes\\Interface\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B04}\\ProxyStubClsid32\n"
              "  @ = s '{00020424-0000-0000-C000-000000000046}'\n"
              "Software\\Classes\\Interface\\{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B04}\\TypeLib\n"
              "  @ = s '{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B01}'\n"
              "  Version = s '1.0'\n");

    // The registered library is found by LIBID; a lower minor asked is enough.
    for (WORD minor : {0, 1}) {
        CComPtr<ITypeLib> found;
        // Version 1.0 satisfies a request for 1.0 but not for 1.1. The locale 0x409 has no entry
        // of its own, so the lookup must fall back to the neutral one, the key named 0.
        EXPECT_EQ(LoadRegTypeLib(LIBID_ComTestKinds, 1, minor, 0x409, &found), minor == 0 ? S_OK : TYPE_E_LIBNOTREGISTERED);
    }
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(Com::LoadRegisteredTypeInfo(LIBID_ComTestKinds, 1, 0, Com::IidOf<IComTestKinds>(), &info), S_OK);

    // SYS_WIN32 names the platform entry to remove and matches the win32 key in the listing above.
    ASSERT_EQ(UnRegisterTypeLib(LIBID_ComTestKinds, 1, 0, 0, SYS_WIN32), S_OK);
    // The entries are gone with their subkeys, but the shared TypeLib and Interface parents stay,
    // as other libraries would keep theirs there.
    EXPECT_EQ(Listing(HKEY_LOCAL_MACHINE, L"Software\\Classes"),
              "Software\\Classes\n"
              "Software\\Classes\\TypeLib\n"
              "Software\\Classes\\Interface\n");
    // A second removal finds nothing to remove and reports an error instead of success.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_ComTestKinds, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
    CComPtr<ITypeLib> gone;
    EXPECT_EQ(LoadRegTypeLib(LIBID_ComTestKinds, 1, 0, 0, &gone), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TypeLibTest, FilesWithoutALibraryCannotBeLoaded)
{
    const std::filesystem::path text = std::filesystem::temp_directory_path() / "not-a-module.txt";
    // The temporary stream is destroyed at the end of this statement, so the text is written and
    // the file closed before anything tries to load it.
    std::ofstream(text) << "<typelib/>";
    for (const std::wstring& file : {std::wstring(L"/no/such/module.so"), Win32::WideFromUtf8(text.string()),
                                     std::wstring(ComTesting::ModulePath())}) {
        SCOPED_TRACE(Win32::ToUtf8(file));
        // A non-null start value shows that a failed load sets the pointer to null. It is a raw
        // pointer because a smart pointer would try to release the made-up address.
        ITypeLib* library = reinterpret_cast<ITypeLib*>(1);
        EXPECT_EQ(LoadTypeLib(file.c_str(), &library), TYPE_E_CANTLOADLIBRARY);
        EXPECT_EQ(library, nullptr);
    }
    std::filesystem::remove(text);
}

TEST(TypeLibDescriptionTest, RefusesMalformedDescriptions)
{
    // A valid opening that the cases extend, so that each can be refused for the one defect it
    // adds. The interface fragment stops right after base=, leaving each case to supply the quoted
    // base and the rest.
    const std::string head = R"(<typelib name="L" uuid="{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B99}" version="1.0">)";
    const std::string iface = R"(<interface name="I" uuid="{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B98}" base=)";
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"not XML", "<typelib"},
        {"another root", "<library/>"},
        {"no uuid", R"(<typelib name="L"/>)"},
        {"a malformed uuid", R"(<typelib name="L" uuid="{123}"/>)"},
        {"a malformed version", R"(<typelib name="L" uuid="{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B99}" version="1.x"/>)"},
        {"an unknown element", head + "<struct/></typelib>"},
        {"an unknown base", head + iface + R"("INothing"/></typelib>)"},
        {"a base of its own", head + iface + R"("I"/></typelib>)"},
        {"an unknown type", head + iface + R"("IDispatch"><method name="M" dispid="1"><param name="p" type="widget"/></method></interface></typelib>)"},
        {"an out value", head + iface + R"("IDispatch"><method name="M" dispid="1"><param name="p" type="long" flags="out"/></method></interface></typelib>)"},
        {"a retval before the end", head + iface + R"("IDispatch"><method name="M" dispid="1"><param name="p" type="long*" flags="out retval"/><param name="q" type="long"/></method></interface></typelib>)"},
        {"an interface by value", head + iface + R"("IDispatch"><method name="M" dispid="1"><param name="p" type="IDispatch"/></method></interface></typelib>)"},
        {"a dispid that is no number", head + iface + R"("IDispatch"><method name="M" dispid="one"/></interface></typelib>)"},
        {"an unknown flag", head + iface + R"("IDispatch" flags="fast"/></typelib>)"},
        {"a type declared twice", head + iface + R"("IDispatch"/>)" + iface + R"("IDispatch"/></typelib>)"},
        {"deep but balanced elements", head + [] {
             // Every element is closed again, so the refusal cannot come from unbalanced tags.
             std::string deep;
             for (int i = 0; i < 1000; ++i)
                 deep += "<a>";
             for (int i = 0; i < 1000; ++i)
                 deep += "</a>";
             return deep;
         }() + "</typelib>"},
        {"over a mebibyte", head + "<!--" + std::string(Com::TypeLib::kMaxDescription, ' ') + "--></typelib>"},
        // Read within their bytes (platform_com_memcheck, com_typelib_fuzzer_memcheck).
        {"cut inside a UTF-8 sequence", head + "<!-- Biblioth\xC3\xA8que \xE2\x80"},
        {"cut after a lead byte", R"(<typelib name="L" helpstring="Caf)" "\xC3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new library for each case, so types left by one failure cannot hide in the next.
        Com::TypeLib::Library library;
        std::string error;
        EXPECT_FALSE(Com::TypeLib::Parse(c.xml, library, error));
        EXPECT_FALSE(error.empty());
        // A refusal must leave no partial result, even when the fault comes late, as with the
        // second declaration of a type that was valid the first time.
        EXPECT_TRUE(library.types.empty());
    }
}

TEST(TypeLibDescriptionTest, SlotsFollowTheBaseInterfaces)
{
    // The derived interface is written before its base, so slots cannot be assigned while reading
    // from top to bottom; the base has to be resolved first.
    const std::string xml = R"(<typelib name="L" uuid="{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B99}">
        <interface name="IDerived" uuid="{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B97}" base="IBase">
          <method name="Third" dispid="3"/>
        </interface>
        <interface name="IBase" uuid="{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B98}">
          <method name="First" dispid="1"/><method name="Second" dispid="2"/>
        </interface>
      </typelib>)";
    Com::TypeLib::Library library;
    std::string error;
    ASSERT_TRUE(Com::TypeLib::Parse(xml, library, error)) << error;
    ASSERT_EQ(library.types.size(), 2u);
    // IUnknown takes slots 0 to 2, First and Second take 3 and 4, and Third follows at 5, which
    // makes six slots in all.
    EXPECT_EQ(library.types[0].functions[0].slot, 5);
    EXPECT_EQ(library.types[0].slots, 6);
    EXPECT_EQ(library.types[1].functions[1].slot, 4);
    // Without IDispatch among its bases an interface is not marked as callable by name.
    EXPECT_FALSE(library.types[1].flags & TYPEFLAG_FDISPATCHABLE);
}
