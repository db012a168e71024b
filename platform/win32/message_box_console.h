#pragma once
// Message boxes for code that runs without windows (services, console
// programs): the box is printed as "<caption>: <text>" on standard error,
// recorded, and answered from a script (IDOK when the script is empty).
// A window layer takes over with Win32::SetMessageBoxBackend; the calls
// below then reach its real boxes.

#include "platform/win32/types.h"

#include <string>
#include <vector>

using HWND = struct HWND__*;

#ifndef MB_OK
#define MB_OK 0x00000000u
#endif
#ifndef MB_OKCANCEL
#define MB_OKCANCEL 0x00000001u
#endif
#ifndef MB_YESNO
#define MB_YESNO 0x00000004u
#endif
#ifndef MB_RETRYCANCEL
#define MB_RETRYCANCEL 0x00000005u
#endif
#ifndef MB_ICONERROR
#define MB_ICONERROR 0x00000010u
#endif
#ifndef MB_ICONQUESTION
#define MB_ICONQUESTION 0x00000020u
#endif
#ifndef MB_ICONWARNING
#define MB_ICONWARNING 0x00000030u
#endif
#ifndef MB_ICONINFORMATION
#define MB_ICONINFORMATION 0x00000040u
#endif
#ifndef MB_SERVICE_NOTIFICATION
#define MB_SERVICE_NOTIFICATION 0x00200000u
#endif

#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
#ifndef IDABORT
#define IDABORT 3
#endif
#ifndef IDRETRY
#define IDRETRY 4
#endif
#ifndef IDIGNORE
#define IDIGNORE 5
#endif
#ifndef IDYES
#define IDYES 6
#endif
#ifndef IDNO
#define IDNO 7
#endif

namespace Win32 {

// Shows a box through the current backend. caption null: "Error".
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

using MessageBoxBackend = int (*)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// Replaces the backend and returns the one before; null restores the
// console backend.
MessageBoxBackend SetMessageBoxBackend(MessageBoxBackend backend);

// The console backend's record, for tests.
struct MessageBoxCall {
    std::wstring caption;
    std::wstring text;
    UINT type = 0;
    int answer = 0;
};
std::vector<MessageBoxCall> RecordedMessageBoxes();
void ClearRecordedMessageBoxes();
// Answers taken one per box, in order; IDOK once they are used up.
void ScriptMessageBoxAnswers(std::vector<int> answers);

} // namespace Win32
