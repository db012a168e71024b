/*
 * Checks how VARIANT values are converted, copied and cleared, and who owns the strings, arrays
 * and interfaces inside them. Small builders make scalar variants, and a helper turns a
 * conversion's result or error into a short text, so that a single table can cover many type
 * pairs. The remaining tests look at what a table cannot show: converting in place, following
 * references, deep copies of arrays and the reference count of an object. Pointer comparisons
 * there tell a real copy from a shared one.
 */
#include "platform/com/safearray.h"
#include "platform/com/test_module/com_test_support.h"
#include "platform/com/variant.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Stores the bits through the widest integer member, and narrower types then read the low bytes.
// With VT_UI8, -1 becomes 18446744073709551615, and zero bits under VT_DATE are the date 0.0.
VARIANT Make(VARTYPE vt, LONGLONG bits)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.llVal = bits;
    return v;
}

// Sets the floating member itself, since passing a double through the integer builder would cut
// off its fraction.
VARIANT Real(double value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

// A separate VT_R4 source matters for text: 0.1f widened to double is about 0.100000001, yet it is
// expected to print as 0.1.
VARIANT Float(float value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = value;
    return v;
}

// VARIANT_TRUE is -1, not 1, which is why the table expects "-1" as text or VT_I4 and 255 as
// VT_UI1.
VARIANT Bool(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// The converted value as text, or the failure.
std::string Converted(const VARIANT& source, VARTYPE vt, USHORT flags = 0)
{
    CComVariant out;
    const HRESULT hr = VariantChangeType(&out, &source, flags, vt);
    if (FAILED(hr)) {
        switch (hr) {
        case DISP_E_OVERFLOW: return "overflow";
        case DISP_E_TYPEMISMATCH: return "mismatch";
        case DISP_E_BADVARTYPE: return "bad type";
        default: return "hr " + std::to_string(hr);
        }
    }
    // A success code alone is not enough, because the union member read below is chosen by the
    // requested type.
    if (out.vt != vt)
        return "wrong type " + std::to_string(out.vt);
    switch (vt) {
    case VT_I1: return std::to_string(out.cVal);
    case VT_UI1: return std::to_string(out.bVal);
    case VT_I2: return std::to_string(out.iVal);
    case VT_UI2: return std::to_string(out.uiVal);
    case VT_I4: return std::to_string(out.lVal);
    case VT_UI4: return std::to_string(out.ulVal);
    case VT_INT: return std::to_string(out.intVal);
    case VT_I8: return std::to_string(out.llVal);
    case VT_UI8: return std::to_string(out.ullVal);
    case VT_R4: return "r4 " + std::to_string(out.fltVal);
    case VT_R8: return "r8 " + std::to_string(out.dblVal);
    // A boolean holding neither of the two defined values shows up as "bool?" instead of passing
    // for true.
    case VT_BOOL: return out.boolVal == VARIANT_TRUE ? "true" : out.boolVal == VARIANT_FALSE ? "false" : "bool?";
    // The wstring takes its own copy before the temporary CComBSTR ends with this statement. The
    // quotes make an empty text visible as ''.
    case VT_BSTR: return "'" + Win32::ToUtf8(std::wstring(CComBSTR(out.bstrVal).View())) + "'";
    case VT_EMPTY: return "empty";
    default: return "?";
    }
}

TEST(VariantChangeTypeTest, ScalarsAndTextConvertWithRangeChecks)
{
    // The table rows hold plain VARIANT copies that point at these strings without owning them, so
    // these objects must outlive the table.
    const CComVariant text42(L" 42 "), textReal(L"-2.5e1"), textBig(L"99999999999999999999"), textWord(L"forty"),
        textTrue(L"TRUE"), textEmpty(L""), textSign(L"+7");
    const VARIANT empty = CComVariant();
    // Range checks apply after rounding: 32767.5 goes to the even 32768, one past the largest
    // VT_I2, and overflows. 2^63 is likewise one past the largest VT_I8. The twenty nines overflow
    // an integer, but as a double they round to 1e20.
    const struct {
        const char* name;
        VARIANT source;
        VARTYPE vt;
        USHORT flags;
        // Written in the notation of the helper above, such as "r8 -25.000000" for a double or
        // "overflow" for an error.
        const char* expected;
    } cases[] = {
        {"I4 to I2", Make(VT_I4, 300), VT_I2, 0, "300"},
        {"I4 to I1 overflows", Make(VT_I4, 300), VT_I1, 0, "overflow"},
        {"negative to UI4 overflows", Make(VT_I4, -1), VT_UI4, 0, "overflow"},
        {"UI4 max to I4 overflows", Make(VT_UI4, 0xFFFFFFFF), VT_I4, 0, "overflow"},
        {"UI4 max to I8", Make(VT_UI4, 0xFFFFFFFF), VT_I8, 0, "4294967295"},
        {"I8 min stays", Make(VT_I8, INT64_MIN), VT_I8, 0, "-9223372036854775808"},
        {"I8 min to UI8 overflows", Make(VT_I8, INT64_MIN), VT_UI8, 0, "overflow"},
        {"R8 rounds half to even", Real(2.5), VT_I4, 0, "2"},
        {"R8 rounds half to even upward", Real(3.5), VT_I4, 0, "4"},
        {"R8 rounds negative halves", Real(-2.5), VT_I2, 0, "-2"},
        {"R8 just past I2", Real(32767.5), VT_I2, 0, "overflow"},
        {"R8 NaN", Real(std::nan("")), VT_I4, 0, "overflow"},
        {"R8 2^63 to I8", Real(9223372036854775808.0), VT_I8, 0, "overflow"},
        {"R8 to R4 overflows", Real(1e39), VT_R4, 0, "overflow"},
        {"R8 to BSTR", Real(0.1), VT_BSTR, 0, "'0.1'"},
        {"R8 large to BSTR", Real(1e20), VT_BSTR, 0, "'1E+20'"},
        {"R8 small to BSTR", Real(-0.00001), VT_BSTR, 0, "'-1E-05'"},
        {"R4 to BSTR", Float(0.1f), VT_BSTR, 0, "'0.1'"},
        {"I4 to BSTR", Make(VT_I4, -17), VT_BSTR, 0, "'-17'"},
        {"UI8 to BSTR", Make(VT_UI8, -1), VT_BSTR, 0, "'18446744073709551615'"},
        {"BOOL to BSTR", Bool(true), VT_BSTR, 0, "'-1'"},
        {"BOOL to BSTR in words", Bool(true), VT_BSTR, VARIANT_ALPHABOOL, "'True'"},
        {"BOOL to I4", Bool(true), VT_I4, 0, "-1"},
        {"BOOL to UI1", Bool(true), VT_UI1, 0, "255"},
        {"BOOL to R8", Bool(true), VT_R8, 0, "r8 -1.000000"},
        {"I4 to BOOL", Make(VT_I4, 5), VT_BOOL, 0, "true"},
        {"R8 zero to BOOL", Real(0.0), VT_BOOL, 0, "false"},
        {"text to I4 with blanks", text42, VT_I4, 0, "42"},
        {"text with plus", textSign, VT_UI1, 0, "7"},
        {"text real to I4 rounds", textReal, VT_I4, 0, "-25"},
        {"text real to R8", textReal, VT_R8, 0, "r8 -25.000000"},
        {"text too big for I8", textBig, VT_I8, 0, "overflow"},
        {"text too big fits R8", textBig, VT_R8, 0, "r8 100000000000000000000.000000"},
        {"word to I4", textWord, VT_I4, 0, "mismatch"},
        {"empty text to I4", textEmpty, VT_I4, 0, "mismatch"},
        {"TRUE to BOOL", textTrue, VT_BOOL, 0, "true"},
        {"number text to BOOL", text42, VT_BOOL, 0, "true"},
        {"word to BOOL", textWord, VT_BOOL, 0, "mismatch"},
        {"EMPTY to I4", empty, VT_I4, 0, "0"},
        {"EMPTY to BSTR", empty, VT_BSTR, 0, "''"},
        {"EMPTY to BOOL", empty, VT_BOOL, 0, "false"},
        {"anything to EMPTY", text42, VT_EMPTY, 0, "empty"},
        {"NULL to I4", Make(VT_NULL, 0), VT_I4, 0, "mismatch"},
        {"I4 to NULL", Make(VT_I4, 1), VT_NULL, 0, "mismatch"},
        {"I4 to ERROR", Make(VT_I4, 1), VT_ERROR, 0, "mismatch"},
        {"DATE to I4 counts the days", Make(VT_DATE, 0), VT_I4, 0, "0"},
        {"I4 to UNKNOWN", Make(VT_I4, 1), VT_UNKNOWN, 0, "mismatch"},
        {"to a reference", Make(VT_I4, 1), VT_BYREF | VT_I4, 0, "bad type"},
        {"to a plain VARIANT", Make(VT_I4, 1), VT_VARIANT, 0, "bad type"},
        {"from an unknown type", Make(0x7F, 1), VT_I4, 0, "bad type"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Converted(c.source, c.vt, c.flags), c.expected) << c.name;
}

TEST(VariantChangeTypeTest, ConvertsInPlaceAndLeavesTheValueOnFailure)
{
    CComVariant value(L"12");
    // Source and destination are the same object, so the text must be read before it is freed to
    // make room for the number.
    ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_I4), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 12);
    CComVariant text(L"not a number");
    EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_R8), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(text, CComVariant(L"not a number"));
    // Asking for the type it already has shows that the text is still usable after the failed
    // attempt.
    EXPECT_EQ(text.ChangeType(VT_BSTR), S_OK);
}

