/*
 * Defines the plain values that the rest of the GDI+ layer passes around, mostly inline so that
 * they need no library state. Enumerations and pixel formats carry fixed numbers, and several are
 * bit sets that callers combine or mask. Integer and float geometry types mirror each other, with
 * ToRectF leading from one to the other. Color packs four channels into one ARGB value and
 * converts to and from GDI's COLORREF. Objects derived from GdiplusBase report failures through
 * SetStatus, and callers collect them with GetLastStatus. GdiplusStartup has to succeed before
 * such objects are usable, and its token goes back to GdiplusShutdown.
 */
#pragma once
// GDI+ base vocabulary: the status codes, the enumerations, points, sizes,
// rectangles, colours, the status every object keeps, and start-up.

#include "platform/gdi/gdi_types.h"
#include "platform/win32/types.h"

#include <algorithm>
#include <cstdint>

// Xlib defines Status as a macro; it must not rename ours.
#ifdef Status
#undef Status
#endif

namespace Gdiplus {

using REAL = float;
using UINT32 = std::uint32_t;
using VOID = void;
using ARGB = DWORD;
using PixelFormat = INT;
using PROPID = ULONG;
using GraphicsState = UINT;

// The numbers are those of the Windows GDI+ Status enumeration, so keep them when adding or
// reordering names. Ok must stay 0, the value GdiplusBase starts from.
enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};
using GpStatus = Status;

// Base scale for the smoothing, pixel offset, compositing quality and interpolation modes below.
// They reuse its values from -1 to 2 and put their own modes from 3 upwards.
enum QualityMode { QualityModeInvalid = -1, QualityModeDefault = 0, QualityModeLow = 1, QualityModeHigh = 2 };

enum SmoothingMode {
    SmoothingModeInvalid = QualityModeInvalid,
    SmoothingModeDefault = QualityModeDefault,
    SmoothingModeHighSpeed = QualityModeLow,
    SmoothingModeHighQuality = QualityModeHigh,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
    SmoothingModeAntiAlias8x8 = 5,
};

enum PixelOffsetMode {
    PixelOffsetModeInvalid = QualityModeInvalid,
    PixelOffsetModeDefault = QualityModeDefault,
    PixelOffsetModeHighSpeed = QualityModeLow,
    PixelOffsetModeHighQuality = QualityModeHigh,
    PixelOffsetModeNone = 3,
    PixelOffsetModeHalf = 4,
};

enum CompositingMode { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };

enum CompositingQuality {
    CompositingQualityInvalid = QualityModeInvalid,
    CompositingQualityDefault = QualityModeDefault,
    CompositingQualityHighSpeed = QualityModeLow,
    CompositingQualityHighQuality = QualityModeHigh,
    CompositingQualityGammaCorrected = 3,
    CompositingQualityAssumeLinear = 4,
};

enum InterpolationMode {
    InterpolationModeInvalid = QualityModeInvalid,
    InterpolationModeDefault = QualityModeDefault,
    InterpolationModeLowQuality = QualityModeLow,
    InterpolationModeHighQuality = QualityModeHigh,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};

enum TextRenderingHint {
    TextRenderingHintSystemDefault = 0,
    TextRenderingHintSingleBitPerPixelGridFit = 1,
    TextRenderingHintSingleBitPerPixel = 2,
    TextRenderingHintAntiAliasGridFit = 3,
    TextRenderingHintAntiAlias = 4,
    TextRenderingHintClearTypeGridFit = 5,
};

// How a new area is merged with the current one. Exclude keeps the current area minus the new one;
// Complement is the reverse and keeps the new area minus the current one.
enum CombineMode {
    CombineModeReplace = 0,
    CombineModeIntersect = 1,
    CombineModeUnion = 2,
    CombineModeXor = 3,
    CombineModeExclude = 4,
    CombineModeComplement = 5,
};

// Alternate fills by the even-odd rule, so an overlap of two outlines becomes a hole. Winding
// counts direction, so an overlap of outlines drawn the same way stays filled.
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };

