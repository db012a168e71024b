#pragma once
// The wait a user-interface thread uses for a handle another thread will
// signal: it keeps dispatching the thread's window messages meanwhile.

#include "platform/win32/types.h"

// TRUE once the handle is signalled, FALSE when the wait fails; no time-out.
// A WM_QUIT met while waiting is held back and posted again on return, so
// the thread's own loop still ends.
BOOL WaitWithMessagePump(HANDLE handle);
