#pragma once
// Session-change notices: a window registered with
// WTSRegisterSessionNotification receives WM_WTSSESSION_CHANGE (wParam the
// event, lParam the session id). Nothing on this machine locks a session,
// suspends it or ends it under the program, so these events, the power
// broadcast of a suspend and the end of the session come from the test API.

#include "platform/ui/ui_types.h"
#include "platform/win32/types.h"

#include <string>
#include <vector>

#define NOTIFY_FOR_THIS_SESSION 0u
#define NOTIFY_FOR_ALL_SESSIONS 1u

#define WTS_CONSOLE_CONNECT 0x1
#define WTS_CONSOLE_DISCONNECT 0x2
#define WTS_REMOTE_CONNECT 0x3
#define WTS_REMOTE_DISCONNECT 0x4
#define WTS_SESSION_LOGON 0x5
#define WTS_SESSION_LOGOFF 0x6
#define WTS_SESSION_LOCK 0x7
#define WTS_SESSION_UNLOCK 0x8

#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMRESUMEAUTOMATIC 0x0012

// FALSE with ERROR_INVALID_HANDLE for a window that is not one of this
// process's; registering twice keeps one registration.
BOOL WTSRegisterSessionNotification(HWND window, DWORD flags);
// FALSE when the window was not registered.
BOOL WTSUnRegisterSessionNotification(HWND window);

namespace Ui::Test {
// Sends WM_WTSSESSION_CHANGE(event, session) to every registered window that
// still exists, in registration order; the number of windows told.
int SendSessionChange(WPARAM event, LPARAM session = 1);
// Windows registered now (destroyed ones included until they unregister).
bool IsRegisteredForSessionNotification(HWND window);

// Sends WM_POWERBROADCAST(PBT_APMSUSPEND) to each top-level window of this
// process; the number of windows told.
int Suspend();

// A window that answered WM_QUERYENDSESSION with FALSE, and the block reason
// it held then (empty when none).
struct EndSessionVeto {
    HWND window = nullptr;
    std::wstring reason;
};
struct EndSessionOutcome {
    bool ended = false;   // no window vetoed
    std::vector<EndSessionVeto> vetoes;
};
// Asks each top-level window of this process with WM_QUERYENDSESSION(0,
// flags), every one even after a veto, then tells those still there
// WM_ENDSESSION(ended, flags).
EndSessionOutcome EndSession(LPARAM flags = 0);
} // namespace Ui::Test
