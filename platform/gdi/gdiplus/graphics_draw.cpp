// Graphics: filling and outlining shapes, text and images.

#include "platform/gdi/gdiplus/graphics_impl.h"
#include "platform/gdi/gdiplus/bicubic_scale.h"

#include <cmath>
#include <cstring>

namespace Gdiplus {

using Detail::DrawKind;
using Detail::DrawScope;

namespace {

// NaN passes tests such as Width <= 0 unnoticed, so the drawing methods need this check before any
// size test.
bool Finite(const RectF& r)
{
    return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height);
}

// A count of zero or less gives true without reading anything, so callers test the count and the
// pointer themselves, and before this call.
bool Finite(const PointF* points, INT count)
{
    for (INT i = 0; i < count; ++i)
        if (!std::isfinite(points[i].X) || !std::isfinite(points[i].Y))
            return false;
    return true;
}

// Reads the points without checks; the integer overloads test pointer and count before they call
// it.
std::vector<PointF> ToF(const Point* points, INT count)
{
    std::vector<PointF> out;
    for (INT i = 0; i < count; ++i)
        out.emplace_back(static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y));
    return out;
}

// Draws a unit circle under a matrix scaled to half the width and height. The matrix is restored
// before the caller strokes, so the pen is not stretched with the circle; Cairo keeps the path
// already built. Width and height must not be zero, since a zero scale puts the context into an
// error state.
void Ellipse(cairo_t* cr, const RectF& r)
{
    cairo_save(cr);
    cairo_translate(cr, r.X + r.Width / 2.0, r.Y + r.Height / 2.0);
    cairo_scale(cr, r.Width / 2.0, r.Height / 2.0);
    cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979323846);
    cairo_restore(cr);
    cairo_close_path(cr);
}

} // namespace

// --- filling ---

Status Graphics::FillRectangle(const Brush* brush, const RectF& rect)
{
    // Going through the array version with a count of 1 gives a single rectangle the chance of the
    // fast path in FillSolid.
    return FillRectangles(brush, &rect, 1);
}

