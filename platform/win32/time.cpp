/*
 * Serves tick counts, dates, FILETIME conversions and zone rules from two separate clocks. The
 * wall clock runs through Now(), which the date functions read; the tick clock runs through
 * MediaClockNow(), which the millisecond counts divide down. Both have a running mode (machine
 * clock plus offset) and a manual mode (a stored value), and moving one leaves the other alone;
 * ResetClock returns both to the machine's. The state is held in atomics, and a mode switch stores
 * the value for the new mode before it changes the flag. Sleep follows neither clock and waits in
 * real time.
 */
#include "platform/win32/time.h"

#include "platform/win32/errors.h"
#include "platform/win32/handle.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono;

constexpr std::uint64_t kTicksPerSecond = 10000000;     // FILETIME units
constexpr std::uint64_t kTicksPerDay = kTicksPerSecond * 86400;
// The largest count that is still non-negative as a signed 64-bit number.
constexpr std::uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;
constexpr sys_days kFileTimeEpoch = sys_days(year(1601) / January / 1);
// From 1601-01-01 to 1970-01-01 are 134774 days: 134774 * 86400 * 10000000 ticks.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

// Used while the clock runs; g_standingNow takes its place in manual mode.
std::atomic<std::int64_t> g_clockOffsetMs{0};
// Now() while the wall clock stands, in system_clock units.
std::atomic<bool> g_manualClock{false};
std::atomic<system_clock::rep> g_standingNow{0};
// The tick count is kept in 100-ns units, so that the media clock and the
// millisecond counts are one clock.
std::atomic<std::int64_t> g_tickOffset100ns{0};
// While set, MediaClockNow() returns g_manualTick100ns and ignores the machine's clock and the
// offset.
std::atomic<bool> g_manualTicks{false};
std::atomic<std::int64_t> g_manualTick100ns{0};
constexpr std::int64_t kUnitsPerMs = 10000;

// Wakes every waiting thread after the manual tick count moved.
class TickSource : public Win32::KernelObject {
public:
    // Not meant to be waited on: the class exists to reach NotifyWaiters from its base.
    bool IsSignaled(DWORD) const override { return false; }
    static void WakeAll()
    {
        // Callers store the new count before they come here, so a thread that looks again after
        // waking reads the moved value.
        Win32::WaitLock lock;
        NotifyWaiters();
    }
};

