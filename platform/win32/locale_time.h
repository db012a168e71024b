#pragma once
// The user's date and time formats, taken from LC_TIME of the environment and
// given in the picture form of the locale settings ("dd.MM.yyyy", "h:mm:ss tt"),
// and the functions that format a SYSTEMTIME with them.

#include "platform/win32/locale_info.h"
#include "platform/win32/time.h"

#include <string>

#define LOCALE_S1159 0x00000028u
#define LOCALE_S2359 0x00000029u
#define LOCALE_SSHORTDATE 0x0000001Fu
#define LOCALE_STIMEFORMAT 0x00001003u

#define DATE_SHORTDATE 0x00000001u
#define TIME_NOSECONDS 0x00000002u

// Pictures: d dd ddd dddd (day, day name), M MM MMM MMMM (month, month name),
// yy yyyy (year), h hh (12-hour), H HH, m mm, s ss, t tt (AM/PM), 'literal'.
// time null: the local time now. Sizes and errors as GetLocaleInfoW; a field
// out of range is ERROR_INVALID_PARAMETER.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR data, int size);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR data, int size);

namespace Win32 {

// One of the four LC_TIME items above; false for another item.
bool LocaleTimeItem(LCTYPE type, std::wstring& value);

// time formatted with a picture; false for a field out of range.
bool FormatTimePicture(const SYSTEMTIME& time, const std::wstring& picture, std::wstring& text);

// The text of the quoted literal at picture[i] ("''" stands for a quote);
// i moves past its closing quote.
std::wstring ReadPictureLiteral(const std::wstring& picture, std::size_t& i);

// Copies value with its NUL into data the way GetLocaleInfoW does.
int CopyLocaleText(const std::wstring& value, LPWSTR data, int size);

} // namespace Win32
