/*
 * Checks tick counts, the settable wall clock, FILETIME conversions and zone rules against known
 * values. The fixture remembers TZ, starts its tests in UTC0, and afterwards restores the zone and
 * resets the clocks, so a test can change either freely. Exact comparisons use a clock that stands
 * still or fixed input, while checks on a running clock allow a tolerance. The multimedia timer
 * test needs no fixture, as it touches neither zone nor clock.
 */
#include "platform/win32/time.h"

#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace std::chrono;

std::uint64_t Ticks(const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

FILETIME FromTicks(std::uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// A failed conversion is reported here, and the caller then gets 0 ticks.
std::uint64_t TicksOf(const SYSTEMTIME& s)
{
    FILETIME t{};
    EXPECT_TRUE(SystemTimeToFileTime(&s, &t));
    return Ticks(t);
}

// Runs each test in a zone of its choosing, with the real clock afterwards.
class TimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text is copied because a later setenv may invalidate what getenv returned.
        if (const char* tz = std::getenv("TZ")) {
            m_hadZone = true;
            m_zone = tz;
        }
        UseZone("UTC0");
    }
    void TearDown() override
    {
        if (m_hadZone)
            ::setenv("TZ", m_zone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        // Also ends manual mode on both clocks, whichever a test left on.
        Win32::ResetClock();
    }
    static void UseZone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    static void SetClockTo(system_clock::time_point when)
    {
        // With the offset back at 0, the distance from the system clock is the whole offset
        // needed; Now() then runs on from when.
        Win32::ResetClock();
        Win32::AdvanceClock(duration_cast<milliseconds>(when - system_clock::now()));
    }

private:
    // Tells a TZ that was unset from one that was empty, so that TearDown can restore either.
    bool m_hadZone = false;
    std::string m_zone;
};

TEST_F(TimeTest, TickCountWrapsAt32Bits)
{
    // With the count standing still, the values below can be compared exactly.
    Win32::SetManualTicks(true);
    // 20 ms short of the wrap: the low 32 bits are 0xFFFFFFFF - 19, and 40 ms later the full count
    // is 2^32 + 20, which reads as 20.
    Win32::SetTickCountBase((1ull << 32) - 20);
    const DWORD before = GetTickCount();
    EXPECT_EQ(before, 0xFFFFFFFFu - 19);
    Win32::AdvanceTicks(milliseconds(40));
    const DWORD after = GetTickCount();
    EXPECT_EQ(after, 20u) << "wrapped past zero";
    EXPECT_EQ(GetTickCount64(), (1ull << 32) + 20) << "the 64-bit count does not wrap";
    EXPECT_EQ(after - before, 40u);   // unsigned arithmetic spans the wrap
    EXPECT_EQ(timeGetTime(), after);
}

TEST_F(TimeTest, TickCountIsMonotonicWhenTheWallClockMoves)
{
    const ULONGLONG start = GetTickCount64();
    // Two days back on the wall clock must not show in the tick count.
    Win32::AdvanceClock(hours(-48));
    ULONGLONG last = start;
    for (int i = 0; i < 1000; ++i) {
        const ULONGLONG now = GetTickCount64();
        ASSERT_GE(now, last);
        last = now;
    }
    // Also catches a forward jump; a thousand reads are expected to take less than a second.
    EXPECT_LT(last - start, 1000u);
}

TEST_F(TimeTest, ManualMediaClockCountsHundredNanosecondsIntoEveryTickCount)
{
    Win32::SetManualTicks(true);
    Win32::SetTickCountBase(5000);
    const std::int64_t media = Win32::MediaClockNow();
    const ULONGLONG ticks = GetTickCount64();
    const DWORD mm = timeGetTime();
    EXPECT_EQ(media, 5000 * 10000);
    // Three steps of 333333 make 999999 units, one short of 100 ms, so the tick count shows 99
    // until the single unit below completes it.
    for (int i = 0; i < 3; ++i)
        Win32::AdvanceMediaClock(333333);
    EXPECT_EQ(GetTickCount64(), ticks + 99) << "99.9999 ms is not yet a tenth of a second";
    Win32::AdvanceMediaClock(1);
    EXPECT_EQ(Win32::MediaClockNow(), media + 1000000);
    EXPECT_EQ(GetTickCount64(), ticks + 100);
    EXPECT_EQ(timeGetTime(), mm + 100);
    Win32::AdvanceTicks(milliseconds(7));
    // 7 ms adds 70000 units to the 1000000 already counted.
    EXPECT_EQ(Win32::MediaClockNow(), media + 1070000);
}

TEST_F(TimeTest, RunningMediaClockIsTheTickCountInFinerUnits)
{
    for (int i = 0; i < 1000; ++i) {
        // The media reading is taken between two tick readings and must lie between them, which
        // holds without stopping the clock.
        const ULONGLONG before = GetTickCount64();
        const std::int64_t media = Win32::MediaClockNow();
        const ULONGLONG after = GetTickCount64();
        ASSERT_GE(static_cast<ULONGLONG>(media / 10000), before);
        ASSERT_LE(static_cast<ULONGLONG>(media / 10000), after);
    }
}

TEST_F(TimeTest, AdvanceClockMovesLocalAndSystemTimeByDays)
{
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 09:00 UTC on a summer date, so this zone reads 11:00 local time.
    SetClockTo(sys_days(year(2024) / June / 10) + hours(9));
    SYSTEMTIME localBefore{}, systemBefore{};
    GetLocalTime(&localBefore);
    GetSystemTime(&systemBefore);
    const time_t timeBefore = Win32::NowAsTimeT();

    Win32::AdvanceClock(days(3));
    SYSTEMTIME localAfter{}, systemAfter{};
    GetLocalTime(&localAfter);
    GetSystemTime(&systemAfter);

    EXPECT_EQ(localBefore.wDay, 10);
    EXPECT_EQ(localBefore.wHour, 11) << "summer time, two hours ahead";
    EXPECT_EQ(localBefore.wDayOfWeek, 1) << "a Monday";
    EXPECT_EQ(localAfter.wDay, 13);
    EXPECT_EQ(localAfter.wDayOfWeek, 4);
    EXPECT_EQ(systemAfter.wHour, 9);
    const std::uint64_t threeDays = 3ull * 86400 * 10000000;
    // The clock runs on between the readings, so the difference may be off by 1e7 ticks, which is
    // one second.
    EXPECT_NEAR(static_cast<double>(TicksOf(localAfter) - TicksOf(localBefore)), static_cast<double>(threeDays), 1e7);
    EXPECT_NEAR(static_cast<double>(TicksOf(systemAfter) - TicksOf(systemBefore)), static_cast<double>(threeDays),
                1e7);
    EXPECT_NEAR(static_cast<double>(Win32::NowAsTimeT() - timeBefore), 3.0 * 86400, 1.0);

    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    EXPECT_NEAR(static_cast<double>(Ticks(now)), static_cast<double>(TicksOf(systemAfter)), 1e7);

    Win32::ResetClock();
    EXPECT_NEAR(static_cast<double>(Win32::NowAsTimeT()), static_cast<double>(::time(nullptr)), 1.0);
}

TEST_F(TimeTest, StandingClockMovesOnlyByAdvanceClockThenRunsOnFromThere)
{
    Win32::SetManualClock(true);
    const system_clock::time_point stood = Win32::Now();
    const time_t stoodSeconds = Win32::NowAsTimeT();
    // Real time passes.
    const auto realStart = system_clock::now();
    // Spins for 5 ms of real time, so that a clock that still ran would differ in the exact
    // comparison below.
    while (system_clock::now() < realStart + milliseconds(5)) {
    }
    EXPECT_EQ(Win32::Now(), stood);
    EXPECT_EQ(Win32::NowAsTimeT(), stoodSeconds);

    Win32::AdvanceClock(days(14));
    EXPECT_EQ(Win32::Now(), stood + days(14));
    EXPECT_EQ(Win32::NowAsTimeT(), stoodSeconds + 14 * 86400);
    Win32::AdvanceClock(seconds(1));
    EXPECT_EQ(Win32::NowAsTimeT(), stoodSeconds + 14 * 86400 + 1);

    Win32::SetManualClock(false);
    const system_clock::time_point ranOn = Win32::Now();
    // The offset is stored in whole milliseconds, so the clock may resume up to one short of where
    // it stood. The upper bound leaves a second for the test itself.
    EXPECT_GE(ranOn, stood + days(14) + seconds(1) - milliseconds(1));
    EXPECT_LT(ranOn, stood + days(14) + seconds(2));

    // Manual mode is entered again to show that ResetClock leaves it without a call to
    // SetManualClock(false).
    Win32::SetManualClock(true);
    Win32::ResetClock();
    EXPECT_FALSE(Win32::IsManualClock());
    EXPECT_NEAR(static_cast<double>(Win32::NowAsTimeT()), static_cast<double>(::time(nullptr)), 1.0);
}

TEST_F(TimeTest, SystemTimeAndFileTimeConvertBothWays)
{
    struct Case {
        SYSTEMTIME time;   // with its day of the week
        std::uint64_t ticks;
    };
    // The field order is year, month, weekday, day: {1970, 1, 4, 1} is Thursday, 1 January 1970,
    // and {2000, 2, 2, 29} is Tuesday, 29 February.
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
        {{9999, 12, 5, 31, 23, 59, 59, 999}, 2650467743999990000ull},
    };
    for (const Case& c : cases) {
        SYSTEMTIME input = c.time;
        // Saturday is wrong for all four dates, so the weekday that comes back must have been
        // worked out from the date.
        input.wDayOfWeek = 6;   // ignored on input
        FILETIME file{};
        ASSERT_TRUE(SystemTimeToFileTime(&input, &file)) << c.ticks;
        EXPECT_EQ(Ticks(file), c.ticks);
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&file, &back));
        // Comparing bytes works because SYSTEMTIME is eight WORDs with no padding.
        EXPECT_EQ(std::memcmp(&back, &c.time, sizeof back), 0) << c.ticks << " weekday " << back.wDayOfWeek;
    }

    // The last moment of the highest year accepted; its weekday is a filler, so it is not compared
    // afterwards.
    const SYSTEMTIME last{30827, 12, 0, 31, 23, 59, 59, 999};
    FILETIME file{};
    ASSERT_TRUE(SystemTimeToFileTime(&last, &file));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&file, &back));
    EXPECT_EQ(back.wYear, 30827);
    EXPECT_EQ(back.wMilliseconds, 999);
}