TEST(VariantChangeTypeTest, ReferencesConvertTheValueTheyReferTo)
{
    LONG number = 99;
    VARIANT reference;
    VariantInit(&reference);
    // The variant holds only the address of the local number, which therefore has to stay alive as
    // long as the reference is used.
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &number;
    CComVariant out;
    ASSERT_EQ(VariantChangeType(&out, &reference, 0, VT_BSTR), S_OK);
    EXPECT_EQ(out, CComVariant(L"99"));

    CComVariant inner(L"7");
    VARIANT toVariant;
    VariantInit(&toVariant);
    // Two steps are needed here: from the reference to the inner variant, then from its text "7"
    // to the number 7.
    toVariant.vt = VT_BYREF | VT_VARIANT;
    toVariant.pvarVal = &inner;
    // The destination still owns the text "99" from the conversion above, so this also covers
    // replacing a value that needs freeing.
    ASSERT_EQ(VariantChangeType(&out, &toVariant, 0, VT_UI2), S_OK);
    EXPECT_EQ(out.uiVal, 7);

    // Copying a reference keeps it a reference; the indirect copy takes the value.
    CComVariant copy;
    ASSERT_EQ(VariantCopy(&copy, &reference), S_OK);
    EXPECT_EQ(copy.vt, VT_BYREF | VT_I4);
    EXPECT_EQ(copy.plVal, &number);
    ASSERT_EQ(VariantCopyInd(&copy, &toVariant), S_OK);
    EXPECT_EQ(copy, CComVariant(L"7"));
    // The strings must be separate, because both variants free their own when they go out of
    // scope.
    EXPECT_NE(copy.bstrVal, inner.bstrVal);
    ASSERT_EQ(VariantClear(&reference), S_OK); // owns nothing
    EXPECT_EQ(number, 99);
}

