#pragma once
// Images and bitmaps: pixel formats 24bppRGB, 32bppRGB, 32bppARGB (straight
// alpha) and 32bppPARGB, and for decoded files also 1, 4 and 8bppIndexed with
// their palettes and 16bppRGB555 and 565; decoding from files and streams (PNG, JPEG, GIF,
// BMP, ICO), saving through the encoder list, GIF frames and their delays,
// locking bits, and colour matrices for drawing.
//
// An image decodes at once and keeps no reference to its file or stream. A
// failed decode leaves an object whose status is the failure: GetLastStatus
// reports it (once), and every later call on it fails with it again.

#include "platform/gdi/gdiplus/gdiplus_types.h"
#include "platform/gdi/image_codecs.h"

#include <memory>

struct IStream;

namespace Gdiplus {

class Graphics;

namespace Detail {
struct Access;
struct ImageData;
}

// The frame dimensions an image can have; GIFs have time frames.
inline constexpr GUID FrameDimensionTime{0x3a8f1c26, 0x5e02, 0x4b9d, {0x9f, 0x61, 0x2c, 0x88, 0x07, 0xd4, 0xe1, 0x5b}};
inline constexpr GUID FrameDimensionPage{0x71c0b5e4, 0x8d3a, 0x4f27, {0xa6, 0x19, 0x5e, 0x02, 0xc7, 0x93, 0x4b, 0xd8}};

// Encoder parameters: only the JPEG quality (a LONG, 0-100) is read.
inline constexpr GUID EncoderQuality{0x5c2f6b91, 0x0d47, 0x4e3a, {0xb8, 0x2e, 0x91, 0x6a, 0x3f, 0x0c, 0x57, 0xd4}};
enum EncoderParameterValueType { EncoderParameterValueTypeByte = 1, EncoderParameterValueTypeLong = 4 };

struct EncoderParameter {
    GUID Guid;
    ULONG NumberOfValues;
    ULONG Type;
    VOID* Value;
};

struct EncoderParameters {
    UINT Count;
    EncoderParameter Parameter[1];
};

struct BitmapData {
    UINT Width;
    UINT Height;
    INT Stride;
    INT PixelFormat;   // a Gdiplus::PixelFormat
    VOID* Scan0;
    UINT_PTR Reserved;
};

// Row vectors (r, g, b, a, 1) in 0..1 times the matrix; row 4 adds.
struct ColorMatrix {
    REAL m[5][5];
};

class ImageAttributes : public GdiplusBase {
public:
    ImageAttributes();
    ImageAttributes(const ImageAttributes&) = default;
    ImageAttributes* Clone() const { return new ImageAttributes(*this); }
    // Only the bitmap (or default) adjustment applies to DrawImage.
    Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                          ColorAdjustType type = ColorAdjustTypeDefault);
    Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);
    Status Reset(ColorAdjustType type = ColorAdjustTypeDefault);

private:
    friend struct Detail::Access;
    bool hasMatrix_ = false;
    ColorMatrix matrix_{};
    ColorMatrixFlags flags_ = ColorMatrixFlagsDefault;
};

using GetThumbnailImageAbort = BOOL (*)(VOID* data);

class Image : public GdiplusBase {
public:
    explicit Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    explicit Image(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    virtual ~Image();

    // Null only when memory runs out; otherwise check GetLastStatus.
    static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);

    virtual Image* Clone();
    ImageType GetType() const;
    UINT GetWidth();
    UINT GetHeight();
    PixelFormat GetPixelFormat();
    Status GetPhysicalDimension(SizeF* size);
    REAL GetHorizontalResolution() { return 96.0f; }
    REAL GetVerticalResolution() { return 96.0f; }

    // JPEG quality through EncoderQuality; GIF saves every frame.
    Status Save(const WCHAR* filename, const CLSID* clsidEncoder, const EncoderParameters* params = nullptr);
    Status Save(IStream* stream, const CLSID* clsidEncoder, const EncoderParameters* params = nullptr);

    UINT GetFrameDimensionsCount();
    Status GetFrameDimensionsList(GUID* dimensionIDs, UINT count);
    UINT GetFrameCount(const GUID* dimensionID);
    Status SelectActiveFrame(const GUID* dimensionID, UINT frameIndex);

