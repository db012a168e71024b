#pragma once
// Conversions between wide text and UTF-8, and the server address of a REST
// endpoint.

#include "platform/win32/cstring.h"

#include <string>

// The UTF-8 bytes of the text up to its first zero character, without a
// byte-order mark.
std::string ToUtf8String(const CString& text);
// The text decoded from UTF-8 up to the first zero byte.
CString FromUtf8String(const std::string& bytes);

// The endpoint lower-cased, cut before its first "/rest.ashx" when it has one.
CString GetServerBaseUrl(const CString& endpoint);

namespace QVXUtl {

// Zero-terminated UTF-8 (null: empty) as wide text, up to the first zero.
CString Utf8ToCString(const char* utf8);

} // namespace QVXUtl
