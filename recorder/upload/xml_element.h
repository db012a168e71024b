#pragma once
// Payload text of the uploader's pipe tasks.

#include "platform/win32/cstring.h"

// The declaration every XML payload begins with.
inline constexpr const wchar_t* kPipeXmlDeclaration = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// "<name>" + EscapeXmlText(value) + "</name>".
CString MakeXmlElement(const CString& name, const CString& value);
