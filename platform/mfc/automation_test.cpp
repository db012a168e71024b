// Command targets as automation objects: the dispatch map's Invoke rules,
// names, the interface map's answers and the reference count.

#include "platform/com/apartment.h"
#include "platform/com/object.h"
#include "platform/mfc/dispatch_map.h"
#include "platform/mfc/interface_map.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The two ids differ in one digit. Only kEvents stands in the interface map, so a query for
// kOtherEvents must fail even though it is nearly the same.
constexpr IID kEvents = Win32::MakeGuid("{7D3B1A20-4C5E-4F60-8A71-92B3C4D5E6F7}");
constexpr IID kOtherEvents = Win32::MakeGuid("{7D3B1A21-4C5E-4F60-8A71-92B3C4D5E6F7}");

// One recorded call of a target's member. The pointers are borrowed and only compared, so no
// reference is taken.
struct AutomationCall {
    std::string member;
    IDispatch* first = nullptr;
    IDispatch* second = nullptr;
    // Starts at -1, which is neither TRUE nor FALSE, for members that take no flag.
    BOOL flag = -1;
};

// Records the calls that reach its members in a vector owned by the test, which must outlive the
// target.
class AutomationTarget : public CCmdTarget {
public:
    explicit AutomationTarget(std::vector<AutomationCall>& calls, bool* finalReleased = nullptr)
        : m_calls(calls), m_finalReleased(finalReleased)
    {
        // Without this the target has no dispatch part to hand out, as the test of a plain
        // CCmdTarget shows.
        EnableAutomation();
    }
    LONG Count() const { return m_dwRef.load(); }

    void OnSelection(LPDISPATCH selection) { m_calls.push_back({"OnSelection", selection}); }
    void OnRightClick(LPDISPATCH selection, BOOL cancel) { m_calls.push_back({"OnRightClick", selection, nullptr, cancel}); }
    void OnActivate(LPDISPATCH presentation, LPDISPATCH window)
    {
        m_calls.push_back({"OnActivate", presentation, window});
    }
    void OnNothing() { m_calls.push_back({"OnNothing"}); }
    void OnThrow() { throw std::runtime_error("member failed"); }

    // With a flag given, the last release only sets it, which lets a target live on the stack.
    // Without one the base deletes the object, so a stack target made that way must not be
    // released to 0.
    void OnFinalRelease() override
    {
        if (m_finalReleased)
            *m_finalReleased = true;
        else
            CCmdTarget::OnFinalRelease();
    }

private:
    std::vector<AutomationCall>& m_calls;
    bool* m_finalReleased;
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()
};

// Each entry ties a name and an id to a member, its return type and its parameter types. Adjacent
// VTS_ strings join into one list, so VTS_DISPATCH VTS_BOOL means two parameters, in the order of
// the member's declaration.
BEGIN_DISPATCH_MAP(AutomationTarget, CCmdTarget)
    DISP_FUNCTION_ID(AutomationTarget, "WindowSelectionChange", 2001, OnSelection, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(AutomationTarget, "WindowBeforeRightClick", 2002, OnRightClick, VT_EMPTY, VTS_DISPATCH VTS_BOOL)
    DISP_FUNCTION_ID(AutomationTarget, "WindowActivate", 2009, OnActivate, VT_EMPTY, VTS_DISPATCH VTS_DISPATCH)
    DISP_FUNCTION_ID(AutomationTarget, "Nothing", 5, OnNothing, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(AutomationTarget, "Throw", 6, OnThrow, VT_EMPTY, VTS_NONE)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(AutomationTarget, CCmdTarget)
    INTERFACE_PART(AutomationTarget, kEvents, Dispatch)
END_INTERFACE_MAP()

// A target that adds one member to its base's map.
class DerivedTarget : public AutomationTarget {
public:
    using AutomationTarget::AutomationTarget;
    // Records nothing, so a call to it leaves the list of calls unchanged.
    void OnExtra() {}
    DECLARE_DISPATCH_MAP()
};

// Naming AutomationTarget as the base chains the maps: ids and names not found here are looked up
// there.
BEGIN_DISPATCH_MAP(DerivedTarget, AutomationTarget)
    DISP_FUNCTION_ID(DerivedTarget, "Extra", 7, OnExtra, VT_EMPTY, VTS_NONE)
END_DISPATCH_MAP()

// An object to pass as an argument.
class Argument : public Com::UnknownImpl, public IDispatch {
public:
    explicit Argument(IUnknown* outer) : UnknownImpl(outer) {}
    // Counts calls of Invoke, so that a test can show that passing the object did not also ask it
    // for a value.
    int invoked = 0;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        ++invoked;
        return S_OK;
    }

protected:
    // The cast matters: the pointer must be that of the IDispatch base, not of the whole object.
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
    }
};