namespace {

bool WholeRect(const RectF& r)
{
    // The limit keeps the later casts to int in range: a position and a size just under 1e9 add up
    // to less than 2^31. NaN and infinity fail the test too.
    auto whole = [](REAL v) { return v == std::floor(v) && std::fabs(v) < 1e9f; };
    return whole(r.X) && whole(r.Y) && whole(r.Width) && whole(r.Height);
}

// The comparison is exact on purpose: even a tiny scale or offset sends the caller to the Cairo
// path.
bool IsIdentityMatrix(const cairo_matrix_t& m)
{
    return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == 0 && m.y0 == 0;
}

// The fast path of an opaque solid fill of whole pixels on an image whose
// clip is everything, a rectangle, or either less a rectangle.
bool FillSolid(Detail::GraphicsImpl& g, const Brush& brush, const RectF& rect)
{
    // False means that nothing was written and the caller must draw through Cairo; true means that
    // the fill is complete, even if no pixel was visible. All refusals therefore come before the
    // first write.
    if (g.fromDc || !g.image || brush.GetType() != BrushTypeSolidColor || !IsIdentityMatrix(g.settings.world) ||
        !IsIdentityMatrix(g.page) || !WholeRect(rect) || rect.Width <= 0 || rect.Height <= 0)
        return false;
    const SmoothingMode s = g.settings.smoothing;
    const bool smooth = s == SmoothingModeAntiAlias || s == SmoothingModeAntiAlias8x8 || s == SmoothingModeHighQuality;
    const PixelOffsetMode p = g.settings.pixelOffset;
    // Anti-aliased edges at pixel centres cover half pixels.
    if (smooth && p != PixelOffsetModeHalf && p != PixelOffsetModeHighQuality)
        return false;
    const Color colour = Detail::Access::SolidColor(static_cast<const SolidBrush&>(brush));
    // The loop below copies bytes and cannot blend, so a translucent colour qualifies only when it
    // is to replace what is there.
    if (colour.GetA() != 255 && g.settings.compositing != CompositingModeSourceCopy)
        return false;
    Detail::ImageData* target = Detail::Access::DataOf(g.image);
    if (!target || !target->scan0 || target->locked ||
        (target->format != PixelFormat32bppRGB && target->format != PixelFormat32bppARGB &&
         target->format != PixelFormat32bppPARGB && target->format != PixelFormat24bppRGB))
        return false;
    // The clip as an area and the hole cut out of it.
    RectF area(-1e9f, -1e9f, 2e9f, 2e9f), hole;
    const Detail::RegionPtr& clip = g.settings.clip;
    // Accepts an unlimited clip or a rectangle on whole pixels; anything else would need partly
    // covered edges or a mask.
    auto simple = [](const Detail::RegionPtr& n) {
        return n->kind == Detail::RegionNode::Infinite || (n->kind == Detail::RegionNode::RectKind && WholeRect(n->rect));
    };
    // The one combination handled is a simple clip less a whole-pixel rectangle, which becomes the
    // hole. Without a rectangle on the left, area keeps its huge default, which stands for no
    // limit.
    if (clip->kind == Detail::RegionNode::Combined) {
        if (clip->mode != CombineModeExclude || !simple(clip->left) || clip->right->kind != Detail::RegionNode::RectKind ||
            !WholeRect(clip->right->rect))
            return false;
        if (clip->left->kind == Detail::RegionNode::RectKind)
            area = clip->left->rect;
        hole = clip->right->rect;
    } else if (!simple(clip)) {
        return false;
    } else if (clip->kind == Detail::RegionNode::RectKind) {
        area = clip->rect;
    }
    RectF fill;
    // Nothing of the rectangle lies inside the clip and the image, so the fill is already complete
    // and the caller need not try Cairo.
    if (!RectF::Intersect(fill, rect, area) ||
        !RectF::Intersect(fill, fill, RectF(0, 0, static_cast<REAL>(target->width), static_cast<REAL>(target->height))))
        return true;
    std::uint8_t bytes[4];
    // The stored pixel differs by format: colours multiplied by alpha for PARGB, the alpha byte
    // forced to 255 for 32-bit RGB, and the plain value otherwise.
    const std::uint32_t argb = target->format == PixelFormat32bppPARGB ? Detail::Premultiply(colour.GetValue())
                               : target->format == PixelFormat32bppRGB ? (colour.GetValue() | 0xFF000000u)
                                                                        : colour.GetValue();
    // On a little-endian machine the bytes lie as blue, green, red, alpha, so a 24-bit target
    // simply takes the first three of them.
    std::memcpy(bytes, &argb, 4);
    const int bpp = target->BytesPerPixel();
    // The rectangles all have whole coordinates by now, so the casts lose nothing. The right and
    // bottom ends are exclusive.
    const int x0 = static_cast<int>(fill.X), x1 = static_cast<int>(fill.X + fill.Width);
    const int y0 = static_cast<int>(fill.Y), y1 = static_cast<int>(fill.Y + fill.Height);
    const int hx0 = static_cast<int>(hole.X), hx1 = static_cast<int>(hole.X + hole.Width);
    const int hy0 = static_cast<int>(hole.Y), hy1 = static_cast<int>(hole.Y + hole.Height);
    // Called for its effect before the first row is written; the addresses themselves come from
    // Row().
    target->PixelsForWriting();
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = target->Row(y);
        const bool holed = y >= hy0 && y < hy1 && hole.Width > 0;
        for (int x = x0; x < x1; ++x) {
            if (holed && x >= hx0 && x < hx1) {
                // Jumps to the last pixel of the hole, and the loop's increment then steps past
                // it. For a hole from 10 to 20, x goes from 10 to 19 and then to 20.
                x = hx1 - 1;
                continue;
            }
            std::memcpy(row + static_cast<std::ptrdiff_t>(x) * bpp, bytes, static_cast<std::size_t>(bpp));
        }
    }
    return true;
}

} // namespace

Status Graphics::FillRectangles(const Brush* brush, const RectF* rects, INT count)
{
    GRAPHICS_READY();
    if (!brush || !rects || count <= 0)
        return SetStatus(InvalidParameter);
    // All rectangles are checked before anything is drawn, so a bad one at the end does not leave
    // the earlier ones painted.
    for (INT i = 0; i < count; ++i)
        if (!Finite(rects[i]))
            return SetStatus(InvalidParameter);
    if (count == 1 && FillSolid(*impl_, *brush, rects[0]))
        return Ok;
    DrawScope scope(*impl_, DrawKind::Shape);
    cairo_t* cr = scope.cr();
    if (!cr)
        return SetStatus(GenericError);
    // The rectangles form one path that is filled once, so where they overlap a translucent brush
    // is laid on only once. Rectangles with a zero or negative size are left out without an error.
    for (INT i = 0; i < count; ++i)
        if (rects[i].Width > 0 && rects[i].Height > 0)
            cairo_rectangle(cr, rects[i].X, rects[i].Y, rects[i].Width, rects[i].Height);
    Detail::SetBrushSource(cr, *brush);
    cairo_fill(cr);
    return Ok;
}

