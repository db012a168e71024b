#pragma once
// Threads with waitable handles: the handle is signalled when the thread ends
// and keeps its exit code until it is closed. Threads stop cooperatively; there
// is no forced termination.

#include "platform/win32/handle.h"
#include "platform/win32/types.h"

#include <functional>

#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Starts start(parameter) on a new thread. flags: CREATE_SUSPENDED (run after
// ResumeThread), STACK_SIZE_PARAM_IS_A_RESERVATION; any other flag gives
// nullptr and ERROR_INVALID_PARAMETER. stackSize 0 means the default.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
// The suspend count before the call; (DWORD)-1 and ERROR_INVALID_HANDLE on failure.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then what its function returned.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// A pseudo handle that means the calling thread wherever it is used.
HANDLE GetCurrentThread();
// The priority is kept per thread and read back; scheduling does not change
// (an unprivileged process cannot raise its threads on Linux). Only the
// pseudo handle of GetCurrentThread is accepted (else ERROR_INVALID_HANDLE,
// and THREAD_PRIORITY_ERROR_RETURN or FALSE).
int GetThreadPriority(HANDLE thread);
// The THREAD_PRIORITY_* values only (else ERROR_INVALID_PARAMETER).
BOOL SetThreadPriority(HANDLE thread, int priority);

namespace Win32 {

// Runs body on a new thread; the handle is signalled with body's result as
// exit code. nullptr (with GetLastError) if no thread could be started.
HANDLE StartThread(std::function<DWORD()> body, DWORD* threadId = nullptr);

} // namespace Win32
