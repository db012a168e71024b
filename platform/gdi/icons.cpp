// Icons: creation from bitmaps and pixels, copies, their bitmaps, drawing.

#include "platform/gdi/icons.h"

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/icon_object.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <cmath>

namespace Gdi {

// Turns bitmap pairs or ARGB pixels into icons behind HICON handles, and copies, reads back and
// draws them. Creation fills a MaskedImage, which InsertIcon moves into a new object in the handle
// table; later calls find it through LookupIcon. Drawing maps the rectangle to device pixels,
// scales the image to that size and paints it through the clip. hasAlpha, settled when the image
// is made, chooses between alpha blending and the mask.
MaskedImage MaskedImage::Scaled(int w, int h) const
{
    if (w == width && h == height)
        return *this;
    MaskedImage out;
    out.width = w;
    out.height = h;
    out.hasAlpha = hasAlpha;
    out.pixels.assign(static_cast<size_t>(w) * h, 0);
    out.mask.assign(static_cast<size_t>(w) * h, 1);
    if (w <= 0 || h <= 0 || width <= 0 || height <= 0)
        return out;
    const double sx = static_cast<double>(width) / w, sy = static_cast<double>(height) / h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(y) * w + x;
            // sx and sy are source pixels per result pixel. The nearest pixel is used only if
            // neither axis shrinks; 0.5 samples at the pixel's centre, so from 16 to 32 wide x = 5
            // gives 5.5 * 0.5 = 2.75, column 2.
            if (sx <= 1 && sy <= 1) {
                const int ix = std::min(width - 1, static_cast<int>((x + 0.5) * sx));
                const int iy = std::min(height - 1, static_cast<int>((y + 0.5) * sy));
                out.pixels[at] = pixels[static_cast<size_t>(iy) * width + ix];
                out.mask[at] = mask[static_cast<size_t>(iy) * width + ix];
                continue;
            }
            // Area average, colours weighted by alpha.
            const int x0 = static_cast<int>(x * sx), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * sx));
            // At least one row is taken, even where only the other axis shrinks. From 3 rows to 2,
            // sy is 1.5: result row 0 averages source row 0, and row 1 averages rows 1 and 2.
            const int y0 = static_cast<int>(y * sy), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * sy));
            double c[3] = {0, 0, 0}, alpha = 0;
            int n = 0, transparent = 0;
            for (int yy = y0; yy < std::min(y1, height); ++yy)
                for (int xx = x0; xx < std::min(x1, width); ++xx) {
                    const std::uint32_t v = pixels[static_cast<size_t>(yy) * width + xx];
                    const double a = hasAlpha ? (v >> 24) / 255.0 : 1.0;
                    for (int k = 0; k < 3; ++k)
                        c[k] += a * ((v >> (8 * k)) & 0xFF);
                    alpha += a;
                    transparent += mask[static_cast<size_t>(yy) * width + xx];
                    ++n;
                }
            std::uint32_t v = 0;
            // Dividing by the summed alpha keeps transparent pixels from tinting the result:
            // opaque red beside a clear green pixel stays pure red, with alpha lround(127.5) =
            // 128. If all are clear the colour stays 0, avoiding a division by zero.
            if (alpha > 0)
                for (int k = 0; k < 3; ++k)
                    v |= static_cast<std::uint32_t>(std::lround(c[k] / alpha)) << (8 * k);
            if (hasAlpha)
                v |= static_cast<std::uint32_t>(std::lround(255.0 * alpha / n)) << 24;
            out.pixels[at] = v;
            // A tie counts as opaque: with 2 of 4 pixels transparent, 4 > 4 is false.
            out.mask[at] = transparent * 2 > n ? 1 : 0;
        }
    }
    return out;
}