// Prepend applies the new transform before the existing one, Append after it. With a scale of 2 in
// place, adding a shift of 10 sends x = 1 to (1 + 10) * 2 = 22 when prepended and to 1 * 2 + 10 =
// 12 when appended.
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };

// The flip values combine as bits: FlipXY (3) is FlipX (1) with FlipY (2). Clamp stands apart and
// does not repeat the pattern.
enum WrapMode { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3, WrapModeClamp = 4 };

enum LinearGradientMode {
    LinearGradientModeHorizontal = 0,
    LinearGradientModeVertical = 1,
    LinearGradientModeForwardDiagonal = 2,
    LinearGradientModeBackwardDiagonal = 3,
};

enum BrushType {
    BrushTypeSolidColor = 0,
    BrushTypeHatchFill = 1,
    BrushTypeTextureFill = 2,
    BrushTypePathGradient = 3,
    BrushTypeLinearGradient = 4,
};

enum DashStyle {
    DashStyleSolid = 0,
    DashStyleDash = 1,
    DashStyleDot = 2,
    DashStyleDashDot = 3,
    DashStyleDashDotDot = 4,
    DashStyleCustom = 5,
};

enum LineJoin { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2, LineJoinMiterClipped = 3 };

// A point is 1/72 inch, so converting UnitPoint to pixels needs a DPI: 9 points at 96 DPI are 12
// pixels.
enum Unit {
    UnitWorld = 0,
    UnitDisplay = 1,
    UnitPixel = 2,
    UnitPoint = 3,
    UnitInch = 4,
    UnitDocument = 5,
    UnitMillimeter = 6,
};

// A bit set: BoldItalic is Bold | Italic, and underline and strikeout can be added to any of them.
// Test a style with a mask, not with equality, since Bold | Underline is 5.
enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};

enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };

enum StringTrimming {
    StringTrimmingNone = 0,
    StringTrimmingCharacter = 1,
    StringTrimmingWord = 2,
    StringTrimmingEllipsisCharacter = 3,
    StringTrimmingEllipsisWord = 4,
    StringTrimmingEllipsisPath = 5,
};

// Separate bits, combined with | into the INT that StringFormat takes; 0 means no flag is set.
enum StringFormatFlags {
    StringFormatFlagsDirectionRightToLeft = 0x0001,
    StringFormatFlagsDirectionVertical = 0x0002,
    StringFormatFlagsNoFitBlackBox = 0x0004,
    StringFormatFlagsDisplayFormatControl = 0x0020,
    StringFormatFlagsNoFontFallback = 0x0400,
    StringFormatFlagsMeasureTrailingSpaces = 0x0800,
    StringFormatFlagsNoWrap = 0x1000,
    StringFormatFlagsLineLimit = 0x2000,
    StringFormatFlagsNoClip = 0x4000,
};

enum ImageType { ImageTypeUnknown = 0, ImageTypeBitmap = 1, ImageTypeMetafile = 2 };

enum RotateFlipType {
    RotateNoneFlipNone = 0,
    Rotate90FlipNone = 1,
    Rotate180FlipNone = 2,
    Rotate270FlipNone = 3,
    RotateNoneFlipX = 4,
    Rotate90FlipX = 5,
    Rotate180FlipX = 6,
    Rotate270FlipX = 7,
    // The rotation comes first, then the flip. Flipping both axes equals a turn by 180 degrees, so
    // each remaining combination is one of the eight above: 90 with a Y flip is 270 with an X
    // flip. A switch over this type must therefore list only one name of each pair, or it has
    // duplicate cases.
    RotateNoneFlipY = Rotate180FlipX,
    Rotate90FlipY = Rotate270FlipX,
    Rotate180FlipY = RotateNoneFlipX,
    Rotate270FlipY = Rotate90FlipX,
    RotateNoneFlipXY = Rotate180FlipNone,
    Rotate90FlipXY = Rotate270FlipNone,
    Rotate180FlipXY = RotateNoneFlipNone,
    Rotate270FlipXY = Rotate90FlipNone,
};

