#pragma once
// Drawing surfaces: a GDI device context or an image.
//
// Pixel model: with the default pixel-offset mode pixel centres lie at
// integer coordinates, so a 1-pixel pen at y = 5 is exactly row 5 and a
// rectangle from 0 to 10 has half-covered edge pixels when anti-aliased. In
// Half and HighQuality modes pixel centres lie at .5. Images, text and the
// clip are placed on the pixel grid in every mode: an image drawn at (x, y)
// covers pixels x.. unscaled, and clipping is never anti-aliased.
//
// From a DC, drawing uses the DC's logical coordinates (its origins) and
// stays inside the DC's clip as it was when the Graphics was made.

#include "platform/gdi/gdiplus/gdiplus_brush.h"
#include "platform/gdi/gdiplus/gdiplus_image.h"
#include "platform/gdi/gdiplus/gdiplus_path.h"
#include "platform/gdi/gdiplus/gdiplus_text.h"
#include "platform/gdi/gdiplus/gdiplus_types.h"

#include <memory>

namespace Gdiplus {

namespace Detail {
struct GraphicsImpl;
}

using DrawImageAbort = BOOL (*)(VOID* data);

class Graphics : public GdiplusBase {
public:
    explicit Graphics(HDC dc);
    explicit Graphics(Image* image);
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    ~Graphics();

    // On a bitmap over the caller's bits, each drawing is in the bits when it returns.
    static Graphics* FromHDC(HDC dc);
    static Graphics* FromImage(Image* image);

    Status Clear(const Color& color);
    void Flush(int intention = 0);

    Status SetSmoothingMode(SmoothingMode mode);
    SmoothingMode GetSmoothingMode() const;
    Status SetPixelOffsetMode(PixelOffsetMode mode);
    PixelOffsetMode GetPixelOffsetMode() const;
    Status SetTextRenderingHint(TextRenderingHint hint);
    TextRenderingHint GetTextRenderingHint() const;
    Status SetCompositingMode(CompositingMode mode);
    CompositingMode GetCompositingMode() const;
    Status SetCompositingQuality(CompositingQuality quality);
    CompositingQuality GetCompositingQuality() const;
    Status SetInterpolationMode(InterpolationMode mode);
    InterpolationMode GetInterpolationMode() const;
    REAL GetDpiX() const { return 96.0f; }
    REAL GetDpiY() const { return 96.0f; }

    // The transform, the clip and the modes; Restore goes back to a saved
    // state and drops the states saved after it.
    GraphicsState Save();
    Status Restore(GraphicsState state);

    Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
    Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
    Status ResetTransform();

    // The clip is kept in device pixels: it takes the transform in effect when it is set.
    Status SetClip(const Graphics* graphics, CombineMode mode = CombineModeReplace);
    Status SetClip(const RectF& rect, CombineMode mode = CombineModeReplace);
    Status SetClip(const Rect& rect, CombineMode mode = CombineModeReplace) { return SetClip(ToRectF(rect), mode); }
    Status SetClip(const GraphicsPath* path, CombineMode mode = CombineModeReplace);
    Status SetClip(const Region* region, CombineMode mode = CombineModeReplace);
    Status IntersectClip(const RectF& rect) { return SetClip(rect, CombineModeIntersect); }
    Status IntersectClip(const Rect& rect) { return SetClip(rect, CombineModeIntersect); }
    Status IntersectClip(const Region* region) { return SetClip(region, CombineModeIntersect); }
    Status ExcludeClip(const RectF& rect) { return SetClip(rect, CombineModeExclude); }
    Status ExcludeClip(const Rect& rect) { return SetClip(rect, CombineModeExclude); }
    Status ExcludeClip(const Region* region) { return SetClip(region, CombineModeExclude); }
    Status ResetClip();
    Status TranslateClip(REAL dx, REAL dy);
    Status TranslateClip(INT dx, INT dy) { return TranslateClip(static_cast<REAL>(dx), static_cast<REAL>(dy)); }
    // The clip in world coordinates.
    Status GetClip(Region* region) const;
    // The clip's bounds, and those of its part on the target, in world coordinates.
    Status GetClipBounds(RectF* rect) const;
    Status GetClipBounds(Rect* rect) const;
    Status GetVisibleClipBounds(RectF* rect) const;
    Status GetVisibleClipBounds(Rect* rect) const;
    BOOL IsClipEmpty() const;

