// Round-rectangle and elliptic regions, built row by row.

#include "platform/gdi/gdi.h"

#include "platform/gdi/dc.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows of a rectangle whose corners are quarters of an ellipseWidth x
// ellipseHeight ellipse (the whole ellipse when they equal the rectangle).
// A pixel row keeps the pixels whose centres lie inside the corner ellipse.
Gdi::Region RoundedRows(RECT r, int ellipseWidth, int ellipseHeight)
{
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    ellipseWidth = std::clamp(std::abs(ellipseWidth), 0, width);
    ellipseHeight = std::clamp(std::abs(ellipseHeight), 0, height);
    Gdi::Region region;
    if (width == 0 || height == 0)
        return region;
    if (ellipseWidth < 2 || ellipseHeight < 2)
        return Gdi::Region(r);
    const double a = ellipseWidth / 2.0;
    const double b = ellipseHeight / 2.0;
    RECT run{0, 0, 0, 0};   // rows with the same span, merged
    auto flush = [&] {
        if (run.right > run.left && run.bottom > run.top)
            region.Add(run);
    };
    for (int row = 0; row < height; ++row) {
        // Distance of the row's centre from the corner ellipse's centre line,
        // for whichever corner band the row lies in.
        const double centre = row + 0.5;
        double dy = 0;
        if (centre < b)
            dy = b - centre;
        else if (centre > height - b)
            dy = centre - (height - b);
        const double dx = dy > 0 ? a * std::sqrt(std::max(0.0, 1.0 - (dy / b) * (dy / b))) : a;
        const int inset = static_cast<int>(std::lround(a - dx));
        const LONG left = r.left + inset;
        const LONG right = r.right - inset;
        const LONG y = r.top + row;
        if (run.bottom == y && run.left == left && run.right == right) {
            run.bottom = y + 1;
            continue;
        }
        flush();
        run = RECT{left, y, right, y + 1};
    }
    flush();
    return region;
}

HRGN Insert(Gdi::Region region)
{
    auto object = std::make_shared<Gdi::RegionObject>();
    object->region = std::move(region);
    return static_cast<HRGN>(Gdi::InsertObject(object));
}

} // namespace

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height)
{
    return Insert(RoundedRows(RECT{left, top, right, bottom}, width, height));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom)
{
    return Insert(RoundedRows(RECT{left, top, right, bottom}, std::abs(right - left), std::abs(bottom - top)));
}

HRGN CreateEllipticRgnIndirect(const RECT* rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateEllipticRgn(rect->left, rect->top, rect->right, rect->bottom);
}
