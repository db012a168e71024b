#include "platform/win32/shlwapi_strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShlwapiStrings, StrCmpWOrdersLinguistically)
{
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        int result;
    };
    const Case cases[] = {
        {L"", L"", 0},
        {nullptr, L"", 0},
        {nullptr, L"a", -1},
        {L"abc", L"abc", 0},
        {L"A", L"b", -1},          // case does not decide the letter order
        {L"a", L"B", -1},
        {L"Zebra", L"apple", 1},
        {L"9", L"a", -1},          // digits before letters
        {L"Z", L"0", 1},
        {L"_x", L"0", -1},         // symbols before digits
        {L"-", L"A", -1},
        {L"ab", L"abc", -1},       // a prefix first
        {L"abc", L"ab", 1},
        {L"a", L"A", -1},          // equal without case: lower case first
        {L"A", L"a", 1},
        {L"aB", L"Ab", -1},        // decided at the first difference in case
        {L"Ab", L"aB", 1},
        {L"ABc", L"abd", -1},      // a letter difference outranks case
        {L"Äpfel", L"äpfel", 1},
        {L"Profile 10", L"Profile 9", -1},
        {L"é", L"É", -1},
    };
    for (const Case& c : cases) {
        const std::string what = ::testing::PrintToString(std::wstring(c.first ? c.first : L"(null)")) + " vs " +
                                 ::testing::PrintToString(std::wstring(c.second ? c.second : L"(null)"));
        EXPECT_EQ(StrCmpW(c.first, c.second), c.result) << what;
        EXPECT_EQ(StrCmpW(c.second, c.first), -c.result) << what << " reversed";
    }
}

} // namespace
