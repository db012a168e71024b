// Blits: raster operations, stretching, alpha blending, transparent blits,
// gradients and scrolling. Pixels are handled as 0xAARRGGBB words of the
// bitmaps' drawing surfaces; a monochrome bitmap's surface holds its two
// palette colours.

#include "platform/gdi/bitmaps.h"

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using Gdi::DeviceContext;

// A COLORREF has red in its low byte and the surface word has blue there, so the two ends swap:
// RGB(1, 2, 3) is 0x030201 and becomes 0x010203. The alpha byte stays 0; callers add 0xFF000000 to
// draw, or mask the pixel's alpha off to compare.
std::uint32_t Packed(COLORREF c)
{
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}

// The pixel words of a bitmap's surface.
struct Pixels {
    // Without a surface data stays null, and users must test it before calling Row. The bitmap is
    // held by reference and has to outlive this view.
    explicit Pixels(Gdi::Bitmap& bitmap) : bitmap(bitmap)
    {
        if (cairo_surface_t* s = bitmap.Surface()) {
            // Cairo may hold back drawing; the flush brings the memory up to date before it is
            // read or written directly. After writing, the drawing code here calls Changed() on
            // the bitmap.
            cairo_surface_flush(s);
            data = cairo_image_surface_get_data(s);
            stride = cairo_image_surface_get_stride(s);
        }
    }
    // The stride counts bytes, so it is added before the cast to words, and the wider type keeps y
    // * stride from overflowing an int. y is not checked.
    std::uint32_t* Row(int y) const
    {
        return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < bitmap.width && y < bitmap.height; }
    Gdi::Bitmap& bitmap;
    unsigned char* data = nullptr;
    int stride = 0;
};

// A device span of a blit: start and size (positive) and whether it runs backwards.
struct Span {
    int start = 0;
    int size = 0;
    // Two spans that run the same way need no flip, so users compare the flags of source and
    // target rather than test one alone.
    bool mirrored = false;
};

// Edges 10 and 4 give start 4, size 6, mirrored, which covers pixels 4 to 9. Equal edges give an
// empty span.
Span MakeSpan(int a, int b)
{
    return a <= b ? Span{a, b - a, false} : Span{b, a - b, true};
}

// The brush colour of device pixel (x, y): solid, or the 8 x 8 hatch.
struct BrushPattern {
    BrushPattern(const DeviceContext& dc)
    {
        const Gdi::Brush* brush = dc.state.brush.get();
        if (!brush || brush->style == BS_NULL) {
            none = true;
            return;
        }
        // Colours are turned into opaque surface words once here, so that At stays cheap for each
        // pixel.
        fore = 0xFF000000u | Packed(dc.BrushColor(*brush));
        hatched = brush->style == BS_HATCHED;
        hatch = brush->hatch;
        back = 0xFF000000u | Packed(dc.state.bkColor);
        // The hatch is anchored at the brush origin rather than at the filled rectangle, so
        // neighbouring fills join without a seam.
        orgX = dc.state.brushOrg.x;
        orgY = dc.state.brushOrg.y;
    }
    std::uint32_t At(int x, int y) const
    {
        if (!hatched)
            return fore;
        // The mask gives 0 to 7 for negative distances too: one pixel left of the origin, -1 & 7
        // is 7, the last column of the tile before it.
        const int px = (x - orgX) & 7, py = (y - orgY) & 7;
        bool on;
        switch (hatch) {
        case HS_HORIZONTAL: on = py == 0; break;
        case HS_VERTICAL: on = px == 0; break;
        case HS_FDIAGONAL: on = px == py; break;
        case HS_BDIAGONAL: on = px == 7 - py; break;
        case HS_CROSS: on = px == 0 || py == 0; break;
        // Any other hatch value draws both diagonals, which is the HS_DIAGCROSS pattern.
        default: on = px == py || px == 7 - py; break;
        }
        return on ? fore : back;
    }
    bool none = false;
    bool hatched = false;
    int hatch = 0;
    std::uint32_t fore = 0xFF000000u;
    std::uint32_t back = 0xFFFFFFFFu;
    int orgX = 0;
    int orgY = 0;
};

