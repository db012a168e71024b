#pragma once
// The taskbar as other programs see it: the windows "Shell_TrayWnd" and its
// notification area "TrayNotifyWnd" (another program's, found with
// FindWindow/FindWindowEx) and the app-bar query of its position. There is
// no taskbar unless a test sets one up.

#include "platform/ui/ui_types.h"

#define ABM_GETSTATE 0x00000004u
#define ABM_GETTASKBARPOS 0x00000005u

#define ABE_LEFT 0u
#define ABE_TOP 1u
#define ABE_RIGHT 2u
#define ABE_BOTTOM 3u

struct APPBARDATA {
    DWORD cbSize;
    HWND hWnd;
    UINT uCallbackMessage;
    UINT uEdge;
    RECT rc;
    LPARAM lParam;
};
using PAPPBARDATA = APPBARDATA*;

// ABM_GETTASKBARPOS fills uEdge and rc and answers TRUE while a taskbar
// exists; FALSE otherwise and for other messages. cbSize must be
// sizeof(APPBARDATA).
UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data);

namespace Ui::Test {

struct TaskbarLayout {
    UINT edge = ABE_BOTTOM;
    RECT rect{};                  // screen coordinates
    bool notificationArea = true;
    RECT notificationRect{};      // screen coordinates, inside rect
};
// Replaces the simulated taskbar.
void SetTaskbar(const TaskbarLayout& taskbar);
void RemoveTaskbar();

} // namespace Ui::Test