TEST(VariantTest, ArraysOfVariantsOfTextsCopyAndClearDeeply)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    ASSERT_NE(array, nullptr);
    const wchar_t* names[] = {L"Microphone", L"Line in", L""};
    for (LONG i = 0; i < 3; ++i) {
        // This variant is destroyed at the end of each pass, so the array has to keep a copy of
        // the text, not the pointer.
        CComVariant name(names[i]);
        ASSERT_EQ(SafeArrayPutElement(array, &i, &name), S_OK);
    }
    CComVariant original;
    original.vt = VT_ARRAY | VT_VARIANT;
    // From here the variant owns the array, and clearing it destroys the array, so no separate
    // destroy call follows.
    original.parray = array;

    CComVariant copy(original);
    ASSERT_EQ(copy.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_NE(copy.parray, array);
    VARIANT* elements = nullptr;
    // Locks the copied array while its elements are read. The matching unaccess call must come
    // before Clear, since a locked array cannot be destroyed.
    ASSERT_EQ(SafeArrayAccessData(copy.parray, reinterpret_cast<void**>(&elements)), S_OK);
    VARIANT* originals = static_cast<VARIANT*>(array->pvData);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(elements[i].vt, VT_BSTR);
        EXPECT_STREQ(elements[i].bstrVal, names[i]);
        EXPECT_NE(elements[i].bstrVal, originals[i].bstrVal);
    }
    SafeArrayUnaccessData(copy.parray);

    EXPECT_EQ(Converted(original, VT_BSTR), "mismatch");
    EXPECT_EQ(original.Clear(), S_OK);
    EXPECT_EQ(original.vt, VT_EMPTY);
    // The copy is cleared after the original is gone, which works only if they share neither the
    // array nor the texts.
    EXPECT_EQ(copy.Clear(), S_OK);
}

TEST(VariantTest, InterfacesAreCountedAndConvertedByQueryInterface)
{
    ComTesting::EventSink* sink = nullptr;
    CComPtr<IDispatch> object = ComTesting::MakeSink(&sink);
    {
        CComVariant held(object.p);
        EXPECT_EQ(held.vt, VT_DISPATCH);
        CComVariant asUnknown;
        ASSERT_EQ(VariantChangeType(&asUnknown, &held, 0, VT_UNKNOWN), S_OK);
        // Compares object identity, because two interface pointers to one object need not be
        // equal.
        EXPECT_TRUE(object.IsEqualObject(asUnknown.punkVal));
        CComVariant back;
        ASSERT_EQ(VariantChangeType(&back, &asUnknown, 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(back.pdispVal, object.p);
        // A scalar conversion reads the object's value property.
        EXPECT_EQ(Converted(held, VT_BSTR), "'41'");
        EXPECT_EQ(Converted(held, VT_I4, VARIANT_NOVALUEPROP), "mismatch");
        // Four references are held here, by the smart pointer and the three variants, and this
        // call makes five. The text and number conversions above must have left none behind.
        EXPECT_EQ(object->AddRef(), 5u);
        object->Release();
    }
    // Only the smart pointer's reference remains, so adding one gives two.
    EXPECT_EQ(object->AddRef(), 2u);
    object->Release();
}

TEST(VariantTest, ClearRefusesUnknownTypes)
{
    VARIANT odd = Make(0x7F, 0);
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    VARIANT target;
    VariantInit(&target);
    EXPECT_EQ(VariantCopy(&target, &odd), DISP_E_BADVARTYPE);
    // A refused copy must leave the destination empty, without the unknown type in it.
    EXPECT_EQ(target.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

} // namespace
