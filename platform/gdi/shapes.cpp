// Rectangles, lines, shapes, pixels and blits.

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using Gdi::DeviceContext;

// COLORREF keeps red in the low byte, while the pixels here keep it in bits 16 to 23: RGB(255, 0,
// 0) is 0x0000FF as a COLORREF and 0xFF0000 packed.
std::uint32_t Packed(COLORREF c)
{
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}

// The inverse of Packed. The casts to BYTE drop whatever is in the top byte of the pixel.
COLORREF Unpacked(std::uint32_t v)
{
    return RGB(static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v));
}

// Sorts the corners so that callers may give them in any order.
RECT Ordered(int left, int top, int right, int bottom)
{
    return RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

// A pixel in the pen's colour, through the DC's mix mode.
void PlotRun(const DeviceContext& dc, const RECT& r, COLORREF color)
{
    const int rop = dc.state.rop2;
    // Plain copying needs no look at the old pixel, so it goes through the ordinary fill. The
    // other modes are applied pixel by pixel, and a mode without its own case below writes the pen
    // colour.
    if (rop == R2_COPYPEN) {
        Gdi::FillDeviceRect(dc, r, color);
        return;
    }
    const std::uint32_t pen = Packed(color);
    Gdi::ForEachPixel(dc, r, [&](int, int, std::uint32_t& value) {
        switch (rop) {
        case R2_BLACK: value = 0; break;
        case R2_WHITE: value = 0xFFFFFF; break;
        case R2_NOT: value = ~value & 0xFFFFFF; break;
        case R2_XORPEN: value ^= pen; break;
        default: value = pen; break;
        }
    });
}

// Tells whether the pixel at this step along a line is drawn. The remainder places the step within
// one repeat of the pattern; other styles are drawn without gaps.
bool Dashed(int style, int step)
{
    switch (style) {
    case PS_DASH: return step % 24 < 18;
    case PS_DOT: return step % 6 < 3;
    // One repeat is 18 on, 6 off, 3 on, 6 off, 33 steps in all. The next style adds another 3 on
    // and 6 off, which makes 42.
    case PS_DASHDOT: return step % 33 < 18 || (step % 33 >= 24 && step % 33 < 27);
    case PS_DASHDOTDOT: return step % 42 < 18 || (step % 42 >= 24 && step % 42 < 27) || (step % 42 >= 33 && step % 42 < 36);
    default: return true;
    }
}

// A line in device coordinates, last point excluded, as GDI draws it.
void DeviceLine(const DeviceContext& dc, POINT a, POINT b)
{
    const Gdi::Pen& pen = *dc.state.pen;
    if (pen.style == PS_NULL)
        return;
    const COLORREF color = dc.PenColor(pen);
    const int width = pen.width;
    // Centres the square stamp on the line: width 3 covers x - 1 to x + 1. An even width has its
    // extra pixel to the right and below.
    const int half = (width - 1) / 2;
    int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    // Bresenham's algorithm, with dy held negative so that one error term serves both axes. From
    // (0,0) to (4,2) it starts at 4 - 2 = 2 and plots (0,0), (1,1), (2,1) and (3,2).
    int error = dx + dy;
    int x = a.x, y = a.y, step = 0;
    while (x != b.x || y != b.y) {
        // Dash patterns apply only to pens one pixel wide; wider ones are drawn solid.
        if (width > 1 || Dashed(pen.style, step))
            PlotRun(dc, RECT{x - half, y - half, x - half + width, y - half + width}, color);
        ++step;
        // Taken once, before either update, so both tests judge the same error and a diagonal step
        // can move x and y together.
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
    }
}

// Fills a path built in device coordinates (already started) with the brush.
void FillPath(cairo_t* cr, const DeviceContext& dc, const Gdi::Brush& brush)
{
    if (brush.style == BS_NULL)
        return;
    Gdi::SetSource(cr, dc.BrushColor(brush));
    // Keeps the path, so that StrokePath can outline the same shape afterwards.
    cairo_fill_preserve(cr);
}

void StrokePath(cairo_t* cr, const DeviceContext& dc)
{
    const Gdi::Pen& pen = *dc.state.pen;
    if (pen.style == PS_NULL)
        return;
    Gdi::SetSource(cr, dc.PenColor(pen));
    // The width is in the units of the current transform, so the path builders must have restored
    // theirs, or the outline would be stretched with the shape.
    cairo_set_line_width(cr, pen.width);
    cairo_stroke_preserve(cr);
}

// Adds a unit circle, scaled and moved to fill the box. The restore brings back the transform but
// leaves the path in place, since cairo does not save the path with its state.
void EllipsePath(cairo_t* cr, double x, double y, double w, double h)
{
    // A zero scale would put the cairo context into an error state. A box the pen inset has used
    // up therefore adds no path.
    if (w <= 0 || h <= 0)
        return;
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry)
{
    // Radii beyond half the box would make opposite corners overlap; at exactly half on both axes
    // the shape is an ellipse.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Adds a quarter ellipse around the given centre, starting at angle from. With y pointing
    // down, angles run clockwise on screen and -pi/2 is the top.
    auto corner = [&](double cx, double cy, double from) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
        cairo_restore(cr);
    };
    cairo_new_sub_path(cr);
    // The corners must go clockwise from the top right, because cairo_arc joins each one to the
    // end of the previous with a line, and those lines are the straight sides. Closing the path
    // adds the top edge.
    corner(x + w - rx, y + ry, -M_PI / 2);
    corner(x + w - rx, y + h - ry, 0);
    corner(x + rx, y + h - ry, M_PI / 2);
    corner(x + rx, y + ry, M_PI);
    cairo_close_path(cr);
}

} // namespace

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle)
{
    auto dc = Gdi::LookupDC(handle);
    auto brush = Gdi::BrushFromHandle(brushHandle);
    if (!dc || !rect || !brush)
        return 0;
    Gdi::FillDeviceRect(*dc, dc->ToDevice(*rect), *brush);
    return 1;
}

