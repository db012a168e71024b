// Bitmaps: their pixel storage and drawing surface, creation, DIB sections,
// and the bits in and out.

#include "platform/gdi/bitmaps.h"

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/win32/errors.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Gdi {
namespace {

// Limits that SizeAllowed applies. Each side may pass while the area does not: 32767 x 32767 is
// over 2^28 pixels, 16384 x 16384 is exactly on it. At 4 bytes a pixel that is 2^30 bytes, which
// still fits a signed 32-bit count.
constexpr int kMaxSide = 32767;
constexpr long long kMaxPixels = 1LL << 28;

// Rounds the row's bits up to whole bytes, then up to the alignment. Three pixels at 24 bpp are 72
// bits or 9 bytes, giving 10 at alignment 2 and 12 at alignment 4. Alignment 1 yields the bytes
// that hold pixels, without padding.
int RowBytes(int width, int bitsPerPixel, int alignment)
{
    const long long bitsPerRow = static_cast<long long>(width) * bitsPerPixel;
    const long long bytes = (bitsPerRow + 7) / 8;
    return static_cast<int>((bytes + alignment - 1) / alignment * alignment);
}

// Pixels here are 0xRRGGBB while a COLORREF keeps red in its low byte, so the channels swap ends:
// 0xFF8000 becomes RGB(255, 128, 0).
COLORREF ColorRef(std::uint32_t v)
{
    return RGB(static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v));
}

// Weighted brightness from 0 to 255; the weights add up to 1000, so white gives exactly 255 and
// pure red 76. Bits above the low 24 are ignored.
int Luminance(std::uint32_t v)
{
    return (((v >> 16) & 0xFF) * 299 + ((v >> 8) & 0xFF) * 587 + (v & 0xFF) * 114) / 1000;
}

} // namespace

// Sizes below 1 become 1, and a depth other than 1 or 24 becomes 32. The stride is computed from
// width and bitsPerPixel, so those members must stay declared before it. Plain bitmaps align rows
// to 2 bytes, both DIB layouts to 4.
Bitmap::Bitmap(int w, int h, int bpp, bool c, Layout layout)
    : Object(OBJ_BITMAP, c),
      width(w < 1 ? 1 : w),
      height(h < 1 ? 1 : h),
      bitsPerPixel(bpp == 1 || bpp == 24 ? bpp : 32),
      stride(RowBytes(width, bitsPerPixel, layout == kBitmapRows ? 2 : 4)),
      bottomUp(layout == kBottomUpDibRows)
{
    // Zeroed memory gives a new bitmap defined contents before anything is drawn. If the
    // allocation fails, the constructor returns before creating a surface.
    bits = static_cast<unsigned char*>(std::calloc(SizeInBytes() + 4, 1));
    if (!bits)
        return;
    // Only 32 bpp rows stored top-down match cairo's ARGB32 image, so only then can cairo draw
    // straight into the bits. The other forms get a separate surface that Refresh fills from the
    // bits and Changed copies back.
    direct = bitsPerPixel == 32 && !bottomUp;
    if (direct)
        surface = cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_ARGB32, width, height, stride);
    else
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through an error surface and not a null pointer. Turning it into
    // nullptr lets the other methods test the pointer alone.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        surface = nullptr;
    }
}

Bitmap::~Bitmap()
{
    // The surface goes first, since a direct one uses the memory freed below.
    if (surface)
        cairo_surface_destroy(surface);
    std::free(bits);
}