Status Graphics::FillRectangles(const Brush* brush, const Rect* rects, INT count)
{
    // The integer rectangles are read here, so pointer and count must be checked before the loop;
    // the brush is left to the overload that does the drawing.
    if (!rects || count <= 0)
        return SetStatus(InvalidParameter);
    std::vector<RectF> f;
    for (INT i = 0; i < count; ++i)
        f.push_back(ToRectF(rects[i]));
    return FillRectangles(brush, f.data(), count);
}

Status Graphics::FillEllipse(const Brush* brush, const RectF& rect)
{
    GRAPHICS_READY();
    if (!brush || !Finite(rect))
        return SetStatus(InvalidParameter);
    // An empty ellipse is a success without drawing. The return is also needed because Ellipse
    // would scale by zero.
    if (rect.Width <= 0 || rect.Height <= 0)
        return Ok;
    DrawScope scope(*impl_, DrawKind::Shape);
    if (!scope.cr())
        return SetStatus(GenericError);
    Ellipse(scope.cr(), rect);
    Detail::SetBrushSource(scope.cr(), *brush);
    cairo_fill(scope.cr());
    return Ok;
}

Status Graphics::FillPolygon(const Brush* brush, const PointF* points, INT count, FillMode fillMode)
{
    GRAPHICS_READY();
    // The order of the tests counts: Finite reads the array and relies on the pointer and the
    // count having been checked.
    if (!brush || !points || count < 1 || !Finite(points, count) ||
        (fillMode != FillModeAlternate && fillMode != FillModeWinding))
        return SetStatus(InvalidParameter);
    // One or two points enclose no area, so there is nothing to fill and this is not an error.
    if (count < 3)
        return Ok;
    DrawScope scope(*impl_, DrawKind::Shape);
    cairo_t* cr = scope.cr();
    if (!cr)
        return SetStatus(GenericError);
    cairo_move_to(cr, points[0].X, points[0].Y);
    for (INT i = 1; i < count; ++i)
        cairo_line_to(cr, points[i].X, points[i].Y);
    cairo_close_path(cr);
    // The rule decides about areas the outline crosses more than once: in a five-pointed star
    // drawn in one stroke, the alternate rule leaves the middle empty and the winding rule fills
    // it.
    cairo_set_fill_rule(cr, fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    Detail::SetBrushSource(cr, *brush);
    cairo_fill(cr);
    return Ok;
}

Status Graphics::FillPolygon(const Brush* brush, const Point* points, INT count, FillMode fillMode)
{
    // ToF reads the array unchecked, so these two conditions are tested before it is called.
    if (!points || count < 1)
        return SetStatus(InvalidParameter);
    const auto f = ToF(points, count);
    return FillPolygon(brush, f.data(), count, fillMode);
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path)
{
    GRAPHICS_READY();
    if (!brush || !path)
        return SetStatus(InvalidParameter);
    const Detail::PathData data = Detail::Access::PathOf(*path);
    // Returns before a DrawScope exists, so an empty path neither touches the target nor reports a
    // change.
    if (data.points.empty())
        return Ok;
    DrawScope scope(*impl_, DrawKind::Shape);
    cairo_t* cr = scope.cr();
    if (!cr)
        return SetStatus(GenericError);
    Detail::AppendPath(cr, data);
    // The rule comes from the path itself, where FillPolygon gets it from its caller.
    cairo_set_fill_rule(cr, data.fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    Detail::SetBrushSource(cr, *brush);
    cairo_fill(cr);
    return Ok;
}

Status Graphics::FillRegion(const Brush* brush, const Region* region)
{
    GRAPHICS_READY();
    if (!brush || !region)
        return SetStatus(InvalidParameter);
    // The aliased kind gives neither smoothing nor the half-pixel shift; the shape comes wholly
    // from the mask below.
    DrawScope scope(*impl_, DrawKind::Aliased);
    cairo_t* cr = scope.cr();
    if (!cr)
        return SetStatus(GenericError);
    // The brush is set while the world matrix is still in force. Cairo ties a source to the matrix
    // of that moment, so a pattern stays in world coordinates after the identity matrix is set
    // below.
    Detail::SetBrushSource(cr, *brush);
    const cairo_matrix_t device = impl_->Device();
    // The region is carried into device pixels first, and the mask is as large as the target, so
    // it can be laid at 0, 0 without any offset.
    cairo_surface_t* mask = Detail::RenderMask(Detail::Transform(Detail::Access::RootOf(*region), device),
                                               impl_->width, impl_->height);
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, mask, 0, 0);
    // The mask has been used by the call above and belongs to this method, unlike the clip mask
    // that GraphicsImpl keeps.
    cairo_surface_destroy(mask);
    return Ok;
}

// --- outlines ---


#define GRAPHICS_STROKE(PEN, BODY)                                                                                     \
    do {                                                                                                               \
        DrawScope scope(*impl_, DrawKind::Shape);                                                                      \
        cairo_t* cr = scope.cr();                                                                                      \
        if (!cr)                                                                                                       \
            return SetStatus(GenericError);                                                                            \
        BODY;                                                                                                          \
        Detail::SetPenStroke(cr, *(PEN));                                                                              \
        cairo_stroke(cr);                                                                                              \
    } while (0)

// A single line is a polyline of two points, so the checks of pen and coordinates are those of
// DrawLines.
Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2)
{
    const PointF points[] = {PointF(x1, y1), PointF(x2, y2)};
    return DrawLines(pen, points, 2);
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2)
{
    return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

Status Graphics::DrawLines(const Pen* pen, const PointF* points, INT count)
{
    GRAPHICS_READY();
    if (!pen || !points || count < 2 || !Finite(points, count))
        return SetStatus(InvalidParameter);
    // The macro supplies cr to the body, which only builds the path; the pen is applied and the
    // stroke made afterwards. Its DrawScope ends inside the macro, so the drawing is complete
    // before the method returns. On failure the macro returns from the method itself.
    GRAPHICS_STROKE(pen, {
        cairo_move_to(cr, points[0].X, points[0].Y);
        for (INT i = 1; i < count; ++i)
            cairo_line_to(cr, points[i].X, points[i].Y);
    });
    return Ok;
}

Status Graphics::DrawLines(const Pen* pen, const Point* points, INT count)
{
    if (!points || count < 2)
        return SetStatus(InvalidParameter);
    const auto f = ToF(points, count);
    return DrawLines(pen, f.data(), count);
}

// Unlike FillRectangles, a zero or negative size is passed on to Cairo. Under the default pixel
// offset and no transform, a rectangle of width 4 at 0 has its sides at 0.5 and 4.5, so a pen of
// width 1 covers columns 0 to 4, five in all.
Status Graphics::DrawRectangle(const Pen* pen, const RectF& rect)
{
    GRAPHICS_READY();
    if (!pen || !Finite(rect))
        return SetStatus(InvalidParameter);
    GRAPHICS_STROKE(pen, cairo_rectangle(cr, rect.X, rect.Y, rect.Width, rect.Height));
    return Ok;
}

Status Graphics::DrawEllipse(const Pen* pen, const RectF& rect)
{
    GRAPHICS_READY();
    if (!pen || !Finite(rect))
        return SetStatus(InvalidParameter);
    // Without this return Ellipse would scale by zero and spoil the context.
    if (rect.Width <= 0 || rect.Height <= 0)
        return Ok;
    GRAPHICS_STROKE(pen, Ellipse(cr, rect));
    return Ok;
}

Status Graphics::DrawArc(const Pen* pen, const RectF& rect, REAL startAngle, REAL sweepAngle)
{
    GRAPHICS_READY();
    if (!pen || !Finite(rect))
        return SetStatus(InvalidParameter);
    // The arc is built as a temporary path and handed to DrawPath. The angles are not checked
    // here: whatever AddArc reports is passed on.
    GraphicsPath path;
    const Status s = path.AddArc(rect, startAngle, sweepAngle);
    if (s != Ok)
        return SetStatus(s);
    return DrawPath(pen, &path);
}

Status Graphics::DrawPolygon(const Pen* pen, const PointF* points, INT count)
{
    GRAPHICS_READY();
    // Two points are enough here, though FillPolygon draws nothing below three: an outline can be
    // visible without enclosing an area.
    if (!pen || !points || count < 2 || !Finite(points, count))
        return SetStatus(InvalidParameter);
    // Closing the path adds the side from the last point to the first and makes a join there,
    // where DrawLines leaves two open ends.
    GRAPHICS_STROKE(pen, {
        cairo_move_to(cr, points[0].X, points[0].Y);
        for (INT i = 1; i < count; ++i)
            cairo_line_to(cr, points[i].X, points[i].Y);
        cairo_close_path(cr);
    });
    return Ok;
}

Status Graphics::DrawPolygon(const Pen* pen, const Point* points, INT count)
{
    if (!points || count < 2)
        return SetStatus(InvalidParameter);
    const auto f = ToF(points, count);
    return DrawPolygon(pen, f.data(), count);
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path)
{
    GRAPHICS_READY();
    if (!pen || !path)
        return SetStatus(InvalidParameter);
    const Detail::PathData data = Detail::Access::PathOf(*path);
    // An empty path is a success, and the target is not touched because no DrawScope has been made
    // yet.
    if (data.points.empty())
        return Ok;
    // The path is added by the same function as in FillPath, so fill and outline follow the same
    // curve. The fill mode has no bearing on a stroke.
    GRAPHICS_STROKE(pen, Detail::AppendPath(cr, data));
    return Ok;
}

// --- text ---

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                            const StringFormat* format, const Brush* brush)
{
    GRAPHICS_READY();
    if (!string || !font || !brush || !Finite(layoutRect))
        return SetStatus(InvalidParameter);
    // Text follows the smoothing setting but does not get the half-pixel shift of shapes.
    DrawScope scope(*impl_, DrawKind::Text);
    if (!scope.cr())
        return SetStatus(GenericError);
    // The brush has to be the context's source before the layout call, because that call also
    // draws: its last argument is true here and false when Measure makes it.
    Detail::SetBrushSource(scope.cr(), *brush);
    Detail::TextRequest request;
    request.text = string;
    request.length = length;
    request.font = font;
    request.format = format;
    request.rect = layoutRect;
    request.hint = impl_->settings.hint;
    Detail::TextResult result;
    return SetStatus(Detail::LayOutText(scope.cr(), request, result, true));
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin, const Brush* brush)
{
    return DrawString(string, length, font, origin, nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush)
{
    GRAPHICS_READY();
    // Only the origin needs checking, as this overload takes no size from the caller.
    if (!string || !font || !brush || !std::isfinite(origin.X) || !std::isfinite(origin.Y))
        return SetStatus(InvalidParameter);
    DrawScope scope(*impl_, DrawKind::Text);
    if (!scope.cr())
        return SetStatus(GenericError);
    Detail::SetBrushSource(scope.cr(), *brush);
    Detail::TextRequest request;
    request.text = string;
    request.length = length;
    request.font = font;
    request.format = format;
    request.rect = RectF(origin.X, origin.Y, 0, 0);
    // The rectangle above has zero width and height; this flag marks it as a bare point, so that
    // the zero size need not be read as a box with no room.
    request.pointOrigin = true;
    request.hint = impl_->settings.hint;
    Detail::TextResult result;
    return SetStatus(Detail::LayOutText(scope.cr(), request, result, true));
}

namespace {
// Runs the same layout as DrawString, with drawing turned off. It makes a context of its own
// instead of a DrawScope, so measuring neither touches the target nor reports a change.
Status Measure(const Detail::GraphicsImpl& g, const Detail::TextRequest& request, Detail::TextResult& result)
{
    // One pixel is enough, since nothing is drawn; the surface is there only because a Cairo
    // context needs one.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    // The layout must see the same matrix as a real drawing, so that the measured size is that of
    // the text as it will be drawn. The half-pixel shift is absent in both cases.
    const cairo_matrix_t m = g.Device();
    cairo_set_matrix(cr, &m);
    const Status s = Detail::LayOutText(cr, request, result, false);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return s;
}
} // namespace

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                               const StringFormat* format, RectF* boundingBox, INT* codepointsFitted,
                               INT* linesFilled) const
{
    GRAPHICS_READY();
    if (!string || !font || !boundingBox || !Finite(layoutRect))
        return SetStatus(InvalidParameter);
    Detail::TextRequest request;
    request.text = string;
    request.length = length;
    request.font = font;
    request.format = format;
    request.rect = layoutRect;
    request.hint = impl_->settings.hint;
    Detail::TextResult result;
    const Status s = Measure(*impl_, request, result);
    // The caller's variables are written only after success, so on failure they keep their old
    // values. The two counts are optional and may be null; the box is required.
    if (s != Ok)
        return SetStatus(s);
    *boundingBox = result.box;
    if (codepointsFitted)
        *codepointsFitted = result.codepoints;
    if (linesFilled)
        *linesFilled = result.lines;
    return Ok;
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                               RectF* boundingBox) const
{
    return MeasureString(string, length, font, origin, nullptr, boundingBox);
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* boundingBox) const
{
    GRAPHICS_READY();
    if (!string || !font || !boundingBox || !std::isfinite(origin.X) || !std::isfinite(origin.Y))
        return SetStatus(InvalidParameter);
    Detail::TextRequest request;
    request.text = string;
    request.length = length;
    request.font = font;
    request.format = format;
    request.rect = RectF(origin.X, origin.Y, 0, 0);
    // Must match the DrawString overload for a point, or the measured box would belong to a
    // different layout from the one drawn.
    request.pointOrigin = true;
    request.hint = impl_->settings.hint;
    Detail::TextResult result;
    const Status s = Measure(*impl_, request, result);
    if (s != Ok)
        return SetStatus(s);
    *boundingBox = result.box;
    return Ok;
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const SizeF& layoutRectSize,
                               const StringFormat* format, SizeF* size, INT* codepointsFitted, INT* linesFilled) const
{
    if (!size)
        return SetStatus(InvalidParameter);
    RectF box;
    // The layout box is placed at 0, 0 and only the size of the result is returned, so any offset
    // of the text within the box is dropped.
    const Status s = MeasureString(string, length, font, RectF(0, 0, layoutRectSize.Width, layoutRectSize.Height),
                                   format, &box, codepointsFitted, linesFilled);
    if (s == Ok)
        *size = SizeF(box.Width, box.Height);
    return s;
}