// A ternary raster operation on every bit of pattern, source and destination.
std::uint32_t Rop3(std::uint32_t p, std::uint32_t s, std::uint32_t d, DWORD rop)
{
    // Shortcuts for common codes; they give the same words as the general evaluation below. The
    // whole code is compared, so flag bits above the low 24 must be removed first.
    switch (rop) {
    case SRCCOPY: return s;
    case SRCPAINT: return s | d;
    case SRCAND: return s & d;
    case SRCINVERT: return s ^ d;
    case PATCOPY: return p;
    case PATINVERT: return p ^ d;
    case DSTINVERT: return ~d;
    case BLACKNESS: return 0;
    case WHITENESS: return 0xFFFFFFFFu;
    default: break;
    }
    // This byte is a truth table: bit number 4 * p + 2 * s + d holds the result for that mix of
    // pattern, source and destination bits. MERGECOPY has 0xC0, bits 6 and 7, so the result is 1
    // where p and s are both 1, whatever d is.
    const unsigned code = (rop >> 16) & 0xFF;
    std::uint32_t r = 0;
    // Each set bit adds one AND term, worked out for all 32 bits of the words at once, so alpha
    // goes through the operation like a colour channel.
    for (unsigned i = 0; i < 8; ++i)
        if (code & (1u << i))
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r;
}

// Compares the table entries with source bit 1 (bits 2, 3, 6, 7) with those for source bit 0 (bits
// 0, 1, 4, 5); if they agree, the source has no effect. PATCOPY, 0xF0, gives 0x30 on both sides,
// so false; SRCCOPY, 0xCC, gives 0x33 against 0, so true.
bool UsesSource(DWORD rop)
{
    const unsigned code = (rop >> 16) & 0xFF;
    return ((code >> 2) & 0x33) != (code & 0x33);
}

// The source pixels of a blit, one per target pixel of the target rectangle,
// already converted to the target's kind (monochrome to colour and back).
struct SourceImage {
    // Also the row length of both vectors: the pixel for column tx of row ty is at ty * width +
    // tx.
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    // 0 where the source had no pixel, or where a transparent colour was keyed out. Apply and
    // AlphaBlend skip such entries, so the target keeps what it had.
    std::vector<unsigned char> valid;
};