TEST_F(TimeTest, OutOfRangeTimesAreRefused)
{
    // Each row breaks one rule: month 0 and 13, days the month does not have, an hour, minute,
    // second or millisecond one too high, and the days just before 1601 and just after 30827.
    const SYSTEMTIME cases[] = {
        {2024, 0, 0, 1, 0, 0, 0, 0},    {2024, 13, 0, 1, 0, 0, 0, 0},  {2023, 2, 0, 29, 0, 0, 0, 0},
        {2024, 2, 0, 30, 0, 0, 0, 0},   {2024, 4, 0, 31, 0, 0, 0, 0},  {2024, 1, 0, 0, 0, 0, 0, 0},
        {2024, 1, 0, 1, 24, 0, 0, 0},   {2024, 1, 0, 1, 0, 60, 0, 0},  {2024, 1, 0, 1, 0, 0, 60, 0},
        {2024, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0}, {30828, 1, 0, 1, 0, 0, 0, 0},
    };
    for (const SYSTEMTIME& s : cases) {
        FILETIME file{};
        // Cleared on every pass, so an error left by the previous row cannot satisfy the check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SystemTimeToFileTime(&s, &file)) << s.wYear << "-" << s.wMonth << "-" << s.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // One past the largest accepted value.
    const FILETIME tooLate = FromTicks(0x8000000000000000ull);
    SYSTEMTIME out{};
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(TimeTest, LocalFileTimeUsesTheCurrentOffset)
{
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    SetClockTo(sys_days(year(2024) / July / 1));
    // The first of January 1970, a winter date. The two hours expected below show that the July
    // clock decides the offset, not the date converted.
    const FILETIME utc = FromTicks(116444736000000000ull);
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Ticks(local) - Ticks(utc), 2ull * 3600 * 10000000);
}

TEST_F(TimeTest, TimeZoneInformationComesFromTheZoneData)
{
    struct Case {
        const char* zone;
        sys_days date;
        DWORD id;
        LONG bias;
        LONG daylightBias;
        const wchar_t* standardName;
        const wchar_t* daylightName;
        SYSTEMTIME daylightDate;   // wYear, wMonth, wDayOfWeek, wDay (week), wHour, wMinute
        SYSTEMTIME standardDate;
    };
    // TZ strings and Bias both count west of UTC as positive, so EST5 gives 300 and CET-1 gives
    // -60. The CET rule appears twice to get both ids from the same dates. In the AEST row
    // daylight time spans the new year, so the scan starts in daylight and meets the change to
    // standard first.
    const Case cases[] = {
        {"UTC0", sys_days(year(2024) / July / 1), TIME_ZONE_ID_UNKNOWN, 0, 0, L"UTC", L"UTC", {}, {}},
        {"JST-9", sys_days(year(2024) / July / 1), TIME_ZONE_ID_UNKNOWN, -540, 0, L"JST", L"JST", {}, {}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days(year(2024) / July / 1), TIME_ZONE_ID_DAYLIGHT, -60, -60, L"CET",
         L"CEST", {0, 3, 0, 5, 2, 0, 0, 0}, {0, 10, 0, 5, 3, 0, 0, 0}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days(year(2024) / January / 15), TIME_ZONE_ID_STANDARD, -60, -60, L"CET",
         L"CEST", {0, 3, 0, 5, 2, 0, 0, 0}, {0, 10, 0, 5, 3, 0, 0, 0}},
        {"EST5EDT,M3.2.0,M11.1.0", sys_days(year(2025) / December / 1), TIME_ZONE_ID_STANDARD, 300, -60, L"EST",
         L"EDT", {0, 3, 0, 2, 2, 0, 0, 0}, {0, 11, 0, 1, 2, 0, 0, 0}},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", sys_days(year(2024) / January / 15), TIME_ZONE_ID_DAYLIGHT, -600, -60,
         L"AEST", L"AEDT", {0, 10, 0, 1, 2, 0, 0, 0}, {0, 4, 0, 1, 3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        UseZone(c.zone);
        // Noon UTC falls on the same calendar date in every zone listed.
        SetClockTo(c.date + hours(12));
        TIME_ZONE_INFORMATION zone{};
        EXPECT_EQ(GetTimeZoneInformation(&zone), c.id) << c.zone;
        EXPECT_EQ(zone.Bias, c.bias) << c.zone;
        EXPECT_EQ(zone.StandardBias, 0) << c.zone;
        EXPECT_EQ(zone.DaylightBias, c.daylightBias) << c.zone;
        EXPECT_STREQ(zone.StandardName, c.standardName) << c.zone;
        EXPECT_STREQ(zone.DaylightName, c.daylightName) << c.zone;
        // Compares whole structures, so wYear and the unused fields have to be zero as well.
        EXPECT_EQ(std::memcmp(&zone.DaylightDate, &c.daylightDate, sizeof(SYSTEMTIME)), 0)
            << c.zone << " daylight month " << zone.DaylightDate.wMonth << " week " << zone.DaylightDate.wDay
            << " hour " << zone.DaylightDate.wHour;
        EXPECT_EQ(std::memcmp(&zone.StandardDate, &c.standardDate, sizeof(SYSTEMTIME)), 0)
            << c.zone << " standard month " << zone.StandardDate.wMonth << " week " << zone.StandardDate.wDay
            << " hour " << zone.StandardDate.wHour;
    }
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

} // namespace

TEST(MultimediaTimer, ReportsOneMillisecondAndAcceptsPeriodsInRange)
{
    TIMECAPS caps{};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_GE(caps.wPeriodMax, caps.wPeriodMin);
    EXPECT_EQ(timeGetDevCaps(nullptr, sizeof(caps)), TIMERR_STRUCT);
    // One byte too few is refused just like a null pointer.
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps) - 1), TIMERR_STRUCT);
    EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    // Zero lies directly below the smallest period reported.
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}