// --- images ---

namespace {

cairo_filter_t FilterFor(InterpolationMode mode)
{
    switch (mode) {
    case InterpolationModeNearestNeighbor: return CAIRO_FILTER_NEAREST;
    case InterpolationModeHighQualityBilinear: return CAIRO_FILTER_GOOD;
    case InterpolationModeBicubic:
    case InterpolationModeHighQualityBicubic:
    case InterpolationModeHighQuality: return CAIRO_FILTER_BEST;
    // The default, low-quality and plain bilinear modes all end up here, as does any mode not
    // listed above.
    default: return CAIRO_FILTER_BILINEAR;
    }
}

std::uint8_t Channel(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// The source rectangle through the colour matrix, as a premultiplied surface.
cairo_surface_t* Recolored(Detail::ImageData& data, const Rect& area, const ColorMatrix& m, ColorMatrixFlags flags)
{
    // The area must lie inside the image, which DrawImage ensures by intersecting it first. The
    // new surface starts at the area's corner, not the image's, and belongs to the caller.
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.Width, area.Height);
    unsigned char* bits = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    // Called once before the pixels are read; as in Changed(), it is the effect that is wanted and
    // not the result.
    data.Pixels();
    for (int y = 0; y < area.Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < area.Width; ++x) {
            const std::uint32_t argb = data.GetArgb(area.X + x, area.Y + y);
            // The order is red, green, blue, alpha, to match the rows and columns of the matrix,
            // while the packed pixel has alpha in its top byte.
            const double v[4] = {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                                 (argb >> 24) / 255.0};
            const bool grey = v[0] == v[1] && v[1] == v[2];
            double r[4];
            for (int j = 0; j < 4; ++j) {
                // Rows are inputs and columns are outputs, and the fifth row is a constant added
                // to each output. With 1 on the diagonal and 0.2 in m[4][0], a red of 0.5 becomes
                // 0.7.
                r[j] = m.m[4][j];
                for (int i = 0; i < 4; ++i)
                    r[j] += v[i] * m.m[i][j];
            }
            // Greys keep their colour, but their alpha has still gone through the matrix.
            if (flags == ColorMatrixFlagsSkipGrays && grey) {
                r[0] = v[0];
                r[1] = v[1];
                r[2] = v[2];
            }
            const std::uint32_t result = (static_cast<std::uint32_t>(Channel(r[3])) << 24) |
                                         (static_cast<std::uint32_t>(Channel(r[0])) << 16) |
                                         (static_cast<std::uint32_t>(Channel(r[1])) << 8) | Channel(r[2]);
            // Cairo's ARGB32 surfaces hold colours multiplied by alpha, so the conversion comes
            // last, after the matrix has worked on the plain values.
            row[x] = Detail::Premultiply(result);
        }
    }
    // The pixels were written behind Cairo's back, and it must be told before the surface is used
    // as a source.
    cairo_surface_mark_dirty(out);
    return out;
}

