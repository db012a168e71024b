#pragma once
// The editor's production metadata, read through its two-call length
// protocol.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <functional>

struct IPluginHost;

// One text of the editor: getter first with a null buffer for the length in
// characters, then into a buffer of that length; the text ends at the first
// zero. Empty when a call fails or the length is negative or over 16 Mi
// characters (what names the text in the log line).
CString ReadHostText(const char* what, const std::function<HRESULT(wchar_t*, int*)>& getter);

// The metadata list and the value of one type; empty for a null host, a
// failed call or a length that is negative or over 16 Mi characters.
CString ReadHostMetaDataList(IPluginHost* host);
CString ReadHostMetaDataValue(IPluginHost* host, const CString& type);