// Converts the stored bits into the separate surface, row by row from the top. It overwrites
// whatever the surface held and expects a surface to exist; Surface checks that before calling.
void Bitmap::Refresh()
{
    // Cairo needs a flush before its pixels are touched from outside and a mark_dirty afterwards,
    // or it may work with stale contents.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int surfaceStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = Row(y);
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * surfaceStride);
        switch (bitsPerPixel) {
        case 32: std::memcpy(out, in, static_cast<size_t>(width) * 4); break;
        case 24:
            for (int x = 0; x < width; ++x, in += 3)
                out[x] = 0xFF000000u | (static_cast<std::uint32_t>(in[2]) << 16) |
                         (static_cast<std::uint32_t>(in[1]) << 8) | in[0];
            break;
        // The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, shifted down by 5.
        // The bit then picks one of the two palette colors, made opaque.
        default:
            for (int x = 0; x < width; ++x)
                out[x] = 0xFF000000u | palette[(in[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        }
    }
    cairo_surface_mark_dirty(surface);
}

// Hands out the surface with the current bits in it; the bitmap keeps ownership. For an indirect
// bitmap each call rebuilds the surface from the bits, so drawing must be stored with Changed
// before the next call or it is lost. Returns null when there is no surface.
cairo_surface_t* Bitmap::Surface()
{
    if (!surface)
        return nullptr;
    if (direct)
        cairo_surface_mark_dirty(surface);   // the bits may have been written directly
    else
        Refresh();
    return surface;
}

// The counterpart of Surface, to be called after drawing: it carries the surface's pixels back
// into the bits. A direct bitmap already has them there and needs only the flush that completes
// pending drawing.
void Bitmap::Changed()
{
    if (!surface)
        return;
    cairo_surface_flush(surface);
    if (direct) {
        cairo_surface_mark_dirty(surface);
        return;
    }
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int surfaceStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        unsigned char* out = Row(y);
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * surfaceStride);
        switch (bitsPerPixel) {
        case 32: std::memcpy(out, in, static_cast<size_t>(width) * 4); break;
        case 24:
            for (int x = 0; x < width; ++x, out += 3) {
                out[0] = static_cast<unsigned char>(in[x]);
                out[1] = static_cast<unsigned char>(in[x] >> 8);
                out[2] = static_cast<unsigned char>(in[x] >> 16);
            }
            break;
        // Reducing to one bit prefers an exact palette match, then the palette color nearer in
        // brightness, with a tie going to 0. With a black and white palette, red (76) is 76 from
        // black and 179 from white, so it becomes 0.
        default:
            for (int x = 0; x < width; ++x) {
                const std::uint32_t v = in[x] & 0xFFFFFF;
                int bit;
                if (v == palette[1])
                    bit = 1;
                else if (v == palette[0])
                    bit = 0;
                else
                    bit = std::abs(Luminance(v) - Luminance(palette[1])) < std::abs(Luminance(v) - Luminance(palette[0]));
                // Only this pixel's bit is changed; the other seven in the byte belong to its
                // neighbors.
                const unsigned char mask = static_cast<unsigned char>(0x80 >> (x & 7));
                if (bit)
                    out[x >> 3] |= mask;
                else
                    out[x >> 3] &= static_cast<unsigned char>(~mask);
            }
            break;
        }
    }
}

