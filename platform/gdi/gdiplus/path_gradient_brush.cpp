// Path-gradient brushes: a fan of linearly shaded triangles from the centre,
// cut to the polygon.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Gdiplus {
namespace {

// Holds a polygon with a centre point, a centre colour and edge colours, and turns them into a
// Cairo source for filling. Both constructors end in Init, which sets default colours, rejects
// unusable polygons and takes the area's centroid as the centre. At fill time
// SetPathGradientSource draws the gradient into an image: Shade writes the colours, then
// KeepTouched clears what lies outside the polygon and patches gaps along its edges. That order
// matters, since KeepTouched recognises a gap by the zero alpha Shade left there. A brush whose
// points were rejected yields a transparent source.
std::vector<PointF> ToPointF(const Point* points, INT count)
{
    std::vector<PointF> out;
    if (points && count > 0)
        for (INT i = 0; i < count; ++i)
            out.emplace_back(static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y));
    return out;
}

// The centroid of the polygon's area; the mean of its points when it has none.
PointF Centroid(const std::vector<PointF>& points)
{
    // area gathers twice the signed area, so the usual divisor of six areas becomes 3 * area, and
    // the sign cancels for either winding. For the square (4,4), (36,4), (36,36), (4,36) the cross
    // terms are -128, 1152, 1152 and -128: area is 2048, cx is 122880, and 122880 / 6144 gives 20.
    double area = 0, cx = 0, cy = 0, mx = 0, my = 0;
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const PointF& a = points[i];
        // The last point pairs with the first, which closes the polygon.
        const PointF& b = points[(i + 1) % n];
        const double cross = static_cast<double>(a.X) * b.Y - static_cast<double>(b.X) * a.Y;
        area += cross;
        cx += (static_cast<double>(a.X) + b.X) * cross;
        cy += (static_cast<double>(a.Y) + b.Y) * cross;
        mx += a.X;
        my += a.Y;
    }
    if (n == 0)
        return PointF();
    // Points on one line enclose nothing, and dividing by their area would give infinity or NaN.
    if (std::fabs(area) < 1e-9)
        return PointF(static_cast<REAL>(mx / n), static_cast<REAL>(my / n));
    return PointF(static_cast<REAL>(cx / (3 * area)), static_cast<REAL>(cy / (3 * area)));
}