int FrameRect(HDC handle, const RECT* rect, HBRUSH brushHandle)
{
    auto dc = Gdi::LookupDC(handle);
    auto brush = Gdi::BrushFromHandle(brushHandle);
    if (!dc || !rect || !brush)
        return 0;
    const RECT r = dc->ToDevice(*rect);
    // An empty rectangle has nothing to frame, which counts as success.
    if (r.right <= r.left || r.bottom <= r.top)
        return 1;
    // The border is one device pixel thick. The top and bottom rows take the corners, and the side
    // strips start one row in, so the corners are not filled twice.
    Gdi::FillDeviceRect(*dc, RECT{r.left, r.top, r.right, r.top + 1}, *brush);
    Gdi::FillDeviceRect(*dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, *brush);
    Gdi::FillDeviceRect(*dc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, *brush);
    Gdi::FillDeviceRect(*dc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, *brush);
    return 1;
}

BOOL InvertRect(HDC handle, const RECT* rect)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !rect)
        return FALSE;
    Gdi::ForEachPixel(*dc, dc->ToDevice(*rect), [](int, int, std::uint32_t& value) { value = ~value; });
    return TRUE;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return FALSE;
    const RECT r = dc->ToDevice(Ordered(left, top, right, bottom));
    const Gdi::Pen& pen = *dc->state.pen;
    const int w = pen.style == PS_NULL ? 0 : pen.width;
    // A null pen leaves the rectangle one pixel smaller, as on Windows.
    const RECT inner = w ? RECT{r.left + w, r.top + w, r.right - w, r.bottom - w}
                         : RECT{r.left, r.top, r.right - 1, r.bottom - 1};
    Gdi::FillDeviceRect(*dc, inner, *dc->state.brush);
    if (w) {
        const COLORREF c = dc->PenColor(pen);
        // Solid and wide borders are four bands. The side bands leave out the corners, which
        // matters in modes such as R2_XORPEN, where a second pass would undo the first. For a 10 x
        // 8 box and w = 1 the side bands cover rows 1 to 6.
        if (pen.style == PS_SOLID || pen.style == PS_INSIDEFRAME || w > 1) {
            PlotRun(*dc, RECT{r.left, r.top, r.right, r.top + w}, c);
            PlotRun(*dc, RECT{r.left, r.bottom - w, r.right, r.bottom}, c);
            PlotRun(*dc, RECT{r.left, r.top + w, r.left + w, r.bottom - w}, c);
            PlotRun(*dc, RECT{r.right - w, r.top + w, r.right, r.bottom - w}, c);
        } else {
            // Thin dashed borders need the step count that DeviceLine keeps. Each side leaves out
            // its last point, which the next side draws first; the pattern begins anew on every
            // side.
            DeviceLine(*dc, POINT{r.left, r.top}, POINT{r.right - 1, r.top});
            DeviceLine(*dc, POINT{r.right - 1, r.top}, POINT{r.right - 1, r.bottom - 1});
            DeviceLine(*dc, POINT{r.right - 1, r.bottom - 1}, POINT{r.left, r.bottom - 1});
            DeviceLine(*dc, POINT{r.left, r.bottom - 1}, POINT{r.left, r.top});
        }
    }
    return TRUE;
}