// Writes straight into the surface's memory, with a cairo flush before and Changed after. target
// must have exactly the image's size, because offsets from its corner index the pixels;
// intersecting the clip with target keeps that index in range.
void MaskedImage::Draw(const DeviceContext& dc, const RECT& target, UINT flags) const
{
    if (!dc.target || width <= 0 || height <= 0)
        return;
    cairo_surface_t* surface = dc.target->Surface();
    if (!surface)
        return;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Region area = dc.Clip();
    area.Intersect(target);
    const bool useMask = flags & DI_MASK;
    const bool useImage = flags & DI_IMAGE;
    for (const RECT& r : area.Rects()) {
        for (int y = r.top; y < r.bottom; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = r.left; x < r.right; ++x) {
                const size_t at = static_cast<size_t>(y - target.top) * width + (x - target.left);
                const std::uint32_t s = pixels[at];
                std::uint32_t& d = row[x];
                // Alpha blending needs both flags; with DI_MASK or DI_IMAGE alone an alpha image
                // goes through the steps below.
                if (hasAlpha && useMask && useImage) {
                    const unsigned a = s >> 24;
                    if (a == 0)
                        continue;
                    std::uint32_t v = 0;
                    for (int k = 0; k < 3; ++k) {
                        const unsigned sc = (s >> (8 * k)) & 0xFF, dc8 = (d >> (8 * k)) & 0xFF;
                        // Adding 127 rounds to nearest: 200 over 100 at alpha 128 is (25600 +
                        // 12700 + 127) / 255 = 150.
                        v |= ((sc * a + dc8 * (255 - a) + 127) / 255) << (8 * k);
                    }
                    const unsigned da = d >> 24;
                    v |= std::min(255u, a + (da * (255 - a) + 127) / 255) << 24;
                    d = v;
                    continue;
                }
                // AND, then XOR: an opaque pixel is blacked first, so XOR puts the image colour
                // there. Under a transparent pixel, black leaves the destination colour alone and
                // white inverts it.
                if (useMask)
                    d = mask[at] ? d : (d & 0xFF000000u);
                if (useImage)
                    d = useMask ? ((d ^ s) & 0xFFFFFF) | 0xFF000000u : (s | 0xFF000000u);
                else if (useMask)
                    d |= 0xFF000000u;
            }
        }
    }
    dc.target->Changed();
}

// The type check makes the cast valid, since the object table holds other kinds too.
std::shared_ptr<Icon> LookupIcon(HICON icon)
{
    auto found = LookupObject(reinterpret_cast<HGDIOBJ>(icon));
    if (!found || found->type != kIconObjectType)
        return nullptr;
    return std::static_pointer_cast<Icon>(found);
}

HICON InsertIcon(MaskedImage image, bool shared, bool isIcon, POINT hotspot)
{
    if (image.width <= 0 || image.height <= 0)
        return nullptr;
    auto icon = std::make_shared<Icon>();
    icon->isIcon = isIcon;
    // Icons, and cursors given a negative x, get the centre as hotspot: 16, 16 for a 32 x 32
    // image.
    icon->hotspot = isIcon || hotspot.x < 0 ? POINT{image.width / 2, image.height / 2} : hotspot;
    icon->image = std::move(image);
    if (shared) {
        icon->shared = true;
        icon->MarkStock();   // never counted as live, never deleted
    }
    return reinterpret_cast<HICON>(InsertObject(icon));
}

// A mask is needed in every case. Without a colour bitmap, a 32 x 64 mask gives a 32 x 32 image:
// upper half mask, lower half pixels.
bool ImageFromBitmaps(HBITMAP colorHandle, HBITMAP maskHandle, MaskedImage& image)
{
    auto mask = LookupObjectAs<Bitmap>(maskHandle);
    auto color = colorHandle ? LookupObjectAs<Bitmap>(colorHandle) : nullptr;
    if (!mask || (colorHandle && !color))
        return false;
    const int w = color ? color->width : mask->width;
    const int h = color ? color->height : mask->height / 2;
    if (w <= 0 || h <= 0)
        return false;
    image.width = w;
    image.height = h;
    image.pixels.assign(static_cast<size_t>(w) * h, 0);
    image.mask.assign(static_cast<size_t>(w) * h, 0);
    image.hasAlpha = false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(y) * w + x;
            image.mask[at] = mask->Pixel(x, y) == 0xFFFFFF ? 1 : 0;
            if (!color) {
                image.pixels[at] = mask->Pixel(x, y + h);
                continue;
            }
            std::uint32_t v = color->Pixel(x, y);
            // Only 32-bit bitmaps carry alpha. If every alpha byte is 0, hasAlpha stays false and
            // Draw uses the mask, so such a bitmap is not taken as invisible.
            if (color->bitsPerPixel == 32) {
                const unsigned a = color->Row(y)[x * 4 + 3];
                v |= static_cast<std::uint32_t>(a) << 24;
                image.hasAlpha = image.hasAlpha || a != 0;
            }
            image.pixels[at] = v;
        }
    }
    return true;
}

} // namespace Gdi

namespace {

// A new bitmap of w x h at bitsPerPixel with pixel(x, y) written into it.
template <class Fill>
HBITMAP MakeBitmap(int w, int h, UINT bitsPerPixel, Fill fill)
{
    HBITMAP handle = CreateBitmap(w, h, 1, bitsPerPixel, nullptr);
    auto bitmap = Gdi::LookupObjectAs<Gdi::Bitmap>(handle);
    if (!bitmap)
        return nullptr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            fill(*bitmap, x, y);
    bitmap->Surface();
    return handle;
}

} // namespace

