#pragma once
// The key that identifies the recorder to the server's sign-in page and API.

#include "platform/win32/cstring.h"

// The key a recorder uses when no setting names another.
extern const wchar_t* const kDefaultRecorderApiKey;

// HKLM "SOFTWARE\Vorlane\Vorlane Recorder" "ApiKey" when it holds a GUID in
// its 36-character text form, else the default.
CString GetRecorderApiKey();