// Returns 0xRRGGBB without alpha. Outside the bitmap it returns 0, which is also black, so a
// caller that must tell the two apart has to check the range itself, as BitmapPixel does.
std::uint32_t Bitmap::Pixel(int x, int y) const
{
    if (!bits || x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    const unsigned char* row = Row(y);
    switch (bitsPerPixel) {
    case 32:
    case 24: {
        // Both depths store blue, green, red in that order, so they differ only in the step of 3
        // or 4 bytes.
        const unsigned char* p = row + x * (bitsPerPixel / 8);
        return (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
    }
    default: return palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
    }
}

// Writes to the bits alone and ignores points outside. An indirect bitmap shows the pixel once
// Surface next rebuilds its surface.
void Bitmap::SetPixel(int x, int y, std::uint32_t rgb)
{
    if (!bits || x < 0 || y < 0 || x >= width || y >= height)
        return;
    unsigned char* row = Row(y);
    switch (bitsPerPixel) {
    case 32:
    case 24: {
        unsigned char* p = row + x * (bitsPerPixel / 8);
        p[0] = static_cast<unsigned char>(rgb);
        p[1] = static_cast<unsigned char>(rgb >> 8);
        p[2] = static_cast<unsigned char>(rgb >> 16);
        // A pixel set by color is made opaque, since the incoming value carries no alpha to store.
        if (bitsPerPixel == 32)
            p[3] = 0xFF;
        break;
    }
    default: {
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (x & 7));
        // An exact palette color keeps its own index; any other color sets the bit when its
        // luminance is 128 or more. This is a fixed threshold, unlike the nearest-color choice in
        // Changed.
        const bool white = (rgb & 0xFFFFFF) == palette[1] ||
                           ((rgb & 0xFFFFFF) != palette[0] && Luminance(rgb) >= 128);
        if (white)
            row[x >> 3] |= mask;
        else
            row[x >> 3] &= static_cast<unsigned char>(~mask);
        break;
    }
    }
    // Cairo must be told that the memory under a direct surface was changed behind its back.
    if (direct && surface)
        cairo_surface_mark_dirty(surface);
}

// Builds an independent copy for alpha blending, reading the 32 bpp bits as straight alpha and
// multiplying it in, the form ARGB32 expects. The caller owns the result and must destroy it. It
// can be an error surface, or a blank one if the bitmap has no bits, so check its status.
cairo_surface_t* Bitmap::CreatePremultipliedSurface() const
{
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS || !bits)
        return copy;
    unsigned char* data = cairo_image_surface_get_data(copy);
    const int copyStride = cairo_image_surface_get_stride(copy);
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * copyStride);
        if (bitsPerPixel != 32) {
            // Depths without alpha become fully opaque, which leaves nothing to multiply.
            for (int x = 0; x < width; ++x)
                out[x] = 0xFF000000u | Pixel(x, y);
            continue;
        }
        const unsigned char* in = Row(y);
        for (int x = 0; x < width; ++x, in += 4) {
            const unsigned a = in[3];
            // Adding 127 before dividing rounds to the nearest value: 200 at alpha 128 is 25600 +
            // 127, divided by 255, which gives 100. Alpha 255 leaves a channel unchanged and alpha
            // 0 clears it.
            auto pm = [a](unsigned v) { return (v * a + 127) / 255; };
            out[x] = (a << 24) | (pm(in[2]) << 16) | (pm(in[1]) << 8) | pm(in[0]);
        }
    }
    cairo_surface_mark_dirty(copy);
    return copy;
}

// Fills in a DIBSECTION or a BITMAP and returns the bytes written, or the size needed when buffer
// is null. A DIB section gets the longer form only if the buffer can hold all of it; otherwise it
// is described as a plain BITMAP.
int DescribeBitmap(const Bitmap& bitmap, int bytes, void* buffer)
{
    // The pixel pointer is given out for DIB sections only; other bitmaps report null.
    BITMAP bm{0, bitmap.width, bitmap.height, bitmap.stride, 1, static_cast<WORD>(bitmap.bitsPerPixel),
              bitmap.dibSection ? bitmap.bits : nullptr};
    if (bitmap.dibSection && (!buffer || bytes >= static_cast<int>(sizeof(DIBSECTION)))) {
        if (!buffer)
            return static_cast<int>(sizeof(DIBSECTION));
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = bitmap.width;
        // A positive height means rows stored bottom-up, a negative one top-down.
        ds.dsBmih.biHeight = bitmap.bottomUp ? bitmap.height : -bitmap.height;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = static_cast<WORD>(bitmap.bitsPerPixel);
        ds.dsBmih.biCompression = BI_RGB;
        ds.dsBmih.biSizeImage = static_cast<DWORD>(bitmap.SizeInBytes());
        std::memcpy(buffer, &ds, sizeof ds);
        return static_cast<int>(sizeof ds);
    }
    if (!buffer)
        return static_cast<int>(sizeof(BITMAP));
    // A buffer shorter than BITMAP receives just the leading bytes that fit, and a size of zero or
    // less copies nothing.
    const int n = bytes < static_cast<int>(sizeof bm) ? bytes : static_cast<int>(sizeof bm);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, &bm, static_cast<size_t>(n));
    return n;
}

