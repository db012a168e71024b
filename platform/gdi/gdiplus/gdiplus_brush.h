#pragma once
// Brushes (solid colour, linear and path gradient) and pens.

#include "platform/gdi/gdiplus/gdiplus_types.h"

#include <memory>
#include <vector>

namespace Gdiplus {

namespace Detail {
struct Access;
}

class Brush : public GdiplusBase {
public:
    virtual ~Brush() = default;
    virtual Brush* Clone() const = 0;
    BrushType GetType() const { return type_; }

protected:
    explicit Brush(BrushType type) : type_(type) {}
    Brush(const Brush&) = default;

private:
    BrushType type_;
};

class SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& color);
    Brush* Clone() const override;
    Status GetColor(Color* color) const;
    Status SetColor(const Color& color);

private:
    friend struct Detail::Access;
    Color color_;
};

// Colours run from the start point to the end point and repeat beyond them
// as the wrap mode says: tiled (the default), mirrored (any flip mode) or
// clamped (the end colours continue).
class LinearGradientBrush : public Brush {
public:
    LinearGradientBrush(const PointF& point1, const PointF& point2, const Color& color1, const Color& color2);
    LinearGradientBrush(const Point& point1, const Point& point2, const Color& color1, const Color& color2);
    LinearGradientBrush(const RectF& rect, const Color& color1, const Color& color2, LinearGradientMode mode);
    LinearGradientBrush(const Rect& rect, const Color& color1, const Color& color2, LinearGradientMode mode);
    // The gradient runs across rect at angle degrees clockwise from the x-axis.
    LinearGradientBrush(const RectF& rect, const Color& color1, const Color& color2, REAL angle,
                        BOOL isAngleScalable = FALSE);
    LinearGradientBrush(const Rect& rect, const Color& color1, const Color& color2, REAL angle,
                        BOOL isAngleScalable = FALSE);

    Brush* Clone() const override;
    Status SetLinearColors(const Color& color1, const Color& color2);
    Status GetLinearColors(Color* colors) const;   // two colours
    Status GetRectangle(RectF* rect) const;
    Status GetRectangle(Rect* rect) const;
    Status SetWrapMode(WrapMode wrapMode);
    WrapMode GetWrapMode() const;

private:
    friend struct Detail::Access;
    void Init(const RectF& rect, const Color& c1, const Color& c2, REAL angle);

    PointF start_, end_;
    Color colors_[2];
    RectF rect_;
    WrapMode wrap_ = WrapModeTile;
};

// Colours run from the centre point to the polygon's vertices and between
// neighbouring vertices along the edges: the polygon is filled as a fan of
// triangles from the centre, each with its three colours interpolated
// linearly. Nothing is painted outside the polygon (wrap mode Clamp, the
// only one drawn). Centre and surround colours start white; the centre
// point starts at the centroid of the polygon's area.
class PathGradientBrush : public Brush {
public:
    PathGradientBrush(const PointF* points, INT count, WrapMode wrapMode = WrapModeClamp);
    PathGradientBrush(const Point* points, INT count, WrapMode wrapMode = WrapModeClamp);

    Brush* Clone() const override;
    Status SetCenterColor(const Color& color);
    Status GetCenterColor(Color* color) const;
    // One colour per vertex in order; with fewer than the vertices the last
    // one repeats, more than the vertices are refused. count receives the
    // number taken.
    Status SetSurroundColors(const Color* colors, INT* count);
    Status GetSurroundColors(Color* colors, INT* count) const;
    INT GetSurroundColorCount() const { return static_cast<INT>(surround_.size()); }
    INT GetPointCount() const { return static_cast<INT>(points_.size()); }
    Status SetCenterPoint(const PointF& point);
    Status SetCenterPoint(const Point& point);
    Status GetCenterPoint(PointF* point) const;
    Status GetCenterPoint(Point* point) const;
    // Only WrapModeClamp is drawn; the others give NotImplemented.
    Status SetWrapMode(WrapMode wrapMode);
    WrapMode GetWrapMode() const { return WrapModeClamp; }

private:
    friend struct Detail::Access;
    void Init(WrapMode wrapMode);

    std::vector<PointF> points_;
    // As set: the vertex colours beyond the list repeat its last one.
    std::vector<Color> surround_;
    Color center_;
    PointF centerPoint_;
};

class Pen : public GdiplusBase {
public:
    explicit Pen(const Color& color, REAL width = 1.0f);
    explicit Pen(const Brush* brush, REAL width = 1.0f);
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    ~Pen();

    Pen* Clone() const;
    // Widths below one device pixel draw one pixel wide.
    Status SetWidth(REAL width);
    REAL GetWidth() const { return width_; }
    Status SetColor(const Color& color);
    Status GetColor(Color* color) const;
    Status SetBrush(const Brush* brush);
    // A clone of the pen's brush (a solid one for a colour pen); the caller deletes it.
    Brush* GetBrush() const;
    // Dash and gap lengths are multiples of the width.
    Status SetDashStyle(DashStyle style);
    DashStyle GetDashStyle() const { return dashStyle_; }
    Status SetDashPattern(const REAL* dashArray, INT count);
    INT GetDashPatternCount() const { return static_cast<INT>(dashes_.size()); }
    Status GetDashPattern(REAL* dashArray, INT count) const;
    Status SetDashOffset(REAL offset);
    REAL GetDashOffset() const { return dashOffset_; }
    Status SetLineJoin(LineJoin join);
    LineJoin GetLineJoin() const { return join_; }
    Status SetMiterLimit(REAL limit);
    REAL GetMiterLimit() const { return miterLimit_; }

private:
    friend struct Detail::Access;
    std::unique_ptr<Brush> brush_;
    REAL width_;
    DashStyle dashStyle_ = DashStyleSolid;
    std::vector<REAL> dashes_;
    REAL dashOffset_ = 0;
    LineJoin join_ = LineJoinMiter;
    REAL miterLimit_ = 10.0f;
};

} // namespace Gdiplus
