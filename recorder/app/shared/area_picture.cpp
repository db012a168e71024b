/*
 * Measures a child window's rectangle, fits the bitmap's size to it and paints through the
 * caller's device context.
 */
#include "recorder/app/shared/area_picture.h"

#include "foundation/util/fit_size.h"
#include "foundation/util/window_utils.h"

void DrawPictureInArea(HDC dc, HWND dialog, HWND area, Gdiplus::Bitmap* picture)
{
    if (!area || !picture)
        return;
    const RECT rect = GetChildWindowRect(dialog, area);
    SIZE size{static_cast<LONG>(picture->GetWidth()), static_cast<LONG>(picture->GetHeight())};
    FitSizeIntoRect(rect, size, false);
    Gdiplus::Graphics graphics(dc);
    // Left 10, right 110 and a fitted width of 60 give 10 + (100 - 60) / 2 = 30.
    const int x = rect.left + (rect.right - rect.left - size.cx) / 2;
    graphics.DrawImage(picture, Gdiplus::Rect(x, rect.top, size.cx, size.cy));
}