VARIANT Variant(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

// Takes no reference, and the tests never clear these variants, so the counts stay balanced. The
// object must outlive the call.
VARIANT Object(IDispatch* object)
{
    VARIANT v = Variant(VT_DISPATCH);
    v.pdispVal = object;
    return v;
}

class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Asks for S_OK rather than any success: S_FALSE would mean that the thread was already
        // initialised, for instance by a test that did not clean up.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(Com::CreateInstance<Argument>(&m_first), S_OK);
        ASSERT_EQ(Com::CreateInstance<Argument>(&m_second), S_OK);
    }
    void TearDown() override
    {
        // Released by hand because the members' destructors run after TearDown, when COM is
        // already uninitialised on this thread.
        m_first.Release();
        m_second.Release();
        CoUninitialize();
    }
    // Invoke with the arguments in rgvarg order (last first).
    HRESULT Invoke(IDispatch* target, DISPID id, std::vector<VARIANT> args, WORD flags = DISPATCH_METHOD,
                   UINT* argError = nullptr, UINT named = 0)
    {
        // Room for two named arguments, so named must not exceed 2. The ids are passed only when
        // named is not 0.
        DISPID namedIds[2] = {0, 1};
        DISPPARAMS params{args.empty() ? nullptr : args.data(), named ? namedIds : nullptr,
                          static_cast<UINT>(args.size()), named};
        return target->Invoke(id, IID_NULL, 0, flags, &params, nullptr, nullptr, argError);
    }

    std::vector<AutomationCall> m_calls;
    CComPtr<IDispatch> m_first;
    CComPtr<IDispatch> m_second;
};

// Arguments go in last first, so each expected call shows them turned round into the member's own
// order.
TEST_F(AutomationTest, EachShapeReachesItsMemberWithItsArguments)
{
    bool released = false;
    AutomationTarget target(m_calls, &released);
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    ASSERT_NE(dispatch, nullptr);

    VARIANT cancelTrue = Variant(VT_BOOL);
    cancelTrue.boolVal = VARIANT_TRUE;
    // The by-reference variant points at this local, which must live until the call is made.
    VARIANT_BOOL cancelSlot = VARIANT_TRUE;
    VARIANT cancelByRef = Variant(VT_BYREF | VT_BOOL);
    cancelByRef.pboolVal = &cancelSlot;
    VARIANT nothing = Variant(VT_NULL);

    EXPECT_EQ(Invoke(dispatch, 2001, {Object(m_first)}), S_OK);
    EXPECT_EQ(Invoke(dispatch, 2002, {cancelTrue, Object(m_first)}), S_OK);
    EXPECT_EQ(Invoke(dispatch, 2002, {cancelByRef, Object(m_second)}), S_OK);
    // Given as second, first: OnActivate receives m_first as presentation and m_second as window.
    EXPECT_EQ(Invoke(dispatch, 2009, {Object(m_second), Object(m_first)}), S_OK);
    // VT_NULL is accepted for an object parameter and arrives as a null pointer.
    EXPECT_EQ(Invoke(dispatch, 2001, {nothing}), S_OK);
    EXPECT_EQ(Invoke(dispatch, 5, {}), S_OK);
    ASSERT_EQ(m_calls.size(), 6u);
    EXPECT_EQ(m_calls[0].member, "OnSelection");
    EXPECT_EQ(m_calls[0].first, m_first.p);
    EXPECT_EQ(m_calls[1].member, "OnRightClick");
    EXPECT_EQ(m_calls[1].first, m_first.p);
    // VARIANT_TRUE is -1 while TRUE is 1, so this also shows that the flag was converted.
    EXPECT_EQ(m_calls[1].flag, TRUE);
    EXPECT_EQ(m_calls[2].first, m_second.p);
    EXPECT_EQ(m_calls[2].flag, TRUE) << "a by-reference flag arrives by value";
    EXPECT_EQ(m_calls[3].member, "OnActivate");
    EXPECT_EQ(m_calls[3].first, m_first.p);
    EXPECT_EQ(m_calls[3].second, m_second.p);
    EXPECT_EQ(m_calls[4].first, nullptr);
    EXPECT_EQ(m_calls[5].member, "OnNothing");
    EXPECT_EQ(static_cast<Argument*>(m_first.p)->invoked, 0) << "arguments are passed, not called";
    EXPECT_FALSE(released);
}

