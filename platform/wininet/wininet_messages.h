#pragma once
// Message texts of the WinINet error codes, as the message table of
// "wininet.dll" holds them.

#include "platform/win32/types.h"

#include <string>

// 0 with the text of code; ERROR_MR_MID_NOT_FOUND (317) for a code without one.
DWORD WinInetMessageText(DWORD code, std::wstring& text);
