#pragma once
// An error record reported as one event, with the seven strings of the
// server API's error reports: source file, line, function, the error code as
// text, the system's message of the code, the message, the caller's text.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

void ReportErrorRecord(WORD category, DWORD eventId, const CString& file, int line, const CString& function,
                       DWORD errorCode, const CString& message, const CString& callerText, WORD type);