    // --- filling ---
    Status FillRectangle(const Brush* brush, const RectF& rect);
    Status FillRectangle(const Brush* brush, const Rect& rect) { return FillRectangle(brush, ToRectF(rect)); }
    Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height)
    {
        return FillRectangle(brush, RectF(x, y, width, height));
    }
    Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height)
    {
        return FillRectangle(brush, Rect(x, y, width, height));
    }
    Status FillRectangles(const Brush* brush, const RectF* rects, INT count);
    Status FillRectangles(const Brush* brush, const Rect* rects, INT count);
    Status FillEllipse(const Brush* brush, const RectF& rect);
    Status FillEllipse(const Brush* brush, const Rect& rect) { return FillEllipse(brush, ToRectF(rect)); }
    Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height)
    {
        return FillEllipse(brush, RectF(x, y, width, height));
    }
    Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height)
    {
        return FillEllipse(brush, Rect(x, y, width, height));
    }
    Status FillPolygon(const Brush* brush, const PointF* points, INT count, FillMode fillMode = FillModeAlternate);
    Status FillPolygon(const Brush* brush, const Point* points, INT count, FillMode fillMode = FillModeAlternate);
    Status FillPath(const Brush* brush, const GraphicsPath* path);
    // Regions are filled without anti-aliasing.
    Status FillRegion(const Brush* brush, const Region* region);

    // --- outlines ---
    Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
    Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
    Status DrawLine(const Pen* pen, const PointF& a, const PointF& b) { return DrawLine(pen, a.X, a.Y, b.X, b.Y); }
    Status DrawLine(const Pen* pen, const Point& a, const Point& b) { return DrawLine(pen, a.X, a.Y, b.X, b.Y); }
    Status DrawLines(const Pen* pen, const PointF* points, INT count);
    Status DrawLines(const Pen* pen, const Point* points, INT count);
    Status DrawRectangle(const Pen* pen, const RectF& rect);
    Status DrawRectangle(const Pen* pen, const Rect& rect) { return DrawRectangle(pen, ToRectF(rect)); }
    Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height)
    {
        return DrawRectangle(pen, RectF(x, y, width, height));
    }
    Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height)
    {
        return DrawRectangle(pen, Rect(x, y, width, height));
    }
    Status DrawEllipse(const Pen* pen, const RectF& rect);
    Status DrawEllipse(const Pen* pen, const Rect& rect) { return DrawEllipse(pen, ToRectF(rect)); }
    Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height)
    {
        return DrawEllipse(pen, RectF(x, y, width, height));
    }
    Status DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height)
    {
        return DrawEllipse(pen, Rect(x, y, width, height));
    }
    Status DrawArc(const Pen* pen, const RectF& rect, REAL startAngle, REAL sweepAngle);
    Status DrawPolygon(const Pen* pen, const PointF* points, INT count);
    Status DrawPolygon(const Pen* pen, const Point* points, INT count);
    Status DrawPath(const Pen* pen, const GraphicsPath* path);

    // --- text ---
    // length -1: up to the NUL. A null format is GenericDefault. Text outside
    // a non-empty layout rectangle is clipped unless the format says NoClip.
    Status DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                      const StringFormat* format, const Brush* brush);
    Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin, const Brush* brush);
    Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                      const StringFormat* format, const Brush* brush);
    // The box DrawString fills with the same arguments, placed as it places
    // the text; within a layout rectangle of non-zero height, no taller than it.
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                         const StringFormat* format, RectF* boundingBox, INT* codepointsFitted = nullptr,
                         INT* linesFilled = nullptr) const;
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                         RectF* boundingBox) const;
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                         const StringFormat* format, RectF* boundingBox) const;
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const SizeF& layoutRectSize,
                         const StringFormat* format, SizeF* size, INT* codepointsFitted = nullptr,
                         INT* linesFilled = nullptr) const;

    // --- images ---
    // At the image's size in pixels.
    Status DrawImage(Image* image, REAL x, REAL y);
    Status DrawImage(Image* image, INT x, INT y);
    Status DrawImage(Image* image, const PointF& point) { return DrawImage(image, point.X, point.Y); }
    Status DrawImage(Image* image, const Point& point) { return DrawImage(image, point.X, point.Y); }
    // Scaled into the rectangle.
    Status DrawImage(Image* image, const RectF& rect);
    Status DrawImage(Image* image, const Rect& rect) { return DrawImage(image, ToRectF(rect)); }
    Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height) { return DrawImage(image, RectF(x, y, width, height)); }
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height) { return DrawImage(image, Rect(x, y, width, height)); }
    // A source rectangle (pixels) unscaled at (x, y).
    Status DrawImage(Image* image, REAL x, REAL y, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, Unit srcUnit);
    Status DrawImage(Image* image, INT x, INT y, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit);
    // A source rectangle (pixels) scaled into destRect, through the attributes' colour matrix.
    Status DrawImage(Image* image, const RectF& destRect, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                     Unit srcUnit, const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                     VOID* callbackData = nullptr);
    Status DrawImage(Image* image, const Rect& destRect, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                     const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                     VOID* callbackData = nullptr);

private:
    friend struct Detail::Access;
    Status Fail(Status status) const { return SetStatus(status); }
    std::unique_ptr<Detail::GraphicsImpl> impl_;
};

} // namespace Gdiplus