bool Finite(const PointF& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

// Straight ARGB as Cairo's premultiplied pixel.
std::uint32_t Premultiplied(double a, double r, double g, double b)
{
    // Scales the colour by alpha and rounds to nearest: v 255 at a 128 becomes 128. The clamp
    // holds the result to one byte, so no channel spills into the next when the four are shifted
    // together.
    auto channel = [&](double v) { return static_cast<std::uint32_t>(std::clamp(v * a / 255.0 + 0.5, 0.0, 255.0)); };
    return static_cast<std::uint32_t>(std::clamp(a + 0.5, 0.0, 255.0)) << 24 | channel(r) << 16 | channel(g) << 8 |
           channel(b);
}

// Shades each pixel's centre by the first fan triangle holding it, its
// three corner colours weighted by the centre's barycentric coordinates.
void Shade(cairo_surface_t* pixels, const cairo_matrix_t& toPixels, const PathGradientBrush& brush)
{
    using Detail::Access;
    const std::vector<PointF>& points = Access::PathPoints(brush);
    const std::vector<Color>& surround = Access::SurroundColors(brush);
    const PointF centre = Access::CenterPoint(brush);
    const Color centreColor = Access::CenterColor(brush);
    // A list shorter than the polygon repeats its last colour. back() needs at least one entry,
    // which Init supplies and SetSurroundColors preserves by refusing an empty list.
    auto colorAt = [&](std::size_t i) { return i < surround.size() ? surround[i] : surround.back(); };
    // Pixels are visited in image space while the triangles are in user space, so the inverse is
    // needed. A matrix without one leaves the image as it came.
    cairo_matrix_t toUser = toPixels;
    if (cairo_matrix_invert(&toUser) != CAIRO_STATUS_SUCCESS)
        return;

    struct Triangle {
        double x0, y0, x1, y1, x2, y2, area;
        Color c0, c1, c2;
    };
    std::vector<Triangle> fan;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Triangle i joins the centre to points i and i + 1, wrapping round after the last.
        const std::size_t j = (i + 1) % points.size();
        Triangle t{centre.X, centre.Y, points[i].X, points[i].Y, points[j].X, points[j].Y, 0,
                   centreColor, colorAt(i), colorAt(j)};
        // Twice the signed area. The weights are divided by it later, so triangles without area,
        // as when the centre lies on an edge or two neighbouring points coincide, are left out of
        // the fan.
        t.area = (t.x1 - t.x0) * (t.y2 - t.y0) - (t.x2 - t.x0) * (t.y1 - t.y0);
        if (std::fabs(t.area) > 1e-12)
            fan.push_back(t);
    }
    // Cairo wants a flush before its pixels are accessed directly and a mark_dirty after they are
    // written, hence the matching call at the end.
    cairo_surface_flush(pixels);
    const int width = cairo_image_surface_get_width(pixels), height = cairo_image_surface_get_height(pixels);
    const int stride = cairo_image_surface_get_stride(pixels);
    unsigned char* data = cairo_image_surface_get_data(pixels);
    constexpr double kSlack = -1e-9;   // points on an edge belong to it
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            double x = px + 0.5, y = py + 0.5;
            cairo_matrix_transform_point(&toUser, &x, &y);
            for (const Triangle& t : fan) {
                // w1 and w2 are the shares of the two polygon corners, w0 that of the centre.
                // Dividing by the signed area makes all three positive inside for either winding.
                // At the centre itself w1 and w2 are 0 and w0 is 1.
                const double w1 = ((x - t.x0) * (t.y2 - t.y0) - (t.x2 - t.x0) * (y - t.y0)) / t.area;
                const double w2 = ((t.x1 - t.x0) * (y - t.y0) - (x - t.x0) * (t.y1 - t.y0)) / t.area;
                const double w0 = 1 - w1 - w2;
                if (w0 < kSlack || w1 < kSlack || w2 < kSlack)
                    continue;
                // Straight channels are mixed first and premultiplied afterwards, so alpha and
                // colour each run linearly between the corners.
                auto mix = [&](BYTE a, BYTE b, BYTE c) { return w0 * a + w1 * b + w2 * c; };
                *reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(py) * stride + px * 4) =
                    Premultiplied(mix(t.c0.GetA(), t.c1.GetA(), t.c2.GetA()), mix(t.c0.GetR(), t.c1.GetR(), t.c2.GetR()),
                                  mix(t.c0.GetG(), t.c1.GetG(), t.c2.GetG()), mix(t.c0.GetB(), t.c1.GetB(), t.c2.GetB()));
                // Triangles can overlap when the polygon is concave or the centre lies outside it;
                // the earliest in point order wins.
                break;
            }
        }
    cairo_surface_mark_dirty(pixels);
}

// Clears the pixels outside touched; the touched pixels the fan's shading
// left empty (at the polygon's edges) take a neighbour's colour.
void KeepTouched(cairo_surface_t* pixels, cairo_surface_t* touched)
{
    cairo_surface_flush(pixels);
    cairo_surface_flush(touched);
    const int width = cairo_image_surface_get_width(pixels), height = cairo_image_surface_get_height(pixels);
    // The two images need separate strides: pixels has four bytes to a pixel, the mask one.
    const int stride = cairo_image_surface_get_stride(pixels), maskStride = cairo_image_surface_get_stride(touched);
    unsigned char* data = cairo_image_surface_get_data(pixels);
    const unsigned char* maskData = cairo_image_surface_get_data(touched);
    auto at = [&](int x, int y) -> std::uint32_t& {
        return *reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride + x * 4);
    };
    // Neighbours are looked up in a snapshot because the loop below overwrites the image as it
    // goes. Reading live pixels would let a borrowed colour be borrowed again and spread beyond
    // two steps, and would lose colours already cleared outside the mask.
    const std::vector<std::uint32_t> shaded = [&] {
        std::vector<std::uint32_t> copy(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                copy[static_cast<std::size_t>(y) * width + x] = at(x, y);
        return copy;
    }();
    auto shadedAt = [&](int x, int y) { return shaded[static_cast<std::size_t>(y) * width + x]; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (maskData[static_cast<std::ptrdiff_t>(y) * maskStride + x] == 0) {
                at(x, y) = 0;
                continue;
            }
            if (shadedAt(x, y) >> 24)
                continue;
            // The nearest shaded pixel within two steps.
            bool found = false;
            // Radius 1 is exhausted before radius 2, and each scan runs row by row from the top
            // left, so a tie goes to the upper, then the left, neighbour. If nothing is found the
            // pixel stays transparent.
            for (int radius = 1; radius <= 2 && !found; ++radius)
                for (int dy = -radius; dy <= radius && !found; ++dy)
                    for (int dx = -radius; dx <= radius && !found; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height || (shadedAt(nx, ny) >> 24) == 0)
                            continue;
                        at(x, y) = shadedAt(nx, ny);
                        found = true;
                    }
        }
    cairo_surface_mark_dirty(pixels);
}

} // namespace

