/*
 * Checks the formatted texts against exact strings where the input is fixed, and against a pattern
 * where the clock decides. Tests whose result depends on separators use a fixture that sets the
 * locale through the environment.
 */
#include "uploader/service/util/text_format.h"

#include "platform/win32/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace {

class ByteSizeFormatInCLocale : public ::testing::Test {
protected:
    // The expected texts need a comma between thousands and a point before decimals; the last
    // argument overwrites a value already set.
    void SetUp() override { ::setenv("LC_ALL", "C", 1); }
    void TearDown() override { ::unsetenv("LC_ALL"); }
};

} // namespace

TEST_F(ByteSizeFormatInCLocale, ByteSizesInWords)
{
    struct Case {
        ULONGLONG value;
        bool exact;
        const wchar_t* text;
    };
    // The values sit on both sides of the unit limits, such as 1023 and 1024, or 1048575 and
    // 1048576. The last is 2048 GB, which must not move to a larger unit.
    const Case cases[] = {
        {0, true, L"0 bytes"},
        {1023, true, L"1023 bytes"},
        {1024, false, L"1.00 KB"},
        {1536, true, L"1.50 KB (1,536 bytes)"},
        {1048575, false, L"1023.99 KB"},
        {1048576, false, L"1.00 MB"},
        {5368709120ull, false, L"5.00 GB"},
        {2048ull << 30, true, L"2048.00 GB (2,199,023,255,552 bytes)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVXUtl::FormatByteSize(c.value, c.exact), c.text) << c.value;
}

TEST_F(ByteSizeFormatInCLocale, ThousandsGroups)
{
    EXPECT_EQ(QVXUtl::FormatWithThousands(1234567), L"1,234,567");
    EXPECT_EQ(QVXUtl::FormatWithThousands(999), L"999");
    EXPECT_EQ(QVXUtl::FormatWithThousands(1000), L"1,000");
    EXPECT_EQ(QVXUtl::FormatWithThousands(0), L"0");
    // The largest 64-bit value: 20 digits, so the first group has two.
    EXPECT_EQ(QVXUtl::FormatWithThousands(18446744073709551615ull), L"18,446,744,073,709,551,615");
}

TEST(TextFormat, TimestampsRectanglesValuesAndInserts)
{
    // Only the shape can be checked, as the time differs on each run.
    const std::wregex stamp(L"\\d{4}-\\d{2}-\\d{2}_\\d{6}");
    EXPECT_TRUE(std::regex_match(QVXUtl::GetTimestamp().GetString(), stamp));
    CString name;
    QVXUtl::MakeTimestampedName(L"REC_", L".avi", name, L"x_");
    EXPECT_TRUE(std::regex_match(name.GetString(), std::wregex(L"REC_x_\\d{4}-\\d{2}-\\d{2}_\\d{6}\\.avi")));

    EXPECT_EQ(QVXUtl::RectToText(RECT{10, 20, 110, 70}), L"x: 10, y: 20, width: 100, height: 50");
    // Too large for 32 bits, so a value cut short on the way would show.
    EXPECT_EQ(QVXUtl::FormatValue(static_cast<LONGLONG>(-5000000000LL), L"%I64d"), L"-5000000000");
    EXPECT_EQ(QVXUtl::FormatValue(42, L"%04d"), L"0042");
    EXPECT_EQ(QVXUtl::FormatValue(3u, L"%u"), L"3");
    EXPECT_EQ(QVXUtl::FormatValue(1.5f, L"%.2f"), L"1.50");

    // The inserts are used in reverse order, which shows that the number selects them and not
    // their position in the pattern.
    EXPECT_EQ(QVXUtl::FormatInserts(L"%2 then %1 at 100%%", 2, L"one", L"two"), L"two then one at 100%");
    Win32::RegisterStringTable(nullptr, {{39001, L"Copy %1 to %2?"}});
    EXPECT_EQ(QVXUtl::FormatStringResourceInserts(39001, 2, L"/a", L"/b"), L"Copy /a to /b?");
    // This id was not registered above, so the load fails and the result is empty.
    EXPECT_TRUE(QVXUtl::FormatStringResourceInserts(39002, 1, L"x").IsEmpty());
}
