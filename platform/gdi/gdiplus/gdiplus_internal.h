#pragma once
// Internal to the GDI+ layer: start-up state, image storage, region trees,
// the bridge to GDI objects, and Cairo and Pango helpers.

#include "platform/gdi/gdiplus/gdiplus.h"

#include <cairo.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#ifdef Status
#undef Status
#endif

typedef struct _PangoContext PangoContext;

namespace Gdiplus::Detail {

// --- start-up ---
bool Started();

// Returns GdiplusNotInitialized (kept as the object's status) unless started.
#define GDIPLUS_CHECK_STARTED()                                                                                        \
    do {                                                                                                               \
        if (!::Gdiplus::Detail::Started())                                                                             \
            return SetStatus(::Gdiplus::GdiplusNotInitialized);                                                        \
    } while (0)

// --- images ---

struct Frame {
    std::vector<std::uint32_t> pixels;   // straight 0xAARRGGBB
    int delay = 0;                       // hundredths of a second
};

// Pixels in one of the four formats, owned or borrowed, and a Cairo surface
// for drawing and compositing. For 32bppPARGB and 32bppRGB with a positive,
// aligned stride the surface is over the pixels themselves; otherwise it is a
// premultiplied copy, and whichever side was written last is the current one.
struct ImageData {
    Status failure = Ok;        // why the image is unusable
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat32bppARGB;
    std::vector<std::uint8_t> owned;
    std::uint8_t* scan0 = nullptr;
    int stride = 0;
    bool fromGif = false;
    std::vector<Frame> frames;  // GIF frames when there are any
    UINT activeFrame = 0;
    PixelFormat firstFrameFormat = 0;  // a GIF's first frame when it is indexed
    std::vector<std::uint32_t> palette;  // straight ARGB, for indexed formats
    bool locked = false;
    BitmapData lock{};
    std::vector<std::uint8_t> lockBuffer;
    UINT lockFlags = 0;
    Rect lockRect;
    bool lockDirect = false;  // the lock is over the pixels themselves

    ImageData() = default;
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;
    ~ImageData();
    // Back to an empty image.
    void Reset();
    // A deep copy with owned pixels.
    std::unique_ptr<ImageData> Copy();

    // Allocates owned pixels: transparent (or opaque for formats without alpha) black.
    bool Allocate(int w, int h, PixelFormat f);
    void Borrow(int w, int h, int s, PixelFormat f, std::uint8_t* bits);
    std::uint8_t* Row(int y) const { return scan0 + static_cast<std::ptrdiff_t>(y) * stride; }
    int BitsPerPixel() const { return static_cast<int>(GetPixelFormatSize(format)); }
    // For formats of 8 bits or more.
    int BytesPerPixel() const { return BitsPerPixel() / 8; }

    // The stored value of a pixel (an index, a 16-bit word, BGR or BGRA
    // bytes) and the pixel as straight ARGB; they do not bring the pixels
    // up to date (Pixels does).
    std::uint32_t GetRaw(int x, int y) const;
    void SetRaw(int x, int y, std::uint32_t value);
    std::uint32_t ReadArgb(int x, int y) const;
    void WriteArgb(int x, int y, std::uint32_t argb);
    // The index whose colour is argb, else the nearest one.
    std::uint32_t NearestIndex(std::uint32_t argb) const;

    // The pixels, current (writes a newer surface back).
    std::uint8_t* Pixels();
    // The pixels, about to be changed: the surface will be rebuilt.
    std::uint8_t* PixelsForWriting();
    // The surface, current, for reading (compositing it elsewhere).
    cairo_surface_t* Surface();
    // The surface, about to be drawn on.
    cairo_surface_t* SurfaceForDrawing();
    void DropSurface();