// Source device rectangle (sx, sy, sw, sh) sampled at tw x th target pixels.
void Sample(const DeviceContext& from, Span sx, Span sy, int tw, int th, bool mirrorX, bool mirrorY, int mode,
            SourceImage& out)
{
    // from.target is used without a test; callers check it before sampling.
    Pixels in(*from.target);
    out.width = tw;
    out.height = th;
    // Both vectors get their full size before the early return, so a source without pixel data
    // still gives an image that can be indexed and draws nothing.
    out.pixels.assign(static_cast<size_t>(tw) * th, 0);
    out.valid.assign(static_cast<size_t>(tw) * th, 0);
    if (!in.data || tw <= 0 || th <= 0 || sx.size <= 0 || sy.size <= 0)
        return;
    const double scaleX = static_cast<double>(sx.size) / tw;
    const double scaleY = static_cast<double>(sy.size) / th;
    // At equal size averaging is skipped, and HALFTONE then copies the pixels exactly.
    const bool average = mode == HALFTONE && (scaleX != 1.0 || scaleY != 1.0);
    for (int ty = 0; ty < th; ++ty) {
        // Mirroring turns round the index that reads the source, while the output is still filled
        // from left to right and top to bottom.
        const int oy = mirrorY ? th - 1 - ty : ty;
        for (int tx = 0; tx < tw; ++tx) {
            const int ox = mirrorX ? tw - 1 - tx : tx;
            const size_t at = static_cast<size_t>(ty) * tw + tx;
            if (!average) {
                // Samples at the centre of the target pixel. Enlarging 2 pixels to 4 has scale 0.5
                // and reads 0, 0, 1, 1; shrinking 4 to 2 has scale 2 and reads 1 and 3. At scale 1
                // it reads the same index.
                const int x = sx.start + static_cast<int>(std::floor((ox + 0.5) * scaleX));
                const int y = sy.start + static_cast<int>(std::floor((oy + 0.5) * scaleY));
                if (in.Contains(x, y)) {
                    out.pixels[at] = in.Row(y)[x];
                    out.valid[at] = 1;
                }
                continue;
            }
            // The source area under the target pixel, weighted by coverage.
            const double x0 = sx.start + ox * scaleX, x1 = x0 + scaleX;
            const double y0 = sy.start + oy * scaleY, y1 = y0 + scaleY;
            // Shrinking 3 pixels to 2 has scale 1.5: target pixel 0 covers source 0 to 1.5, so
            // source pixel 0 counts with weight 1 and pixel 1 with weight 0.5.
            double sum[4] = {0, 0, 0, 0}, weight = 0;
            for (int y = static_cast<int>(std::floor(y0)); y < y1; ++y) {
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                for (int x = static_cast<int>(std::floor(x0)); x < x1; ++x) {
                    const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
                    // Pixels outside the bitmap add neither colour nor weight, so an area that
                    // hangs over the edge is averaged from its inside part and not darkened.
                    if (wx <= 0 || wy <= 0 || !in.Contains(x, y))
                        continue;
                    const std::uint32_t v = in.Row(y)[x];
                    const double w = wx * wy;
                    // The four bytes are averaged separately, since a carry from one channel would
                    // spoil the next.
                    for (int c = 0; c < 4; ++c)
                        sum[c] += w * ((v >> (8 * c)) & 0xFF);
                    weight += w;
                }
            }
            // No part of the area lies in the source. The entry stays invalid, which also avoids
            // dividing by zero.
            if (weight <= 0)
                continue;
            std::uint32_t v = 0;
            for (int c = 0; c < 4; ++c)
                v |= static_cast<std::uint32_t>(std::lround(sum[c] / weight)) << (8 * c);
            out.pixels[at] = v;
            out.valid[at] = 1;
        }
    }
}

// Monochrome source onto colour: black (0) takes the target's text colour,
// white (1) its background colour. Colour onto monochrome: the source DC's
// background colour becomes white, everything else black.
void ConvertKinds(const DeviceContext& from, const DeviceContext& to, SourceImage& image)
{
    const bool fromMono = from.target->bitsPerPixel == 1;
    const bool toMono = to.target->bitsPerPixel == 1;
    // Two bitmaps of the same kind need no translation.
    if (fromMono == toMono)
        return;
    // Pixels are compared without their alpha byte, so the masks below must match the form of this
    // value and of key.
    const std::uint32_t one = from.target->palette[1];
    const std::uint32_t text = 0xFF000000u | Packed(to.state.textColor);
    const std::uint32_t back = 0xFF000000u | Packed(to.state.bkColor);
    // The key comes from the source DC while the two colours above come from the target DC, since
    // each direction has its own rule.
    const std::uint32_t key = Packed(from.state.bkColor);
    for (std::uint32_t& v : image.pixels) {
        if (fromMono)
            v = (v & 0xFFFFFF) == one ? back : text;
        else
            v = (v & 0xFFFFFF) == key ? 0xFFFFFFFFu : 0xFF000000u;
    }
}

// Target device rectangle from logical x, y, width, height: its spans.
void TargetSpans(const DeviceContext& dc, int x, int y, int width, int height, Span& sx, Span& sy)
{
    // Both corners are mapped, not the size, so the DC's scale and axis direction end up in the
    // spans. A negative width or a flipped axis gives a mirrored span; the two together cancel
    // out.
    const POINT a = dc.ToDevice(x, y);
    const POINT b = dc.ToDevice(x + width, y + height);
    sx = MakeSpan(a.x, b.x);
    sy = MakeSpan(a.y, b.y);
}