// Checks the range before asking Pixel, whose 0 for an outside point would look like black instead
// of CLR_INVALID.
COLORREF BitmapPixel(HBITMAP handle, int x, int y)
{
    auto bitmap = LookupObjectAs<Bitmap>(handle);
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return CLR_INVALID;
    return ColorRef(bitmap->Pixel(x, y));
}

} // namespace Gdi

namespace {

using Gdi::Bitmap;

// Zero is allowed here because MakeBitmap gives it a meaning. The product is taken in 64 bits, as
// two permitted sides are checked against the area only afterwards.
bool SizeAllowed(int width, int height)
{
    return width >= 0 && height >= 0 && width <= Gdi::kMaxSide && height <= Gdi::kMaxSide &&
           static_cast<long long>(width) * height <= Gdi::kMaxPixels;
}

// Turns a finished bitmap into a handle. A bitmap whose construction failed is caught here, so
// creators need not check it themselves. The argument must not be null.
HBITMAP Insert(const std::shared_ptr<Bitmap>& bitmap)
{
    if (!bitmap->Valid()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<HBITMAP>(Gdi::InsertObject(bitmap));
}

// Returns null with the error set when the size is refused. Storage failure is not reported here;
// it surfaces in Insert.
std::shared_ptr<Bitmap> MakeBitmap(int width, int height, int bitsPerPixel,
                                   Bitmap::Layout layout = Bitmap::kBitmapRows)
{
    if (!SizeAllowed(width, height)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A request with no area yields a 1 x 1 monochrome bitmap whatever depth was asked for, so the
    // caller still gets a usable handle.
    if (width == 0 || height == 0) {
        width = height = 1;
        bitsPerPixel = 1;
    }
    return std::make_shared<Bitmap>(width, height, bitsPerPixel, true, layout);
}

// Where a DIB's row y (0 = top) starts in its bits.
struct DibLayout {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int stride = 0;
    bool bottomUp = true;
    std::uint32_t palette[2] = {0, 0xFFFFFF};

    std::size_t RowOffset(int y) const
    {
        return static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * static_cast<std::size_t>(stride);
    }
};

// Validates a DIB header and fills layout from it: one plane, 1, 24 or 32 bpp, uncompressed. On
// false the layout must not be used. With needColors false the color table is not read and the
// palette stays black and white, which suits GetDIBits, where the table is output.
bool ReadLayout(const BITMAPINFO* info, DibLayout& layout, bool needColors)
{
    if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER))
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bpp = h.biBitCount;
    if (h.biPlanes != 1 || (bpp != 1 && bpp != 24 && bpp != 32))
        return false;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && bpp == 32))
        return false;
    // Bit fields are accepted only when the masks describe the blue, green, red byte order the
    // pixel code assumes, so no separate path is needed for them.
    if (h.biCompression == BI_BITFIELDS) {
        const auto* masks = reinterpret_cast<const DWORD*>(info->bmiColors);
        if (masks[0] != 0xFF0000u || masks[1] != 0xFF00u || masks[2] != 0xFFu)
            return false;
    }
    // The smallest LONG is refused because it has no positive counterpart, and the negation below
    // would overflow.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == LONG(0x80000000))
        return false;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (!SizeAllowed(h.biWidth, height))
        return false;
    layout.width = h.biWidth;
    layout.height = height;
    layout.bitsPerPixel = bpp;
    // The sign of the height gives the row order and is kept only here; layout.height is positive
    // from now on.
    layout.bottomUp = h.biHeight > 0;
    layout.stride = Gdi::RowBytes(layout.width, bpp, 4);
    if (bpp == 1 && needColors) {
        for (int i = 0; i < 2; ++i) {
            const RGBQUAD& q = info->bmiColors[i];
            layout.palette[i] = (static_cast<std::uint32_t>(q.rgbRed) << 16) |
                                (static_cast<std::uint32_t>(q.rgbGreen) << 8) | q.rgbBlue;
        }
    }
    return true;
}

