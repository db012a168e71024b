/*
 * Checks duration texts and the parsing of server times under chosen local zones. The fixture
 * saves TZ before each test and puts it back afterwards, while the test body switches zones
 * itself. Expected values are computed in UTC, so they do not depend on the zone being tested.
 */
#include "foundation/util/time_utils.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

TEST(TimeUtilsTest, FormatDuration)
{
    // 59999 must stay at 59 seconds, which shows that milliseconds are cut and not rounded.
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "00:00:00"},         {59999, "00:00:59"},      {3723000, "01:02:03"},
        {360000000, "100:00:00"}, {86399999, "23:59:59"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(Win32::ToUtf8(FormatDuration(ms)), text) << ms;
}

// Runs body with the C library's local zone set to zone.
class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied because a later setenv may invalidate the pointer that getenv
        // returned.
        if (const char* tz = std::getenv("TZ")) {
            m_hadZone = true;
            m_zone = tz;
        }
    }
    void TearDown() override
    {
        // An unset TZ must be removed again, since setting it to empty text is a different state.
        // tzset then makes the C library take up the restored value.
        if (m_hadZone)
            ::setenv("TZ", m_zone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static void UseZone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // timegm ignores the local zone, so the expected values do not go through mktime as the parser
    // does.
    static DWORD Utc(int year, int month, int day, int hour, int minute, int second)
    {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return static_cast<DWORD>(::timegm(&t));
    }

private:
    bool m_hadZone = false;
    std::string m_zone;
};

TEST_F(ZoneTest, ParsesAsLocalTimeIgnoringTheZoneText)
{
    struct Zone {
        const char* tz;
        int offsetHours;   // local = UTC + offset, in early March
    };
    // March 5 lies before the second Sunday of March, when this EST5EDT rule starts daylight
    // saving time, so the offset is still -5.
    for (const Zone& zone : {Zone{"UTC0", 0}, Zone{"EST5EDT,M3.2.0,M11.1.0", -5}}) {
        SCOPED_TRACE(zone.tz);
        UseZone(zone.tz);
        // Subtracting -5 * 3600 adds five hours: 14:07:09 local time is 19:07:09 UTC. The unsigned
        // arithmetic wraps to the same result.
        const DWORD expected = Utc(2020, 3, 5, 14, 7, 9) - zone.offsetHours * 3600;
        EXPECT_EQ(ParseServerDateTime(L"2020-03-05T14:07:09+01:00"), expected);
        EXPECT_EQ(ParseServerDateTime(L"2020-03-05T14:07:09-08:00"), expected);
        EXPECT_EQ(ParseServerDateTime(L"2020-03-05T14:07:09.000000Z"), expected);
        EXPECT_EQ(ParseServerDateTime(L"2020-03-05T14:07:09+01:0"), 0u);   // 24 characters
    }
}

TEST_F(ZoneTest, OutOfRangeFieldsAreClamped)
{
    UseZone("UTC0");
    struct Case {
        const wchar_t* text;
        DWORD expected;
    };
    // Each bad field is replaced on its own and the others stay: minute 60 and second 61 both
    // become 0 while hour 14 is kept.
    const std::vector<Case> cases = {
        {L"2020-13-05T14:07:09+00:00", Utc(2020, 1, 5, 14, 7, 9)},
        {L"2020-03-00T14:07:09+00:00", Utc(2020, 3, 1, 14, 7, 9)},
        {L"2020-03-05T25:07:09+00:00", Utc(2020, 3, 5, 0, 7, 9)},
        {L"2020-03-05T14:60:61+00:00", Utc(2020, 3, 5, 14, 0, 0)},
        {L"1969-03-05T14:07:09+00:00", Utc(1970, 3, 5, 14, 7, 9)},
        {L"3001-03-05T14:07:09+00:00", Utc(1970, 3, 5, 14, 7, 9)},
        {L"2021-02-31T00:00:00+00:00", Utc(2021, 3, 3, 0, 0, 0)},   // rolls over
        {L"2020-0x-05T14:07:09+00:00", Utc(2020, 2, 5, 14, 7, 9)},  // "x" reads as the digit 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseServerDateTime(c.text), c.expected) << Win32::ToUtf8(c.text);
    // Letters anywhere read as some digit value; nothing fails.
    (void)ParseServerDateTime(L"abcdefghijklmnopqrstuvwxyz");
}

TEST_F(ZoneTest, ClampedMinimumEastOfUtcIsBefore1970)
{
    // POSIX zone text has its sign reversed, so "JST-9" is nine hours east of UTC. The 1960 text
    // is clamped to 1970-01-01 00:00 local time, which is 15:00 UTC on the day before, and gives
    // 0. At 09:00:00 local time the true value is also 0, so one second later is needed to see a
    // nonzero result.
    UseZone("JST-9");
    EXPECT_EQ(ParseServerDateTime(L"1960-01-01T00:00:00+00:00"), 0u);
    EXPECT_EQ(ParseServerDateTime(L"1970-01-01T09:00:00+00:00"), 0u);
    EXPECT_EQ(ParseServerDateTime(L"1970-01-01T09:00:01+00:00"), 1u);
}

} // namespace
