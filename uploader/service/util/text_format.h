#pragma once
// Numbers with thousands separators, byte sizes in words, time stamps, a
// rectangle as text, one-value formatting and numbered inserts.

#include "platform/gdi/gdi_types.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <cstdarg>

namespace QVXUtl {

// "%I64u" with the user's thousands separator after every three digits
// from the right.
CString FormatWithThousands(ULONGLONG value);
// In bytes, KB, MB or GB (1024 GB and more stay in GB) with two truncated
// decimals and the user's decimal separator; with exact, " (<n> bytes)"
// appended unless the unit is bytes.
CString FormatByteSize(ULONGLONG value, bool exact);
// The local time as 2019-06-05_093007.
CString GetTimestamp();
// out = head + middle + GetTimestamp() + tail.
void MakeTimestampedName(const CString& head, const CString& tail, CString& out, const CString& middle);
// "x: %d, y: %d, width: %d, height: %d".
CString RectToText(const RECT& rect);
// The value formatted by format.
CString FormatValue(LONGLONG value, LPCWSTR format);
CString FormatValue(ULONGLONG value, LPCWSTR format);
CString FormatValue(int value, LPCWSTR format);
CString FormatValue(unsigned int value, LPCWSTR format);
CString FormatValue(float value, LPCWSTR format);
// The pattern with %1..%9 taking the inserts (FormatStringInserts).
void FormatInsertsV(CString& out, LPCWSTR pattern, int count, va_list inserts);
CString FormatInserts(LPCWSTR pattern, int count, ...);
// The string resource formatted so; empty when it has no string.
CString FormatStringResourceInserts(UINT id, int count, ...);

} // namespace QVXUtl
