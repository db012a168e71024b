#pragma once
// A dialog's picture drawn into a placeholder child: fitted without enlarging,
// centred across the placeholder and at its top.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/ui_types.h"

// Nothing is drawn when the placeholder or the picture is missing.
void DrawPictureInArea(HDC dc, HWND dialog, HWND area, Gdiplus::Bitmap* picture);