// Runs a table of calls against one target. Most are refused before the member runs; the two S_OK
// rows at the end mark the conversions that are accepted.
TEST_F(AutomationTest, CallsThatDoNotFitTheMapCallNothing)
{
    AutomationTarget target(m_calls);
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    CComPtr<IUnknown> firstUnknown;
    ASSERT_EQ(m_first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&firstUnknown)), S_OK);
    // The same object as m_first, but typed as a bare IUnknown, so the call has to obtain its
    // IDispatch first.
    VARIANT unknown = Variant(VT_UNKNOWN);
    unknown.punkVal = firstUnknown;
    VARIANT number = Variant(VT_I4);
    number.lVal = 3;
    VARIANT text = Variant(VT_BSTR);
    CComBSTR word(L"perhaps");
    // Borrows the string; word still owns and frees it.
    text.bstrVal = word;
    VARIANT nullFlag = Variant(VT_BYREF | VT_BOOL);

    struct Case {
        const char* name;
        DISPID id;
        std::vector<VARIANT> args;
        WORD flags;
        UINT named;
        HRESULT expected;
        // Counts in rgvarg order, last argument first. For member 2002, 0 is the flag and 1 the
        // object. 99 is the value set before the call and means that Invoke left the index alone.
        UINT argError;
        bool called;
    };
    const std::vector<Case> cases = {
        {"no entry (2012)", 2012, {Object(m_first)}, DISPATCH_METHOD, 0, DISP_E_MEMBERNOTFOUND, 99, false},
        {"a property get", 2001, {Object(m_first)}, DISPATCH_PROPERTYGET, 0, DISP_E_MEMBERNOTFOUND, 99, false},
        {"method and get", 2001, {Object(m_first)}, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, DISP_E_MEMBERNOTFOUND,
         99, false},
        {"a put", 2001, {Object(m_first)}, DISPATCH_PROPERTYPUT, 0, DISP_E_MEMBERNOTFOUND, 99, false},
        {"too few", 2002, {Object(m_first)}, DISPATCH_METHOD, 0, DISP_E_BADPARAMCOUNT, 99, false},
        {"too many", 2001, {Object(m_first), Object(m_first)}, DISPATCH_METHOD, 0, DISP_E_BADPARAMCOUNT, 99, false},
        {"named", 2001, {Object(m_first)}, DISPATCH_METHOD, 1, DISP_E_NONAMEDARGS, 99, false},
        {"a number for an object", 2002, {Variant(VT_BOOL), number}, DISPATCH_METHOD, 0, DISP_E_TYPEMISMATCH, 1,
         false},
        {"a word for the flag", 2002, {text, Object(m_first)}, DISPATCH_METHOD, 0, DISP_E_TYPEMISMATCH, 0, false},
        {"an object for the flag", 2002, {Object(m_second), Object(m_first)}, DISPATCH_METHOD, 0, DISP_E_TYPEMISMATCH,
         0, false},
        {"a null reference", 2002, {nullFlag, Object(m_first)}, DISPATCH_METHOD, 0, DISP_E_TYPEMISMATCH, 0, false},
        {"the second object wrong", 2009, {number, Object(m_first)}, DISPATCH_METHOD, 0, DISP_E_TYPEMISMATCH, 0,
         false},
        {"an unknown for an object", 2001, {unknown}, DISPATCH_METHOD, 0, S_OK, 99, true},
        {"a number for the flag", 2002, {number, Object(m_first)}, DISPATCH_METHOD, 0, S_OK, 99, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is emptied for each row, so its size afterwards tells whether this row's call
        // reached the member.
        m_calls.clear();
        UINT argError = 99;
        EXPECT_EQ(Invoke(dispatch, c.id, c.args, c.flags, &argError, c.named), c.expected);
        EXPECT_EQ(argError, c.argError);
        EXPECT_EQ(m_calls.size(), c.called ? 1u : 0u);
    }
    EXPECT_EQ(static_cast<Argument*>(m_second.p)->invoked, 0) << "an object for a flag is not asked for a value";

    // The reserved IID must be null; no parameters at all count as none.
    EXPECT_EQ(dispatch->Invoke(5, IID_IDispatch, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    // The last row of the table left a recorded call, which must not be counted here.
    m_calls.clear();
    EXPECT_EQ(dispatch->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(m_calls.size(), 1u);
}

// The member's C++ exception must stop at Invoke and come back as DISP_E_EXCEPTION, with the error
// code in the EXCEPINFO.
TEST_F(AutomationTest, AMemberThatThrowsGivesAnExceptionAndNothingEscapes)
{
    AutomationTarget target(m_calls);
    EXCEPINFO exception{};
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(target.GetIDispatch(FALSE)->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_UNEXPECTED);
}

TEST_F(AutomationTest, NamesAreFoundWhateverTheirCaseAndThereIsNoTypeInformation)
{
    // The derived target is used so that names are found both in its own map and in its base's.
    DerivedTarget target(m_calls);
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    struct Case {
        const wchar_t* name;
        HRESULT expected;
        DISPID id;
    };
    const Case cases[] = {
        {L"WindowBeforeRightClick", S_OK, 2002},
        {L"windowbeforerightclick", S_OK, 2002},
        {L"WINDOWACTIVATE", S_OK, 2009},
        {L"Extra", S_OK, 7},
        {L"SlideShowEnd", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.name));
        LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
        // 42 is no expected id, so an unknown name must have overwritten it with DISPID_UNKNOWN.
        DISPID id = 42;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), c.expected);
        EXPECT_EQ(id, c.id);
    }
    // A second name asks for a parameter of the member, and that one is not found. The call as a
    // whole fails, yet the member's own id, 5, is still filled in.
    LPOLESTR withParameter[] = {const_cast<LPOLESTR>(L"Nothing"), const_cast<LPOLESTR>(L"cancel")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, withParameter, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(dispatch->GetIDsOfNames(kEvents, withParameter, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);

    UINT count = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // Starts as a non-null pointer, which is never followed, to show that the failing call sets it
    // to null.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&target);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);

    // The base's members are the derived target's too.
    m_calls.clear();
    EXPECT_EQ(Invoke(dispatch, 2001, {Object(m_first)}), S_OK);
    EXPECT_EQ(Invoke(dispatch, 7, {}), S_OK);
    // Two calls succeeded but only OnSelection records, hence one entry.
    EXPECT_EQ(m_calls.size(), 1u);
}

// Follows the reference count step by step, so the order of the calls matters: each expected
// number rests on those before it.
TEST_F(AutomationTest, TheInterfaceMapAnswersItsDispatchInterfaceWithTheDispatchPart)
{
    bool released = false;
    AutomationTarget target(m_calls, &released);
    IDispatch* dispatch = target.GetIDispatch(FALSE);
    EXPECT_EQ(target.Count(), 1) << "the creator's reference";
    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &kEvents}) {
        void* answered = nullptr;
        EXPECT_EQ(dispatch->QueryInterface(*iid, &answered), S_OK);
        // All three ids give the same pointer, so the events interface is the dispatch part itself
        // and not a separate object.
        EXPECT_EQ(answered, static_cast<void*>(dispatch));
        EXPECT_EQ(target.GetInterface(iid), static_cast<IUnknown*>(dispatch));
    }
    // The creator's 1 plus one for each of the three queries. GetInterface was called as often and
    // added nothing.
    EXPECT_EQ(target.Count(), 4);
    void* none = &target;
    EXPECT_EQ(dispatch->QueryInterface(kOtherEvents, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(target.GetInterface(&kOtherEvents), nullptr);
    // A null place for the answer is refused with E_POINTER, even for an interface that the target
    // has.
    EXPECT_EQ(target.ExternalQueryInterface(&IID_IDispatch, nullptr), static_cast<DWORD>(E_POINTER));

    for (int i = 0; i < 3; ++i)
        dispatch->Release();
    // After three releases the count is back at 1; TRUE asks for a reference along with the
    // pointer, which makes it 2.
    EXPECT_EQ(target.GetIDispatch(TRUE), dispatch);
    EXPECT_EQ(target.Count(), 2);
    EXPECT_EQ(target.ExternalRelease(), 1u);
    EXPECT_FALSE(released);
    // The count reaches 0 here, but the target stays usable because its OnFinalRelease only sets
    // the flag.
    EXPECT_EQ(target.ExternalRelease(), 0u);
    EXPECT_TRUE(released) << "the last release runs OnFinalRelease";
    EXPECT_EQ(target.InternalRelease(), 0u) << "never below zero";
    EXPECT_EQ(target.Count(), 0);
}

TEST_F(AutomationTest, ACommandTargetWithoutAutomationAnswersNothing)
{
    // Automation was never enabled on this object, so even IUnknown is not answered.
    CCmdTarget plain;
    EXPECT_EQ(plain.GetIDispatch(TRUE), nullptr);
    EXPECT_EQ(plain.GetInterface(&IID_IUnknown), nullptr);
    // Non-null at first, so the check below proves that a failed query clears it.
    void* answered = &plain;
    EXPECT_EQ(plain.ExternalQueryInterface(&IID_IDispatch, &answered), static_cast<DWORD>(E_NOINTERFACE));
    EXPECT_EQ(answered, nullptr);
}

TEST_F(AutomationTest, TheDefaultFinalReleaseDeletesTheTarget)
{
    // Memory checkers see a leak or a double delete here.
    auto* target = new AutomationTarget(m_calls);
    // The count is now 2: the creator's reference and this one. ExternalRelease gives up the
    // first, and the target must still take a call through the second.
    IDispatch* dispatch = target->GetIDispatch(TRUE);
    target->ExternalRelease();
    EXPECT_EQ(Invoke(dispatch, 5, {}), S_OK);
    // Deletes the target, so neither target nor dispatch may be used after this. The recorded
    // calls belong to the fixture and can still be read.
    EXPECT_EQ(dispatch->Release(), 0u);
    EXPECT_EQ(m_calls.size(), 1u);
}

} // namespace
