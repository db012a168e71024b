#pragma once
// Standard scroll bars of windows with WS_HSCROLL / WS_VSCROLL. They are part
// of the frame: drawn by WM_NCPAINT, hit-tested as HTHSCROLL / HTVSCROLL, and
// clicks on their arrows and page areas send WM_HSCROLL / WM_VSCROLL.

#include "platform/ui/ui_types.h"

// bar: SB_HORZ or SB_VERT. The position is clamped to nMin..nMax - max(nPage - 1, 0).
// Returns the new position.
int SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL redraw);
BOOL GetScrollInfo(HWND window, int bar, LPSCROLLINFO info);
int SetScrollPos(HWND window, int bar, int position, BOOL redraw);
int GetScrollPos(HWND window, int bar);
BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw);
BOOL GetScrollRange(HWND window, int bar, LPINT minimum, LPINT maximum);
// Adds or removes WS_HSCROLL / WS_VSCROLL and recomputes the client area.
BOOL ShowScrollBar(HWND window, int bar, BOOL show);
BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows);