// The fast path: a whole 24- or 32-bit picture into a rectangle of whole
// pixels on an image, unclipped and untransformed, high-quality bicubic.
bool DrawBicubic(Detail::GraphicsImpl& g, Image* image, Detail::ImageData& data, const RectF& dest, const RectF& src)
{
    // False sends the caller to the Cairo path with nothing written. The image must not be its own
    // target, since pixels would be read after they had been overwritten, and the clip must be
    // infinite because no clip is passed to the scaler.
    if (g.fromDc || !g.image || g.image == image || g.settings.interpolation != InterpolationModeHighQualityBicubic ||
        !IsIdentityMatrix(g.settings.world) || !IsIdentityMatrix(g.page) || !Detail::IsInfinite(g.settings.clip))
        return false;
    Detail::ImageData* target = Detail::Access::DataOf(g.image);
    if (!target || !target->scan0 || target->locked || !Detail::BicubicFormats(data.format, target->format))
        return false;
    // DrawImage has already trimmed the source to the image, so a source rectangle larger than the
    // picture also passes, provided the trimmed destination still falls on whole pixels.
    if (src.X != 0 || src.Y != 0 || src.Width != static_cast<REAL>(data.width) ||
        src.Height != static_cast<REAL>(data.height) || !WholeRect(dest) || dest.Width <= 0 || dest.Height <= 0)
        return false;
    // A plane only describes memory owned by the image, so both images must stay as they are until
    // the scaling is done.
    const Detail::PixelPlane from{data.Pixels(), data.stride, data.width, data.height, data.format};
    const Detail::PixelPlane to{target->PixelsForWriting(), target->stride, target->width, target->height,
                                target->format};
    Detail::BicubicScale(from, to,
                         Rect(static_cast<INT>(dest.X), static_cast<INT>(dest.Y), static_cast<INT>(dest.Width),
                              static_cast<INT>(dest.Height)),
                         g.settings.compositing == CompositingModeSourceCopy);
    return true;
}

} // namespace