// One pixel of a DIB row as B, G, R, A; 24 and 1 bpp are opaque.
void ReadDibPixel(const DibLayout& layout, const unsigned char* row, int x, unsigned char out[4])
{
    switch (layout.bitsPerPixel) {
    // The fourth byte is passed through as stored, even when it is 0.
    case 32: std::memcpy(out, row + x * 4, 4); break;
    case 24:
        std::memcpy(out, row + x * 3, 3);
        out[3] = 0xFF;
        break;
    default: {
        const std::uint32_t v = layout.palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
        out[0] = static_cast<unsigned char>(v);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v >> 16);
        out[3] = 0xFF;
        break;
    }
    }
}

// Reads pixel x of one of the bitmap's rows as B, G, R, A.
void ReadBitmapPixel(const Bitmap& bitmap, const unsigned char* row, int x, unsigned char out[4])
{
    DibLayout layout;
    layout.bitsPerPixel = bitmap.bitsPerPixel;
    layout.palette[0] = bitmap.palette[0];
    layout.palette[1] = bitmap.palette[1];
    ReadDibPixel(layout, row, x, out);
}

// The inverse of ReadDibPixel: takes B, G, R, A and drops alpha except at 32 bpp. At 1 bpp an
// exact palette color keeps its index, and others set the bit from luminance 128 up: green (149)
// gives 1, red (76) gives 0.
void WritePixel(int bitsPerPixel, const std::uint32_t palette[2], unsigned char* row, int x, const unsigned char in[4])
{
    switch (bitsPerPixel) {
    case 32: std::memcpy(row + x * 4, in, 4); break;
    case 24: std::memcpy(row + x * 3, in, 3); break;
    default: {
        const std::uint32_t v = (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[1]) << 8) | in[0];
        const bool one = v == palette[1] || (v != palette[0] && Gdi::Luminance(v) >= 128);
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (x & 7));
        if (one)
            row[x >> 3] |= mask;
        else
            row[x >> 3] &= static_cast<unsigned char>(~mask);
        break;
    }
    }
}

// Copies rows between the bitmap and DIB bits of the same geometry; rows
// counted from the DIB's first stored row.
int TransferDibRows(Bitmap& bitmap, const DibLayout& layout, UINT start, UINT lines, unsigned char* dib, bool toDib)
{
    if (layout.width != bitmap.width || start >= static_cast<UINT>(bitmap.height))
        return 0;
    // Lines beyond the last row are cut off; subtracting first avoids the overflow that start +
    // lines could have.
    const UINT available = static_cast<UINT>(bitmap.height) - start;
    const int count = static_cast<int>(lines < available ? lines : available);
    // Equal depth is not enough: at 1 bpp the same bit can mean different colors, so the palettes
    // must agree before bytes are copied unconverted.
    const bool same = layout.bitsPerPixel == bitmap.bitsPerPixel && layout.palette[0] == bitmap.palette[0] &&
                      layout.palette[1] == bitmap.palette[1];
    for (int i = 0; i < count; ++i) {
        // The i-th stored line after start, and the picture row it holds.
        const int stored = static_cast<int>(start) + i;
        // For a bottom-up DIB of height 10 and start 2, the first line copied is picture row 10 -
        // 1 - 2 = 7, and the following ones move upward.
        const int y = layout.bottomUp ? bitmap.height - 1 - stored : stored;
        unsigned char* dibRow = dib + static_cast<std::size_t>(i) * static_cast<std::size_t>(layout.stride);
        unsigned char* row = bitmap.Row(y);
        if (same) {
            // Copies the pixel bytes without padding, since the two strides may be aligned
            // differently.
            const std::size_t n = static_cast<std::size_t>(Gdi::RowBytes(bitmap.width, bitmap.bitsPerPixel, 1));
            if (toDib)
                std::memcpy(dibRow, row, n);
            else
                std::memcpy(row, dibRow, n);
            continue;
        }
        unsigned char px[4];
        for (int x = 0; x < bitmap.width; ++x) {
            if (toDib) {
                ReadBitmapPixel(bitmap, row, x, px);
                WritePixel(layout.bitsPerPixel, layout.palette, dibRow, x, px);
            } else {
                ReadDibPixel(layout, dibRow, x, px);
                WritePixel(bitmap.bitsPerPixel, bitmap.palette, row, x, px);
            }
        }
    }
    return count;
}

} // namespace