BOOL RoundRect(HDC handle, int left, int top, int right, int bottom, int width, int height)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return FALSE;
    const RECT r = dc->ToDevice(Ordered(left, top, right, bottom));
    cairo_t* cr = Gdi::BeginDraw(*dc);
    if (!cr)
        return FALSE;
    // Cairo centres a stroke on its path, so the path moves in by half the pen width. With a pen
    // of 2 and a box of 0..10, the path runs 1..9 and the stroke fills 0..10.
    const double inset = dc->state.pen->style == PS_NULL ? 0 : dc->state.pen->width / 2.0;
    // The corner sizes are full ellipse diameters, so halving them gives the radii.
    RoundRectPath(cr, r.left + inset, r.top + inset, r.right - r.left - 2 * inset, r.bottom - r.top - 2 * inset,
                  width / 2.0, height / 2.0);
    FillPath(cr, *dc, *dc->state.brush);
    StrokePath(cr, *dc);
    Gdi::EndDraw(cr);
    return TRUE;
}

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return FALSE;
    const RECT r = dc->ToDevice(Ordered(left, top, right, bottom));
    cairo_t* cr = Gdi::BeginDraw(*dc);
    if (!cr)
        return FALSE;
    // The same half-pen inset as in RoundRect keeps the outline within the box; a null pen draws
    // no outline and needs none.
    const double inset = dc->state.pen->style == PS_NULL ? 0 : dc->state.pen->width / 2.0;
    EllipsePath(cr, r.left + inset, r.top + inset, r.right - r.left - 2 * inset, r.bottom - r.top - 2 * inset);
    FillPath(cr, *dc, *dc->state.brush);
    StrokePath(cr, *dc);
    Gdi::EndDraw(cr);
    return TRUE;
}

BOOL Polygon(HDC handle, const POINT* points, int count)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !points || count < 2)
        return FALSE;
    cairo_t* cr = Gdi::BeginDraw(*dc);
    if (!cr)
        return FALSE;
    for (int i = 0; i < count; ++i) {
        const POINT p = dc->ToDevice(points[i].x, points[i].y);
        // The half pixel puts each vertex at the centre of its pixel, in line with the pixels
        // DeviceLine plots.
        if (i == 0)
            cairo_move_to(cr, p.x + 0.5, p.y + 0.5);
        else
            cairo_line_to(cr, p.x + 0.5, p.y + 0.5);
    }
    cairo_close_path(cr);
    FillPath(cr, *dc, *dc->state.brush);
    Gdi::EndDraw(cr);
    // Drawn after the fill so that the outline lies on top. The modulo leads the last vertex back
    // to the first, and each edge leaves its end point to the next one.
    for (int i = 0; i < count; ++i)
        DeviceLine(*dc, dc->ToDevice(points[i].x, points[i].y),
                   dc->ToDevice(points[(i + 1) % count].x, points[(i + 1) % count].y));
    return TRUE;
}

