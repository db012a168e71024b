/*
 * Checks UTF-8 conversion in both directions, with its handling of zeros and null, and the cutting
 * of server addresses.
 */
#include "foundation/util/text_utils.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextUtilsTest, Utf8BothWays)
{
    // The text needs two-, three- and four-byte UTF-8 sequences; the last is the character
    // U+1F600, beyond the 16-bit range.
    const std::wstring text = L"Gr\u00fc\u00dfe \u20ac \U0001F600";
    const std::string bytes = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80";
    EXPECT_EQ(ToUtf8String(CString(text.c_str())), bytes);
    EXPECT_EQ(FromUtf8String(bytes), CString(text.c_str()));
    EXPECT_EQ(QVXUtl::Utf8ToCString(bytes.c_str()), CString(text.c_str()));

    // Both stop at the first zero, and carry no byte-order mark.
    EXPECT_EQ(ToUtf8String(CString(L"ab\0cd", 5)), "ab");
    // The length 5 carries the zero and "cd" into the string, so the conversion itself must stop.
    EXPECT_EQ(FromUtf8String(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(ToUtf8String(L""), "");
    EXPECT_EQ(QVXUtl::Utf8ToCString(nullptr), L"");
    EXPECT_EQ(QVXUtl::Utf8ToCString(""), L"");
}

TEST(TextUtilsTest, ServerBaseUrl)
{
    // The row with two "/rest.ashx" parts requires the cut at the first one.
    const std::vector<std::pair<const wchar_t*, const wchar_t*>> cases = {
        {L"https://Example.COM/Ovanta/Rest.ashx?x=1", L"https://example.com/ovanta"},
        {L"https://example.com/ovanta/REST.ASHX", L"https://example.com/ovanta"},
        {L"https://example.com/a/rest.ashx/b/rest.ashx", L"https://example.com/a"},
        {L"https://Example.com/Other", L"https://example.com/other"},
        {L"", L""},
    };
    for (const auto& [endpoint, base] : cases)
        EXPECT_EQ(Win32::ToUtf8(GetServerBaseUrl(endpoint)), Win32::ToUtf8(base));
}

} // namespace
