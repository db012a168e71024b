#pragma once
// Calling window procedures and running work on a window's thread (internal).

#include "platform/ui/window_table.h"

#include <functional>

namespace Ui::Detail {

// Calls the window's procedure on the calling thread; 0 once it is freed.
LRESULT CallProcedure(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs task on the window's thread: at once on its own thread, else as a send.
// 0 when the window is gone or going, or its thread ends before running it.
LRESULT RunOnWindowThread(const WindowPtr& window, std::function<LRESULT()> task);

} // namespace Ui::Detail
