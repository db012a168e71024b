/*
 * Checks the conversions between automation dates, system times and locale text by running tables
 * of worked values through them. Calendar cases go in both directions, and text cases run under a
 * locale that a guard object places in LC_ALL for the length of one scope. System times are
 * compared as printed text, so a failure shows both dates in readable form. Because the locale is
 * process-wide state, a guard must be alive before the call that reads or formats text and must
 * end before the next locale is set. The last tests take the same conversions through a VARIANT's
 * type change.
 */
#include "platform/com/variant_date.h"

#include "platform/win32/locale_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Sets the environment's locale for one test and puts it back.
class UserLocale {
public:
    explicit UserLocale(const char* name)
    {
        // The old value is copied into a string because setenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv("LC_ALL"))
            previous_ = old, hadPrevious_ = true;
        ::setenv("LC_ALL", name, 1);
    }
    ~UserLocale()
    {
        // A variable that was not set is removed again rather than left empty, since the two
        // states differ for code that reads it.
        if (hadPrevious_)
            ::setenv("LC_ALL", previous_.c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }
    // A copy would restore the environment a second time, possibly after another guard has set its
    // own locale.
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

// Nothing is checked here, so the range tests can build impossible times such as month 13.
// Milliseconds and the day of the week stay 0.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0)
{
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

// Leaves out the milliseconds, so two times that differ only there compare equal.
std::string Describe(const SYSTEMTIME& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u dow %u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wDayOfWeek);
    return text;
}

TEST(VariantDate, SystemTimesAndDatesConvertBothWays)
{
    struct Case {
        SYSTEMTIME time;
        double date;
        WORD dayOfWeek;
    };
    // The day numbers can be counted by hand: 1900-01-01 is 2 days after 1899-12-30, and January
    // and February 1900 add 31 + 28 = 59, so 1900-03-01 is 61. In -1.25 the whole part names the
    // day before the epoch and the quarter is 06:00 on that day.
    const Case cases[] = {
        {Time(1899, 12, 30), 0.0, 6},
        {Time(1899, 12, 30, 12), 0.5, 6},
        {Time(1899, 12, 29, 6), -1.25, 5}, // before the epoch the fraction still runs forward
        {Time(1900, 1, 1), 2.0, 1},
        {Time(1900, 3, 1), 61.0, 4},
        {Time(2000, 2, 29, 18), 36585.75, 2},
        {Time(2026, 12, 16, 1, 2, 3), 46372.0 + (3600 + 120 + 3) / 86400.0, 3},
        {Time(100, 1, 1), -657434.0, 5},
        {Time(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399 / 86400.0, 5},
    };
    for (const Case& c : cases) {
        // Matches no date in the table, so a call that succeeds without writing its result fails
        // the comparison.
        double date = -99;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &date)) << Describe(c.time);
        // The tolerance is about 0.09 ms. Near day 2958465 neighbouring doubles are already about
        // 4.7e-10 apart, so a much tighter one could fail on rounding alone.
        EXPECT_NEAR(date, c.date, 1e-9) << Describe(c.time);
        SYSTEMTIME back{};
        // Starts from the table's date, not the one just computed, so an error in one direction
        // cannot cancel an error in the other.
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back)) << c.date;
        SYSTEMTIME expected = c.time;
        expected.wDayOfWeek = c.dayOfWeek;
        EXPECT_EQ(Describe(back), Describe(expected)) << c.date;
    }
}

TEST(VariantDate, RejectsFieldsAndDatesOutOfRange)
{
    const SYSTEMTIME invalid[] = {Time(99, 12, 31), Time(10000, 1, 1), Time(2025, 2, 29), Time(2024, 13, 1),
                                  Time(2024, 4, 31), Time(2024, 1, 0), Time(2024, 1, 1, 24), Time(2024, 1, 1, 0, 60)};
    for (const SYSTEMTIME& t : invalid) {
        double date = 0;
        EXPECT_FALSE(SystemTimeToVariantTime(&t, &date)) << Describe(t);
    }
    SYSTEMTIME t{};
    // These are the days just outside both ends, 99-12-31 and 10000-01-01. NaN is tried too
    // because ordered comparisons with it are false, so it can slip past a check that only rejects
    // too small or too large.
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &t));
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &t));
    EXPECT_FALSE(VariantTimeToSystemTime(std::nan(""), &t));
    // Rounding to the second may carry into the next day.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.2 / 86400.0, &t));
    // 0.2 s before day 1 rounds up to 1899-12-31 00:00:00. The weekday must move along with the
    // date, from Saturday (6) to Sunday (0).
    EXPECT_EQ(Describe(t), Describe([] { SYSTEMTIME d = Time(1899, 12, 31); d.wDayOfWeek = 0; return d; }()));
}

