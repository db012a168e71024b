// Solid and linear-gradient brushes, pens, and their Cairo sources.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include <cmath>

namespace Gdiplus {
namespace {

// Holds the colours, geometry and stroke settings of brushes and pens, and turns them into Cairo
// state when something is drawn. Setters check their input and store it; nothing reaches Cairo
// until SetBrushSource or SetPenStroke reads the stored values through Access. A pen owns a
// private copy of its brush, so SetPenStroke begins by setting that brush as the source. Both
// functions work in the context's current user space, so the transform must be in place before
// they are called.
constexpr double kPi = 3.14159265358979323846;

void SetRgba(cairo_t* cr, const Color& c)
{
    cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
}

void AddStop(cairo_pattern_t* p, double offset, const Color& c)
{
    cairo_pattern_add_color_stop_rgba(p, offset, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
}

} // namespace

// --- SolidBrush ---

SolidBrush::SolidBrush(const Color& color) : Brush(BrushTypeSolidColor), color_(color)
{
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
}

Brush* SolidBrush::Clone() const { return new SolidBrush(color_); }

Status SolidBrush::GetColor(Color* color) const
{
    GDIPLUS_CHECK_STARTED();
    if (!color)
        return SetStatus(InvalidParameter);
    *color = color_;
    return Ok;
}

Status SolidBrush::SetColor(const Color& color)
{
    GDIPLUS_CHECK_STARTED();
    color_ = color;
    return Ok;
}

// --- LinearGradientBrush ---

LinearGradientBrush::LinearGradientBrush(const PointF& p1, const PointF& p2, const Color& c1, const Color& c2)
    : Brush(BrushTypeLinearGradient), start_(p1), end_(p2), colors_{c1, c2}
{
    // The bounding box of the two points, in whatever order they come: (10, 5) and (4, 9) give x
    // 4, y 5, width 6, height 4. A horizontal or vertical line gives a box with one side of zero,
    // which is accepted here.
    rect_ = RectF(std::min(p1.X, p2.X), std::min(p1.Y, p2.Y), std::fabs(p2.X - p1.X), std::fabs(p2.Y - p1.Y));
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
    else if (p1.Equals(p2))
        SetStatus(OutOfMemory);   // as GDI+ answers for a gradient of no length
}

LinearGradientBrush::LinearGradientBrush(const Point& p1, const Point& p2, const Color& c1, const Color& c2)
    : LinearGradientBrush(PointF(static_cast<REAL>(p1.X), static_cast<REAL>(p1.Y)),
                          PointF(static_cast<REAL>(p2.X), static_cast<REAL>(p2.Y)), c1, c2)
{
}

LinearGradientBrush::LinearGradientBrush(const RectF& rect, const Color& c1, const Color& c2, LinearGradientMode mode)
    : Brush(BrushTypeLinearGradient)
{
    // Angles run clockwise on screen because y grows downwards: 45 goes from the top left to the
    // bottom right, 135 from the top right to the bottom left. An unknown mode records its error
    // and still goes through Init with angle 0.
    REAL angle = 0;
    switch (mode) {
    case LinearGradientModeHorizontal: angle = 0; break;
    case LinearGradientModeVertical: angle = 90; break;
    case LinearGradientModeForwardDiagonal: angle = 45; break;
    case LinearGradientModeBackwardDiagonal: angle = 135; break;
    default: SetStatus(InvalidParameter); break;
    }
    Init(rect, c1, c2, angle);
}

LinearGradientBrush::LinearGradientBrush(const Rect& rect, const Color& c1, const Color& c2, LinearGradientMode mode)
    : LinearGradientBrush(ToRectF(rect), c1, c2, mode)
{
}

LinearGradientBrush::LinearGradientBrush(const RectF& rect, const Color& c1, const Color& c2, REAL angle, BOOL)
    : Brush(BrushTypeLinearGradient)
{
    Init(rect, c1, c2, angle);
}

LinearGradientBrush::LinearGradientBrush(const Rect& rect, const Color& c1, const Color& c2, REAL angle, BOOL scalable)
    : LinearGradientBrush(ToRectF(rect), c1, c2, angle, scalable)
{
}

void LinearGradientBrush::Init(const RectF& rect, const Color& c1, const Color& c2, REAL angle)
{
    // Stored before the checks, so a brush that fails them still holds the rectangle and colours
    // it was given, but its start and end points are not computed.
    rect_ = rect;
    colors_[0] = c1;
    colors_[1] = c2;
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    if (rect.Width <= 0 || rect.Height <= 0 || !std::isfinite(angle)) {
        SetStatus(OutOfMemory);
        return;
    }
    // The gradient line passes through the rectangle's centre at the angle;
    // its ends are where the lines through the far corners cross it.
    const double a = angle * kPi / 180.0;
    const double dx = std::cos(a), dy = std::sin(a);
    const double cx = rect.X + rect.Width / 2.0, cy = rect.Y + rect.Height / 2.0;
    // Half the rectangle's extent measured along the gradient's direction. For 100 by 50 at 45
    // degrees it is (70.7 + 35.4) / 2 = 53.0, so from the centre (50, 25) the line runs from
    // (12.5, -12.5) to (87.5, 62.5). The ends may lie outside the rectangle; the corners then get
    // exactly the end colours.
    const double half = (std::fabs(dx) * rect.Width + std::fabs(dy) * rect.Height) / 2.0;
    start_ = PointF(static_cast<REAL>(cx - dx * half), static_cast<REAL>(cy - dy * half));
    end_ = PointF(static_cast<REAL>(cx + dx * half), static_cast<REAL>(cy + dy * half));
}

Brush* LinearGradientBrush::Clone() const { return new LinearGradientBrush(*this); }

Status LinearGradientBrush::SetLinearColors(const Color& c1, const Color& c2)
{
    GDIPLUS_CHECK_STARTED();
    colors_[0] = c1;
    colors_[1] = c2;
    return Ok;
}

Status LinearGradientBrush::GetLinearColors(Color* colors) const
{
    GDIPLUS_CHECK_STARTED();
    if (!colors)
        return SetStatus(InvalidParameter);
    colors[0] = colors_[0];
    colors[1] = colors_[1];
    return Ok;
}

Status LinearGradientBrush::GetRectangle(RectF* rect) const
{
    GDIPLUS_CHECK_STARTED();
    if (!rect)
        return SetStatus(InvalidParameter);
    *rect = rect_;
    return Ok;
}

// Position and size are each rounded on their own, halves away from zero, so 2.5 becomes 3 and
// -2.5 becomes -3.
Status LinearGradientBrush::GetRectangle(Rect* rect) const
{
    GDIPLUS_CHECK_STARTED();
    if (!rect)
        return SetStatus(InvalidParameter);
    *rect = Rect(static_cast<INT>(std::lround(rect_.X)), static_cast<INT>(std::lround(rect_.Y)),
                 static_cast<INT>(std::lround(rect_.Width)), static_cast<INT>(std::lround(rect_.Height)));
    return Ok;
}

Status LinearGradientBrush::SetWrapMode(WrapMode wrapMode)
{
    GDIPLUS_CHECK_STARTED();
    if (wrapMode < WrapModeTile || wrapMode > WrapModeClamp)
        return SetStatus(InvalidParameter);
    wrap_ = wrapMode;
    return Ok;
}

WrapMode LinearGradientBrush::GetWrapMode() const { return wrap_; }

// --- Pen ---

Pen::Pen(const Color& color, REAL width) : brush_(std::make_unique<SolidBrush>(color)), width_(width)
{
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
    else if (!std::isfinite(width))
        SetStatus(InvalidParameter);
}

// The pen clones the brush, so the caller may change or delete its own. A null brush is replaced
// by a solid one, so brush_ still points to something, and the error is reported through the
// status.
Pen::Pen(const Brush* brush, REAL width)
    : brush_(brush ? brush->Clone() : new SolidBrush(Color())), width_(width)
{
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
    else if (!brush || !std::isfinite(width))
        SetStatus(InvalidParameter);
}

Pen::~Pen() = default;

// The constructor clones the brush and takes the width; the rest is copied by hand, so a new Pen
// field must be added here too.
Pen* Pen::Clone() const
{
    auto* copy = new Pen(brush_.get(), width_);
    copy->dashStyle_ = dashStyle_;
    copy->dashes_ = dashes_;
    copy->dashOffset_ = dashOffset_;
    copy->join_ = join_;
    copy->miterLimit_ = miterLimit_;
    return copy;
}

// Negative widths are accepted; SetPenStroke uses the absolute value.
Status Pen::SetWidth(REAL width)
{
    GDIPLUS_CHECK_STARTED();
    if (!std::isfinite(width))
        return SetStatus(InvalidParameter);
    width_ = width;
    return Ok;
}

Status Pen::SetColor(const Color& color)
{
    GDIPLUS_CHECK_STARTED();
    // Replaces the whole brush, so a gradient pen becomes a solid one.
    brush_ = std::make_unique<SolidBrush>(color);
    return Ok;
}

Status Pen::GetColor(Color* color) const
{
    GDIPLUS_CHECK_STARTED();
    // The type check comes before the cast below, which is valid for a solid brush alone.
    if (!color || brush_->GetType() != BrushTypeSolidColor)
        return SetStatus(InvalidParameter);
    return static_cast<const SolidBrush&>(*brush_).GetColor(color);
}

Status Pen::SetBrush(const Brush* brush)
{
    GDIPLUS_CHECK_STARTED();
    if (!brush)
        return SetStatus(InvalidParameter);
    brush_.reset(brush->Clone());
    return Ok;
}

// Returns a new copy that the caller must delete; changing it does not affect the pen.
Brush* Pen::GetBrush() const { return brush_->Clone(); }

Status Pen::SetDashStyle(DashStyle style)
{
    GDIPLUS_CHECK_STARTED();
    // The lengths alternate dash and gap, in multiples of the pen width. Custom keeps the pattern
    // already there, so going from Dash to Custom leaves 3, 1; a solid pen has none and gets a
    // single 1, which Cairo uses for both dash and gap. An unknown style returns before anything
    // is changed.
    switch (style) {
    case DashStyleSolid: dashes_.clear(); break;
    case DashStyleDash: dashes_ = {3, 1}; break;
    case DashStyleDot: dashes_ = {1, 1}; break;
    case DashStyleDashDot: dashes_ = {3, 1, 1, 1}; break;
    case DashStyleDashDotDot: dashes_ = {3, 1, 1, 1, 1, 1}; break;
    case DashStyleCustom:
        if (dashes_.empty())
            dashes_ = {1};
        break;
    default: return SetStatus(InvalidParameter);
    }
    dashStyle_ = style;
    return Ok;
}

Status Pen::SetDashPattern(const REAL* dashArray, INT count)
{
    GDIPLUS_CHECK_STARTED();
    if (!dashArray || count <= 0)
        return SetStatus(InvalidParameter);
    // The whole array is checked before any of it is stored, so a refused call leaves the old
    // pattern in place.
    for (INT i = 0; i < count; ++i)
        if (!std::isfinite(dashArray[i]) || dashArray[i] <= 0)
            return SetStatus(InvalidParameter);
    dashes_.assign(dashArray, dashArray + count);
    dashStyle_ = DashStyleCustom;
    return Ok;
}

Status Pen::GetDashPattern(REAL* dashArray, INT count) const
{
    GDIPLUS_CHECK_STARTED();
    // A larger array is fine and its tail is left untouched. A solid pen has no entries, so
    // nothing is copied and the result is Ok.
    if (!dashArray || count < static_cast<INT>(dashes_.size()))
        return SetStatus(InvalidParameter);
    std::copy(dashes_.begin(), dashes_.end(), dashArray);
    return Ok;
}

Status Pen::SetDashOffset(REAL offset)
{
    GDIPLUS_CHECK_STARTED();
    if (!std::isfinite(offset))
        return SetStatus(InvalidParameter);
    dashOffset_ = offset;
    return Ok;
}

Status Pen::SetLineJoin(LineJoin join)
{
    GDIPLUS_CHECK_STARTED();
    if (join < LineJoinMiter || join > LineJoinMiterClipped)
        return SetStatus(InvalidParameter);
    join_ = join;
    return Ok;
}

Status Pen::SetMiterLimit(REAL limit)
{
    GDIPLUS_CHECK_STARTED();
    if (!std::isfinite(limit))
        return SetStatus(InvalidParameter);
    // Limits below 1 are raised to 1 and not refused: 0.25 is stored as 1.
    miterLimit_ = std::max(1.0f, limit);
    return Ok;
}

// --- Cairo ---

namespace Detail {

void SetBrushSource(cairo_t* cr, const Brush& brush)
{
    if (brush.GetType() == BrushTypeSolidColor) {
        SetRgba(cr, Access::SolidColor(static_cast<const SolidBrush&>(brush)));
        return;
    }
    if (brush.GetType() == BrushTypeLinearGradient) {
        const auto& g = static_cast<const LinearGradientBrush&>(brush);
        const PointF a = Access::GradientStart(g), b = Access::GradientEnd(g);
        cairo_pattern_t* p = cairo_pattern_create_linear(a.X, a.Y, b.X, b.Y);
        AddStop(p, 0, Access::GradientColor(g, 0));
        AddStop(p, 1, Access::GradientColor(g, 1));
        // Decides what lies beyond the two ends: Tile starts the colours over, Clamp holds the end
        // colour, and the other modes mirror the gradient.
        switch (Access::GradientWrap(g)) {
        case WrapModeTile: cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT); break;
        case WrapModeClamp: cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD); break;
        default: cairo_pattern_set_extend(p, CAIRO_EXTEND_REFLECT); break;
        }
        cairo_set_source(cr, p);
        // The context holds its own reference after cairo_set_source, so this gives up just the
        // local one.
        cairo_pattern_destroy(p);
        return;
    }
    if (brush.GetType() == BrushTypePathGradient) {
        SetPathGradientSource(cr, Access::PathGradient(brush));
        return;
    }
    // A type not handled above gets a fully transparent source, so the colour of an earlier draw
    // is not used by mistake.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
}

void SetPenStroke(cairo_t* cr, const Pen& pen)
{
    SetBrushSource(cr, *Access::BrushOf(pen));
    // At least one device pixel wide.
    double width = std::fabs(pen.GetWidth());
    // Measures the width in device pixels along the user x axis. At a scale of 4, a width of 0.1
    // covers 0.4 pixels and is raised to onePixel, which is 0.25 in user units. A width of zero
    // ends up one pixel wide in the same way.
    double dx = width, dy = 0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    double ux = 1, uy = 0;
    cairo_device_to_user_distance(cr, &ux, &uy);
    const double onePixel = std::hypot(ux, uy);
    if (std::hypot(dx, dy) < 1.0)
        width = onePixel;
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    switch (Access::Join(pen)) {
    case LineJoinBevel: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
    case LineJoinRound: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
    default: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER); break;
    }
    cairo_set_miter_limit(cr, Access::Miter(pen));
    const auto& dashes = Access::Dashes(pen);
    if (!dashes.empty()) {
        std::vector<double> lengths;
        // Uses the width after it was raised, so dashes keep their proportions on thin pens: 3, 1
        // at width 2 gives 6 and 2. The offset is scaled alike.
        for (REAL d : dashes)
            lengths.push_back(d * width);
        cairo_set_dash(cr, lengths.data(), static_cast<int>(lengths.size()), Access::DashOffset(pen) * width);
    } else {
        // The dash setting stays on the context between strokes, so a solid pen has to clear what
        // an earlier pen left.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

} // namespace Detail
} // namespace Gdiplus
