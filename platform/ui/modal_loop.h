#pragma once
// The modal loop under message boxes and dialogs.

#include "platform/ui/ui_types.h"

#include <functional>

namespace Ui {

// Runs the calling thread's messages until done() is true (checked before
// each message) or WM_QUIT arrives. owner, when given and enabled, is disabled
// for the loop's duration and enabled again before returning (through a send
// when it belongs to another thread). preTranslate sees each message before
// it is translated and dispatched and returns true when it handled it (a
// dialog's IsDialogMessage). modal is the loop's own window, for the test API's
// modal callbacks (Ui::Test::RunInNextModalLoop); it may be null.
// Returns 0 when done, -1 when WM_QUIT arrived (it is posted again, with its
// exit code, for the outer loop).
int RunModalLoop(HWND owner, HWND modal, const std::function<bool()>& done,
                 const std::function<bool(MSG&)>& preTranslate = {});

// Whether the calling thread is inside RunModalLoop.
bool InModalLoop();

} // namespace Ui