TEST(VariantDate, ReadsTheLocaleShortDateAndIsoDates)
{
    const double dec16 = 46372.0;
    const double afternoon = (14 * 3600 + 5 * 60 + 9) / 86400.0;
    struct Case {
        const char* locale;
        const wchar_t* text;
        HRESULT result;
        double date;
    };
    // Two-digit years land in different centuries: 26 is read as 2026 and 99 as 1999, whose 16
    // December is day 36510. In the ISO rows, .750 is cut off rather than rounded up to 14:05:10.
    // Rows that must fail carry 0 as a filler date.
    const Case cases[] = {
        {"en_US.UTF-8", L"12/16/2026", S_OK, dec16},
        {"en_US.UTF-8", L"12/16/2026 2:05:09 PM", S_OK, dec16 + afternoon},
        {"en_US.UTF-8", L"  12/16/2026   02:05:09 pm ", S_OK, dec16 + afternoon},
        {"en_US.UTF-8", L"12/16/2026 12:00:00 AM", S_OK, dec16},
        {"en_US.UTF-8", L"12/16/2026 13:05:09 PM", DISP_E_TYPEMISMATCH, 0},
        {"en_US.UTF-8", L"12/16/2026 2:05:09", DISP_E_TYPEMISMATCH, 0}, // the designator is part of the form
        {"en_US.UTF-8", L"16/12/2026", DISP_E_TYPEMISMATCH, 0},
        {"en_US.UTF-8", L"02/30/2026", DISP_E_TYPEMISMATCH, 0},
        {"de_DE.UTF-8", L"16.12.2026", S_OK, dec16},
        {"de_DE.UTF-8", L"16.12.2026 14:05:09", S_OK, dec16 + afternoon},
        {"de_DE.UTF-8", L"12/16/2026", DISP_E_TYPEMISMATCH, 0},
        {"de_DE.UTF-8", L"16.12.2026 14:05", DISP_E_TYPEMISMATCH, 0},
        {"de_DE.UTF-8", L"16.12.2026x", DISP_E_TYPEMISMATCH, 0},
        {"en_GB.UTF-8", L"16/12/26 14:05:09", S_OK, dec16 + afternoon},
        {"en_GB.UTF-8", L"16/12/99", S_OK, 36510.0},
        {"ja_JP.UTF-8", L"2026年12月16日 14時05分09秒", S_OK, dec16 + afternoon},
        {"C.UTF-8", L"12/16/26 14:05:09", S_OK, dec16 + afternoon},
        // ISO 8601 under every locale.
        {"de_DE.UTF-8", L"2026-12-16", S_OK, dec16},
        {"en_US.UTF-8", L"2026-12-16T14:05:09", S_OK, dec16 + afternoon},
        {"ja_JP.UTF-8", L"2026-12-16 14:05", S_OK, dec16 + (14 * 3600 + 5 * 60) / 86400.0},
        {"C.UTF-8", L"2026-12-16T14:05:09.750", S_OK, dec16 + afternoon},
        {"C.UTF-8", L"2026-12-16T14:05:09+01:00", DISP_E_TYPEMISMATCH, 0},
        {"C.UTF-8", L"2026-12-32", DISP_E_TYPEMISMATCH, 0},
        {"C.UTF-8", L"2026-1-16", DISP_E_TYPEMISMATCH, 0},
        {"C.UTF-8", L"", DISP_E_TYPEMISMATCH, 0},
        {"C.UTF-8", L"today", DISP_E_TYPEMISMATCH, 0},
        {"C.UTF-8", L"46372", DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the previous setting is back before the next row
        // picks its locale.
        UserLocale locale(c.locale);
        DATE date = -1;
        EXPECT_EQ(VarDateFromStr(c.text, LOCALE_USER_DEFAULT, 0, &date), c.result)
            << c.locale << " " << ::testing::PrintToString(std::wstring(c.text));
        if (c.result == S_OK) {
            EXPECT_NEAR(date, c.date, 1e-9) << c.locale << " " << ::testing::PrintToString(std::wstring(c.text));
        }
    }
    DATE date = 0;
    EXPECT_EQ(VarDateFromStr(nullptr, LOCALE_USER_DEFAULT, 0, &date), E_INVALIDARG);
    // No guard is active here, so the text is in ISO form, which does not depend on the locale.
    EXPECT_EQ(VarDateFromStr(L"2026-12-16T14:05:09", LOCALE_USER_DEFAULT, VAR_DATEVALUEONLY, &date), S_OK);
    // Exact equality holds because dropping the time leaves a whole number of days.
    EXPECT_EQ(date, dec16);
}

TEST(VariantDate, FormattedDatesReadBackInEveryLocale)
{
    struct Case {
        const char* locale;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"en_US.UTF-8", L"12/16/2026 02:05:09 PM"},
        {"de_DE.UTF-8", L"16.12.2026 14:05:09"},
        {"en_GB.UTF-8", L"16/12/26 14:05:09"},
        {"ja_JP.UTF-8", L"2026年12月16日 14時05分09秒"},
        {"C.UTF-8", L"12/16/26 14:05:09"},
    };
    const SYSTEMTIME when = Time(2026, 12, 16, 14, 5, 9);
    for (const Case& c : cases) {
        UserLocale locale(c.locale);
        wchar_t date[64], time[64];
        ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &when, nullptr, date, 64), 0) << c.locale;
        ASSERT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &when, nullptr, time, 64), 0) << c.locale;
        const std::wstring text = std::wstring(date) + L" " + time;
        EXPECT_EQ(text, c.text) << c.locale;
        DATE read = 0;
        ASSERT_EQ(VarDateFromStr(text.c_str(), LOCALE_USER_DEFAULT, 0, &read), S_OK) << c.locale;
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(read, &back));
        // The conversion fills in Wednesday (3), while the expected time was built with 0.
        back.wDayOfWeek = 0;
        EXPECT_EQ(Describe(back), Describe(when)) << c.locale;

        // The conversion of a VARIANT takes the same form both ways.
        CComVariant value(text.c_str());
        ASSERT_EQ(value.ChangeType(VT_DATE), S_OK) << c.locale;
        EXPECT_NEAR(value.date, read, 1e-9);
        ASSERT_EQ(value.ChangeType(VT_BSTR), S_OK) << c.locale;
        EXPECT_EQ(std::wstring(value.bstrVal), text) << c.locale;
    }
}

