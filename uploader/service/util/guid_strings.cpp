/*
 * Converts GUIDs to and from registry-form text through StringFromGUID2 and CLSIDFromString,
 * adding or removing the braces around those calls.
 */
#include "uploader/service/util/guid_strings.h"

namespace QVXUtl {

bool GuidToString(const GUID& guid, CString& text, bool withBraces)
{
    wchar_t buffer[76] = {};
    const int written = StringFromGUID2(guid, buffer, 76);
    if (written == 0)
        return false;
    text = buffer;
    // Drops the first and last character: 38 characters become 36.
    if (!withBraces && text.GetLength() > 2)
        text = text.Mid(1, text.GetLength() - 2);
    return true;
}

CString GuidToString(const GUID& guid, bool withBraces)
{
    CString text;
    GuidToString(guid, text, withBraces);
    return text;
}

bool StringToGuid(CString text, GUID& guid)
{
    if (!text.IsEmpty() && text[0] != L'{' && text[text.GetLength() - 1] != L'}')
        text = L"{" + text + L"}";
    if (FAILED(CLSIDFromString(text.GetString(), &guid))) {
        guid = GUID{};
        return false;
    }
    // An empty text counts as a failure whatever the conversion said.
    return !text.IsEmpty();
}

} // namespace QVXUtl
