/*
 * Formats durations for display and turns the server's date-time text into seconds since 1970.
 * Parsing reads digits at fixed positions, replaces out-of-range fields one by one, then lets
 * mktime apply the local zone.
 */
#include "foundation/util/time_utils.h"

#include "foundation/util/file_strings.h"

#include <ctime>

CString FormatDuration(int milliseconds)
{
    QVXUtl::RegisterFileStrings();
    // For 3723000 ms: 1 hour, 62 - 60 = 2 minutes and 3723 - 62 * 60 = 3 seconds; a part of a
    // second is dropped.
    const int hours = milliseconds / 3600000;
    const int minutes = milliseconds / 60000 - hours * 60;
    const int seconds = milliseconds / 1000 - (milliseconds / 60000) * 60;
    CString text;
    text.Format(static_cast<UINT>(IDS_DURATION_FORMAT), hours, minutes, seconds);
    return text;
}

namespace {

// A digit as the server sends it; any other character yields -9..9.
int Digit(wchar_t c) { return (static_cast<int>(c) - 48) % 10; }

// The caller must ensure that text reaches first + count characters.
int Field(const CString& text, int first, int count)
{
    int value = 0;
    for (int i = first; i < first + count; ++i)
        value = value * 10 + Digit(text[i]);
    return value;
}

} // namespace

DWORD ParseServerDateTime(const CString& text)
{
    if (text.GetLength() < 25)
        return 0;
    // A negative field becomes a huge unsigned value, so the upper range checks catch it too: "-1"
    // reads as -3 * 10 + 1 = -29.
    unsigned year = static_cast<unsigned>(Field(text, 0, 4));
    unsigned month = static_cast<unsigned>(Field(text, 5, 2));
    unsigned day = static_cast<unsigned>(Field(text, 8, 2));
    unsigned hour = static_cast<unsigned>(Field(text, 11, 2));
    unsigned minute = static_cast<unsigned>(Field(text, 14, 2));
    unsigned second = static_cast<unsigned>(Field(text, 17, 2));
    if (year < 1970 || year > 3000)
        year = 1970;
    if (month < 1 || month > 12)
        month = 1;
    if (day < 1 || day > 31)
        day = 1;
    if (hour >= 24)
        hour = 0;
    if (minute >= 60)
        minute = 0;
    if (second >= 60)
        second = 0;

    struct tm local {};
    local.tm_year = static_cast<int>(year) - 1900;
    local.tm_mon = static_cast<int>(month) - 1;
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = static_cast<int>(hour);
    local.tm_min = static_cast<int>(minute);
    local.tm_sec = static_cast<int>(second);
    // Lets mktime decide whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    const time_t seconds = std::mktime(&local);
    // Covers both mktime's failure value, -1, and times before 1970 UTC.
    if (seconds < 0)
        return 0;
    return static_cast<DWORD>(static_cast<unsigned long long>(seconds));
}
