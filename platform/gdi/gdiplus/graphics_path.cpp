// Graphics paths: figures of lines and Bézier curves.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include <cmath>
#include <limits>

namespace Gdiplus {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Both NaN and the infinities count as not finite.
bool Finite(REAL v) { return std::isfinite(v); }

} // namespace

// A constructor has no return value, so the failure is left in the object's status. The object
// starts with no points and no open figure.
GraphicsPath::GraphicsPath(FillMode fillMode) : fillMode_(fillMode)
{
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
}

// The caller owns the returned object.
GraphicsPath* GraphicsPath::Clone() const
{
    auto* copy = new GraphicsPath(fillMode_);
    copy->points_ = points_;
    copy->types_ = types_;
    // Without this flag, a line added to the copy would start a new figure instead of continuing
    // the last one.
    copy->figureOpen_ = figureOpen_;
    return copy;
}


// Also returns the fill mode to alternate, whatever the constructor was given.
Status GraphicsPath::Reset()
{
    GDIPLUS_CHECK_STARTED();
    points_.clear();
    types_.clear();
    figureOpen_ = false;
    fillMode_ = FillModeAlternate;
    return Ok;
}

Status GraphicsPath::SetFillMode(FillMode fillMode)
{
    GDIPLUS_CHECK_STARTED();
    if (fillMode != FillModeAlternate && fillMode != FillModeWinding)
        return SetStatus(InvalidParameter);
    fillMode_ = fillMode;
    return Ok;
}

// Ends the current figure without marking it closed; the points stay, and the next Begin writes a
// start point.
Status GraphicsPath::StartFigure()
{
    GDIPLUS_CHECK_STARTED();
    figureOpen_ = false;
    return Ok;
}

// Closing adds no point: it sets a flag on the type of the figure's last point. With no open
// figure nothing is flagged, and the call still succeeds.
Status GraphicsPath::CloseFigure()
{
    GDIPLUS_CHECK_STARTED();
    if (figureOpen_ && !types_.empty())
        types_.back() |= PathPointTypeCloseSubpath;
    figureOpen_ = false;
    return Ok;
}

Status GraphicsPath::CloseAllFigures()
{
    GDIPLUS_CHECK_STARTED();
    for (std::size_t i = 0; i < types_.size(); ++i) {
        // A figure ends at the last point of the path or just before a start point. For start,
        // line, start, line the flag goes on indexes 1 and 3. The mask is needed because a type
        // byte can also carry the close flag.
        const bool last = i + 1 == types_.size() || (types_[i + 1] & PathPointTypePathTypeMask) == PathPointTypeStart;
        if (last)
            types_[i] |= PathPointTypeCloseSubpath;
    }
    figureOpen_ = false;
    return Ok;
}

// Points and types are parallel arrays that must keep the same length, so additions go through
// here.
void GraphicsPath::Append(const PointF& p, BYTE type)
{
    points_.push_back(p);
    types_.push_back(type);
}

// Leads into a segment that starts at p. With no open figure, p becomes a start point; otherwise a
// line joins the last point to p, unless they are equal. An open figure always has at least one
// point, which makes back() valid.
void GraphicsPath::Begin(const PointF& p)
{
    if (!figureOpen_) {
        Append(p, PathPointTypeStart);
        figureOpen_ = true;
    } else if (!points_.back().Equals(p)) {
        Append(p, PathPointTypeLine);
    }
}

Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2)
{
    GDIPLUS_CHECK_STARTED();
    if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2))
        return SetStatus(InvalidParameter);
    Begin(PointF(x1, y1));
    Append(PointF(x2, y2), PathPointTypeLine);
    return Ok;
}

