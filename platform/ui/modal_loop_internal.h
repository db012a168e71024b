#pragma once
// Test callbacks waiting for a modal loop (internal).

#include "platform/ui/ui_types.h"
#include "platform/win32/handle.h"

#include <memory>

namespace Ui::Detail {

// Signalled while callbacks wait for a modal loop.
std::shared_ptr<Win32::KernelObject> ModalCallbacksPending();
// Runs the first waiting callback, if any, with the loop's modal window.
bool RunModalCallback(HWND modal);
// Whether callbacks wait (with the UI lock held).
bool ModalCallbacksWaitingLocked();

} // namespace Ui::Detail