TEST(VariantDate, VariantChangeTypeConvertsDates)
{
    UserLocale locale("de_DE.UTF-8");
    // 46372.5 has an exact binary form, so the checks on it can ask for equality instead of
    // nearness.
    CComVariant days(46372.5);
    ASSERT_EQ(days.ChangeType(VT_DATE), S_OK);
    EXPECT_EQ(days.vt, VT_DATE);
    EXPECT_EQ(days.date, 46372.5);
    // Converts a copy, so that the original is still a VT_DATE for the integer conversion below.
    CComVariant back(days);
    ASSERT_EQ(back.ChangeType(VT_R8), S_OK);
    EXPECT_EQ(back.dblVal, 46372.5);
    ASSERT_EQ(days.ChangeType(VT_I4), S_OK);
    EXPECT_EQ(days.lVal, 46372); // halves round to even

    CComVariant midnight;
    // Type and value are set by hand because constructing from a double gives a VT_R8.
    midnight.vt = VT_DATE;
    midnight.date = 46372.0;
    ASSERT_EQ(midnight.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(midnight.bstrVal), L"16.12.2026");
    CComVariant timeOnly;
    timeOnly.vt = VT_DATE;
    timeOnly.date = 0.25;
    ASSERT_EQ(timeOnly.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(timeOnly.bstrVal), L"06:00:00");

    // Day 3000000 lies past the last valid day, 2958465. The failed change must leave the variant
    // as the VT_R8 it was.
    CComVariant tooLate(3e6);
    EXPECT_EQ(tooLate.ChangeType(VT_DATE), DISP_E_OVERFLOW);
    EXPECT_EQ(tooLate.vt, VT_R8);
    CComVariant word(L"morgen");
    EXPECT_EQ(word.ChangeType(VT_DATE), DISP_E_TYPEMISMATCH);
    CComVariant empty;
    ASSERT_EQ(empty.ChangeType(VT_DATE), S_OK);
    EXPECT_EQ(empty.date, 0.0);
}

} // namespace