// Uptime since boot in 100-ns units, the time the machine was suspended included.
std::int64_t Steady100ns()
{
    timespec now{};
    // The fallback is steady_clock, which on Linux does not count suspended time.
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
    return static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

std::uint64_t Pack(const FILETIME& time)
{
    // Widened before the shift, because the high half would not survive a shift by 32 in 32 bits.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME Unpack(std::uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

SYSTEMTIME FromTm(const tm& t, unsigned milliseconds)
{
    SYSTEMTIME s{};
    // tm counts years from 1900 and months from 0, so 124 and 5 become 2024 and 6.
    s.wYear = static_cast<WORD>(t.tm_year + 1900);
    s.wMonth = static_cast<WORD>(t.tm_mon + 1);
    s.wDayOfWeek = static_cast<WORD>(t.tm_wday);
    s.wDay = static_cast<WORD>(t.tm_mday);
    s.wHour = static_cast<WORD>(t.tm_hour);
    s.wMinute = static_cast<WORD>(t.tm_min);
    s.wSecond = static_cast<WORD>(t.tm_sec);
    s.wMilliseconds = static_cast<WORD>(milliseconds);
    return s;
}

// Seconds and the milliseconds within them, rounded down.
void Split(system_clock::time_point time, time_t* seconds, unsigned* milliseconds)
{
    const std::int64_t ms = duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::int64_t s = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Integer division truncates toward zero, so a time before 1970 needs a borrow: -1 ms first
    // gives second 0 and rest -1, then second -1 and 999 ms.
    if (rest < 0) {
        rest += 1000;
        --s;
    }
    *seconds = static_cast<time_t>(s);
    *milliseconds = static_cast<unsigned>(rest);
}

void CopyName(WCHAR (&target)[32], const char* name)
{
    // Copies at most 31 characters to leave room for the terminator; a null name gives an empty
    // string. The cast to unsigned char keeps bytes above 0x7F from being sign-extended.
    std::size_t i = 0;
    for (; name && name[i] && i < 31; ++i)
        target[i] = static_cast<unsigned char>(name[i]);
    target[i] = L'\0';
}

// A change-over as the rule form of the zone structure: wall time in the offset before it.
SYSTEMTIME ChangeOver(time_t instant, long offsetBefore)
{
    // Adding the offset by hand and splitting with gmtime_r gives the wall time before the change;
    // localtime_r would already apply the new offset. A change at 01:00 UTC with 3600 before it
    // reads 02:00.
    const time_t wall = instant + offsetBefore;
    tm t{};
    ::gmtime_r(&wall, &t);
    SYSTEMTIME s = FromTm(t, 0);
    const unsigned lastDay =
        static_cast<unsigned>((year(t.tm_year + 1900) / month(t.tm_mon + 1) / last).day());
    s.wYear = 0;
    s.wSecond = 0;
    // If the same weekday does not come again this month, the week is 5 for "last", even when it
    // is the fourth. 31 March gives 38 > 31, so 5; 9 March gives 16, so (9 - 1) / 7 + 1 = 2.
    s.wDay = static_cast<WORD>(t.tm_mday + 7 > static_cast<int>(lastDay) ? 5 : (t.tm_mday - 1) / 7 + 1);
    return s;
}

bool IsDaylight(time_t instant, tm* out = nullptr)
{
    tm t{};
    ::localtime_r(&instant, &t);
    if (out)
        *out = t;
    // tm_isdst is negative when the C library does not know, which counts as standard time here.
    return t.tm_isdst > 0;
}

// The first second in (before, after] whose daylight flag differs from before's.
time_t FindChange(time_t before, time_t after)
{
    const bool initial = IsDaylight(before);
    // Bisection: before keeps the initial flag and after keeps the other one, so the caller must
    // pass a span whose ends differ. A day of 86400 seconds takes at most 17 steps.
    while (after - before > 1) {
        const time_t middle = before + (after - before) / 2;
        if (IsDaylight(middle) == initial)
            before = middle;
        else
            after = middle;
    }
    return after;
}

} // namespace

// The cast keeps the low 32 bits, which is what makes this count wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(Win32::MediaClockNow() / kUnitsPerMs); }

DWORD timeGetTime() { return GetTickCount(); }

namespace {
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
} // namespace

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size)
{
    // A size larger than TIMECAPS is accepted; just the two known fields are written.
    if (!caps || size < sizeof(TIMECAPS))
        return TIMERR_STRUCT;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period)
{
    return period < kPeriodMin || period > kPeriodMax ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

// No request is recorded by timeBeginPeriod, so ending one is the same range check and calls need
// not pair up.
MMRESULT timeEndPeriod(UINT period) { return timeBeginPeriod(period); }

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // INFINITE is the largest DWORD and would otherwise be slept as a finite 49.7 days.
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void GetLocalTime(LPSYSTEMTIME time)
{
    if (!time)
        return;
    time_t seconds;
    unsigned milliseconds;
    // The zone data is refreshed with tzset below because localtime_r is not required to notice a
    // changed TZ by itself.
    Split(Win32::Now(), &seconds, &milliseconds);
    ::tzset();
    tm t{};
    ::localtime_r(&seconds, &t);
    *time = FromTm(t, milliseconds);
}

void GetSystemTime(LPSYSTEMTIME time)
{
    if (!time)
        return;
    time_t seconds;
    unsigned milliseconds;
    Split(Win32::Now(), &seconds, &milliseconds);
    tm t{};
    ::gmtime_r(&seconds, &t);
    *time = FromTm(t, milliseconds);
}

void GetSystemTimeAsFileTime(LPFILETIME time)
{
    if (time)
        *time = Win32::ToFileTime(Win32::Now());
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    if (!systemTime || !fileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& s = *systemTime;
    const year_month_day date{year(s.wYear), month(s.wMonth), day(s.wDay)};
    // The year is tested as the raw WORD, which can exceed what a chrono year holds. date.ok()
    // knows month lengths and leap years: 29 February passes for 2024 and fails for 2023.
    if (s.wYear < 1601 || s.wYear > 30827 || !date.ok() || s.wHour > 23 || s.wMinute > 59 || s.wSecond > 59 ||
        s.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Not negative, since the year is at least 1601, so the unsigned cast keeps the value.
    const auto days = static_cast<std::uint64_t>((sys_days(date) - kFileTimeEpoch).count());
    const std::uint64_t seconds = (s.wHour * 60u + s.wMinute) * 60u + s.wSecond;
    *fileTime = Unpack(days * kTicksPerDay + seconds * kTicksPerSecond + s.wMilliseconds * 10000ull);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    // The null tests must stay in front, as Pack reads through the pointer.
    if (!fileTime || !systemTime || Pack(*fileTime) > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t ticks = Pack(*fileTime);
    // The limit checked above keeps the day count near 10.7 million at most, which fits an int.
    const sys_days date = kFileTimeEpoch + days(static_cast<int>(ticks / kTicksPerDay));
    const year_month_day ymd(date);
    const std::uint64_t inDay = ticks % kTicksPerDay;
    const std::uint64_t seconds = inDay / kTicksPerSecond;
    SYSTEMTIME s{};
    s.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    s.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    s.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    // c_encoding() counts from 0 for Sunday, as wDayOfWeek does.
    s.wDayOfWeek = static_cast<WORD>(weekday(date).c_encoding());
    s.wHour = static_cast<WORD>(seconds / 3600);
    s.wMinute = static_cast<WORD>(seconds / 60 % 60);
    s.wSecond = static_cast<WORD>(seconds % 60);
    // Ticks within the second, cut to whole milliseconds; anything finer is dropped.
    s.wMilliseconds = static_cast<WORD>(inDay % kTicksPerSecond / 10000);
    *systemTime = s;
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime)
{
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::tzset();
    // The offset is the one in force at Now(), not at the time being converted: a January time
    // converted in July gets the summer offset.
    const time_t now = Win32::NowAsTimeT();
    tm t{};
    ::localtime_r(&now, &t);
    const std::int64_t local =
        static_cast<std::int64_t>(Pack(*fileTime)) + static_cast<std::int64_t>(t.tm_gmtoff) * 10000000;
    // A zone behind UTC can push the first hours of 1601 below zero: tick 0 at minus five hours
    // gives -180000000000 and is refused.
    if (local < 0 || Pack(*fileTime) > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localFileTime = Unpack(static_cast<std::uint64_t>(local));
    return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION information)
{
    if (!information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    ::tzset();
    TIME_ZONE_INFORMATION zone{};
    tm now{};
    const bool nowDaylight = IsDaylight(Win32::NowAsTimeT(), &now);

    // Walk the year a day at a time and pin down each change of the daylight flag.
    const time_t begin = static_cast<time_t>((sys_days(year(now.tm_year + 1900) / January / 1) - sys_days{}).count()) * 86400;
    // Long enough for a leap year; in a common year the last two samples fall in the next January.
    const time_t end = begin + 366 * 86400;
    time_t toDaylight = 0, toStandard = 0;
    tm standard{}, daylight{};
    bool haveStandard = false, haveDaylight = false;
    tm previous{};
    bool previousDaylight = IsDaylight(begin, &previous);
    for (time_t t = begin; t <= end; t += 86400) {
        tm sample{};
        const bool isDaylight = IsDaylight(t, &sample);
        // The first sample of each kind supplies that kind's name and offset.
        if (isDaylight && !haveDaylight) {
            daylight = sample;
            haveDaylight = true;
        } else if (!isDaylight && !haveStandard) {
            standard = sample;
            haveStandard = true;
        }
        // The flag was different one day earlier, so the change lies in the span handed to
        // FindChange. Should a year have several changes the same way, the last is kept.
        if (t != begin && isDaylight != previousDaylight) {
            const time_t change = FindChange(t - 86400, t);
            (isDaylight ? toDaylight : toStandard) = change;
        }
        previousDaylight = isDaylight;
    }

    // Without both kinds of time and a change in each direction there is no yearly rule to give,
    // so the zone is reported with its present offset, one name for both and zero dates.
    if (!haveStandard || !haveDaylight || !toDaylight || !toStandard) {
        // tm_gmtoff is seconds east of UTC while Bias is minutes west, hence the sign: 32400
        // becomes -540.
        zone.Bias = static_cast<LONG>(-now.tm_gmtoff / 60);
        CopyName(zone.StandardName, now.tm_zone);
        CopyName(zone.DaylightName, now.tm_zone);
        *information = zone;
        return TIME_ZONE_ID_UNKNOWN;
    }
    zone.Bias = static_cast<LONG>(-standard.tm_gmtoff / 60);
    zone.StandardBias = 0;
    // Relative to Bias, not to UTC: offsets of 3600 and 7200 give -60.
    zone.DaylightBias = static_cast<LONG>(-(daylight.tm_gmtoff - standard.tm_gmtoff) / 60);
    CopyName(zone.StandardName, standard.tm_zone);
    CopyName(zone.DaylightName, daylight.tm_zone);
    // Each change-over takes the offset that was in force before it, so the two are crossed.
    zone.DaylightDate = ChangeOver(toDaylight, standard.tm_gmtoff);
    zone.StandardDate = ChangeOver(toStandard, daylight.tm_gmtoff);
    *information = zone;
    return nowDaylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

namespace Win32 {

system_clock::time_point Now()
{
    if (g_manualClock.load())
        return system_clock::time_point(system_clock::duration(g_standingNow.load()));
    return system_clock::now() + milliseconds(g_clockOffsetMs.load());
}

time_t NowAsTimeT()
{
    time_t seconds;
    unsigned ms;
    Split(Now(), &seconds, &ms);
    return seconds;
}

void AdvanceClock(milliseconds delta)
{
    // Both values move, so the call works in either mode; entering manual mode overwrites the
    // standing one anyway.
    g_clockOffsetMs += delta.count();
    g_standingNow += duration_cast<system_clock::duration>(delta).count();
}

void SetManualClock(bool manual)
{
    // Needed for more than speed: switching on twice would capture the time anew and make a
    // standing clock jump.
    if (manual == g_manualClock.load())
        return;
    if (manual) {
        g_standingNow = (system_clock::now() + milliseconds(g_clockOffsetMs.load())).time_since_epoch().count();
        g_manualClock = true;
    } else {
        // Run on from where the clock stood.
        const system_clock::time_point stood{system_clock::duration(g_standingNow.load())};
        // Kept in whole milliseconds, so the clock resumes within a millisecond of where it stood.
        g_clockOffsetMs = duration_cast<milliseconds>(stood - system_clock::now()).count();
        g_manualClock = false;
    }
}

bool IsManualClock() { return g_manualClock.load(); }

void ResetClock()
{
    // The two stored manual values may stay stale, because switching to manual mode captures them
    // afresh.
    g_manualClock = false;
    g_clockOffsetMs = 0;
    g_tickOffset100ns = 0;
    g_manualTicks = false;
}

void SetTickCountBase(std::uint64_t ms)
{
    // The offset is chosen so that machine time plus offset equals ms at this moment; the manual
    // value is set too, so the mode does not matter.
    g_tickOffset100ns = static_cast<std::int64_t>(ms) * kUnitsPerMs - Steady100ns();
    g_manualTick100ns = static_cast<std::int64_t>(ms) * kUnitsPerMs;
}

void SetManualTicks(bool manual)
{
    if (manual == g_manualTicks.load())
        return;
    if (manual) {
        g_manualTick100ns = Steady100ns() + g_tickOffset100ns.load();
        g_manualTicks = true;
    } else {
        // Run on from where the manual count stood.
        g_tickOffset100ns = g_manualTick100ns.load() - Steady100ns();
        g_manualTicks = false;
    }
    // TickDue picks its poll interval by mode, so blocked waits have to look again after a switch.
    TickSource::WakeAll();
}

bool IsManualTicks() { return g_manualTicks.load(); }

void AdvanceTicks(milliseconds delta)
{
    // Zero and negative steps are ignored, which keeps the count from moving backwards here.
    if (delta.count() > 0)
        AdvanceMediaClock(delta.count() * kUnitsPerMs);
}

std::int64_t MediaClockNow()
{
    if (g_manualTicks.load())
        return g_manualTick100ns.load();
    return Steady100ns() + g_tickOffset100ns.load();
}

void AdvanceMediaClock(std::int64_t units)
{
    if (units <= 0)
        return;
    // One of these is read in manual mode and the other while running; both are updated before the
    // waiters wake.
    g_manualTick100ns += units;
    g_tickOffset100ns += units;
    TickSource::WakeAll();
}

FILETIME ToFileTime(system_clock::time_point time)
{
    // Ticks are 100 ns, so anything finer in the system clock's value is cut off.
    const std::int64_t ticks =
        duration_cast<duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(time.time_since_epoch()).count();
    return Unpack(static_cast<std::uint64_t>(ticks + kUnixEpochTicks));
}

system_clock::time_point FromFileTime(const FILETIME& time)
{
    // Signed, because times before 1970 come out negative.
    const auto ticks = static_cast<std::int64_t>(Pack(time)) - kUnixEpochTicks;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(duration<std::int64_t, std::ratio<1, kTicksPerSecond>>(ticks)));
}

} // namespace Win32