PathGradientBrush::PathGradientBrush(const PointF* points, INT count, WrapMode wrapMode)
    : Brush(BrushTypePathGradient)
{
    // A null pointer or a non-positive count leaves points_ empty, which Init counts as too few.
    if (points && count > 0)
        points_.assign(points, points + count);
    Init(wrapMode);
}

PathGradientBrush::PathGradientBrush(const Point* points, INT count, WrapMode wrapMode)
    : Brush(BrushTypePathGradient), points_(ToPointF(points, count))
{
    Init(wrapMode);
}

void PathGradientBrush::Init(WrapMode wrapMode)
{
    // Set before any check can return, so that a brush that fails still holds the one surround
    // colour Shade's lookup relies on.
    center_ = Color(0xFFFFFFFFu);
    surround_ = {Color(0xFFFFFFFFu)};
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    // Clearing the points disarms the brush: SetPathGradientSource then stops at its transparent
    // source, and SetSurroundColors refuses every count.
    if (points_.size() < 3 || !std::all_of(points_.begin(), points_.end(), Finite)) {
        points_.clear();
        SetStatus(InvalidParameter);
        return;
    }
    centerPoint_ = Centroid(points_);
    if (wrapMode != WrapModeClamp)
        SetStatus(NotImplemented);
}

// The caller owns the copy.
Brush* PathGradientBrush::Clone() const { return new PathGradientBrush(*this); }

Status PathGradientBrush::SetCenterColor(const Color& color)
{
    GDIPLUS_CHECK_STARTED();
    center_ = color;
    return Ok;
}

Status PathGradientBrush::GetCenterColor(Color* color) const
{
    GDIPLUS_CHECK_STARTED();
    if (!color)
        return SetStatus(InvalidParameter);
    *color = center_;
    return Ok;
}

Status PathGradientBrush::SetSurroundColors(const Color* colors, INT* count)
{
    GDIPLUS_CHECK_STARTED();
    // At most one colour per point. The refusal comes before surround_ is touched, so the earlier
    // colours stay.
    if (!colors || !count || *count <= 0 || *count > static_cast<INT>(points_.size()))
        return SetStatus(InvalidParameter);
    surround_.assign(colors, colors + *count);
    return Ok;
}

Status PathGradientBrush::GetSurroundColors(Color* colors, INT* count) const
{
    GDIPLUS_CHECK_STARTED();
    // On entry count is the room in colors, on return the number written. Too little room is
    // refused and nothing is copied.
    if (!colors || !count || *count < static_cast<INT>(surround_.size()))
        return SetStatus(InvalidParameter);
    std::copy(surround_.begin(), surround_.end(), colors);
    *count = static_cast<INT>(surround_.size());
    return Ok;
}

Status PathGradientBrush::SetCenterPoint(const PointF& point)
{
    GDIPLUS_CHECK_STARTED();
    // Every triangle of the fan shares this point, so one infinity or NaN would spoil them all. A
    // finite point outside the polygon is accepted.
    if (!Finite(point))
        return SetStatus(InvalidParameter);
    centerPoint_ = point;
    return Ok;
}

Status PathGradientBrush::SetCenterPoint(const Point& point)
{
    return SetCenterPoint(PointF(static_cast<REAL>(point.X), static_cast<REAL>(point.Y)));
}

Status PathGradientBrush::GetCenterPoint(PointF* point) const
{
    GDIPLUS_CHECK_STARTED();
    if (!point)
        return SetStatus(InvalidParameter);
    *point = centerPoint_;
    return Ok;
}

