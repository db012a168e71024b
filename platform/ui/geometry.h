#pragma once
// Frames, client areas and z-order (internal).

#include "platform/ui/window_table.h"

namespace Ui::Detail {

// Thickness of the frame on each side (caption included in top), at 96 DPI.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu = false);
// The default WM_NCCALCSIZE: the client rectangle inside a window rectangle.
RECT DefaultClientRect(const Window& window, const RECT& windowRect);
// Asks the window (WM_NCCALCSIZE) for its client area. Own thread only.
void RecalcClient(const WindowPtr& window);
// Puts a window at its place among its siblings: HWND_TOP, HWND_BOTTOM,
// HWND_TOPMOST, HWND_NOTOPMOST or after a sibling.
void PlaceInZOrderLocked(Window& window, HWND insertAfter);
// Creates or resizes a top-level window's surface.
void SizeSurfaceLocked(Window& window);

} // namespace Ui::Detail