// Applies rop over the target spans through the clip. source may be null.
void Apply(const DeviceContext& to, Span tx, Span ty, const SourceImage* source, DWORD rop)
{
    if (!to.target)
        return;
    Pixels out(*to.target);
    if (!out.data)
        return;
    const BrushPattern brush(to);
    // Writing below has no bounds test of its own, so it relies on Clip() lying within the bitmap.
    Gdi::Region area = to.Clip();
    area.Intersect(RECT{tx.start, ty.start, tx.start + tx.size, ty.start + ty.size});
    // Drops flags such as CAPTUREBLT, which would keep the code from matching the cases in Rop3.
    rop &= 0x00FFFFFFu;
    for (const RECT& r : area.Rects()) {
        for (int y = r.top; y < r.bottom; ++y) {
            std::uint32_t* row = out.Row(y);
            for (int x = r.left; x < r.right; ++x) {
                std::uint32_t s = 0;
                if (source) {
                    // Counted from the start of the unclipped span, so clipping away the left
                    // columns does not shift the picture. The source image must therefore have
                    // exactly the size of the two spans.
                    const size_t at = static_cast<size_t>(y - ty.start) * source->width + (x - tx.start);
                    if (!source->valid[at])
                        continue;
                    s = source->pixels[at];
                }
                // The old target pixel is read as d before it is replaced. Without a source s is
                // 0, which is harmless because callers pass null only for codes that ignore it.
                row[x] = Rop3(brush.At(x, y), s, row[x], rop);
            }
        }
    }
    to.target->Changed();
}

// The common path of PatBlt, BitBlt and StretchBlt: find the device spans, copy the source out,
// translate its colours, then combine. The source is a separate copy by the time the target is
// written, so a blit within one bitmap may overlap itself.
BOOL Transfer(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
              int sourceWidth, int sourceHeight, DWORD rop, bool stretch)
{
    auto to = Gdi::LookupDC(target);
    if (!to)
        return FALSE;
    Span tx, ty;
    TargetSpans(*to, x, y, width, height, tx, ty);
    // Decided before the source DC is looked up, so codes such as PATCOPY or BLACKNESS work with a
    // null source.
    if (!UsesSource(rop & 0x00FFFFFFu)) {
        Apply(*to, tx, ty, nullptr, rop);
        return TRUE;
    }
    auto from = Gdi::LookupDC(source);
    if (!from || !from->target)
        return FALSE;
    Span sx, sy;
    if (stretch)
        TargetSpans(*from, sourceX, sourceY, sourceWidth, sourceHeight, sx, sy);
    else {
        // A plain blit maps only the source origin and takes its size from the target in device
        // pixels, so the pixels are copied one to one whatever scale the source DC has.
        const POINT s = from->ToDevice(sourceX, sourceY);
        sx = Span{s.x, tx.size, false};
        sy = Span{s.y, ty.size, false};
    }
    // Has to come before Sample, which copies the pixels out; a later change to the source would
    // not be seen.
    RefreshScreenSource(*from, RECT{sx.start, sy.start, sx.start + sx.size, sy.start + sy.size});
    SourceImage image;
    // Unequal flags mean one flip; if both spans are mirrored, the flips cancel. The stretch mode
    // is taken from the target DC.
    Sample(*from, sx, sy, tx.size, ty.size, tx.mirrored != sx.mirrored, ty.mirrored != sy.mirrored,
           stretch ? to->state.stretchMode : COLORONCOLOR, image);
    // After sampling, so that HALFTONE averages the source's own colours, and before Apply, so
    // that the raster operation combines words of the target's kind.
    ConvertKinds(*from, *to, image);
    Apply(*to, tx, ty, &image, rop);
    return TRUE;
}