// Creates the bitmap and, if bits are given, loads them as rows padded to 2 bytes, the same
// alignment the new bitmap uses.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bitmap = MakeBitmap(width, height, static_cast<int>(bitsPerPixel));
    if (!bitmap)
        return nullptr;
    HBITMAP handle = Insert(bitmap);
    // A zero-sized request became a 1 x 1 bitmap, but the caller's buffer then holds no pixels, so
    // it must not be read.
    if (handle && bits && width > 0 && height > 0)
        SetBitmapBits(handle, static_cast<DWORD>(bitmap->SizeInBytes()), bits);
    return handle;
}

// The structure's bmWidthBytes is not consulted: the rows in bmBits must have the 2-byte alignment
// that CreateBitmap expects.
HBITMAP CreateBitmapIndirect(const BITMAP* bm)
{
    if (!bm) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, bm->bmBits);
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    int bitsPerPixel = 32;
    if (dc) {
        auto found = Gdi::LookupDC(dc);
        if (!found)
            return nullptr;
        // Only a memory DC whose target is monochrome gives a 1 bpp bitmap. Every other DC, and a
        // null one, gives 32 bpp.
        if (found->memory && found->target && found->target->bitsPerPixel == 1)
            bitsPerPixel = 1;
    }
    auto bitmap = MakeBitmap(width, height, bitsPerPixel);
    return bitmap ? Insert(bitmap) : nullptr;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    // Cleared first, so that every failure below leaves the caller with null.
    if (bits)
        *bits = nullptr;
    DibLayout layout;
    if (usage != DIB_RGB_COLORS || section || !ReadLayout(info, layout, true)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // MakeBitmap is not needed, as ReadLayout has already applied the size limits and refused
    // empty sizes. The row order follows the header, so the caller's view of the memory agrees
    // with it.
    auto bitmap = std::make_shared<Bitmap>(layout.width, layout.height, layout.bitsPerPixel, true,
                                           layout.bottomUp ? Bitmap::kBottomUpDibRows : Bitmap::kDibRows);
    bitmap->dibSection = true;
    bitmap->palette[0] = layout.palette[0];
    bitmap->palette[1] = layout.palette[1];
    HBITMAP handle = Insert(bitmap);
    // The caller gets the bitmap's own storage, not a copy. The bitmap owns it, and the pointer is
    // dead once the bitmap is destroyed.
    if (handle && bits)
        *bits = bitmap->bits;
    return handle;
}

