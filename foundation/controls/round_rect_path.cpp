/*
 * Builds a rounded rectangle as one closed figure of alternating lines and quarter arcs, clockwise
 * from the top edge. One pair of functions takes a size for each corner, the other one width and
 * height for all corners. The integer forms convert their arguments and call the REAL forms.
 */
#include "foundation/controls/round_rect_path.h"

#include <algorithm>

namespace QVXCtrl::QVXGDIPlus {

using Gdiplus::REAL;

void AddRoundRectPath(Gdiplus::GraphicsPath& path, REAL x, REAL y, REAL w, REAL h, REAL a, REAL b, REAL c, REAL d)
{
    // Segments whose ends do not meet are joined by straight lines within the figure.
    path.Reset();
    path.AddLine(x + a, y, x + w - b, y);
    // Angles run clockwise from the right, so 270 is the top of the box. With w = 40 and b = 8 the
    // line ends at x + 32 and the arc starts at x + 36; the path joins them.
    path.AddArc(x + w - b, y, b, b, 270.0f, 90.0f);
    path.AddLine(x + w, y + b, x + w, y + h - c / 2);
    path.AddArc(x + w - c, y + h - c, c, c, 0.0f, 90.0f);
    path.AddLine(x + w - c, y + h, x + d, y + h);
    path.AddArc(x, y + h - d, d, d, 90.0f, 90.0f);
    path.AddLine(x, y + h - d, x, y + a / 2);
    path.AddArc(x, y, a, a, 180.0f, 90.0f);
    path.CloseFigure();
}

void AddRoundRectPath(Gdiplus::GraphicsPath& path, INT x, INT y, INT w, INT h, INT a, INT b, INT c, INT d)
{
    // The casts select the REAL overload; with INT arguments the function would call itself.
    AddRoundRectPath(path, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h),
                     static_cast<REAL>(a), static_cast<REAL>(b), static_cast<REAL>(c), static_cast<REAL>(d));
}

void AddRoundRectPathXY(Gdiplus::GraphicsPath& path, REAL x, REAL y, REAL w, REAL h, REAL cx, REAL cy)
{
    // Keeps the arcs within the rectangle: cx = 100 with w = 20 gives 20, so x + w - a is not left
    // of x.
    const REAL a = std::min(cx, w);
    const REAL c = std::min(cy, h);
    path.Reset();
    path.AddLine(x + a / 2, y, x + w - a, y);
    path.AddArc(x + w - a, y, a, c, 270.0f, 90.0f);
    path.AddLine(x + w, y + c / 2, x + w, y + h - c);
    path.AddArc(x + w - a, y + h - c, a, c, 0.0f, 90.0f);
    path.AddLine(x + w - a, y + h, x + a / 2, y + h);
    path.AddArc(x, y + h - c, a, c, 90.0f, 90.0f);
    path.AddLine(x, y + h - c, x, y + c / 2);
    path.AddArc(x, y, a, c, 180.0f, 90.0f);
    path.CloseFigure();
}

void AddRoundRectPathXY(Gdiplus::GraphicsPath& path, INT x, INT y, INT w, INT h, INT cx, INT cy)
{
    AddRoundRectPathXY(path, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h),
                       static_cast<REAL>(cx), static_cast<REAL>(cy));
}

} // namespace QVXCtrl::QVXGDIPlus