Status Graphics::DrawImage(Image* image, REAL x, REAL y)
{
    Detail::ImageData* data = Detail::Access::DataOf(image);
    if (!data)
        return SetStatus(InvalidParameter);
    // The failure is reported before the size is used, since the size of a failed image means
    // nothing here.
    if (data->failure != Ok)
        return SetStatus(data->failure);
    // The destination has the same size in world units as the image has in pixels, so without a
    // transform the picture is drawn one to one.
    return DrawImage(image, RectF(x, y, static_cast<REAL>(data->width), static_cast<REAL>(data->height)), 0, 0,
                     static_cast<REAL>(data->width), static_cast<REAL>(data->height), UnitPixel);
}

Status Graphics::DrawImage(Image* image, INT x, INT y)
{
    return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y));
}

Status Graphics::DrawImage(Image* image, const RectF& rect)
{
    Detail::ImageData* data = Detail::Access::DataOf(image);
    if (!data)
        return SetStatus(InvalidParameter);
    if (data->failure != Ok)
        return SetStatus(data->failure);
    // The source is the whole image, stretched to the rectangle; proportions are not kept unless
    // the rectangle has them.
    return DrawImage(image, rect, 0, 0, static_cast<REAL>(data->width), static_cast<REAL>(data->height), UnitPixel);
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                           Unit srcUnit)
{
    // The source size serves as destination size too, so this overload adds no scaling of its own.
    return DrawImage(image, RectF(x, y, srcwidth, srcheight), srcx, srcy, srcwidth, srcheight, srcUnit);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit)
{
    return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(srcx),
                     static_cast<REAL>(srcy), static_cast<REAL>(srcwidth), static_cast<REAL>(srcheight), srcUnit);
}

