// Rendering windows and the screen for tests, and PNG files.

#include "platform/ui/test_api.h"

#include "platform/gdi/surface_dc.h"
#include "platform/ui/monitors_internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/thread.h"

#include <cairo.h>
#include <cstdlib>

namespace Ui::Test {
namespace {

using namespace Ui::Detail;

// Lets the window's thread paint what is pending.
void Settle(HWND window)
{
    // GetWindowThreadProcessId gives 0 for a handle that is no longer a window, and then neither
    // branch runs. The calling thread paints its own windows at once, while another thread has to
    // be waited for. The wait's result is not looked at, so a caller goes on with whatever the
    // surface holds by then.
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (thread == GetCurrentThreadId())
        RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    else if (thread)
        WaitForIdle(thread, 10000);
}

// Takes from in surface coordinates and makes its top-left corner pixel (0, 0) of the image. For
// from = {10, 20, 13, 22} the image is 3 x 2, and its pixel (2, 1) is stored at index 1 * 3 + 2 =
// 5 and read from surface point (12, 21). An inverted rectangle gives an empty image.
Image FromSurface(const Gdi::Bitmap& surface, const RECT& from)
{
    Image image;
    image.width = std::max<LONG>(0, from.right - from.left);
    image.height = std::max<LONG>(0, from.bottom - from.top);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.pixels[static_cast<std::size_t>(y) * image.width + x] =
                Gdi::SurfacePixel(surface, from.left + x, from.top + y);
    return image;
}

} // namespace

// Puts a window with a region or a constant alpha on the composed screen:
// pixels outside the region are left alone, the others blended.
static void ComposeShaped(const Window& w, Gdi::Bitmap& composed, POINT at)
{
    // The alpha counts only when the style bit and the set flag are both there. Otherwise 255 is
    // used, which makes the blend below return the window's own colour unchanged.
    const bool layered = (w.exStyle & WS_EX_LAYERED) && w.layeredAlphaSet;
    const std::uint32_t alpha = layered ? w.alpha : 255;
    // The surface and the window rectangle can differ in size; the smaller extent keeps the loops
    // inside both.
    const int width = std::min(w.surface->width, static_cast<int>(w.rect.right - w.rect.left));
    const int height = std::min(w.surface->height, static_cast<int>(w.rect.bottom - w.rect.top));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The region is tested in window coordinates, before at is added.
            if (w.hasRegion && !w.windowRegion.Contains(x, y))
                continue;
            // A window may hang over any edge of the target, so each pixel is clipped on its own.
            const int tx = at.x + x, ty = at.y + y;
            if (tx < 0 || ty < 0 || tx >= composed.width || ty >= composed.height)
                continue;
            const std::uint32_t top = Gdi::SurfacePixel(*w.surface, x, y);
            const std::uint32_t below = Gdi::SurfacePixel(composed, tx, ty);
            std::uint32_t out = 0;
            // Blends the three colour channels separately; adding 127 before the division rounds
            // to nearest. With a = 200, b = 100 and alpha = 128 the sum is 25600 + 12700 + 127 =
            // 38427, which gives 150.
            for (int shift : {0, 8, 16}) {
                const std::uint32_t a = (top >> shift) & 0xFF, b = (below >> shift) & 0xFF;
                out |= ((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
            }
            composed.SetPixel(tx, ty, out);
        }
    }
}
} // namespace Ui::Test

namespace Ui::Detail {

// Draws with the UI lock held from start to end, so the window list and the surfaces are read
// under one lock. origin is the screen point that lands on the target's (0, 0).
void ComposeTopLevels(Gdi::Bitmap& target, POINT origin)
{
    UiLock lock;
    const auto& list = TopLevelsLocked();
    // Goes backwards through the list, so its first window is drawn last and covers the others.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const Window& w = **it;
        if (w.dead || !w.IsVisible() || !w.surface)
            continue;
        const RECT r = ScreenRectLocked(w);
        // A layered window with alpha 255 counts as opaque and can take the plain copy, unless it
        // has a region.
        const bool translucent = (w.exStyle & WS_EX_LAYERED) && w.layeredAlphaSet && w.alpha != 255;
        if (!translucent && !w.hasRegion) {
            // The surface starts at the window's own corner, hence the source rectangle at 0, 0.
            // With origin.x = -1920, a window whose left edge is at -1900 lands at target x = 20.
            Gdi::CopySurface(*w.surface, RECT{0, 0, r.right - r.left, r.bottom - r.top}, target, r.left - origin.x,
                             r.top - origin.y);
            continue;
        }
        Ui::Test::ComposeShaped(w, target, POINT{r.left - origin.x, r.top - origin.y});
    }
}

} // namespace Ui::Detail

