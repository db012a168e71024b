#pragma once
// Tick counts, wall-clock time as SYSTEMTIME and FILETIME, the time zone, and
// the one settable clock that tests move forward.

#include "platform/win32/types.h"

#include <chrono>
#include <cstdint>
#include <ctime>

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;       // 1..12
    WORD wDayOfWeek;   // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
using PSYSTEMTIME = SYSTEMTIME*;
using LPFILETIME = FILETIME*;
using PFILETIME = FILETIME*;

// Bias in minutes: UTC = local time + Bias (+ StandardBias or DaylightBias).
// The dates give the yearly change-overs as local wall time in the offset before
// the change: wYear 0, wMonth, wDayOfWeek, wDay = week of the month (5 = last),
// wHour, wMinute. All zero when the zone keeps one offset.
struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu

// Milliseconds since the machine started, suspended time included
// (CLOCK_BOOTTIME); monotonic; the 32-bit count wraps
// after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();

// Multimedia timer resolution. The tick count is always as fine as 1 ms
// here, so a period only needs to be in range; nothing changes.
struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;
using MMRESULT = UINT;
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u
#define TIMERR_STRUCT 129u
// TIMERR_STRUCT for a null or short structure.
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);
// TIMERR_NOCANDO for a period outside the device's range.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
// 0 yields; INFINITE never returns.
void Sleep(DWORD milliseconds);

// From Win32::Now().
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

// FALSE and ERROR_INVALID_PARAMETER for a field out of range (years 1601..30827)
// or a FILETIME past 0x7FFFFFFFFFFFFFFF. wDayOfWeek is ignored on input.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// With the zone's current offset.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);

// From the C library's zone data (TZ, /etc/localtime) for the year of Now().
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION information);

namespace Win32 {

// The system clock plus the offset that AdvanceClock adds.
std::chrono::system_clock::time_point Now();
time_t NowAsTimeT();
// Moves Now() (not the tick count) by delta; negative moves it back.
void AdvanceClock(std::chrono::milliseconds delta);
// Now() is the system clock again (also after SetManualClock) and the tick
// count the machine's.
void ResetClock();
// A standing wall clock: while on, Now() stays where it stood except when
// AdvanceClock moves it, so that times kept to the second compare as a test
// says however long the test runs. Turning it off lets Now() run on from
// where it stood.
void SetManualClock(bool manual);
bool IsManualClock();
// GetTickCount64() reads milliseconds now and counts on from there (in
// manual mode it stays there).
void SetTickCountBase(std::uint64_t milliseconds);

// Manual ticks: while on, the tick count stands still except when
// AdvanceTicks moves it, so that time-outs measured in ticks (timers) pass
// only as a test says. Turning it off lets the count run on from the
// machine's clock; ResetClock turns it off too.
void SetManualTicks(bool manual);
bool IsManualTicks();
// Moves the tick count forward (in either mode) and wakes every thread
// blocked in a wait, so that waits bounded by ticks look again.
void AdvanceTicks(std::chrono::milliseconds delta);

// The media clock: 100-ns units since the machine started, the same clock as
// the tick count (GetTickCount64() == MediaClockNow() / 10000 always).
std::int64_t MediaClockNow();
// Moves the media clock and the tick count forward by units of 100 ns (in
// either mode) and wakes waits, as AdvanceTicks does.
void AdvanceMediaClock(std::int64_t units);

// 100-nanosecond intervals since 1601-01-01 UTC.
FILETIME ToFileTime(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point FromFileTime(const FILETIME& time);

} // namespace Win32
