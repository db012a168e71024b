#pragma once
// The process's execution-state requirement (keep the system or the display
// awake). It is kept per process and readable; this build takes no
// inhibitor from the login manager.

#include "platform/win32/types.h"

using EXECUTION_STATE = DWORD;
#define ES_SYSTEM_REQUIRED 0x00000001u
#define ES_DISPLAY_REQUIRED 0x00000002u
#define ES_USER_PRESENT 0x00000004u
#define ES_AWAYMODE_REQUIRED 0x00000040u
#define ES_CONTINUOUS 0x80000000u

// With ES_CONTINUOUS the flags become the lasting requirement; without it
// they are a one-off reset of the idle timers and the requirement stays.
// Returns the previous lasting state; 0 for unknown flags.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

namespace Win32 {
// The lasting requirement now (ES_CONTINUOUS with the flags, or 0 before any).
EXECUTION_STATE CurrentExecutionState();
} // namespace Win32
