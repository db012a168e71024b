#pragma once
// Scrolling a window's client area with its update region.

#include "platform/gdi/gdi.h"
#include "platform/ui/ui_types.h"

// Moves the pixels of scroll (null: the whole client area) by dx, dy, landing
// only inside clip (null: scroll). What the move uncovers goes to update and
// its bounds to updateRect (client coordinates); flags: SW_INVALIDATE adds it
// to the window's update region, SW_ERASE with it erases before painting,
// SW_SCROLLCHILDREN moves the children under scroll along. A pending update
// region moves with the pixels. Returns the uncovered region's kind
// (NULLREGION, SIMPLEREGION, COMPLEXREGION), RGN_ERROR on a bad window or region.
int ScrollWindowEx(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect,
                   UINT flags);