// The header sets the new bitmap's size, while info describes the supplied bits. SetDIBits demands
// that both agree in size, so a mismatch fails. Without CBM_INIT the bits stay zero.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage)
{
    if (!header) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    HBITMAP bitmap = CreateCompatibleBitmap(dc, header->biWidth, height);
    if (bitmap && (init & CBM_INIT) && bits &&
        SetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bits, info, usage) == 0) {
        // The handle has not been given to the caller yet, so it has to be released here.
        DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

LONG GetBitmapBits(HBITMAP handle, LONG bytes, LPVOID bits)
{
    auto bitmap = Gdi::LookupObjectAs<Bitmap>(handle);
    if (!bitmap || bytes < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Rows go out padded to 2 bytes whatever the bitmap's own stride is. A DIB section 3 pixels
    // wide at 24 bpp stores 12 bytes a row but delivers 10.
    const int rowBytes = Gdi::RowBytes(bitmap->width, bitmap->bitsPerPixel, 2);
    const long long total = static_cast<long long>(rowBytes) * bitmap->height;
    // With no buffer the call reports the size needed, regardless of the bytes argument.
    if (!bits)
        return static_cast<LONG>(total);
    const long long wanted = bytes < total ? bytes : total;
    auto* out = static_cast<unsigned char*>(bits);
    long long done = 0;
    for (int y = 0; y < bitmap->height && done < wanted; ++y) {
        // The last row may be partial: with 10-byte rows and 25 bytes wanted, the rows take 10, 10
        // and 5.
        const long long n = std::min<long long>(rowBytes, wanted - done);
        std::memcpy(out + done, bitmap->Row(y), static_cast<size_t>(std::min<long long>(n, bitmap->stride)));
        if (n > bitmap->stride)   // a DIB row is never shorter; kept for safety
            std::memset(out + done + bitmap->stride, 0, static_cast<size_t>(n - bitmap->stride));
        done += n;
    }
    return static_cast<LONG>(done);
}

// Mirrors GetBitmapBits: the input has rows padded to 2 bytes, top row first. Too few bytes leave
// the remaining pixels as they were, surplus bytes are ignored, and the return value is the number
// consumed.
LONG SetBitmapBits(HBITMAP handle, DWORD bytes, const void* bits)
{
    auto bitmap = Gdi::LookupObjectAs<Bitmap>(handle);
    if (!bitmap || !bits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int rowBytes = Gdi::RowBytes(bitmap->width, bitmap->bitsPerPixel, 2);
    const long long total = static_cast<long long>(rowBytes) * bitmap->height;
    const long long wanted = static_cast<long long>(bytes) < total ? static_cast<long long>(bytes) : total;
    const auto* in = static_cast<const unsigned char*>(bits);
    long long done = 0;
    for (int y = 0; y < bitmap->height && done < wanted; ++y) {
        const long long n = std::min<long long>(rowBytes, wanted - done);
        std::memcpy(bitmap->Row(y), in + done, static_cast<size_t>(std::min<long long>(n, bitmap->stride)));
        done += n;
    }
    bitmap->Surface();   // a direct surface learns of the new bits
    return static_cast<LONG>(done);
}

// Works in two modes. Without bits it only fills in the header and returns the bitmap's height;
// with bits it converts up to lines rows into the format the header asks for and returns the
// number copied.
int GetDIBits(HDC, HBITMAP handle, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage)
{
    auto bitmap = Gdi::LookupObjectAs<Bitmap>(handle);
    if (!bitmap || !info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (!bits) {
        // A depth of 0 asks for the bitmap's own format. With any other depth the caller's header
        // is kept and only the image size, and at 1 bpp the colors, are filled in.
        if (h.biBitCount == 0) {
            // Describe the bitmap itself.
            h.biWidth = bitmap->width;
            // Only a top-down DIB section reports a negative height; an ordinary bitmap is
            // presented as bottom-up.
            h.biHeight = bitmap->bottomUp || !bitmap->dibSection ? bitmap->height : -bitmap->height;
            h.biPlanes = 1;
            h.biBitCount = static_cast<WORD>(bitmap->bitsPerPixel);
            h.biCompression = BI_RGB;
        }
        const int stride = Gdi::RowBytes(h.biWidth > 0 ? h.biWidth : 0, h.biBitCount, 4);
        h.biSizeImage = static_cast<DWORD>(stride) * static_cast<DWORD>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
        // At 1 bpp two color entries are written behind the header, so info must have room for
        // them.
        if (h.biBitCount == 1) {
            for (int i = 0; i < 2; ++i) {
                const std::uint32_t v = bitmap->palette[i];
                info->bmiColors[i] = RGBQUAD{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8),
                                             static_cast<BYTE>(v >> 16), 0};
            }
        }
        return bitmap->height;
    }
    DibLayout layout;
    if (!ReadLayout(info, layout, false) || layout.height != bitmap->height) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The color table is an output here. A monochrome bitmap passes on its own palette, which also
    // lets its rows be copied unconverted; deeper bitmaps are reduced to black and white.
    if (layout.bitsPerPixel == 1) {
        layout.palette[0] = bitmap->bitsPerPixel == 1 ? bitmap->palette[0] : 0;
        layout.palette[1] = bitmap->bitsPerPixel == 1 ? bitmap->palette[1] : 0xFFFFFF;
        for (int i = 0; i < 2; ++i)
            info->bmiColors[i] = RGBQUAD{static_cast<BYTE>(layout.palette[i]),
                                         static_cast<BYTE>(layout.palette[i] >> 8),
                                         static_cast<BYTE>(layout.palette[i] >> 16), 0};
    }
    return TransferDibRows(*bitmap, layout, start, lines, static_cast<unsigned char*>(bits), true);
}

int SetDIBits(HDC, HBITMAP handle, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    auto bitmap = Gdi::LookupObjectAs<Bitmap>(handle);
    DibLayout layout;
    if (!bitmap || !bits || usage != DIB_RGB_COLORS || !ReadLayout(info, layout, true) ||
        layout.height != bitmap->height) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The cast only satisfies the shared signature: with toDib false the DIB side is read and
    // never written.
    const int copied = TransferDibRows(*bitmap, layout, start, lines,
                                       const_cast<unsigned char*>(static_cast<const unsigned char*>(bits)), false);
    // Brings the surface in line with the bits just written.
    bitmap->Surface();
    return copied;
}

int StretchDIBits(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY, int sourceWidth,
                  int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop)
{
    DibLayout layout;
    if (!bits || !ReadLayout(info, layout, true) || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Through a temporary bitmap: source coordinates count from the top row.
    auto bitmap = std::make_shared<Bitmap>(layout.width, layout.height, layout.bitsPerPixel, false,
                                           layout.bottomUp ? Bitmap::kBottomUpDibRows : Bitmap::kDibRows);
    // The handle is made only after this check, so there is nothing to undo on return.
    if (!bitmap->Valid())
        return 0;
    // The temporary has the DIB's depth, row order and 4-byte stride, so the whole block can be
    // copied at once. The caller's buffer must therefore hold every row of the header's height,
    // even if only a part is drawn.
    std::memcpy(bitmap->bits, bits, bitmap->SizeInBytes());
    bitmap->palette[0] = layout.palette[0];
    bitmap->palette[1] = layout.palette[1];
    HBITMAP handle = static_cast<HBITMAP>(Gdi::InsertObject(bitmap));
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, handle);
    const BOOL ok = StretchBlt(dc, x, y, width, height, memory, sourceX, sourceY, sourceWidth, sourceHeight, rop);
    // Undone in reverse order: the bitmap leaves the memory DC before the DC is deleted, and its
    // handle is removed last.
    SelectObject(memory, old);
    DeleteDC(memory);
    Gdi::RemoveObject(handle);
    return ok ? height : 0;
}

BOOL SetPixelV(HDC dc, int x, int y, COLORREF color) { return SetPixel(dc, x, y, color) != CLR_INVALID; }

// Does no work: copying drawn pixels back into the bits is the task of Bitmap::Changed, not of
// this call.
BOOL GdiFlush() { return TRUE; }
