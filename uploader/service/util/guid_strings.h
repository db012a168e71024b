#pragma once
// GUIDs as registry-form text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").

#include "platform/win32/cstring.h"
#include "platform/win32/guid.h"

namespace QVXUtl {

// The text with or without its braces; true when it could be formatted.
bool GuidToString(const GUID& guid, CString& text, bool withBraces);
CString GuidToString(const GUID& guid, bool withBraces);
// Accepts the 38-character form and the 36-character one without braces; a
// text with only one brace fails. On failure the GUID is all zeros.
bool StringToGuid(CString text, GUID& guid);

} // namespace QVXUtl
