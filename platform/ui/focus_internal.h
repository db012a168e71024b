#pragma once
// Activation and focus bookkeeping (internal).

#include "platform/ui/window_table.h"

namespace Ui::Detail {

// Makes a top-level window the active window of its thread and the
// foreground window. Own thread only.
void Activate(const WindowPtr& topLevel, int how /* WA_ACTIVE or WA_CLICKACTIVE */);
// A window is being hidden, disabled or destroyed: focus, activation and
// capture leave it and its children.
void LeaveWindow(const WindowPtr& window, bool destroying);
// The window of another program that holds the foreground, or null.
HWND ForeignForegroundLocked();
DWORD ForeignThreadId();
void SetForeignForeground(bool foreign, bool locked);
// The capture window and our foreground window (null while another program's is in front).
HWND CaptureLocked();
HWND ForegroundLocked();

} // namespace Ui::Detail
