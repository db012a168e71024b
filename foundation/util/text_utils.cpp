/*
 * Converts between wide text and UTF-8 and cuts a REST address down to its base.
 */
#include "foundation/util/text_utils.h"

#include "platform/win32/text.h"

#include <cwchar>

std::string ToUtf8String(const CString& text) { return Win32::ToUtf8(text.GetString()); }

CString FromUtf8String(const std::string& bytes) { return QVXUtl::Utf8ToCString(bytes.c_str()); }

CString GetServerBaseUrl(const CString& endpoint)
{
    CString url = endpoint;
    url.MakeLower();
    // Lower-casing first makes the search ignore case: "/A/Rest.ashx?x=1" gives "/a".
    const int rest = url.Find(L"/rest.ashx");
    if (rest >= 0)
        url = url.Left(rest);
    return url;
}

namespace QVXUtl {

CString Utf8ToCString(const char* utf8)
{
    if (!utf8)
        return CString();
    // Length -1 makes the size include the terminating zero, so an empty string gives 1.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (size <= 0)
        return CString();
    CString text;
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.GetBuffer(size), size);
    text.ReleaseBuffer();
    return text;
}

} // namespace QVXUtl
