#pragma once
// The size grip of resizable dialogs.

#include "platform/mfc/wnd.h"

// Six grey dots in the bottom-right corner of the window's client area.
void DrawGripper(CWnd* window, CDC* dc);