// Rounds to the nearest whole point, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
Status PathGradientBrush::GetCenterPoint(Point* point) const
{
    GDIPLUS_CHECK_STARTED();
    if (!point)
        return SetStatus(InvalidParameter);
    *point = Point(static_cast<INT>(std::lround(centerPoint_.X)), static_cast<INT>(std::lround(centerPoint_.Y)));
    return Ok;
}

Status PathGradientBrush::SetWrapMode(WrapMode wrapMode)
{
    GDIPLUS_CHECK_STARTED();
    // The range test leans on the order of the enum, with WrapModeTile lowest and WrapModeClamp
    // highest. No mode is stored, whatever the answer.
    if (wrapMode < WrapModeTile || wrapMode > WrapModeClamp)
        return SetStatus(InvalidParameter);
    return wrapMode == WrapModeClamp ? Ok : SetStatus(NotImplemented);
}

namespace Detail {

void SetPathGradientSource(cairo_t* cr, const PathGradientBrush& brush)
{
    const std::vector<PointF>& points = Access::PathPoints(brush);
    // Set first, so that each early return below leaves a source that paints nothing.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    if (points.size() < 3)
        return;
    // The device pixels both the polygon and the clip reach.
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    // Every point is transformed, since under a rotation or flip any of them may become the
    // extreme one in device space.
    for (const PointF& p : points) {
        double x = p.X, y = p.Y;
        cairo_matrix_transform_point(&ctm, &x, &y);
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    double cx1, cy1, cx2, cy2;
    cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
    cairo_user_to_device(cr, &cx1, &cy1);
    cairo_user_to_device(cr, &cx2, &cy2);
    minX = std::max(minX, std::min(cx1, cx2));
    minY = std::max(minY, std::min(cy1, cy2));
    maxX = std::min(maxX, std::max(cx1, cx2));
    maxY = std::min(maxY, std::max(cy1, cy2));
    if (!(minX < maxX && minY < maxY))
        return;
    // Leaves a spare pixel on each side of the rounded-out box. Bounds of 4 to 36 give ox 3 and a
    // width of 37 - 3 = 34, so device column 4 is column 1 of the image.
    const int ox = static_cast<int>(std::floor(minX)) - 1, oy = static_cast<int>(std::floor(minY)) - 1;
    const int width = static_cast<int>(std::ceil(maxX)) + 1 - ox, height = static_cast<int>(std::ceil(maxY)) + 1 - oy;

    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_matrix_t shifted = ctm;   // user space to the pixels' own
    // x0 and y0 apply after scaling and rotation, so taking off whole device pixels here keeps the
    // image's pixels aligned with the device's.
    shifted.x0 -= ox;
    shifted.y0 -= oy;
    Shade(pixels, shifted, brush);

    // Every pixel the polygon touches keeps its colour, so that an
    // anti-aliased fill of the polygon blends its edge once and an aliased
    // one finds its edge pixels opaque; pixels it does not touch are cleared.
    cairo_surface_t* touched = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    // Cairo's default anti-aliasing is kept on this context, so partly covered pixels get a
    // non-zero value and KeepTouched counts them. With it off, edge pixels whose centres lie
    // outside would be cleared. A new context already has an opaque black source.
    cairo_t* mask = cairo_create(touched);
    cairo_set_matrix(mask, &shifted);
    cairo_move_to(mask, points[0].X, points[0].Y);
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(mask, points[i].X, points[i].Y);
    cairo_close_path(mask);
    // Where a self-crossing polygon covers an area twice this rule leaves a hole, and KeepTouched
    // clears the shading there.
    cairo_set_fill_rule(mask, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(mask);
    cairo_destroy(mask);
    KeepTouched(pixels, touched);
    cairo_surface_destroy(touched);

    cairo_pattern_t* source = cairo_pattern_create_for_surface(pixels);
    // The pattern holds its own reference to the image, and cr will hold one to the pattern, so
    // each destroy here gives up just the local reference.
    cairo_surface_destroy(pixels);
    // A pattern's matrix leads from user space to the pattern. Using the one the image was drawn
    // with puts each device pixel on its own image pixel, so nearest filtering copies colours
    // unblended.
    cairo_pattern_set_matrix(source, &shifted);
    cairo_pattern_set_filter(source, CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(source, CAIRO_EXTEND_NONE);
    cairo_set_source(cr, source);
    cairo_pattern_destroy(source);
}

} // namespace Detail
} // namespace Gdiplus