// Bits, so a lock for both reading and writing is ImageLockModeRead | ImageLockModeWrite, which is
// 3.
enum ImageLockMode { ImageLockModeRead = 0x0001, ImageLockModeWrite = 0x0002, ImageLockModeUserInputBuf = 0x0004 };

enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0, ColorMatrixFlagsSkipGrays = 1, ColorMatrixFlagsAltGray = 2 };

enum ColorAdjustType {
    ColorAdjustTypeDefault = 0,
    ColorAdjustTypeBitmap = 1,
    ColorAdjustTypeBrush = 2,
    ColorAdjustTypePen = 3,
    ColorAdjustTypeText = 4,
    ColorAdjustTypeCount = 5,
    ColorAdjustTypeAny = 6,
};

// Pixel formats: bits 8-15 hold the bits per pixel.
constexpr PixelFormat PixelFormatIndexed = 0x00010000;
// The flags sit from bit 16 upwards, clear of the depth in bits 8 to 15 and the format's own
// number in the low byte.
constexpr PixelFormat PixelFormatGDI = 0x00020000;
constexpr PixelFormat PixelFormatAlpha = 0x00040000;
constexpr PixelFormat PixelFormatPAlpha = 0x00080000;
constexpr PixelFormat PixelFormatCanonical = 0x00200000;
constexpr PixelFormat PixelFormatUndefined = 0;
constexpr PixelFormat PixelFormatDontCare = 0;
// Each format is its own low-byte number, the depth shifted by 8, and flags. The number matters:
// the two 16-bit formats below have the same depth and flags and differ only there.
constexpr PixelFormat PixelFormat1bppIndexed = 1 | (1 << 8) | PixelFormatIndexed | PixelFormatGDI;
constexpr PixelFormat PixelFormat4bppIndexed = 2 | (4 << 8) | PixelFormatIndexed | PixelFormatGDI;
constexpr PixelFormat PixelFormat8bppIndexed = 3 | (8 << 8) | PixelFormatIndexed | PixelFormatGDI;
constexpr PixelFormat PixelFormat16bppRGB555 = 5 | (16 << 8) | PixelFormatGDI;
constexpr PixelFormat PixelFormat16bppRGB565 = 6 | (16 << 8) | PixelFormatGDI;
constexpr PixelFormat PixelFormat24bppRGB = 8 | (24 << 8) | PixelFormatGDI;
constexpr PixelFormat PixelFormat32bppRGB = 9 | (32 << 8) | PixelFormatGDI;
// Works out as 0x0A | 0x2000 | 0x40000 | 0x20000 | 0x200000 = 0x26200A.
constexpr PixelFormat PixelFormat32bppARGB = 10 | (32 << 8) | PixelFormatAlpha | PixelFormatGDI | PixelFormatCanonical;
// The PAlpha flag marks colour channels already multiplied by alpha. It comes together with the
// Alpha flag, so IsAlphaPixelFormat is true for this format too.
constexpr PixelFormat PixelFormat32bppPARGB = 11 | (32 << 8) | PixelFormatAlpha | PixelFormatPAlpha | PixelFormatGDI;
// Gives bits, not bytes: 0x26200A >> 8 is 0x2620, and the mask leaves 0x20, which is 32. The mask
// is needed to drop the flag bits. An undefined format gives 0, so check before dividing by the
// result.
constexpr UINT GetPixelFormatSize(PixelFormat format) { return (static_cast<UINT>(format) >> 8) & 0xFF; }
constexpr bool IsAlphaPixelFormat(PixelFormat format) { return (format & PixelFormatAlpha) != 0; }
constexpr bool IsIndexedPixelFormat(PixelFormat format) { return (format & PixelFormatIndexed) != 0; }

enum PaletteFlags { PaletteFlagsHasAlpha = 0x0001, PaletteFlagsGrayScale = 0x0002, PaletteFlagsHalftone = 0x0004 };

