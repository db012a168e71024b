#pragma once
// The creation hook: a framework that binds its objects to windows as they are
// created (platform/mfc) sets a hook on its thread before CreateWindowEx; the
// new window's procedure runs it on the window's first message, before any
// message is handled. Window procedures that do so are "hook-aware": the
// standard controls, the dialog class and the framework's own procedure.

#include "platform/ui/ui_types.h"

#include <functional>

namespace Ui {

// Replaces the calling thread's pending hook; it runs at most once.
void SetCreationHook(std::function<void(HWND)> hook);
// Drops a pending hook that no window took (CreateWindowEx failed early, or
// the class was not hook-aware).
void ClearCreationHook();
// Runs and clears the calling thread's pending hook for window, if any.
void RunCreationHook(HWND window);

// Marks a window procedure as one that calls RunCreationHook on a window's
// first message.
void MarkHookAware(WNDPROC procedure);
bool IsHookAware(WNDPROC procedure);

} // namespace Ui