// Rounds to the nearest value for v of 0 or more: 200 * 200 = 40000 gives 157, where a plain
// division would give 156.
int Div255(int v) { return (v + 127) / 255; }

} // namespace

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop)
{
    // There is no source DC here, so a code that needs one is refused with an error instead of
    // being passed on.
    if (UsesSource(rop & 0x00FFFFFFu)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Transfer(dc, x, y, width, height, nullptr, 0, 0, 0, 0, rop, false);
}

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop)
{
    // The target size is passed as the source size too, but with stretch false Transfer does not
    // read it.
    return Transfer(target, x, y, width, height, source, sourceX, sourceY, width, height, rop, false);
}

BOOL StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, DWORD rop)
{
    // Negative sizes are allowed here and mirror the picture on that axis.
    return Transfer(target, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, rop, true);
}

int SetStretchBltMode(HDC handle, int mode)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return 0;
    // The check relies on the four modes being the numbers 1 to 4. 0 is none of them, so as a
    // return value it can only mean failure.
    if (mode < BLACKONWHITE || mode > HALFTONE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int previous = dc->state.stretchMode;
    dc->state.stretchMode = mode;
    return previous;
}

int GetStretchBltMode(HDC handle)
{
    auto dc = Gdi::LookupDC(handle);
    return dc ? dc->state.stretchMode : 0;
}

BOOL SetBrushOrgEx(HDC handle, int x, int y, LPPOINT previous)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return FALSE;
    // The old origin is handed out before the new one replaces it. The values are in device
    // pixels, as BrushPattern compares them with device coordinates.
    if (previous)
        *previous = dc->state.brushOrg;
    dc->state.brushOrg = POINT{x, y};
    return TRUE;
}