// Count entries follow the header (Entries[1] is the first of them).
struct ColorPalette {
    UINT Flags;
    UINT Count;
    // Declared with one element but used as a variable-length tail, so the owner must allocate
    // room for Count entries. A palette of 256 needs the header plus 256 * sizeof(ARGB) bytes;
    // sizeof(ColorPalette) covers only one entry.
    ARGB Entries[1];
};

// Image properties.
constexpr PROPID PropertyTagFrameDelay = 0x5100;   // LONG per frame, hundredths of a second
constexpr WORD PropertyTagTypeLong = 4;

struct PropertyItem {
    PROPID id;
    ULONG length;   // bytes at value
    WORD type;
    // Untyped: read it according to type. For PropertyTagTypeLong the number of values is length /
    // sizeof(LONG), because length counts bytes.
    VOID* value;
};

// --- geometry ------------------------------------------------------------

struct SizeF;
struct Size;

struct PointF {
    REAL X = 0, Y = 0;
    PointF() = default;
    PointF(REAL x, REAL y) : X(x), Y(y) {}
    PointF operator+(const PointF& o) const { return PointF(X + o.X, Y + o.Y); }
    PointF operator-(const PointF& o) const { return PointF(X - o.X, Y - o.Y); }
    // Exact float comparison with no tolerance, so computed coordinates that differ by rounding
    // are not equal.
    BOOL Equals(const PointF& o) const { return X == o.X && Y == o.Y; }
};

struct Point {
    INT X = 0, Y = 0;
    Point() = default;
    Point(INT x, INT y) : X(x), Y(y) {}
    Point operator+(const Point& o) const { return Point(X + o.X, Y + o.Y); }
    Point operator-(const Point& o) const { return Point(X - o.X, Y - o.Y); }
    BOOL Equals(const Point& o) const { return X == o.X && Y == o.Y; }
};

struct SizeF {
    REAL Width = 0, Height = 0;
    SizeF() = default;
    SizeF(REAL w, REAL h) : Width(w), Height(h) {}
    // True only when both sides are 0, unlike IsEmptyArea of the rectangles, which needs just one
    // side at or below 0. A size of 0 by 5 is not Empty.
    BOOL Empty() const { return Width == 0 && Height == 0; }
    BOOL Equals(const SizeF& o) const { return Width == o.Width && Height == o.Height; }
};

struct Size {
    INT Width = 0, Height = 0;
    Size() = default;
    Size(INT w, INT h) : Width(w), Height(h) {}
    BOOL Empty() const { return Width == 0 && Height == 0; }
    BOOL Equals(const Size& o) const { return Width == o.Width && Height == o.Height; }
};