Status Graphics::DrawImage(Image* image, const Rect& destRect, INT srcx, INT srcy, INT srcwidth, INT srcheight,
                           Unit srcUnit, const ImageAttributes* attributes, DrawImageAbort callback, VOID* callbackData)
{
    return DrawImage(image, ToRectF(destRect), static_cast<REAL>(srcx), static_cast<REAL>(srcy),
                     static_cast<REAL>(srcwidth), static_cast<REAL>(srcheight), srcUnit, attributes, callback,
                     callbackData);
}

Status Graphics::DrawImage(Image* image, const RectF& dest, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                           Unit srcUnit, const ImageAttributes* attributes, DrawImageAbort callback, VOID* callbackData)
{
    GRAPHICS_READY();
    Detail::ImageData* data = Detail::Access::DataOf(image);
    if (!data)
        return SetStatus(InvalidParameter);
    if (data->failure != Ok || !data->scan0)
        return SetStatus(data->failure != Ok ? data->failure : InvalidParameter);
    // The two accepted units are treated alike: source coordinates count image pixels.
    if (srcUnit != UnitPixel && srcUnit != UnitWorld)
        return SetStatus(NotImplemented);
    if (!Finite(dest) || !std::isfinite(srcx) || !std::isfinite(srcy) || !std::isfinite(srcwidth) ||
        !std::isfinite(srcheight))
        return SetStatus(InvalidParameter);
    if (data->locked)
        return SetStatus(WrongState);
    // Returning here also protects the divisions below, by the source size and later by the
    // destination size.
    if (dest.Width == 0 || dest.Height == 0 || srcwidth == 0 || srcheight == 0)
        return Ok;
    // The callback is asked once, before any drawing, so an abort leaves the target unchanged.
    if (callback && callback(callbackData))
        return SetStatus(Aborted);
    // Only the part of the source rectangle inside the image is drawn.
    RectF destination = dest;
    // Negative source sizes are not trimmed; they stay as they are and mirror the picture through
    // a negative scale in the pattern matrix.
    if (srcwidth > 0 && srcheight > 0) {
        RectF visible;
        if (!RectF::Intersect(visible, RectF(srcx, srcy, srcwidth, srcheight),
                              RectF(0, 0, static_cast<REAL>(data->width), static_cast<REAL>(data->height))))
            return Ok;
        // The destination shrinks in step with the source. With srcx = -10, srcwidth = 40 and a
        // destination 80 wide at 0, the scale is 2; an image 100 wide shows 0 to 30, so the
        // destination becomes 60 wide at 20.
        const REAL sx = dest.Width / srcwidth, sy = dest.Height / srcheight;
        destination = RectF(dest.X + (visible.X - srcx) * sx, dest.Y + (visible.Y - srcy) * sy, visible.Width * sx,
                            visible.Height * sy);
        // From here on the source values describe the trimmed part and fit the new destination;
        // mixing them with the old ones would shift the picture.
        srcx = visible.X;
        srcy = visible.Y;
        srcwidth = visible.Width;
        srcheight = visible.Height;
    }

    // attributes is optional, and it is dereferenced below only once a matrix has been found in
    // it.
    const ColorMatrix* matrix = Detail::Access::MatrixOf(attributes);
    if (!matrix && DrawBicubic(*impl_, image, *data, destination, RectF(srcx, srcy, srcwidth, srcheight)))
        return Ok;

    cairo_surface_t* source = nullptr;
    double originX = 0, originY = 0;   // the source surface's position in image pixels
    if (matrix) {
        // Widened to whole pixels, with min and max to allow for negative sizes: 2.5 to 5.5
        // becomes 2 to 6, so Width is 4. The fraction is not lost, as the pattern matrix starts at
        // srcx - originX = 0.5.
        Rect area(static_cast<INT>(std::floor(std::min(srcx, srcx + srcwidth))),
                  static_cast<INT>(std::floor(std::min(srcy, srcy + srcheight))), 0, 0);
        area.Width = static_cast<INT>(std::ceil(std::max(srcx, srcx + srcwidth))) - area.X;
        area.Height = static_cast<INT>(std::ceil(std::max(srcy, srcy + srcheight))) - area.Y;
        if (!Rect::Intersect(area, area, Rect(0, 0, data->width, data->height)))
            return Ok;
        // The surface holds only the area, so its corner is remembered in originX and originY and
        // taken off again in the pattern matrix.
        source = Recolored(*data, area, *matrix, Detail::Access::MatrixFlags(*attributes));
        originX = area.X;
        originY = area.Y;
    } else if (image == impl_->image) {
        // Drawing an image on itself: from a copy.
        cairo_surface_t* own = data->Surface();
        // The copy has the format and size of the original, so the source coordinates apply to it
        // unchanged and the origin stays 0.
        source = cairo_surface_create_similar_image(own, cairo_image_surface_get_format(own), data->width, data->height);
        cairo_t* copy = cairo_create(source);
        cairo_set_source_surface(copy, own, 0, 0);
        cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
        cairo_paint(copy);
        cairo_destroy(copy);
    } else {
        // Takes a reference of its own, so that the release at the end is right for all three
        // kinds of source.
        source = cairo_surface_reference(data->Surface());
    }

    {
        // The inner block ends the scope, and with it any masked compositing, while the source is
        // still held. Images get no half-pixel shift.
        DrawScope scope(*impl_, DrawKind::Image);
        cairo_t* cr = scope.cr();
        if (!cr) {
            // This return skips the common release at the end, so the source has to be given up
            // here.
            cairo_surface_destroy(source);
            return SetStatus(GenericError);
        }
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
        // User space (destination) to the source surface.
        cairo_matrix_t m;
        // Each later call acts on a point before the earlier ones, so read upwards: take off the
        // destination corner, scale, add the source corner. With a destination 60 wide at 20 and a
        // source 30 wide at 0, x = 50 gives 30, then 15.
        cairo_matrix_init_translate(&m, srcx - originX, srcy - originY);
        cairo_matrix_scale(&m, srcwidth / destination.Width, srcheight / destination.Height);
        cairo_matrix_translate(&m, -destination.X, -destination.Y);
        cairo_pattern_set_matrix(pattern, &m);
        cairo_pattern_set_filter(pattern, FilterFor(impl_->settings.interpolation));
        // Beyond the edge of the surface its border pixels are repeated, so filtering does not mix
        // transparency into the rim of a scaled picture.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, destination.X, destination.Y, destination.Width, destination.Height);
        cairo_fill(cr);
        // The context holds its own reference to the pattern, so this one can go before the scope
        // ends.
        cairo_pattern_destroy(pattern);
    }
    cairo_surface_destroy(source);
    return Ok;
}

} // namespace Gdiplus