BOOL AlphaBlend(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, BLENDFUNCTION blend)
{
    auto to = Gdi::LookupDC(target);
    auto from = Gdi::LookupDC(source);
    // The null tests come first because the later ones look inside the DCs. Other than in
    // StretchBlt, negative sizes are refused.
    if (!to || !from || !from->target || !to->target || blend.BlendOp != AC_SRC_OVER || width < 0 || height < 0 ||
        sourceWidth < 0 || sourceHeight < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Span tx, ty, sx, sy;
    TargetSpans(*to, x, y, width, height, tx, ty);
    TargetSpans(*from, sourceX, sourceY, sourceWidth, sourceHeight, sx, sy);
    // Tested in device pixels after mapping. The blits above skip source pixels that do not exist;
    // here the whole call fails.
    if (sx.start < 0 || sy.start < 0 || sx.start + sx.size > from->target->width ||
        sy.start + sy.size > from->target->height) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RefreshScreenSource(*from, RECT{sx.start, sy.start, sx.start + sx.size, sy.start + sy.size});
    SourceImage image;
    // The nearest pixel is taken whatever the DC's stretch mode is.
    Sample(*from, sx, sy, tx.size, ty.size, tx.mirrored != sx.mirrored, ty.mirrored != sy.mirrored, COLORONCOLOR,
           image);
    Pixels out(*to->target);
    if (!out.data)
        return FALSE;
    // The top byte counts as alpha only for a 32-bpp source; for other depths the constant is used
    // alone.
    const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0 && from->target->bitsPerPixel == 32;
    const int constant = blend.SourceConstantAlpha;
    Gdi::Region area = to->Clip();
    area.Intersect(RECT{tx.start, ty.start, tx.start + tx.size, ty.start + ty.size});
    for (const RECT& r : area.Rects()) {
        for (int py = r.top; py < r.bottom; ++py) {
            std::uint32_t* row = out.Row(py);
            for (int px = r.left; px < r.right; ++px) {
                const size_t at = static_cast<size_t>(py - ty.start) * image.width + (px - tx.start);
                if (!image.valid[at])
                    continue;
                const std::uint32_t s = image.pixels[at];
                // The two alphas are multiplied: pixel alpha 128 with constant 128 gives 16384,
                // which Div255 turns into 64. A constant of 255 leaves the pixel's alpha as it is.
                const int a = perPixel ? Div255(static_cast<int>(s >> 24) * constant) : constant;
                const std::uint32_t d = row[px];
                std::uint32_t result = 0;
                for (int c = 0; c < 3; ++c) {
                    const int sc = static_cast<int>((s >> (8 * c)) & 0xFF);
                    const int dc = static_cast<int>((d >> (8 * c)) & 0xFF);
                    // The source colour is straight, so it is multiplied by a here: 200 at alpha
                    // 128 over 255 is (200 * 128 + 255 * 127) / 255, rounded to 227.
                    result |= static_cast<std::uint32_t>(Div255(sc * a + dc * (255 - a))) << (8 * c);
                }
                const int da = static_cast<int>(d >> 24);
                // What the source does not cover keeps its share of the target's alpha: 128 over
                // 255 gives 128 + 127 = 255, and 128 over 0 gives 128. The cap keeps the sum
                // within one byte.
                result |= static_cast<std::uint32_t>(std::min(255, a + Div255(da * (255 - a)))) << 24;
                row[px] = result;
            }
        }
    }
    to->target->Changed();
    return TRUE;
}

BOOL TransparentBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                    int sourceWidth, int sourceHeight, UINT transparent)
{
    auto to = Gdi::LookupDC(target);
    auto from = Gdi::LookupDC(source);
    if (!to || !from || !from->target || width < 0 || height < 0 || sourceWidth < 0 || sourceHeight < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Span tx, ty, sx, sy;
    TargetSpans(*to, x, y, width, height, tx, ty);
    TargetSpans(*from, sourceX, sourceY, sourceWidth, sourceHeight, sx, sy);
    RefreshScreenSource(*from, RECT{sx.start, sy.start, sx.start + sx.size, sy.start + sy.size});
    SourceImage image;
    // The nearest pixel is used on purpose for keying: averaging would mix the key colour into its
    // neighbours, and the mixed pixels would no longer match it.
    Sample(*from, sx, sy, tx.size, ty.size, false, false, COLORONCOLOR, image);
    // Compared before ConvertKinds runs, so the key is a colour of the source bitmap and not one
    // already translated for the target.
    const std::uint32_t key = Packed(transparent);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        if ((image.pixels[i] & 0xFFFFFF) == key)
            image.valid[i] = 0;
    ConvertKinds(*from, *to, image);
    // Keyed pixels are marked invalid, so a plain SRCCOPY through Apply passes over them and still
    // respects the clip.
    Apply(*to, tx, ty, &image, SRCCOPY);
    return TRUE;
}

BOOL GradientFill(HDC handle, TRIVERTEX* vertices, ULONG vertexCount, void* mesh, ULONG meshCount, ULONG mode)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !dc->target || !vertices || !mesh || mode > GRADIENT_FILL_TRIANGLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Vertex channels are 16 bits wide; 0xFF00 becomes 255 and the low byte is dropped.
    auto channel = [](COLOR16 c) { return static_cast<int>(c >> 8); };
    // The channel number is also the byte position in the surface word, 0 for blue up to 3 for
    // alpha, so the loops below can shift by 8 * c.
    auto colour = [&](const TRIVERTEX& v, int c) {
        return c == 0 ? channel(v.Blue) : c == 1 ? channel(v.Green) : c == 2 ? channel(v.Red) : channel(v.Alpha);
    };
    Pixels out(*dc->target);
    if (!out.data)
        return FALSE;
    const Gdi::Region clip = dc->Clip();
    for (ULONG m = 0; m < meshCount; ++m) {
        if (mode == GRADIENT_FILL_TRIANGLE) {
            const auto& t = static_cast<const GRADIENT_TRIANGLE*>(mesh)[m];
            // The indices come from the caller's mesh and are unsigned, so one upper bound each is
            // enough before they are used.
            if (t.Vertex1 >= vertexCount || t.Vertex2 >= vertexCount || t.Vertex3 >= vertexCount) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            const TRIVERTEX* v[3] = {&vertices[t.Vertex1], &vertices[t.Vertex2], &vertices[t.Vertex3]};
            POINT p[3];
            for (int i = 0; i < 3; ++i)
                p[i] = dc->ToDevice(v[i]->x, v[i]->y);
            // Twice the signed area in device pixels; its sign tells which way round the corners
            // run. Dividing the edge values by it gives positive weights inside for either
            // direction.
            const double area = static_cast<double>(p[1].x - p[0].x) * (p[2].y - p[0].y) -
                                static_cast<double>(p[2].x - p[0].x) * (p[1].y - p[0].y);
            // Corners on one line enclose nothing, and the weights would divide by zero.
            if (area == 0)
                continue;
            RECT box{std::min({p[0].x, p[1].x, p[2].x}), std::min({p[0].y, p[1].y, p[2].y}),
                     std::max({p[0].x, p[1].x, p[2].x}), std::max({p[0].y, p[1].y, p[2].y})};
            Gdi::Region region = clip;
            region.Intersect(box);
            for (const RECT& r : region.Rects())
                for (int y = r.top; y < r.bottom; ++y)
                    for (int x = r.left; x < r.right; ++x) {
                        // The colour is taken at the pixel's centre.
                        const double cx = x + 0.5, cy = y + 0.5;
                        double w[3];
                        for (int i = 0; i < 3; ++i) {
                            const POINT& a = p[(i + 1) % 3];
                            const POINT& b = p[(i + 2) % 3];
                            // The weight of corner i is measured from the opposite edge: 0 on that
                            // edge, 1 at the corner, and the three add up to 1. For corners (0,
                            // 0), (4, 0), (0, 4) the area value is 16, and pixel (1, 1) gets 0.25,
                            // 0.375 and 0.375.
                            w[i] = ((b.x - a.x) * (cy - a.y) - (cx - a.x) * (b.y - a.y)) / area;
                        }
                        // A negative weight lies beyond an edge. Zero still counts as inside, so
                        // triangles that share an edge leave no gap along it.
                        if (w[0] < 0 || w[1] < 0 || w[2] < 0)
                            continue;
                        std::uint32_t value = 0;
                        for (int c = 0; c < 4; ++c) {
                            const double level = w[0] * colour(*v[0], c) + w[1] * colour(*v[1], c) +
                                                 w[2] * colour(*v[2], c);
                            // Floating-point error could carry a level just past the ends of the
                            // range, and the extra bits would then spill into the next channel.
                            value |= static_cast<std::uint32_t>(std::clamp<long>(std::lround(level), 0, 255))
                                     << (8 * c);
                        }
                        out.Row(y)[x] = value;
                    }
            continue;
        }
        const auto& g = static_cast<const GRADIENT_RECT*>(mesh)[m];
        if (g.UpperLeft >= vertexCount || g.LowerRight >= vertexCount) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const TRIVERTEX* a = &vertices[g.UpperLeft];
        const TRIVERTEX* b = &vertices[g.LowerRight];
        POINT pa = dc->ToDevice(a->x, a->y), pb = dc->ToDevice(b->x, b->y);
        // The gradient runs from the first vertex's edge towards the second's.
        const bool horizontal = mode == GRADIENT_FILL_RECT_H;
        // Puts the left or top vertex first and swaps the points along with the vertices, so each
        // colour stays at its own edge.
        if ((horizontal ? pa.x > pb.x : pa.y > pb.y)) {
            std::swap(a, b);
            std::swap(pa, pb);
        }
        // The swap only ordered the axis of the gradient; the other one may still run backwards,
        // so minimum and maximum are taken on both.
        const RECT box{std::min(pa.x, pb.x), std::min(pa.y, pb.y), std::max(pa.x, pb.x), std::max(pa.y, pb.y)};
        const int length = horizontal ? box.right - box.left : box.bottom - box.top;
        // An empty box has nothing to paint, and length is the divisor below.
        if (length <= 0)
            continue;
        Gdi::Region region = clip;
        region.Intersect(box);
        for (const RECT& r : region.Rects())
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) {
                    // Measured from the unclipped box, so a clip cuts the gradient but does not
                    // move or squeeze it.
                    const int i = horizontal ? x - box.left : y - box.top;
                    std::uint32_t value = 0;
                    for (int c = 0; c < 4; ++c) {
                        // From 255 to 0 over a length of 10, step 0 gives 255 and step 9 gives 25.
                        // i stays below length, so the second colour itself is not reached.
                        const int level = (colour(*a, c) * (length - i) + colour(*b, c) * i) / length;
                        value |= static_cast<std::uint32_t>(level) << (8 * c);
                    }
                    out.Row(y)[x] = value;
                }
    }
    dc->target->Changed();
    return TRUE;
}

