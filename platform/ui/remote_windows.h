#pragma once
// Window calls on the windows of other processes of the account (internal).
// The public functions try their own process's table first and come here for
// a handle it does not know. None of these may be called with the UI lock held.

#include "platform/ui/ui_types.h"

#include <vector>

namespace Ui::Detail::Remote {

// The handle names a window of another process (live or not).
bool IsForeignHandle(HWND handle);

BOOL IsWindow(HWND handle);
BOOL IsWindowVisible(HWND handle);
BOOL IsIconic(HWND handle);
int GetWindowText(HWND handle, LPWSTR text, int maxCount);
int GetWindowTextLength(HWND handle);
int GetClassName(HWND handle, LPWSTR className, int maxCount);
DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId);
HWND GetLastActivePopup(HWND handle);
BOOL ShowWindow(HWND handle, int command);
BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL SetForegroundWindow(HWND handle);

// 0 with ERROR_INVALID_WINDOW_HANDLE, ERROR_ACCESS_DENIED (pointer parameters)
// or, with a timeout, ERROR_TIMEOUT (*timedOut set).
LRESULT Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, bool* timedOut,
             bool* failed = nullptr);
BOOL SendNotify(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
BOOL Post(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
// The top-level windows of the other processes, for a broadcast.
std::vector<HWND> BroadcastTargets();

// A thread of another live process that has a top-level window.
bool ThreadKnown(DWORD threadId);

// The desktop's foreground window as recorded for every process; null when
// this process is not in the process table.
HWND DesktopForeground();
// Records top (of thread) as the desktop's foreground window. When the
// previous one belonged to another live process, that process is told it lost
// the foreground and its window is returned (with its thread), else null.
HWND TakeDesktopForeground(HWND top, DWORD thread, DWORD* previousThread);

} // namespace Ui::Detail::Remote
