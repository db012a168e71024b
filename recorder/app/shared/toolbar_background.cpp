/*
 * Paints a toolbar background straight onto the caller's Graphics as two vertical gradients, then
 * adds the black bottom line from an off-screen layer, which is drawn last so that no gradient
 * covers it.
 */
#include "recorder/app/shared/toolbar_background.h"

namespace {

void FillVertical(Gdiplus::Graphics& g, int x, int y, int w, int h, Gdiplus::ARGB top, Gdiplus::ARGB bottom)
{
    // GDI+ cannot make a gradient brush over an empty rectangle.
    if (w <= 0 || h <= 0)
        return;
    const Gdiplus::Rect area(x, y, w, h);
    Gdiplus::LinearGradientBrush brush(area, Gdiplus::Color(top), Gdiplus::Color(bottom),
                                       Gdiplus::LinearGradientModeVertical);
    g.FillRectangle(&brush, area);
}

} // namespace

void DrawGradientToolBarBackground(const RECT& rect, Gdiplus::Graphics& graphics)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return;
    // The bottom line goes through a transparent layer of the rectangle's size.
    Gdiplus::Bitmap layer(width, height, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics lineGraphics(&layer);

    const Gdiplus::SmoothingMode previous = graphics.GetSmoothingMode();
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    const int x = rect.left - 1;
    const int y = rect.top - 1;
    const int w = width + 2;
    const int h = height + 2;
    // For a rectangle 30 high at top 0, y is -1, h is 32 and half is 16: the upper fill covers
    // rows -1 to 14 and the lower one rows 14 to 29, so they share a row and leave no gap.
    const int half = static_cast<int>(h * 0.5);
    FillVertical(graphics, x, y, w, half, 0xFFFFFFFF, 0xFFE4E4E4);
    FillVertical(graphics, x, y + half - 1, w, h - half, 0xFFDADADA, 0xFFBEBEBE);
    graphics.SetSmoothingMode(previous);

    // Two above the enlarged bottom: the given rectangle's last row.
    Gdiplus::Pen black(Gdiplus::Color(0xFF000000), 1.0f);
    const int lineY = y + h - 2;
    lineGraphics.DrawLine(&black, x, lineY, x + w, lineY);
    graphics.DrawImage(&layer, 0, 0);
}