BOOL ScrollDC(HDC handle, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !dc->target)
        return FALSE;
    // Everything in device coordinates, then the update back in the DC's terms.
    const RECT whole = dc->Clip().Bounds();
    const RECT from = scroll ? dc->ToDevice(*scroll) : whole;
    Gdi::Region limit(clip ? dc->ToDevice(*clip) : from);
    if (!clip)
        limit = Gdi::Region(from);
    // The pixels that may move: those in both the scrolled and the clipping rectangle.
    Gdi::Region source(from);
    source.Intersect(limit);
    // Where they may land: the same area shifted, then cut to the limit and to the DC's own clip.
    Gdi::Region moved = source;
    moved.Offset(dx, dy);
    moved.Intersect(limit);
    moved.Intersect(dc->Clip());
    {
        // Copy through a snapshot: source and target overlap.
        Pixels px(*dc->target);
        if (px.data) {
            const int w = dc->target->width, h = dc->target->height;
            // Reading from a copy makes the loop direction unimportant; moving in place could read
            // pixels already overwritten.
            std::vector<std::uint32_t> copy(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                std::copy(px.Row(y), px.Row(y) + w, copy.begin() + static_cast<std::ptrdiff_t>(y) * w);
            for (const RECT& r : moved.Rects())
                for (int y = r.top; y < r.bottom; ++y)
                    for (int x = r.left; x < r.right; ++x) {
                        // Works backwards from each target pixel to the one it comes from. The
                        // bounds test is needed because a given rectangle may reach past the
                        // bitmap.
                        const int sx = x - dx, sy = y - dy;
                        if (sx >= 0 && sy >= 0 && sx < w && sy < h && source.Contains(sx, sy))
                            px.Row(y)[x] = copy[static_cast<size_t>(sy) * w + sx];
                    }
            dc->target->Changed();
        }
    }
    Gdi::Region uncovered = source;
    Gdi::Region landed = source;
    landed.Offset(dx, dy);
    // The old area minus the area it landed on. Ten rows moved down by 3 leave rows 0 to 2; a move
    // by the full height or more leaves the whole area, and no move leaves nothing.
    uncovered.Subtract(landed);
    // Takes the DC's origin out, so the region is counted from that origin and not from the corner
    // of the surface.
    uncovered.Offset(-dc->origin.x, -dc->origin.y);
    if (update) {
        // The result is written into the caller's existing region object; a handle that is not a
        // region is passed over.
        if (auto region = Gdi::LookupObjectAs<Gdi::RegionObject>(update))
            region->region = uncovered;
    }
    if (updateRect) {
        // The origin is added back before ToLogical because that conversion starts from full
        // device coordinates. The rectangle is thus in logical units, while the region stays in
        // pixels.
        const RECT b = uncovered.Bounds();
        *updateRect = dc->ToLogical(RECT{b.left + dc->origin.x, b.top + dc->origin.y, b.right + dc->origin.x,
                                         b.bottom + dc->origin.y});
    }
    return TRUE;
}
