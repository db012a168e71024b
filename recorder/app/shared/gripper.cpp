/*
 * Paints a triangular size grip of small grey squares, placed from the right and bottom edges of
 * the client area, on the caller's DC.
 */
#include "recorder/app/shared/gripper.h"

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/geometry.h"
#include "platform/ui/sys_colors.h"

void DrawGripper(CWnd* window, CDC* dc)
{
    if (!window || !window->GetSafeHwnd() || !dc)
        return;
    CRect client;
    window->GetClientRect(&client);
    const int x0 = client.right - GetSystemMetrics(SM_CXHSCROLL);
    const int b = client.bottom;
    Gdiplus::Graphics graphics(dc->GetSafeHdc());
    const Gdiplus::SmoothingMode previous = graphics.GetSmoothingMode();
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::SolidBrush grey(Gdiplus::Color(0xFFA0A0A0));
    // Rows of three, two and one dots. In a 300 by 200 client area with a 17-pixel scroll bar, x0
    // is 283, so the columns start at 289, 293 and 297.
    const POINT dots[] = {{x0 + 6, b - 2}, {x0 + 10, b - 2}, {x0 + 14, b - 2},
                          {x0 + 10, b - 6}, {x0 + 14, b - 6}, {x0 + 14, b - 10}};
    for (const POINT& dot : dots)
        graphics.FillRectangle(&grey, static_cast<INT>(dot.x), static_cast<INT>(dot.y), 2, 2);
    graphics.SetSmoothingMode(previous);
}
