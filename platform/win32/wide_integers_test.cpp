/*
 * Checks both wide-text integer readers against one table, so that each row shows where their
 * limits part: 2147483648 saturates the int reader at INT_MAX but is exact in 64 bits. Null text
 * is checked separately after the table.
 */
#include "platform/win32/wide_integers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>

namespace {

TEST(WideIntegers, ReadsBlanksSignsDigitsAndSaturates)
{
    struct Case {
        const wchar_t* text;
        int asInt;
        std::int64_t asInt64;
    };
    constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
    // Taken from numeric_limits because C++ reads -9223372036854775808 as a minus applied to a
    // literal that is too large for the signed type.
    constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {L"42", 42, 42},
        {L"  \t\n 17xyz", 17, 17},
        {L"+8", 8, 8},
        {L"-12.9", -12, -12},
        {L"", 0, 0},
        {L"abc", 0, 0},
        {L"-", 0, 0},
        {L"+-3", 0, 0},
        {L"- 3", 0, 0},
        {L"0007", 7, 7},
        {L"2147483647", INT_MAX, 2147483647},
        {L"2147483648", INT_MAX, 2147483648LL},
        {L"-2147483648", INT_MIN, -2147483648LL},
        {L"-2147483649", INT_MIN, -2147483649LL},
        {L"99999999999", INT_MAX, 99999999999LL},
        {L"9223372036854775807", INT_MAX, kMax64},
        {L"9223372036854775808", INT_MAX, kMax64},
        {L"-9223372036854775808", INT_MIN, kMin64},
        {L"-99999999999999999999999", INT_MIN, kMin64},
        {L"123456789012345678901234567890", INT_MAX, kMax64},
    };
    for (const Case& c : cases) {
        // Names the row's text in a failure, since the rows share the same two checks.
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        EXPECT_EQ(_wtoi(c.text), c.asInt);
        EXPECT_EQ(_wtoi64(c.text), c.asInt64);
    }
    EXPECT_EQ(_wtoi(nullptr), 0);
    EXPECT_EQ(_wtoi64(nullptr), 0);
}

} // namespace