BOOL Polyline(HDC handle, const POINT* points, int count)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !points || count < 2)
        return FALSE;
    // Unlike Polygon, nothing closes the shape, so the very last point is not drawn. The DC's
    // current position is neither used nor moved.
    for (int i = 0; i + 1 < count; ++i)
        DeviceLine(*dc, dc->ToDevice(points[i].x, points[i].y), dc->ToDevice(points[i + 1].x, points[i + 1].y));
    return TRUE;
}

BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return FALSE;
    if (previous)
        *previous = dc->state.position;
    // The position is kept in logical coordinates and converted only when LineTo draws.
    dc->state.position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC handle, int x, int y)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return FALSE;
    DeviceLine(*dc, dc->ToDevice(dc->state.position.x, dc->state.position.y), dc->ToDevice(x, y));
    // The end point is left undrawn but becomes the next start, so a chain of calls plots each
    // joint once.
    dc->state.position = POINT{x, y};
    return TRUE;
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF color)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return CLR_INVALID;
    const POINT p = dc->ToDevice(x, y);
    // Stays false if the callback is never run for this pixel, which is how a pixel that cannot be
    // drawn is reported as CLR_INVALID.
    bool done = false;
    Gdi::ForEachPixel(*dc, RECT{p.x, p.y, p.x + 1, p.y + 1}, [&](int, int, std::uint32_t& value) {
        value = Packed(color);
        done = true;
    });
    return done ? (color & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetPixel(HDC handle, int x, int y)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !dc->target)
        return CLR_INVALID;
    const POINT p = dc->ToDevice(x, y);
    // The clip is in device coordinates here, so the test uses the converted point, and it comes
    // before the read from the target.
    if (!dc->Clip().Contains(p.x, p.y))
        return CLR_INVALID;
    Gdi::RefreshScreenSource(*dc, RECT{p.x, p.y, p.x + 1, p.y + 1});
    return Unpacked(dc->target->Pixel(p.x, p.y));
}

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    // Widened before multiplying, since the product of two ints can exceed an int but fits in 64
    // bits.
    const long long product = static_cast<long long>(number) * numerator;
    long long result = product / denominator;
    // The remainder decides the rounding below: 10 * 3 / 4 gives 7 with rest 2, and twice 2
    // reaches 4, so the result is 8. The direction comes from the operands' signs because a
    // quotient of 0 has none: -1 / 2 must become -1.
    const long long rest = product % denominator;
    // Rounds half away from zero.
    if (2 * std::llabs(rest) >= std::llabs(static_cast<long long>(denominator)))
        result += ((product < 0) != (denominator < 0)) ? -1 : 1;
    // A quotient outside the int range returns -1, the same value as a zero denominator.
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return static_cast<int>(result);
}

namespace Gdi {

bool SaveBitmapPng(HBITMAP handle, const char* path)
{
    auto bitmap = LookupObjectAs<Bitmap>(handle);
    if (!bitmap || !path || !bitmap->Valid())
        return false;
    // GDI pixels have no alpha: saved opaque.
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap->width, bitmap->height);
    unsigned char* data = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    for (int y = 0; y < bitmap->height; ++y) {
        // Rows are found by cairo's stride, which may be larger than the pixels need. The cast
        // keeps the offset from overflowing an int on large images.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < bitmap->width; ++x)
            row[x] = 0xFF000000u | bitmap->Pixel(x, y);
    }
    // Cairo has to be told that the pixels were written directly, before it uses the surface
    // again.
    cairo_surface_mark_dirty(out);
    const bool ok = cairo_surface_write_to_png(out, path) == CAIRO_STATUS_SUCCESS;
    // The surface is released whether or not the write succeeded; ok already holds the outcome.
    cairo_surface_destroy(out);
    return ok;
}

} // namespace Gdi
