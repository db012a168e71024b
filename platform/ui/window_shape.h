#pragma once
// Layered windows (a constant alpha) and window regions, for top-level and
// child windows. Painting is clipped to the region and hit testing skips
// points outside it; a window both WS_EX_LAYERED and WS_EX_TRANSPARENT lets
// clicks through to what lies below.

#include "platform/gdi/gdi.h"
#include "platform/ui/ui_types.h"

#define LWA_COLORKEY 0x00000001u
#define LWA_ALPHA 0x00000002u

// The window must have WS_EX_LAYERED (else ERROR_INVALID_PARAMETER). Only
// LWA_ALPHA is supported: LWA_COLORKEY fails with ERROR_NOT_SUPPORTED.
BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags);
// Before any SetLayeredWindowAttributes: alpha 255 (opaque), flags 0.
BOOL GetLayeredWindowAttributes(HWND window, COLORREF* key, BYTE* alpha, DWORD* flags);

// The window takes the region (window coordinates) and frees it when it is
// replaced or the window goes: the handle is no longer the caller's. Null
// removes the region. redraw: repaint at once.
int SetWindowRgn(HWND window, HRGN region, BOOL redraw);
// Copies the window's region into region: its kind, or ERROR (0) without one.
int GetWindowRgn(HWND window, HRGN region);