struct RectF {
    REAL X = 0, Y = 0, Width = 0, Height = 0;
    RectF() = default;
    RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
    RectF(const PointF& location, const SizeF& size) : X(location.X), Y(location.Y), Width(size.Width), Height(size.Height) {}
    REAL GetLeft() const { return X; }
    REAL GetTop() const { return Y; }
    REAL GetRight() const { return X + Width; }
    REAL GetBottom() const { return Y + Height; }
    void GetLocation(PointF* p) const { *p = PointF(X, Y); }
    void GetSize(SizeF* s) const { *s = SizeF(Width, Height); }
    BOOL IsEmptyArea() const { return Width <= 0 || Height <= 0; }
    // Left and top edges belong to the rectangle, right and bottom do not, so adjacent rectangles
    // never both claim a point. For (0, 0, 20, 10) the point (0, 0) is inside and (20, 5) is
    // outside.
    BOOL Contains(REAL x, REAL y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
    BOOL Contains(const PointF& p) const { return Contains(p.X, p.Y); }
    BOOL Equals(const RectF& o) const { return X == o.X && Y == o.Y && Width == o.Width && Height == o.Height; }
    // Moves each edge outwards, so the size grows by twice the amount: (10, 10, 20, 20) inflated
    // by 5 becomes (5, 5, 30, 30). Negative amounts shrink it, and nothing stops the size from
    // going below 0.
    void Inflate(REAL dx, REAL dy) { X -= dx; Y -= dy; Width += 2 * dx; Height += 2 * dy; }
    void Offset(REAL dx, REAL dy) { X += dx; Y += dy; }
    RectF* Clone() const { return new RectF(*this); }
    // The intersection; false (and an empty rectangle in c) when a and b do not overlap.
    static BOOL Intersect(RectF& c, const RectF& a, const RectF& b)
    {
        // All four edges are computed before c is written, because the member overload passes
        // *this as both c and a.
        const REAL right = std::min(a.GetRight(), b.GetRight()), bottom = std::min(a.GetBottom(), b.GetBottom());
        const REAL left = std::max(a.X, b.X), top = std::max(a.Y, b.Y);
        c = RectF(left, top, right - left, bottom - top);
        // x ranges 0 to 20 and 10 to 30 give left 10 and width 10. With 30 to 35 instead, left is
        // 30 and right 20, so the width is -10 and the answer is false. Rectangles that only touch
        // have width 0 and do not count as overlapping.
        return !c.IsEmptyArea();
    }
    BOOL Intersect(const RectF& o) { return Intersect(*this, *this, o); }
    static BOOL Union(RectF& c, const RectF& a, const RectF& b)
    {
        // The smallest box around both, with no special case for an empty input: its position
        // still counts. Joining (0, 0, 0, 0) with (10, 10, 5, 5) gives (0, 0, 15, 15).
        const REAL right = std::max(a.GetRight(), b.GetRight()), bottom = std::max(a.GetBottom(), b.GetBottom());
        const REAL left = std::min(a.X, b.X), top = std::min(a.Y, b.Y);
        c = RectF(left, top, right - left, bottom - top);
        return !c.IsEmptyArea();
    }
};

// Integer twin of RectF with the same half-open edges. X + Width and Y + Height are plain INT
// sums, so they must stay within the INT range.
struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
    Rect(const Point& location, const Size& size) : X(location.X), Y(location.Y), Width(size.Width), Height(size.Height) {}
    INT GetLeft() const { return X; }
    INT GetTop() const { return Y; }
    INT GetRight() const { return X + Width; }
    INT GetBottom() const { return Y + Height; }
    BOOL IsEmptyArea() const { return Width <= 0 || Height <= 0; }
    BOOL Contains(INT x, INT y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
    BOOL Contains(const Point& p) const { return Contains(p.X, p.Y); }
    BOOL Equals(const Rect& o) const { return X == o.X && Y == o.Y && Width == o.Width && Height == o.Height; }
    void Inflate(INT dx, INT dy) { X -= dx; Y -= dy; Width += 2 * dx; Height += 2 * dy; }
    void Offset(INT dx, INT dy) { X += dx; Y += dy; }
    Rect* Clone() const { return new Rect(*this); }
    static BOOL Intersect(Rect& c, const Rect& a, const Rect& b)
    {
        // Same steps as the RectF version, including reading all the edges before c is written so
        // that c may be one of the inputs.
        const INT right = std::min(a.GetRight(), b.GetRight()), bottom = std::min(a.GetBottom(), b.GetBottom());
        const INT left = std::max(a.X, b.X), top = std::max(a.Y, b.Y);
        c = Rect(left, top, right - left, bottom - top);
        return !c.IsEmptyArea();
    }
    BOOL Intersect(const Rect& o) { return Intersect(*this, *this, o); }
};

// Exact for values up to 2^24 in magnitude; beyond that a float can no longer hold every integer
// and the result is rounded.
inline RectF ToRectF(const Rect& r)
{
    return RectF(static_cast<REAL>(r.X), static_cast<REAL>(r.Y), static_cast<REAL>(r.Width), static_cast<REAL>(r.Height));
}

// --- colours (0xAARRGGBB, straight alpha) --------------------------------

class Color {
public:
    Color() : argb_(0xFF000000u) {}
    Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
    // Alpha comes first here, while the three-argument form starts with red and is opaque.
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
    // Takes alpha from the top byte as it stands, so a bare 0x0000FF is blue but fully
    // transparent; opaque blue is 0xFF0000FF. Not explicit, so a plain ARGB value converts by
    // itself.
    Color(ARGB argb) : argb_(argb) {}

    BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
    // The cast to BYTE cuts off the higher channels, so no mask is needed.
    BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
    BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
    BYTE GetB() const { return static_cast<BYTE>(argb_); }
    BYTE GetAlpha() const { return GetA(); }
    BYTE GetRed() const { return GetR(); }
    BYTE GetGreen() const { return GetG(); }
    BYTE GetBlue() const { return GetB(); }
    ARGB GetValue() const { return argb_; }
    void SetValue(ARGB argb) { argb_ = argb; }
    // Opaque, from a GDI colour.
    void SetFromCOLORREF(COLORREF c) { argb_ = MakeARGB(255, GetRValue(c), GetGValue(c), GetBValue(c)); }
    // Alpha is lost, and red moves to the lowest byte: 0xFF2060C0 becomes 0x00C06020. Going back
    // through SetFromCOLORREF makes the colour opaque.
    COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }

    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b)
    {
        // Each channel is widened to ARGB before shifting. A BYTE would otherwise promote to
        // signed int, where 255 << 24 does not fit. MakeARGB(255, 32, 96, 192) gives 0xFF2060C0.
        return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
    }

    // The fixed underlying type makes these usable wherever an ARGB is expected, including the
    // Color constructor.
    enum : ARGB {
        Black = 0xFF000000u,
        White = 0xFFFFFFFFu,
        Red = 0xFFFF0000u,
        Green = 0xFF008000u,
        Lime = 0xFF00FF00u,
        Blue = 0xFF0000FFu,
        Gray = 0xFF808080u,
        // White with alpha 0, so it is not equal to Color(0), although both are fully transparent.
        Transparent = 0x00FFFFFFu,
    };

private:
    ARGB argb_;
};

// Every object keeps the last status that was not Ok; GetLastStatus reads it
// and resets it to Ok.
class GdiplusBase {
public:
    // Reading is destructive: a second call returns Ok unless something failed in between, so
    // store the result if it is needed twice.
    Status GetLastStatus() const
    {
        const Status s = lastResult_;
        lastResult_ = Ok;
        return s;
    }

protected:
    // Returns its argument unchanged, so a method can record and return a result in one statement.
    // It is const so that const methods can report failures too.
    Status SetStatus(Status status) const
    {
        // Ok is not stored, so a later success cannot hide a failure nobody has read yet. A later
        // failure does replace an earlier one.
        if (status != Ok)
            lastResult_ = status;
        return status;
    }

private:
    // Mutable because both accessors are const. The implicit copy includes it, so a copied object
    // starts with any unread failure of its source.
    mutable Status lastResult_ = Ok;
};

// --- start-up ------------------------------------------------------------

using DebugEventProc = void (*)(int level, CHAR* message);

// The defaults ask for version 1 with no callback. The second constructor does not touch
// GdiplusVersion, so it stays 1 there as well.
struct GdiplusStartupInput {
    UINT32 GdiplusVersion = 1;
    DebugEventProc DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
    GdiplusStartupInput() = default;
    GdiplusStartupInput(DebugEventProc callback, BOOL suppressBackgroundThread = FALSE,
                        BOOL suppressExternalCodecs = FALSE)
        : DebugEventCallback(callback), SuppressBackgroundThread(suppressBackgroundThread),
          SuppressExternalCodecs(suppressExternalCodecs)
    {
    }
};

using NotificationHookProc = Status (*)(ULONG_PTR* token);
using NotificationUnhookProc = void (*)(ULONG_PTR token);

// Both hooks start as null, so test them before calling.
struct GdiplusStartupOutput {
    NotificationHookProc NotificationHook = nullptr;
    NotificationUnhookProc NotificationUnhook = nullptr;
};

// Counted and nestable: every successful start-up gives its own token, and the
// library stays usable until each token has been shut down. Version 1 and 2
// are accepted. Calls while it is not started fail with GdiplusNotInitialized.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
// Unknown or already shut-down tokens are ignored.
void GdiplusShutdown(ULONG_PTR token);

} // namespace Gdiplus
