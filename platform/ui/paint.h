#pragma once
// Painting: update regions, WM_PAINT and WM_ERASEBKGND, window and screen DCs.
// Every top-level window draws into its own surface; children draw into their
// top-level's surface, clipped to themselves.

#include "platform/gdi/gdi.h"
#include "platform/ui/ui_types.h"

// rect null: the whole client area. erase: WM_ERASEBKGND before the next paint.
// Parts of visible children under rect are invalidated too. Any thread.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL InvalidateRgn(HWND window, HRGN region, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL ValidateRgn(HWND window, HRGN region);
// TRUE when the update region is not empty; rect gets its bounds.
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
int GetUpdateRgn(HWND window, HRGN region, BOOL erase);
// Sends WM_PAINT now when the update region is not empty.
BOOL UpdateWindow(HWND window);
BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);

// Locks the window's updates (one window of the process at a time; FALSE
// while another is locked): neither it nor its children are painted, and
// their DCs draw nothing. Null unlocks, and the whole window is painted again.
BOOL LockWindowUpdate(HWND window);

// Sends WM_NCPAINT when the frame needs it and WM_ERASEBKGND when erasing is
// due, then validates the update region. The DC is clipped to it.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// The client area's DC (window null: the screen); give it back with ReleaseDC.
HDC GetDC(HWND window);
// The whole window, frame included.
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HWND WindowFromDC(HDC dc);

// Scrolls the client area's pixels and invalidates what was uncovered.
BOOL ScrollWindow(HWND window, int dx, int dy, const RECT* rect, const RECT* clip);

// Draws the window's non-client area (frame, caption, scroll bars): what the
// default procedure does for WM_NCPAINT.
namespace Ui {
void DrawDefaultFrame(HWND window, HDC windowDC);
} // namespace Ui