Status GraphicsPath::AddLine(INT x1, INT y1, INT x2, INT y2)
{
    return AddLine(static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

// A count of 1 is accepted: it only starts a figure at that point, or draws a line to it from an
// open one.
Status GraphicsPath::AddLines(const PointF* points, INT count)
{
    GDIPLUS_CHECK_STARTED();
    if (!points || count < 1)
        return SetStatus(InvalidParameter);
    Begin(points[0]);
    for (INT i = 1; i < count; ++i)
        Append(points[i], PathPointTypeLine);
    return Ok;
}

Status GraphicsPath::AddLines(const Point* points, INT count)
{
    // Checked here as well because the loop reads the array before the other overload sees it.
    if (!points || count < 1)
        return SetStatus(InvalidParameter);
    std::vector<PointF> f;
    for (INT i = 0; i < count; ++i)
        f.emplace_back(static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y));
    return AddLines(f.data(), count);
}

// Draws the arc as Bézier pieces of at most a quarter turn each. In an open figure, Begin first
// joins the last point to the arc's start with a line.
Status GraphicsPath::AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle)
{
    GDIPLUS_CHECK_STARTED();
    // The finite tests are needed beside the size tests, since a NaN width would pass "width <=
    // 0".
    if (!Finite(x) || !Finite(y) || !Finite(width) || !Finite(height) || !Finite(startAngle) || !Finite(sweepAngle) ||
        width <= 0 || height <= 0)
        return SetStatus(InvalidParameter);
    const double rx = width / 2.0, ry = height / 2.0, cx = x + rx, cy = y + ry;
    // Angles are to points on the ellipse; turn them into the ellipse's parameter.
    auto parameter = [&](double degrees) {
        // With rx 20 and ry 10, 45 degrees becomes atan2(2, 1), about 63.4 degrees. That parameter
        // gives the offset (8.94, 8.94), which does lie at 45 degrees from the centre.
        const double a = degrees * kPi / 180.0;
        return std::atan2(rx * std::sin(a), ry * std::cos(a));
    };
    double sweep = std::clamp<double>(sweepAngle, -360.0, 360.0);
    const double t0 = parameter(startAngle);
    double t1;
    // A full turn is handled apart because both ends give the same parameter, so their difference
    // would be about zero.
    if (std::fabs(sweep) >= 360.0) {
        t1 = t0 + (sweep > 0 ? 2 * kPi : -2 * kPi);
    } else {
        // atan2 returns values from -pi to pi, so the end may land on the wrong side of the start.
        // From 0 with a sweep of 270, the end comes out as -pi/2 and one added turn makes it
        // 3pi/2.
        t1 = parameter(startAngle + sweep);
        const double turn = 2 * kPi;
        // Keep the direction and the size of the sweep.
        if (sweep > 0)
            while (t1 < t0)
                t1 += turn;
        else
            while (t1 > t0)
                t1 -= turn;
        if (sweep > 0 && t1 - t0 > turn)
            t1 -= turn;
    }
    auto at = [&](double t) { return PointF(static_cast<REAL>(cx + rx * std::cos(t)), static_cast<REAL>(cy + ry * std::sin(t))); };
    Begin(at(t0));
    // The small subtraction stops rounding error from adding a piece when the sweep is a whole
    // number of quarters: 270 degrees gives 3. A zero sweep still gives one piece, with all its
    // points in the same place.
    const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(t1 - t0) / (kPi / 2) - 1e-9)));
    const double step = (t1 - t0) / segments;
    // Length of the control arms relative to the radii, about 0.552 for a quarter turn. It is
    // negative for a negative step, which turns the arms to follow the sweep.
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    for (int i = 0; i < segments; ++i) {
        const double a = t0 + i * step, b = a + step;
        const PointF p1(static_cast<REAL>(cx + rx * (std::cos(a) - k * std::sin(a))),
                        static_cast<REAL>(cy + ry * (std::sin(a) + k * std::cos(a))));
        const PointF p2(static_cast<REAL>(cx + rx * (std::cos(b) + k * std::sin(b))),
                        static_cast<REAL>(cy + ry * (std::sin(b) - k * std::cos(b))));
        Append(p1, PathPointTypeBezier);
        Append(p2, PathPointTypeBezier);
        Append(at(b), PathPointTypeBezier);
    }
    return Ok;
}

Status GraphicsPath::AddArc(INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle)
{
    return AddArc(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width), static_cast<REAL>(height),
                  startAngle, sweepAngle);
}

// All four points are checked before the first is added, so a rejected call leaves the path
// unchanged.
Status GraphicsPath::AddBezier(const PointF& p1, const PointF& p2, const PointF& p3, const PointF& p4)
{
    GDIPLUS_CHECK_STARTED();
    for (const PointF* p : {&p1, &p2, &p3, &p4})
        if (!Finite(p->X) || !Finite(p->Y))
            return SetStatus(InvalidParameter);
    Begin(p1);
    Append(p2, PathPointTypeBezier);
    Append(p3, PathPointTypeBezier);
    Append(p4, PathPointTypeBezier);
    return Ok;
}

Status GraphicsPath::AddRectangle(const RectF& r)
{
    GDIPLUS_CHECK_STARTED();
    if (!Finite(r.X) || !Finite(r.Y) || !Finite(r.Width) || !Finite(r.Height))
        return SetStatus(InvalidParameter);
    // An empty rectangle succeeds, adds nothing and leaves an open figure open.
    if (r.Width == 0 || r.Height == 0)
        return Ok;
    // The rectangle is a figure of its own: it never joins the one before, and the flag stays
    // false so that the next segment starts afresh.
    figureOpen_ = false;
    Append(PointF(r.X, r.Y), PathPointTypeStart);
    Append(PointF(r.X + r.Width, r.Y), PathPointTypeLine);
    Append(PointF(r.X + r.Width, r.Y + r.Height), PathPointTypeLine);
    Append(PointF(r.X, r.Y + r.Height), PathPointTypeLine | PathPointTypeCloseSubpath);
    return Ok;
}

Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL width, REAL height)
{
    GDIPLUS_CHECK_STARTED();
    // Must come before AddArc, or its Begin would draw a line from the previous figure to the
    // ellipse.
    figureOpen_ = false;
    const Status s = AddArc(x, y, width, height, 0, 360);
    if (s != Ok)
        return s;
    // AddArc leaves its figure open. A full ellipse is 13 points: the start and four Bézier pieces
    // of three.
    return CloseFigure();
}

