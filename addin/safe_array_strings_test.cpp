/*
 * Feeds SafeArrayToStringArray hand-built VARIANTs and compares the appended texts as UTF-8. A
 * table covers the accepted and the ignored kinds of value, and a second test covers an element
 * that cannot be copied. Both also check that the array's lock count is back at zero and that the
 * value can be cleared afterwards.
 */
#include "addin/safe_array_strings.h"

#include "platform/com/bstr.h"
#include "platform/com/com_error.h"
#include "platform/com/safearray.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// An object that answers only IUnknown.
struct PlainObject : IUnknown {
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        *object = iid == IID_IUnknown ? this : nullptr;
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    // Only counts and never deletes, since the object is static; the test reads the balance at the
    // end.
    ULONG Release() override { return --references; }
    ULONG references = 1;
};

std::vector<std::string> Texts(const CStringArray& array)
{
    std::vector<std::string> texts;
    for (INT_PTR i = 0; i < array.GetSize(); ++i)
        texts.push_back(Win32::ToUtf8(array[i]));
    return texts;
}

// A VT_ARRAY | VT_VARIANT vector of these elements from lower bound on.
void VariantVector(VARIANT& out, LONG lower, const std::vector<std::function<void(VARIANT&)>>& elements)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, lower, static_cast<ULONG>(elements.size()));
    VARIANT* data = nullptr;
    // The lock gives direct access to the elements, which start out as VT_EMPTY, so each function
    // can fill its VARIANT in place.
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    for (std::size_t i = 0; i < elements.size(); ++i)
        elements[i](data[i]);
    SafeArrayUnaccessData(array);
    out.vt = VT_ARRAY | VT_VARIANT;
    // Hands the array to out; clearing that VARIANT destroys the array and its elements.
    out.parray = array;
}

std::function<void(VARIANT&)> Text(const wchar_t* text)
{
    return [text](VARIANT& v) {
        v.vt = VT_BSTR;
        v.bstrVal = text ? SysAllocString(text) : nullptr;
    };
}

TEST(SafeArrayToStringArray, AppendsTheTextOfEachIndex)
{
    // Static, so that the lambdas below can use it without a capture.
    static PlainObject object;
    const struct Case {
        const char* name;
        std::function<void(VARIANT&)> make;
        std::vector<std::string> appended;
    } cases[] = {
        {"empty value", [](VARIANT&) {}, {}},
        {"no devices", [](VARIANT& v) { VariantVector(v, 0, {}); }, {}},
        {"the recorder's answer", [](VARIANT& v) { VariantVector(v, 0, {Text(L"Mic"), Text(L"Line \u00e9")}); },
         {"Mic", "Line \xc3\xa9"}},
        {"lower bound 1, a null text", [](VARIANT& v) { VariantVector(v, 1, {Text(L"a"), Text(nullptr)}); },
         {"a", ""}},
        {"an array of texts",
         [](VARIANT& v) {
             // Three elements from lower bound 3. Index 4 is never set and stays a null BSTR,
             // which is why an empty text is expected between x and z. SafeArrayPutElement stores
             // copies, so x and z still free their own strings.
             SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 3, 3);
             LONG index = 3;
             CComBSTR x(L"x");
             SafeArrayPutElement(array, &index, x.m_str);
             index = 5;
             CComBSTR z(L"z");
             SafeArrayPutElement(array, &index, z.m_str);
             v.vt = VT_ARRAY | VT_BSTR;
             v.parray = array;
         },
         {"x", "", "z"}},
        {"a number and an object keep their indexes",
         [](VARIANT& v) {
             VariantVector(v, 0,
                           {[](VARIANT& e) {
                                e.vt = VT_I4;
                                e.lVal = 5;
                            },
                            [](VARIANT& e) {
                                e.vt = VT_UNKNOWN;
                                e.punkVal = &object;
                                // This reference belongs to the array element and is given back
                                // when the value is cleared.
                                object.AddRef();
                            },
                            Text(L"last")});
         },
         {"5", "", "last"}},
        {"a bare text", [](VARIANT& v) { Text(L"alone")(v); }, {}},
        {"an array of numbers",
         [](VARIANT& v) {
             v.vt = VT_ARRAY | VT_I4;
             v.parray = SafeArrayCreateVector(VT_I4, 0, 2);
         },
         {}},
        {"an array of numbers claimed as variants",
         [](VARIANT& v) {
             // The tag says VARIANT while the array holds two 4-byte numbers, so reading it by the
             // tag would run past the data.
             v.vt = VT_ARRAY | VT_VARIANT;
             v.parray = SafeArrayCreateVector(VT_I4, 0, 2);
         },
         {}},
        {"two dimensions",
         [](VARIANT& v) {
             // Each bound is a count followed by a lower bound: two elements from index 0 in both
             // dimensions.
             const SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
             v.vt = VT_ARRAY | VT_VARIANT;
             v.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComVariant value;
        c.make(value);
        CStringArray out;
        // An entry that is already there shows that the call appends and does not replace.
        out.Add(L"earlier");
        SafeArrayToStringArray(&value, out);
        std::vector<std::string> expected{"earlier"};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(Texts(out), expected);
        if (V_ISARRAY(&value)) {
            EXPECT_EQ(value.parray->cLocks, 0u);
        }
        // Clearing would fail if the array were still locked.
        EXPECT_EQ(value.Clear(), S_OK);
    }
    // Back to the initial count, so the temporary copies made during the conversion released
    // theirs too.
    EXPECT_EQ(object.references, 1u);
    CStringArray out;
    SafeArrayToStringArray(nullptr, out);
    EXPECT_EQ(out.GetSize(), 0);
}

TEST(SafeArrayToStringArray, AFailingCopyRaisesItsErrorAndUnlocks)
{
    VARIANT value;
    VariantInit(&value);
    // The second element carries a type that VariantCopy refuses, while the one before it is an
    // ordinary text.
    VariantVector(value, 0, {Text(L"first"), [](VARIANT& e) { e.vt = 0x0FFF; }});
    VARIANT* data = nullptr;
    SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&data));
    VARIANT probe;
    VariantInit(&probe);
    // Asks VariantCopy itself for the error, so the test does not depend on a particular HRESULT;
    // the ASSERT below makes sure that the copy really fails.
    const HRESULT expected = VariantCopy(&probe, &data[1]);
    SafeArrayUnaccessData(value.parray);
    ASSERT_TRUE(FAILED(expected));

    CStringArray out;
    try {
        SafeArrayToStringArray(&value, out);
        ADD_FAILURE() << "no _com_error";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), expected);
    }
    // The text appended before the failure stays in out; nothing is rolled back.
    EXPECT_EQ(Texts(out), std::vector<std::string>{"first"});
    EXPECT_EQ(value.parray->cLocks, 0u);
    SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&data));
    // Replaces the refused type, so that VariantClear can clear each element and destroy the
    // array.
    data[1].vt = VT_EMPTY;
    SafeArrayUnaccessData(value.parray);
    EXPECT_EQ(VariantClear(&value), S_OK);
}

} // namespace
