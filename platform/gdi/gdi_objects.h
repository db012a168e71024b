#pragma once
// The drawing layer's handle table and the objects behind the handles.
// A handle is a 16-bit slot and a 16-bit generation, never below 0x10001, so
// a stale handle is never mistaken for a newer object and the small values
// (HBRUSH)(COLOR_xxx + 1) stay free.

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_types.h"
#include "platform/gdi/region.h"

#include <atomic>
#include <cairo.h>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Gdi {

struct Object {
    explicit Object(DWORD type, bool counted = true);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const DWORD type;        // OBJ_PEN, OBJ_BRUSH, ...
    const bool counted;      // counts as live for leak tests
    bool stock = false;

    // Stock objects are never deleted and do not count as live.
    void MarkStock();
};

struct Brush : Object {
    Brush() : Object(OBJ_BRUSH) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
    int sysColor = -1;       // follows this system colour
    bool dcBrush = false;    // DC_BRUSH: the DC's brush colour

    COLORREF Color() const;
};

struct Pen : Object {
    Pen() : Object(OBJ_PEN) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dcPen = false;
};

// A bitmap's pixels, kept exactly as written:
// - 32 bpp: B, G, R, A bytes per pixel, straight (not premultiplied) alpha;
// - 24 bpp: B, G, R bytes per pixel;
// - 1 bpp: one bit per pixel, most significant bit first; 0 is palette[0]
//   (black) and 1 is palette[1] (white).
// Rows are `stride` bytes (padded to 4 bytes, as DIB rows). A bottom-up DIB
// section keeps its bottom row first in memory; Row(y) hides that.
//
// Drawing goes through Surface(): a CAIRO_FORMAT_ARGB32 surface of width x
// height, row y = Row(y). For a 32-bpp top-down bitmap it is a view over the
// bits themselves; otherwise it is a shadow that Surface() refreshes from the
// bits and Changed() writes back. GDI draws only opaque pixels (alpha 255) at
// full coverage, so straight and premultiplied agree wherever it draws. Cairo
// reads the surface as premultiplied: to composite a bitmap whose alpha
// matters, use CreatePremultipliedSurface().
struct Bitmap : Object {
    enum Layout { kBitmapRows = 0, kDibRows = 1, kBottomUpDibRows = 3 };
    // Zeroed bits of at least 1 x 1 pixels; bitsPerPixel 1, 24 or 32. Rows
    // are padded to 2 bytes (BITMAP rows) or to 4 (DIB rows).
    Bitmap(int width, int height, int bitsPerPixel = 32, bool counted = true, Layout layout = kBitmapRows);
    ~Bitmap() override;

    // False when the memory could not be had.
    bool Valid() const { return bits != nullptr && surface != nullptr; }

    const int width;
    const int height;
    const int bitsPerPixel;
    const int stride;            // bytes per row of bits
    const bool bottomUp;         // DIB sections only
    bool dibSection = false;     // made by CreateDIBSection: bits are the caller's too
    std::uint32_t palette[2] = {0x000000u, 0xFFFFFFu};   // 1 bpp: 0x00RRGGBB of bit 0 and bit 1
    unsigned char* bits = nullptr;
    // Memory DCs holding it (the shared stock bitmap counts down from 0 as
    // DCs on any thread select others in its place).
    std::atomic<int> selectedIn{0};

    // Row y (0 = top) of the bits.
    unsigned char* Row(int y) { return bits + static_cast<std::ptrdiff_t>(bottomUp ? height - 1 - y : y) * stride; }
    const unsigned char* Row(int y) const
    {
        return bits + static_cast<std::ptrdiff_t>(bottomUp ? height - 1 - y : y) * stride;
    }
    std::size_t SizeInBytes() const { return static_cast<std::size_t>(stride) * static_cast<std::size_t>(height); }

    // The drawing surface, up to date with the bits.
    cairo_surface_t* Surface();
    // After drawing on Surface(): marks it dirty and writes a shadow back to the bits.
    void Changed();
    // True when Surface() is a view over the bits (32 bpp, top-down).
    bool Direct() const { return direct; }
    // Pixel (x, y) as 0x00RRGGBB (colour of the bits, alpha ignored); 0 outside.
    std::uint32_t Pixel(int x, int y) const;
    // Sets the colour (alpha 255) of pixel (x, y); nothing outside. Writes the bits.
    void SetPixel(int x, int y, std::uint32_t rgb);
    // A new premultiplied ARGB32 copy of the pixels; 24 and 1 bpp are opaque.
    // The caller destroys it.
    cairo_surface_t* CreatePremultipliedSurface() const;

private:
    bool direct = false;
    cairo_surface_t* surface = nullptr;
    void Refresh();              // shadow from bits
};

struct FontFace;   // fonts.h

struct Font : Object {
    Font() : Object(OBJ_FONT) {}
    LOGFONTW logFont{};
    std::shared_ptr<FontFace> face;
};

struct RegionObject : Object {
    RegionObject() : Object(OBJ_REGION) {}
    Region region;
};

// GetObject of a bitmap: a BITMAP, or a DIBSECTION for a DIB section when
// the buffer holds one.
int DescribeBitmap(const Bitmap& bitmap, int bytes, void* buffer);

// Adds an object to the table and returns its handle (null when full).
HGDIOBJ InsertObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> LookupObjectAs(HGDIOBJ handle)
{
    return std::dynamic_pointer_cast<T>(LookupObject(handle));
}
// Drops the handle; the object lives on while DCs still hold it.
bool RemoveObject(HGDIOBJ handle);

std::shared_ptr<Brush> StockBrush(int index);
std::shared_ptr<Pen> StockPen(int index);
std::shared_ptr<Font> StockFont(int index);
// The brush for a handle, including (HBRUSH)(COLOR_xxx + 1); null if none.
std::shared_ptr<Brush> BrushFromHandle(HBRUSH brush);

} // namespace Gdi
