#pragma once
// Rounded rectangles as GDI+ paths. Each call resets the path and adds one
// closed figure, built clockwise from the top edge; the path's last status
// keeps the last failure of the figure's segments (a corner of size 0 is a
// square corner, its arc refused).

#include "platform/gdi/gdiplus/gdiplus.h"

namespace QVXCtrl::QVXGDIPlus {

// Corners are quarter ellipses inscribed in squares of side a (top-left),
// b (top-right), c (bottom-right) and d (bottom-left).
void AddRoundRectPath(Gdiplus::GraphicsPath& path, Gdiplus::REAL x, Gdiplus::REAL y, Gdiplus::REAL width,
                      Gdiplus::REAL height, Gdiplus::REAL a, Gdiplus::REAL b, Gdiplus::REAL c, Gdiplus::REAL d);
void AddRoundRectPath(Gdiplus::GraphicsPath& path, INT x, INT y, INT width, INT height, INT a, INT b, INT c, INT d);

// Every corner a quarter ellipse min(cx, width) wide and min(cy, height) high.
void AddRoundRectPathXY(Gdiplus::GraphicsPath& path, Gdiplus::REAL x, Gdiplus::REAL y, Gdiplus::REAL width,
                        Gdiplus::REAL height, Gdiplus::REAL cx, Gdiplus::REAL cy);
void AddRoundRectPathXY(Gdiplus::GraphicsPath& path, INT x, INT y, INT width, INT height, INT cx, INT cy);

} // namespace QVXCtrl::QVXGDIPlus
