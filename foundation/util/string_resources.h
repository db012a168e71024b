#pragma once
// String resources and patterns with numbered inserts.

#include "platform/win32/cstring.h"

#include <cstdarg>

namespace QVXUtl {

// Formats pattern into result: "%1".."%9" take the first to ninth insert and
// "%A".."%Z" the tenth to thirty-fifth; a placeholder past the inserts given
// (or a null insert) becomes "?"; anything else is copied as it is. Then every
// "%%" of the result becomes "%", scanning from the left.
// The inserts are count wide texts (const wchar_t*), not CStrings.
void FormatStringInserts(CString& result, LPCTSTR pattern, int count, ...);
void FormatStringInsertsV(CString& result, LPCTSTR pattern, int count, va_list inserts);
// The same with the inserts in an array of count texts.
void FormatStringInserts(CString& result, LPCTSTR pattern, int count, const LPCTSTR* inserts);

// Loads string resource id (the current resource module, then the program)
// and formats it as FormatStringInserts does. A missing string leaves result
// as it was.
void FormatStringResource(CString& result, UINT id, int count, ...);
void FormatStringResource(CString& result, UINT id, int count, const LPCTSTR* inserts);

} // namespace QVXUtl

using QVXUtl::FormatStringInserts;
using QVXUtl::FormatStringResource;
