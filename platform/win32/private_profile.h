#pragma once
// Settings files in the Windows profile format: "[section]" lines and
// "key=value" lines. Names compare without case; names and values lose their
// surrounding blanks and a value one pair of enclosing quotes; lines starting
// with ";" are comments; of repeated entries the first counts. The file is
// UTF-8 (a BOM is skipped) or UTF-16LE with a BOM, lines end in "\r\n" or "\n",
// and at most its first MiB is read. A file that is missing, unreadable or not
// a regular file has no entries.

#include "platform/win32/types.h"

// Copies the entry's value (missing: defaultValue, null = "") into returned,
// cut to size - 1 characters and NUL-terminated; returns the characters
// copied. A null section or key is not supported here and gives the default.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size,
                               LPCWSTR fileName);
inline DWORD GetPrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned,
                                     DWORD size, LPCWSTR fileName)
{
    return GetPrivateProfileStringW(section, key, defaultValue, returned, size, fileName);
}

// The entry's value as an integer: an optional sign and the leading decimal
// digits (none: 0; beyond the int range: its nearest end). Missing:
// defaultValue.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
inline UINT GetPrivateProfileInt(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName)
{
    return GetPrivateProfileIntW(section, key, defaultValue, fileName);
}
