#pragma once
// Graphics paths and regions.
//
// A path is a list of figures. Within an open figure each added segment is
// joined to the previous end point by a straight line; closing a figure
// returns to its start, and the next segment starts a new figure. Rectangles,
// ellipses and polygons are closed figures of their own.
//
// A region is a set of points built by combining rectangles, paths and other
// regions; it starts infinite.

#include "platform/gdi/gdiplus/gdiplus_types.h"

#include <memory>
#include <vector>

namespace Gdiplus {

class Graphics;
class Pen;

enum PathPointType : BYTE {
    PathPointTypeStart = 0,
    PathPointTypeLine = 1,
    PathPointTypeBezier = 3,
    PathPointTypePathTypeMask = 0x07,
    PathPointTypeCloseSubpath = 0x80,
};

namespace Detail {
struct Access;
}

class GraphicsPath : public GdiplusBase {
public:
    explicit GraphicsPath(FillMode fillMode = FillModeAlternate);
    GraphicsPath(const GraphicsPath&) = delete;
    GraphicsPath& operator=(const GraphicsPath&) = delete;
    ~GraphicsPath() = default;

    GraphicsPath* Clone() const;
    Status Reset();
    Status SetFillMode(FillMode fillMode);
    FillMode GetFillMode() const { return fillMode_; }

    Status StartFigure();
    Status CloseFigure();
    Status CloseAllFigures();

    Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
    Status AddLine(INT x1, INT y1, INT x2, INT y2);
    Status AddLine(const PointF& a, const PointF& b) { return AddLine(a.X, a.Y, b.X, b.Y); }
    Status AddLine(const Point& a, const Point& b) { return AddLine(a.X, a.Y, b.X, b.Y); }
    Status AddLines(const PointF* points, INT count);
    Status AddLines(const Point* points, INT count);
    // An arc of the ellipse inscribed in the rectangle; angles in degrees,
    // clockwise from the x-axis, measured to the points on the ellipse.
    Status AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
    Status AddArc(INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle);
    Status AddArc(const RectF& r, REAL startAngle, REAL sweepAngle)
    {
        return AddArc(r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
    }
    Status AddArc(const Rect& r, REAL startAngle, REAL sweepAngle)
    {
        return AddArc(r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
    }
    Status AddBezier(const PointF& p1, const PointF& p2, const PointF& p3, const PointF& p4);
    Status AddBezier(REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4)
    {
        return AddBezier(PointF(x1, y1), PointF(x2, y2), PointF(x3, y3), PointF(x4, y4));
    }
    Status AddRectangle(const RectF& rect);
    Status AddRectangle(const Rect& rect) { return AddRectangle(ToRectF(rect)); }
    Status AddEllipse(REAL x, REAL y, REAL width, REAL height);
    Status AddEllipse(INT x, INT y, INT width, INT height);
    Status AddEllipse(const RectF& r) { return AddEllipse(r.X, r.Y, r.Width, r.Height); }
    Status AddEllipse(const Rect& r) { return AddEllipse(r.X, r.Y, r.Width, r.Height); }
    Status AddPolygon(const PointF* points, INT count);
    Status AddPolygon(const Point* points, INT count);
    // Appends path's figures; with connect the first one joins the open figure.
    Status AddPath(const GraphicsPath* path, BOOL connect);

    INT GetPointCount() const;
    Status GetPathPoints(PointF* points, INT count) const;
    Status GetPathTypes(BYTE* types, INT count) const;
    Status GetLastPoint(PointF* point) const;
    // Bounds of the points (curves by their control points); a pen widens them by half its width.
    Status GetBounds(RectF* bounds, const void* matrix = nullptr, const Pen* pen = nullptr) const;
    Status GetBounds(Rect* bounds, const void* matrix = nullptr, const Pen* pen = nullptr) const;
    // Whether the point is inside the filled path.
    BOOL IsVisible(REAL x, REAL y, const Graphics* graphics = nullptr) const;
    BOOL IsVisible(const PointF& p, const Graphics* graphics = nullptr) const { return IsVisible(p.X, p.Y, graphics); }
    BOOL IsVisible(INT x, INT y, const Graphics* graphics = nullptr) const
    {
        return IsVisible(static_cast<REAL>(x), static_cast<REAL>(y), graphics);
    }

private:
    friend struct Detail::Access;
    void Append(const PointF& p, BYTE type);
    // Adds p as the first point of a segment: a line from the open figure's end, or a new figure.
    void Begin(const PointF& p);

    FillMode fillMode_;
    std::vector<PointF> points_;
    std::vector<BYTE> types_;
    bool figureOpen_ = false;
};

namespace Detail {
struct RegionNode;
}

class Region : public GdiplusBase {
public:
    Region();   // infinite
    explicit Region(const RectF& rect);
    explicit Region(const Rect& rect);
    explicit Region(const GraphicsPath* path);
    // A copy of the GDI region's pixels; the handle may be deleted at once. A
    // bad handle gives an empty region with InvalidParameter.
    explicit Region(HRGN region);
    // A new region (the caller deletes it), or null for a bad handle.
    static Region* FromHRGN(HRGN region);
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region();

    Region* Clone() const;
    Status MakeInfinite();
    Status MakeEmpty();

    Status Intersect(const RectF& rect);
    Status Intersect(const Rect& rect) { return Intersect(ToRectF(rect)); }
    Status Intersect(const GraphicsPath* path);
    Status Intersect(const Region* region);
    Status Union(const RectF& rect);
    Status Union(const Rect& rect) { return Union(ToRectF(rect)); }
    Status Union(const GraphicsPath* path);
    Status Union(const Region* region);
    Status Xor(const RectF& rect);
    Status Xor(const Rect& rect) { return Xor(ToRectF(rect)); }
    Status Xor(const GraphicsPath* path);
    Status Xor(const Region* region);
    Status Exclude(const RectF& rect);
    Status Exclude(const Rect& rect) { return Exclude(ToRectF(rect)); }
    Status Exclude(const GraphicsPath* path);
    Status Exclude(const Region* region);
    Status Complement(const RectF& rect);
    Status Complement(const Rect& rect) { return Complement(ToRectF(rect)); }
    Status Complement(const GraphicsPath* path);
    Status Complement(const Region* region);

    Status Translate(REAL dx, REAL dy);
    Status Translate(INT dx, INT dy) { return Translate(static_cast<REAL>(dx), static_cast<REAL>(dy)); }

    // Bounds of the region (a path by its points); graphics is not used.
    Status GetBounds(RectF* bounds, const Graphics* graphics) const;
    Status GetBounds(Rect* bounds, const Graphics* graphics) const;
    BOOL IsEmpty(const Graphics* graphics) const;
    BOOL IsInfinite(const Graphics* graphics) const;
    BOOL IsVisible(REAL x, REAL y, const Graphics* graphics = nullptr) const;
    BOOL IsVisible(const PointF& p, const Graphics* graphics = nullptr) const { return IsVisible(p.X, p.Y, graphics); }
    BOOL IsVisible(INT x, INT y, const Graphics* graphics = nullptr) const
    {
        return IsVisible(static_cast<REAL>(x) + 0.5f, static_cast<REAL>(y) + 0.5f, graphics);
    }
    BOOL IsVisible(const Point& p, const Graphics* graphics = nullptr) const { return IsVisible(p.X, p.Y, graphics); }

private:
    friend struct Detail::Access;
    Status Combine(CombineMode mode, std::shared_ptr<const Detail::RegionNode> node);

    std::shared_ptr<const Detail::RegionNode> root_;
};

} // namespace Gdiplus
