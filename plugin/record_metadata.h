#pragma once
// The editor's production metadata, read through its two-call length
// protocol.

#include "platform/win32/cstring.h"

struct IPluginHost;

// The metadata list and the value of one type; empty for a null host, a
// failed call or a length that is negative or over 16 Mi characters.
CString ReadHostMetaDataList(IPluginHost* host);
CString ReadHostMetaDataValue(IPluginHost* host, const CString& type);
