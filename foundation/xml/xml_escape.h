#pragma once
// Escaping of text placed between XML tags, and the element made of it.

#include "platform/win32/cstring.h"

// Replaces "&", "<", ">", the double quote and "'" by their entities, in
// that order, then each CR LF pair by "&#xA;". A lone CR or LF stays.
CString EscapeXmlText(const CString& text);

// "<name>" + EscapeXmlText(value) + "</name>".
CString MakeXmlElement(const CString& name, const CString& value);
