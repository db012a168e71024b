#pragma once
// Locale settings of the user: the number separators, taken from LC_NUMERIC
// of the environment. A locale that has none gives "," for thousands and "."
// for the decimal point.

#include "platform/win32/types.h"

using LCID = DWORD;
using LCTYPE = DWORD;

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_SDECIMAL 0x0000000Eu
#define LOCALE_STHOUSAND 0x0000000Fu

// The characters written including the NUL; with size 0, the size needed.
// 0 with ERROR_INSUFFICIENT_BUFFER when the buffer is too small, with
// ERROR_INVALID_FLAGS for another item, ERROR_INVALID_PARAMETER for another
// locale.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);
inline int GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR data, int size)
{
    return GetLocaleInfoW(locale, type, data, size);
}
