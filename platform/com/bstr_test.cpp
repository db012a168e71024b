/*
 * Checks the string functions and their owning class against the memory layout callers rely on: a
 * byte count in front, zeros kept inside, a terminator behind. Further cases cover null as empty
 * text, odd byte counts, replacement from the string's own text, and ownership through copy, move
 * and out parameter. Strings made by the plain functions are freed by hand, while the holders free
 * their own.
 */
#include "platform/com/bstr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(BstrTest, LengthPrefixCountsBytesAndEmbeddedZerosStay)
{
    const wchar_t text[] = {L'a', L'\0', L'b'};
    BSTR value = SysAllocStringLen(text, 3);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(SysStringLen(value), 3u);
    EXPECT_EQ(SysStringByteLen(value), 3 * sizeof(OLECHAR));
    std::uint32_t prefix = 0;
    // Reads the count straight from memory, so the layout is tested apart from SysStringByteLen;
    // with 4-byte units it is 12.
    std::memcpy(&prefix, reinterpret_cast<const char*>(value) - sizeof prefix, sizeof prefix);
    EXPECT_EQ(prefix, 3 * sizeof(OLECHAR));
    EXPECT_EQ(value[1], L'\0');
    EXPECT_EQ(value[2], L'b');
    EXPECT_EQ(value[3], L'\0'); // terminated after the counted units
    SysFreeString(value);
}

TEST(BstrTest, NullIsTheEmptyText)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    CComBSTR empty;
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_TRUE(empty == L"");
    // The left side holds an allocated string of length 0, the right side null; comparison goes by
    // content.
    EXPECT_TRUE(CComBSTR(L"") == empty);
    BSTR zeros = SysAllocStringLen(nullptr, 2);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 2u);
    EXPECT_EQ(zeros[0], L'\0');
    SysFreeString(zeros);
}

TEST(BstrTest, ByteLengthsNeedNotBeWholeUnits)
{
    BSTR value = SysAllocStringByteLen("abcde", 5);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(SysStringByteLen(value), 5u);
    // Whole units only: with 4-byte units, 5 / 4 gives 1.
    EXPECT_EQ(SysStringLen(value), 5 / sizeof(OLECHAR));
    EXPECT_EQ(std::memcmp(value, "abcde", 5), 0);
    EXPECT_EQ(reinterpret_cast<const char*>(value)[5], '\0');
    SysFreeString(value);
}

TEST(BstrTest, ReallocationMayReadItsOwnText)
{
    BSTR value = SysAllocString(L"hello world");
    // The source is the tail of the string being replaced, starting at the w.
    ASSERT_TRUE(SysReAllocStringLen(&value, value + 6, 5));
    EXPECT_STREQ(value, L"world");
    ASSERT_TRUE(SysReAllocString(&value, value));
    EXPECT_STREQ(value, L"world");
    EXPECT_FALSE(SysReAllocString(nullptr, L"x"));
    SysFreeString(value);
}

TEST(BstrTest, HolderOwnsItsCopy)
{
    CComBSTR first(L"one");
    CComBSTR second = first;
    EXPECT_NE(static_cast<BSTR>(first), static_cast<BSTR>(second));
    EXPECT_TRUE(first == second);
    ASSERT_EQ(second.Append(L" two"), S_OK);
    EXPECT_EQ(second.View(), L"one two");
    BSTR out = nullptr;
    ASSERT_EQ(second.CopyTo(&out), S_OK);
    EXPECT_STREQ(out, L"one two");
    SysFreeString(out);
    CComBSTR moved(std::move(second));
    EXPECT_EQ(moved.Length(), 7u);
    // The overloaded operator gives the address of the held pointer, not of the holder.
    BSTR* slot = &moved; // for an out parameter: emptied first
    EXPECT_EQ(*slot, nullptr);
    *slot = SysAllocString(L"filled");
    EXPECT_EQ(moved.View(), L"filled");
    // Without the self check, the holder would needlessly replace its text with a new copy.
    first = first;
    EXPECT_EQ(first.View(), L"one");
}

} // namespace