    std::uint32_t GetArgb(int x, int y);          // straight
    void SetArgb(int x, int y, std::uint32_t argb);
    // Every pixel as straight ARGB, top row first.
    std::vector<std::uint32_t> ToArgb();
    // Replaces the pixels (owned, format kept unless a new one is given).
    void FromArgb(int w, int h, const std::vector<std::uint32_t>& argb, PixelFormat f);

private:
    enum class Side { Both, PixelsNewer, SurfaceNewer };
    bool Direct() const;
    void WriteBack();
    cairo_surface_t* surface_ = nullptr;
    Side side_ = Side::Both;
};

// Formats a new bitmap or a conversion can have.
bool SupportedFormat(PixelFormat format);
// Formats an image can hold: those and the decoded files' native ones.
bool StoredFormat(PixelFormat format);
// Packed pixel values of bits (1, 2, 4, 8, 16, 24, 32) in a row of bytes.
std::uint32_t GetPacked(const std::uint8_t* row, int x, int bits);
void SetPacked(std::uint8_t* row, int x, int bits, std::uint32_t value);
std::uint32_t Premultiply(std::uint32_t argb);
std::uint32_t Unpremultiply(std::uint32_t pargb);
// One pixel of a direct-colour format (16 bits or more) at p, as straight ARGB, and back.
std::uint32_t ReadPixel(const std::uint8_t* p, PixelFormat format);
void WritePixel(std::uint8_t* p, PixelFormat format, std::uint32_t argb);
int MinimumStride(int width, PixelFormat format);

// Decodes bytes into data (which is reset); the status says why not.
Status DecodeInto(const std::uint8_t* bytes, std::size_t size, ImageData& data);
Status DecodeFileInto(const WCHAR* filename, ImageData& data);
Status ReadStream(IStream* stream, std::vector<std::uint8_t>& bytes);
Status Encode(ImageData& data, const CLSID* clsid, const EncoderParameters* params, std::vector<std::uint8_t>& out);

// --- regions ---

struct PathData {
    std::vector<PointF> points;
    std::vector<BYTE> types;
    FillMode fillMode = FillModeAlternate;
};

struct RegionNode {
    enum Kind { Empty, Infinite, RectKind, PathKind, Combined } kind = Infinite;
    RectF rect;
    PathData path;
    CombineMode mode = CombineModeReplace;   // Combined: left (mode) right
    std::shared_ptr<const RegionNode> left, right;
};

using RegionPtr = std::shared_ptr<const RegionNode>;
RegionPtr MakeNode(RegionNode::Kind kind);
RegionPtr MakeRectNode(const RectF& rect);
RegionPtr MakePathNode(const PathData& path);
RegionPtr Combine(const RegionPtr& left, CombineMode mode, const RegionPtr& right);
// The region under an affine transform.
RegionPtr Transform(const RegionPtr& node, const cairo_matrix_t& matrix);
bool Contains(const RegionPtr& node, double x, double y);
// Bounds, unbounded for an infinite region; false when the region is empty.
bool Bounds(const RegionPtr& node, RectF& bounds);
bool IsInfinite(const RegionPtr& node);
bool IsEmpty(const RegionPtr& node);
// The region's rectangles when it is an intersection of rectangles and
// paths (false otherwise); infinite gives an empty list and true.
bool IntersectionParts(const RegionPtr& node, std::vector<const RegionNode*>& parts);
// An alpha mask of width x height (device pixels) of the region, aliased.
cairo_surface_t* RenderMask(const RegionPtr& node, int width, int height);
void AppendPath(cairo_t* cr, const PathData& path);

struct Access {
    static const PathData PathOf(const GraphicsPath& path)
    {
        return PathData{path.points_, path.types_, path.fillMode_};
    }
    static const RegionPtr& RootOf(const Region& region) { return region.root_; }
    static void SetRoot(Region& region, RegionPtr root) { region.root_ = std::move(root); }
    static ImageData* DataOf(const Image* image) { return image ? image->data_.get() : nullptr; }
    static const Brush* BrushOf(const Pen& pen) { return pen.brush_.get(); }
    static const std::vector<REAL>& Dashes(const Pen& pen) { return pen.dashes_; }
    static REAL DashOffset(const Pen& pen) { return pen.dashOffset_; }
    static LineJoin Join(const Pen& pen) { return pen.join_; }
    static REAL Miter(const Pen& pen) { return pen.miterLimit_; }
    static Color SolidColor(const SolidBrush& b) { return b.color_; }
    static PointF GradientStart(const LinearGradientBrush& b) { return b.start_; }
    static PointF GradientEnd(const LinearGradientBrush& b) { return b.end_; }
    static Color GradientColor(const LinearGradientBrush& b, int i) { return b.colors_[i]; }
    static WrapMode GradientWrap(const LinearGradientBrush& b) { return b.wrap_; }
    static const PathGradientBrush& PathGradient(const Brush& b) { return static_cast<const PathGradientBrush&>(b); }
    static const std::vector<PointF>& PathPoints(const PathGradientBrush& b) { return b.points_; }
    static const std::vector<Color>& SurroundColors(const PathGradientBrush& b) { return b.surround_; }
    static Color CenterColor(const PathGradientBrush& b) { return b.center_; }
    static PointF CenterPoint(const PathGradientBrush& b) { return b.centerPoint_; }
    static const ColorMatrix* MatrixOf(const ImageAttributes* a) { return a && a->hasMatrix_ ? &a->matrix_ : nullptr; }
    static ColorMatrixFlags MatrixFlags(const ImageAttributes& a) { return a.flags_; }
    static const std::string& DrawnFamily(const FontFamily& f) { return f.drawnFamily_; }
    static const FontFamily& FamilyOf(const Font& f) { return f.family_; }
    static REAL EmPixels(const Font& f) { return f.EmPixels(); }
    static Bitmap* NewBitmap(std::unique_ptr<ImageData> data) { return new Bitmap(std::move(data)); }
};

// --- brushes ---
// Sets cr's source to the brush (in cr's current user space).
void SetBrushSource(cairo_t* cr, const Brush& brush);
// The path gradient's pixels as a source: its fan of triangles cut to the polygon.
void SetPathGradientSource(cairo_t* cr, const PathGradientBrush& brush);
void SetPenStroke(cairo_t* cr, const Pen& pen);

// --- the GDI side ---

struct DcTarget {
    std::shared_ptr<void> bitmap;      // the GDI bitmap drawn on
    int width = 0, height = 0;
    POINT offset{0, 0};                // device position of logical (0, 0)
    std::vector<RECT> clip;            // device rectangles
    int bitsPerPixel = 32;
};
bool GetDcTarget(HDC dc, DcTarget& target);
// The target's ARGB32 surface, current; DcChanged after drawing on it.
cairo_surface_t* DcSurface(const DcTarget& target);
void DcChanged(const DcTarget& target);
// A GDI bitmap's pixels as BGRA bytes (alpha as stored); false for a bad handle.
bool ReadGdiBitmap(HBITMAP bitmap, int& width, int& height, int& bitsPerPixel, std::vector<std::uint8_t>& bgra);
// A new 32-bit GDI bitmap with these BGRA bytes, top row first.
HBITMAP MakeGdiBitmap(int width, int height, const std::vector<std::uint8_t>& bgra);
// The LOGFONT of a GDI font, or of the font selected into a DC.
bool LogFontOf(HFONT font, LOGFONTW& logFont);
bool SelectedLogFont(HDC dc, LOGFONTW& logFont);

// --- text ---
struct TextRequest {
    const WCHAR* text = nullptr;
    INT length = -1;
    const Font* font = nullptr;
    const StringFormat* format = nullptr;   // null: GenericDefault
    RectF rect;                             // origin and layout size (0: none)
    bool pointOrigin = false;               // rect's size is not a layout size
    TextRenderingHint hint = TextRenderingHintSystemDefault;
};
struct TextResult {
    RectF box;           // where the text goes, in world units
    bool clip = false;   // drawing is clipped to clipRect
    RectF clipRect;
    INT codepoints = 0;
    INT lines = 0;
};
// Lays the text out for cr's transform (a null cr: the identity) and, with
// draw, shows it at the box with cr's current source.
Status LayOutText(cairo_t* cr, const TextRequest& request, TextResult& result, bool draw);

// The family that draws name: a mapped Windows name or an installed family; empty when none.
std::string ResolveFamily(const std::wstring& name);
// Em size in pixels of a GDI LOGFONT and its drawn family.
bool LogFontEm(const LOGFONTW& logFont, double& emPixels, std::string& family);

} // namespace Gdiplus::Detail
