#pragma once
// Durations and the server's date-time texts.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

// "hh:mm:ss" of a duration in milliseconds (string 20053); hours may pass 99.
CString FormatDuration(int milliseconds);

// Seconds since 1970 of a server time "YYYY-MM-DDThh:mm:ss..." (at least 25
// characters, else 0), read by position and taken as local wall-clock time:
// the zone the text carries is not read. Out-of-range fields are clamped
// (year to 1970, month and day to 1, hour, minute and second to 0); a day
// past the month's end rolls over. 0 for a time before 1970 UTC.
DWORD ParseServerDateTime(const CString& text);
