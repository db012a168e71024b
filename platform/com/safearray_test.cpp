/*
 * Checks the array functions from a caller's side: the order of dimensions and indices, the lock
 * count, deep copies in and out, and the requests that yield no array. Each test makes its own
 * arrays and frees them, through SafeArrayDestroy or through the variant that holds them.
 */
#include "platform/com/safearray.h"

#include <gtest/gtest.h>

namespace {

TEST(SafeArrayTest, BoundsFollowTheDimensions)
{
    const SAFEARRAYBOUND bounds[] = {{2, -1}, {3, 10}}; // leftmost first
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);
    // Dimension 1 is {2, -1} and runs from -1 to 0; dimension 2 is {3, 10} and runs from 10 to 12.
    // Numbers 0 and 3 lie just outside the valid ones.
    const struct {
        UINT dim;
        HRESULT result;
        LONG lower;
        LONG upper;
    } cases[] = {
        {1, S_OK, -1, 0},
        {2, S_OK, 10, 12},
        {0, DISP_E_BADINDEX, 0, 0},
        {3, DISP_E_BADINDEX, 0, 0},
    };
    for (const auto& c : cases) {
        LONG lower = 0, upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(array, c.dim, &lower), c.result) << c.dim;
        EXPECT_EQ(SafeArrayGetUBound(array, c.dim, &upper), c.result) << c.dim;
        if (c.result == S_OK) {
            EXPECT_EQ(lower, c.lower) << c.dim;
            EXPECT_EQ(upper, c.upper) << c.dim;
        }
    }
    // Indices: rightmost dimension first.
    LONG inside[] = {12, 0};
    LONG value = 77;
    ASSERT_EQ(SafeArrayPutElement(array, inside, &value), S_OK);
    LONG read = 0;
    ASSERT_EQ(SafeArrayGetElement(array, inside, &read), S_OK);
    EXPECT_EQ(read, 77);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    // (12 - 10) + (0 - (-1)) * 3 = 5, counted from 0 over six elements.
    EXPECT_EQ(static_cast<LONG*>(data)[5], 77); // the last element
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);

    // 13 is 3 above the lower bound 10, and that dimension has only positions 0 to 2.
    LONG past[] = {13, 0};
    // Here the leftmost index fails: -2 is one below its lower bound.
    LONG before[] = {10, -2};
    void* element = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(array, past, &element), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(array, before, &read), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(array, before, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArrayTest, LockedArraysCannotBeDestroyed)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
    ASSERT_EQ(SafeArrayLock(array), S_OK);
    void* data = nullptr;
    // Accessing the data takes a second lock on top of the explicit one, and each needs its own
    // release.
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(array->cLocks, 2u);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_BSTR;
    holder.parray = array;
    // The variant refuses too and keeps its type, so it still holds the array and can be cleared
    // later.
    EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(holder.vt, VT_ARRAY | VT_BSTR);
    SafeArrayUnaccessData(array);
    SafeArrayUnlock(array);
    // This destroys the array through the variant, so no SafeArrayDestroy of it follows.
    EXPECT_EQ(VariantClear(&holder), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayTest, ElementsAreCopiedInAndOut)
{
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 1, 2);
    CComBSTR source(L"first");
    LONG one = 1;
    ASSERT_EQ(SafeArrayPutElement(texts, &one, source.m_str), S_OK);
    BSTR* stored = nullptr;
    // stored is the slot inside the array and not a copy, so it shows later replacements as well.
    ASSERT_EQ(SafeArrayPtrOfIndex(texts, &one, reinterpret_cast<void**>(&stored)), S_OK);
    EXPECT_NE(*stored, source.m_str);
    EXPECT_STREQ(*stored, L"first");
    CComBSTR second(L"second");
    ASSERT_EQ(SafeArrayPutElement(texts, &one, second.m_str), S_OK); // replaces, frees the old
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(texts, &one, &out), S_OK);
    EXPECT_STREQ(out, L"second");
    EXPECT_NE(out, *stored);
    // Freed here because the next SafeArrayGetElement overwrites out without releasing it.
    SysFreeString(out);
    LONG two = 2;
    // Element 2 was never set: a null BSTR is a successful result.
    ASSERT_EQ(SafeArrayGetElement(texts, &two, &out), S_OK);
    EXPECT_EQ(out, nullptr);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(texts, &copy), S_OK);
    BSTR* copied = nullptr;
    ASSERT_EQ(SafeArrayPtrOfIndex(copy, &one, reinterpret_cast<void**>(&copied)), S_OK);
    EXPECT_NE(*copied, *stored);
    EXPECT_STREQ(*copied, L"second");
    LONG lower = 0;
    ASSERT_EQ(SafeArrayGetLBound(copy, 1, &lower), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(texts), S_OK);

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG zero = 0;
    CComVariant text(L"inside");
    ASSERT_EQ(SafeArrayPutElement(variants, &zero, &text), S_OK);
    CComVariant back;
    ASSERT_EQ(SafeArrayGetElement(variants, &zero, &back), S_OK);
    EXPECT_EQ(back, text);
    // Equal text at another address: the string inside the variant was duplicated, not shared.
    EXPECT_NE(back.bstrVal, text.bstrVal);
    EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
}

TEST(SafeArrayTest, UnsupportedShapesGiveNoArray)
{
    const SAFEARRAYBOUND bound{4, 0};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_DECIMAL, 1, &bound), nullptr);
    // With a 64-bit size_t the first two extents multiply to just under 2^64 and the third
    // overflows, so creation fails before elements are allocated.
    const SAFEARRAYBOUND huge[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);
    // Having no elements is a valid shape: the upper bound is 5 + 0 - 1 = 4, and even the lower
    // bound 5 is out of range as an index.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 5, 0);
    ASSERT_NE(empty, nullptr);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
    EXPECT_EQ(upper, 4);
    LONG index = 5;
    LONG value = 0;
    EXPECT_EQ(SafeArrayGetElement(empty, &index, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

} // namespace
