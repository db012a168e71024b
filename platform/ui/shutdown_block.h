#pragma once
// The reason a window gives for holding up the end of the session. Kept per
// window for as long as the window lives; nothing asks this build's login
// manager to wait, so the reason is only stored and read back.

#include "platform/ui/ui_types.h"

#include <optional>
#include <string>

// FALSE with ERROR_INVALID_WINDOW_HANDLE for a handle that is no window, and
// FALSE with ERROR_INVALID_PARAMETER for a null reason.
BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason);
// FALSE when the window had no reason.
BOOL ShutdownBlockReasonDestroy(HWND window);

namespace Ui::Test {
// The reason the live window holds, none when it holds none.
std::optional<std::wstring> ShutdownBlockReason(HWND window);
} // namespace Ui::Test