    UINT GetPropertyCount();
    Status GetPropertyIdList(UINT numOfProperty, PROPID* list);
    UINT GetPropertySize(PROPID propId) { return GetPropertyItemSize(propId); }
    UINT GetPropertyItemSize(PROPID propId);
    // The item and its value in one buffer of GetPropertyItemSize bytes.
    Status GetPropertyItem(PROPID propId, UINT size, PropertyItem* buffer);
    // Every item, then their values, in one buffer of totalBufferSize bytes.
    Status GetPropertySize(UINT* totalBufferSize, UINT* numProperties);
    Status GetAllPropertyItems(UINT totalBufferSize, UINT numProperties, PropertyItem* allItems);

    // The palette of an indexed image (0 entries otherwise), in bytes.
    INT GetPaletteSize();
    Status GetPalette(ColorPalette* palette, INT size);
    // Replaces an indexed image's palette (at most 2^bpp entries).
    Status SetPalette(const ColorPalette* palette);

    // A new 32bppPARGB image scaled to thumbWidth x thumbHeight; null on failure.
    Image* GetThumbnailImage(UINT thumbWidth, UINT thumbHeight, GetThumbnailImageAbort callback = nullptr,
                             VOID* callbackData = nullptr);
    Status RotateFlip(RotateFlipType rotateFlipType);

protected:
    Image();
    explicit Image(std::unique_ptr<Detail::ImageData> data);
    // Ok, or the status that made this image unusable (stored as the last status too).
    Status Usable() const;

    friend struct Detail::Access;
    std::unique_ptr<Detail::ImageData> data_;
};

class Bitmap : public Image {
public:
    explicit Bitmap(const WCHAR* filename, BOOL useIcm = FALSE);
    explicit Bitmap(IStream* stream, BOOL useIcm = FALSE);
    // New pixels, transparent black (opaque black for formats without alpha).
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    // Over the caller's pixels, which must outlive the bitmap; stride may be
    // negative (scan0 is then the top row, with the rows below it in memory).
    Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
    // Over a DIB's bits (24 or 32 bpp, BI_RGB, bottom-up or top-down), which
    // must outlive the bitmap: 24bppRGB or 32bppRGB.
    Bitmap(const BITMAPINFO* info, VOID* bits);
    // A copy of a GDI bitmap's pixels as 32bppRGB (24bppRGB for a 24-bit one).
    Bitmap(HBITMAP bitmap, HPALETTE palette);
    // A 32bppPARGB bitmap to draw on before copying to target.
    Bitmap(INT width, INT height, Graphics* target);

    static Bitmap* FromFile(const WCHAR* filename, BOOL useIcm = FALSE);
    static Bitmap* FromStream(IStream* stream, BOOL useIcm = FALSE);
    static Bitmap* FromHBITMAP(HBITMAP bitmap, HPALETTE palette);
    static Bitmap* FromBITMAPINFO(const BITMAPINFO* info, VOID* bits) { return new Bitmap(info, bits); }

    Image* Clone() override;
    // The rectangle converted to format; null when the rectangle is outside the bitmap.
    Bitmap* Clone(const Rect& rect, PixelFormat format);
    Bitmap* Clone(const RectF& rect, PixelFormat format);
    Bitmap* Clone(INT x, INT y, INT width, INT height, PixelFormat format) { return Clone(Rect(x, y, width, height), format); }
    Bitmap* Clone(REAL x, REAL y, REAL width, REAL height, PixelFormat format)
    {
        return Clone(RectF(x, y, width, height), format);
    }

    // One lock at a time. In the bitmap's own format the bits are the
    // bitmap's, byte for byte; in another format they are converted, and
    // written back at UnlockBits when the lock was for writing.
    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* lockedData);
    Status UnlockBits(BitmapData* lockedData);

    Status GetPixel(INT x, INT y, Color* color);
    Status SetPixel(INT x, INT y, const Color& color);
    Status SetResolution(REAL xdpi, REAL ydpi);

    // A new 32-bit GDI bitmap: the pixels composited over background,
    // premultiplied (a transparent background keeps the alpha).
    Status GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn);

private:
    friend struct Detail::Access;
    explicit Bitmap(std::unique_ptr<Detail::ImageData> data);
};

} // namespace Gdiplus
