#pragma once
// Which addresses the recorder hands to the system browser.

#include "platform/win32/cstring.h"

// An http:// or https:// address (either case) without control characters.
bool IsWebUrl(const CString& url);
