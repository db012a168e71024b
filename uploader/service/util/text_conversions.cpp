/*
 * Adapts the Win32 text helpers to the string types in use; the functions differ in whether they
 * carry the length along or stop at the first NUL.
 */
#include "uploader/service/util/text_conversions.h"

#include "platform/win32/text.h"

#include <string_view>

namespace QVXUtl {

CStringA ToUtf8(const CString& text)
{
    return CStringA(Win32::ToUtf8(std::wstring_view(text.GetString())).c_str());
}

std::string ToUtf8String(const CString& text)
{
    return Win32::ToUtf8(std::wstring_view(text.GetString(), static_cast<std::size_t>(text.GetLength())));
}

std::string ToUtf8String(const std::wstring& text)
{
    return Win32::ToUtf8(std::wstring_view(text));
}

std::wstring FromUtf8String(const std::string& text)
{
    return Win32::WideFromUtf8(text);
}

CString Utf8StringToCString(const std::string& text)
{
    const std::wstring wide = FromUtf8String(text);
    // Built from the bare pointer, so a wide "a", NUL, "b" becomes "a".
    return CString(wide.c_str());
}

} // namespace QVXUtl
