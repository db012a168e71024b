#pragma once
// Window and thread timers. Timers read the tick count (GetTickCount64), so
// under Win32::SetManualTicks they fire only as a test advances it. A due
// timer gives one WM_TIMER at a time (they never pile up); the next one is due
// a full interval after it was retrieved.

#include "platform/ui/ui_types.h"

#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

// With a window: id is the timer's id (an existing one is reset) and the
// result is non-zero. Without: a new thread timer, whose id is returned.
// elapse is clamped to USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM. The window must
// belong to the calling thread (else ERROR_ACCESS_DENIED).
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback);
// Also drops a WM_TIMER not yet retrieved.
BOOL KillTimer(HWND window, UINT_PTR id);