Status GraphicsPath::AddEllipse(INT x, INT y, INT width, INT height)
{
    return AddEllipse(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width), static_cast<REAL>(height));
}

Status GraphicsPath::AddPolygon(const PointF* points, INT count)
{
    GDIPLUS_CHECK_STARTED();
    if (!points || count < 3)
        return SetStatus(InvalidParameter);
    figureOpen_ = false;
    Append(points[0], PathPointTypeStart);
    for (INT i = 1; i < count; ++i)
        Append(points[i], PathPointTypeLine);
    types_.back() |= PathPointTypeCloseSubpath;
    return Ok;
}

Status GraphicsPath::AddPolygon(const Point* points, INT count)
{
    if (!points || count < 3)
        return SetStatus(InvalidParameter);
    std::vector<PointF> f;
    for (INT i = 0; i < count; ++i)
        f.emplace_back(static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y));
    return AddPolygon(f.data(), count);
}

Status GraphicsPath::AddPath(const GraphicsPath* path, BOOL connect)
{
    GDIPLUS_CHECK_STARTED();
    if (!path)
        return SetStatus(InvalidParameter);
    // Copies keep the loop's bound and elements fixed when path is this same object, whose vectors
    // grow in the loop.
    const std::vector<PointF> points = path->points_;
    const std::vector<BYTE> types = path->types_;
    for (std::size_t i = 0; i < points.size(); ++i) {
        BYTE type = types[i];
        if ((type & PathPointTypePathTypeMask) == PathPointTypeStart) {
            // Only the first figure can be connected: its start point becomes a line from the open
            // figure, or is dropped if equal to the last point. Later start points are kept.
            if (i == 0 && connect && figureOpen_) {
                Begin(points[i]);
                continue;
            }
            figureOpen_ = true;
        }
        Append(points[i], type);
    }
    figureOpen_ = path->figureOpen_;
    return Ok;
}

INT GraphicsPath::GetPointCount() const { return static_cast<INT>(points_.size()); }

// The count is the capacity of the caller's array; elements beyond the path's points are not
// written.
Status GraphicsPath::GetPathPoints(PointF* points, INT count) const
{
    if (!points || count < GetPointCount())
        return SetStatus(InvalidParameter);
    std::copy(points_.begin(), points_.end(), points);
    return Ok;
}

Status GraphicsPath::GetPathTypes(BYTE* types, INT count) const
{
    if (!types || count < GetPointCount())
        return SetStatus(InvalidParameter);
    std::copy(types_.begin(), types_.end(), types);
    return Ok;
}

Status GraphicsPath::GetLastPoint(PointF* point) const
{
    if (!point || points_.empty())
        return SetStatus(InvalidParameter);
    *point = points_.back();
    return Ok;
}

// The box covers Bézier control points too. A curve lies within the hull of its points, so the box
// contains it but can be larger than the curve.
Status GraphicsPath::GetBounds(RectF* bounds, const void*, const Pen* pen) const
{
    if (!bounds)
        return SetStatus(InvalidParameter);
    if (points_.empty()) {
        *bounds = RectF();
        return Ok;
    }
    REAL minX = points_[0].X, maxX = minX, minY = points_[0].Y, maxY = minY;
    for (const PointF& p : points_) {
        minX = std::min(minX, p.X);
        maxX = std::max(maxX, p.X);
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    // Half the pen lies on each side of the outline. With x from 10 to 30 and a width of 4, the
    // result starts at 8 and is 24 wide.
    const REAL grow = pen ? pen->GetWidth() / 2 : 0;
    *bounds = RectF(minX - grow, minY - grow, maxX - minX + 2 * grow, maxY - minY + 2 * grow);
    return Ok;
}

Status GraphicsPath::GetBounds(Rect* bounds, const void* matrix, const Pen* pen) const
{
    if (!bounds)
        return SetStatus(InvalidParameter);
    RectF f;
    const Status s = GetBounds(&f, matrix, pen);
    if (s != Ok)
        return s;
    // Rounds outwards so that the integer box contains the exact one: edges at 1.5 and 4.2 give
    // left 1 and width 4.
    const INT left = static_cast<INT>(std::floor(f.X)), top = static_cast<INT>(std::floor(f.Y));
    *bounds = Rect(left, top, static_cast<INT>(std::ceil(f.GetRight())) - left,
                   static_cast<INT>(std::ceil(f.GetBottom())) - top);
    return Ok;
}

// FALSE can also mean that the library is not started; only the status tells the two apart.
BOOL GraphicsPath::IsVisible(REAL x, REAL y, const Graphics*) const
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return FALSE;
    }
    return Detail::Contains(Detail::MakePathNode(Detail::Access::PathOf(*this)), x, y) ? TRUE : FALSE;
}

} // namespace Gdiplus