namespace Ui::Test {

// Pixels hold red in bits 16 to 23, a COLORREF holds it in the lowest byte, so the channels change
// places: 0x112233 comes back as 0x332211. A point outside the image gives CLR_INVALID.
COLORREF Image::At(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return CLR_INVALID;
    const std::uint32_t v = pixels[static_cast<std::size_t>(y) * width + x];
    return RGB(static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v));
}

// Settles the whole top-level window before taking the lock, since that runs or waits for
// painting. An invalid window, or one without a surface, gives an empty image.
Image RenderWindow(HWND window)
{
    if (!IsWindow(window))
        return Image{};
    Settle(TopLevelOf(window));
    UiLock lock;
    // The window can disappear while it settles, so the handle is looked up again under the lock.
    Window* w = FindLocked(window);
    if (!w)
        return Image{};
    Window* top = TopLevelLocked(w);
    if (!top->surface)
        return Image{};
    // A child's pixels are read from its top-level window's surface, so its screen rectangle is
    // moved to that window's corner. With the top-level at (100, 100), a child at (110, 130)-(160,
    // 150) becomes (10, 30)-(60, 50).
    const RECT topScreen = ScreenRectLocked(*top);
    RECT r = ScreenRectLocked(*w);
    OffsetRect(&r, -topScreen.left, -topScreen.top);
    return FromSurface(*top->surface, r);
}

Image RenderScreen()
{
    // Handles are collected under the lock and settled after its release. Keeping handles instead
    // of pointers matters because a window may be destroyed in between; ComposeTopLevels then
    // reads the list afresh.
    std::vector<HWND> tops;
    {
        UiLock lock;
        for (const WindowPtr& w : TopLevelsLocked())
            if (!w->dead && w->IsVisible())
                tops.push_back(w->handle);
    }
    for (HWND h : tops)
        Settle(h);
    const RECT screen = VirtualScreen();
    auto composed = Gdi::CreateSurface(screen.right - screen.left, screen.bottom - screen.top);
    Gdi::FillSurface(*composed, RECT{0, 0, composed->width, composed->height}, GetSysColor(COLOR_DESKTOP));
    // The virtual screen can start at negative coordinates, so its corner is passed as the origin.
    Ui::Detail::ComposeTopLevels(*composed, POINT{screen.left, screen.top});
    return FromSurface(*composed, RECT{0, 0, composed->width, composed->height});
}

bool SavePng(const Image& image, const std::string& path)
{
    if (image.Empty())
        return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    // Cairo requires a flush before the pixels are accessed directly, and the mark_dirty call
    // after they were changed.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        // The stride is in bytes and may be larger than width * 4, so the row address is computed
        // on the byte pointer before the cast.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width; ++x)
            row[x] = 0xFF000000u | image.pixels[static_cast<std::size_t>(y) * image.width + x];
    }
    cairo_surface_mark_dirty(surface);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

Image LoadPng(const std::string& path)
{
    Image image;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    // Cairo reports a failed load through an error surface, not a null pointer, so it is destroyed
    // here as well. The caller gets an empty image.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return image;
    }
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t v = row[x];
            if (format == CAIRO_FORMAT_ARGB32) {
                // Un-premultiply onto white, as a viewer would show it.
                const std::uint32_t a = v >> 24;
                // Cairo's ARGB32 colours are already multiplied by alpha, so only the white share
                // 255 - a has to be added: c = 64 with a = 128 gives 64 + 127 = 191, and a fully
                // transparent pixel gives 255. The limit catches a colour larger than its alpha.
                auto channel = [&](int shift) {
                    const std::uint32_t c = (v >> shift) & 0xFF;
                    return std::min<std::uint32_t>(255, c + (255 - a));
                };
                v = (channel(16) << 16) | (channel(8) << 8) | channel(0);
            }
            image.pixels[static_cast<std::size_t>(y) * image.width + x] = v & 0xFFFFFF;
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

// Returns -1 when the sizes differ, which keeps that case apart from 0 for equal images.
long CountDifferentPixels(const Image& a, const Image& b, int channelTolerance)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    long different = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const std::uint32_t p = a.pixels[i], q = b.pixels[i];
        for (int shift : {0, 8, 16}) {
            // The tolerance is inclusive: with 2, the values 100 and 102 match and 100 and 103 do
            // not. The casts to int keep the difference from wrapping below zero.
            if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) >
                channelTolerance) {
                ++different;
                // Stops at the first channel that differs, so a pixel counts once.
                break;
            }
        }
    }
    return different;
}

} // namespace Ui::Test