HICON CreateIconIndirect(PICONINFO info)
{
    Gdi::MaskedImage image;
    if (!info || !Gdi::ImageFromBitmaps(info->hbmColor, info->hbmMask, image)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Gdi::InsertIcon(std::move(image), false, info->fIcon != FALSE,
                           POINT{static_cast<LONG>(info->xHotspot), static_cast<LONG>(info->yHotspot)});
}

// Hands out two new bitmaps that the caller must delete. An icon built from a double-height mask
// also comes back as a colour bitmap plus a mask of the image's own height.
BOOL GetIconInfo(HICON handle, PICONINFO info)
{
    auto icon = Gdi::LookupIcon(handle);
    if (!icon || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Gdi::MaskedImage& image = icon->image;
    HBITMAP color = MakeBitmap(image.width, image.height, 32, [&](Gdi::Bitmap& b, int x, int y) {
        const std::uint32_t v = image.pixels[static_cast<size_t>(y) * image.width + x];
        unsigned char* p = b.Row(y) + x * 4;
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
        p[3] = static_cast<unsigned char>(v >> 24);
    });
    HBITMAP mask = MakeBitmap(image.width, image.height, 1, [&](Gdi::Bitmap& b, int x, int y) {
        b.SetPixel(x, y, image.mask[static_cast<size_t>(y) * image.width + x] ? 0xFFFFFFu : 0u);
    });
    if (!color || !mask) {
        DeleteObject(color);
        DeleteObject(mask);
        return FALSE;
    }
    info->fIcon = icon->isIcon;
    info->xHotspot = static_cast<DWORD>(icon->hotspot.x);
    info->yHotspot = static_cast<DWORD>(icon->hotspot.y);
    info->hbmColor = color;
    info->hbmMask = mask;
    return TRUE;
}

// Copies the pixels into a new icon that is not shared, so even a copy of a shared icon can be
// destroyed.
HICON CopyIcon(HICON handle)
{
    auto icon = Gdi::LookupIcon(handle);
    if (!icon) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Gdi::InsertIcon(icon->image, false, icon->isIcon, icon->hotspot);
}

BOOL DestroyIcon(HICON handle)
{
    auto icon = Gdi::LookupIcon(handle);
    if (!icon) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A shared icon stays usable for its other holders, yet the call reports success.
    if (!icon->shared)
        Gdi::RemoveObject(reinterpret_cast<HGDIOBJ>(handle));
    return TRUE;
}

BOOL DrawIconEx(HDC handle, int x, int y, HICON iconHandle, int width, int height, UINT, HBRUSH background,
                UINT flags)
{
    auto dc = Gdi::LookupDC(handle);
    auto icon = Gdi::LookupIcon(iconHandle);
    if (!dc || !icon) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((flags & DI_NORMAL) == 0)
        return FALSE;
    // Zero means a default for each axis on its own: 32 with DI_DEFAULTSIZE, otherwise the image's
    // size.
    if (width == 0)
        width = (flags & DI_DEFAULTSIZE) ? 32 : icon->image.width;
    if (height == 0)
        height = (flags & DI_DEFAULTSIZE) ? 32 : icon->image.height;
    const RECT target = dc->ToDevice(RECT{x, y, x + width, y + height});
    const int w = target.right - target.left, h = target.bottom - target.top;
    if (w <= 0 || h <= 0)
        return TRUE;
    if (background)
        if (auto brush = Gdi::BrushFromHandle(background))
            Gdi::FillDeviceRect(*dc, target, *brush);
    icon->image.Scaled(w, h).Draw(*dc, target, flags);
    return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

namespace Gdi {

HICON CreateIconFromPixels(int width, int height, const std::uint32_t* argb, bool shared)
{
    // Refuses pictures over 2^28 pixels: 16384 x 16384 is exactly at the limit and passes, 20000 x
    // 20000 does not.
    if (!argb || width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
        static_cast<long long>(width) * height > (1LL << 28)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MaskedImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(argb, argb + static_cast<size_t>(width) * height);
    image.mask.resize(image.pixels.size());
    // Only fully clear pixels are masked out; a single non-zero alpha turns on blending for the
    // whole icon. With every alpha 0 all of it is masked and hasAlpha stays false.
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        image.mask[i] = (image.pixels[i] >> 24) == 0 ? 1 : 0;
        image.hasAlpha = image.hasAlpha || (image.pixels[i] >> 24) != 0;
    }
    return InsertIcon(std::move(image), shared);
}

bool GetIconSize(HICON handle, SIZE* size)
{
    auto icon = LookupIcon(handle);
    if (!icon || !size)
        return false;
    *size = SIZE{icon->image.width, icon->image.height};
    return true;
}

bool IsIcon(HICON handle) { return LookupIcon(handle) != nullptr; }

} // namespace Gdi
