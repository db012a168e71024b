#pragma once
// Animating the main window into and out of the taskbar's notification area.

#include "platform/ui/ui_types.h"

// The notification area's rectangle: the "TrayNotifyWnd" child of the
// taskbar, else a guess from the app-bar position, the taskbar window or the
// work area.
RECT GetTrayRect();
// With the animation setting on, draws the window shrinking into the tray
// and activates the next visible titled window; then hides the window.
void MinimizeWindowToTray(HWND window);
// With the animation setting on, animates from the tray; then shows the
// window, activates it and brings it to the foreground.
void RestoreWindowFromTray(HWND window);
// Five inverted outlines between the two rectangles on the screen DC, each
// drawn and erased again; the screen is left as it was.
void AnimateRectXor(const RECT& from, const RECT& to);
// The first visible window with a title after window in z-order; null when none.
HWND FindNextVisibleTitledWindow(HWND window);
