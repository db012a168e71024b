#pragma once
// Text between CString (wide) and UTF-8. Conversions cannot fail: invalid
// input becomes U+FFFD, empty input an empty result.

#include "platform/win32/cstring.h"

#include <string>

namespace QVXUtl {

// Up to the text's first NUL.
CStringA ToUtf8(const CString& text);
// The whole length, embedded NULs kept.
std::string ToUtf8String(const CString& text);
std::string ToUtf8String(const std::wstring& text);
std::wstring FromUtf8String(const std::string& text);
// Cut at the first NUL.
CString Utf8StringToCString(const std::string& text);

} // namespace QVXUtl
