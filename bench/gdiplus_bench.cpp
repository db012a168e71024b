// GDI+ drawing against the same work done directly: a bicubic downscale
// beside libswscale's bicubic scaler (both separable with a widened kernel,
// replacing the target), an anti-aliased full-frame path fill with text beside
// Cairo and Pango, and a LockBits round trip beside the same copy (and, when
// converted, the same premultiplication) by hand. Prints milliseconds per
// operation and the ratio of the anchor's time to ours (higher is better).

#include "platform/gdi/gdiplus/gdiplus.h"

#include <cairo.h>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <pango/pangocairo.h>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace Gdiplus;
using Clock = std::chrono::steady_clock;

// Returns the mean over count calls. The extra first call is not timed, so caches and buffers set
// up on first use do not weigh on the result; body therefore runs count + 1 times.
double MillisPer(const std::function<void()>& body, int count)
{
    body();   // warm up
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

// The ratio is the anchor's time over ours: 4 ms for GDI+ against 2 ms for the anchor prints 0.50,
// and above 1 GDI+ is the faster.
void Report(const char* what, const char* anchor, double ours, double theirs)
{
    std::printf("%-44s gdiplus %9.4f ms   %-10s %9.4f ms\n", what, ours, anchor, theirs);
    std::printf("ratio %.2f %s time / gdiplus time, %s (aim 1.00)\n", theirs / ours, anchor, what);
}

// Premultiplied pixels with every alpha, so that converting does real work.
void FillTranslucent(Bitmap& bitmap)
{
    BitmapData data{};
    Rect all(0, 0, static_cast<INT>(bitmap.GetWidth()), static_cast<INT>(bitmap.GetHeight()));
    bitmap.LockBits(&all, ImageLockModeWrite, PixelFormat32bppPARGB, &data);
    for (UINT y = 0; y < data.Height; ++y) {
        // Stride counts bytes, so the row is found with a byte pointer before the cast to pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride);
        for (UINT x = 0; x < data.Width; ++x) {
            // Alpha runs through 0 to 255 along a row, so the conversions meet transparent, opaque
            // and partly transparent pixels. At x = 100, y = 28 alpha is 128 and red, green and
            // blue become 94, 70 and 50.
            const std::uint32_t a = (x + y) & 0xFF;
            row[x] = a << 24 | (((x * 7) & 0xFF) * a / 255) << 16 | (((y * 5) & 0xFF) * a / 255) << 8 | (x * a / 255 & 0xFF);
        }
    }
    bitmap.UnlockBits(&data);
}

// Divides the alpha out, rounding to nearest by adding a / 2 first. With alpha 128 a channel of 94
// becomes (94 * 255 + 64) / 128 = 187, which Premultiplied() turns back into 94.
std::uint32_t Unpremultiplied(std::uint32_t p)
{
    const std::uint32_t a = p >> 24;
    // Alpha 0 would divide by zero and holds no colour, so it gives 0; at 255 both forms are
    // equal.
    if (a == 0 || a == 255)
        return a ? p : 0;
    // The limit keeps a channel greater than its alpha from spilling into its neighbour: 200 at
    // alpha 128 would give 398.
    auto channel = [&](int shift) { return std::min<std::uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a) << shift; };
    return a << 24 | channel(16) | channel(8) | channel(0);
}

// The way back: (187 * 128 + 127) / 255 = 94. Alpha 0 needs no case of its own, as (0 + 127) / 255
// is 0 for each channel.
std::uint32_t Premultiplied(std::uint32_t p)
{
    const std::uint32_t a = p >> 24;
    if (a == 255)
        return p;
    auto channel = [&](int shift) { return ((((p >> shift) & 0xFF) * a + 127) / 255) << shift; };
    return a << 24 | channel(16) | channel(8) | channel(0);
}

// Opaque pixels, whose premultiplied and straight forms are the same, varied in both directions to
// give the scalers real content.
void Fill(Bitmap& bitmap)
{
    BitmapData data{};
    Rect all(0, 0, static_cast<INT>(bitmap.GetWidth()), static_cast<INT>(bitmap.GetHeight()));
    bitmap.LockBits(&all, ImageLockModeWrite, PixelFormat32bppPARGB, &data);
    for (UINT y = 0; y < data.Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride);
        for (UINT x = 0; x < data.Width; ++x)
            row[x] = 0xFF000000u | ((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x + y) & 0xFF);
    }
    bitmap.UnlockBits(&data);
}

// Cairo's y axis points down, so growing angles turn clockwise: top right, bottom right, bottom
// left, top left. cairo_arc draws a line from the current point to the start of the arc, which
// makes three of the edges, and closing the path adds the left one. The radius should not exceed
// half of either side.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -1.5707963, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, 1.5707963);
    cairo_arc(cr, x + r, y + h - r, r, 1.5707963, 3.1415926);
    cairo_arc(cr, x + r, y + r, r, 3.1415926, 4.712389);
    cairo_close_path(cr);
}

} // namespace

int main()
{
    // GDI+ has to be started before its first object is made and shut down after the last is gone.
    // The blocks below see to the second: their bitmaps, brushes and fonts are destroyed at the
    // closing braces.
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (GdiplusStartup(&token, &input, nullptr) != Ok)
        return 1;

    // Bicubic DrawImage 1920 x 1080 to 640 x 480, replacing the target.
    {
        Bitmap source(1920, 1080, PixelFormat32bppPARGB);
        Fill(source);
        Bitmap target(640, 480, PixelFormat32bppPARGB);
        Graphics g(&target);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        // Pixels replace the target instead of being blended with it, as sws_scale does with its
        // output.
        g.SetCompositingMode(CompositingModeSourceCopy);
        const double ours = MillisPer([&] { g.DrawImage(&source, 0, 0, 640, 480); }, 10);

        // The same pixels as the bitmap, scaled by libswscale on one thread.
        std::vector<std::uint8_t> from(static_cast<std::size_t>(1920) * 1080 * 4);
        {
            BitmapData data{};
            Rect all(0, 0, 1920, 1080);
            source.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &data);
            // Copied row by row because the bitmap's stride need not be 1920 * 4; the buffer's
            // rows are tightly packed.
            for (int y = 0; y < 1080; ++y)
                std::memcpy(from.data() + static_cast<std::size_t>(y) * 1920 * 4,
                            static_cast<BYTE*>(data.Scan0) + y * data.Stride, 1920 * 4);
            source.UnlockBits(&data);
        }
        std::vector<std::uint8_t> to(static_cast<std::size_t>(640) * 480 * 4);
        // BGRA is the byte order of a 32bppPARGB pixel in little-endian memory, so no channels are
        // swapped. The context is made once, outside the timing, like the Graphics above.
        SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_BGRA, 640, 480, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
        if (!sws)
            return 1;
        // A packed format has a single plane, hence one pointer and one stride on either side.
        const std::uint8_t* const fromPlanes[] = {from.data()};
        const int fromStrides[] = {1920 * 4};
        std::uint8_t* const toPlanes[] = {to.data()};
        const int toStrides[] = {640 * 4};
        const double direct = MillisPer([&] { sws_scale(sws, fromPlanes, fromStrides, 0, 1080, toPlanes, toStrides); }, 10);
        sws_freeContext(sws);
        Report("bicubic DrawImage 1920x1080 -> 640x480", "libswscale", ours, direct);
    }

    // Anti-aliased full-frame FillPath and DrawString.
    {
        Bitmap target(640, 480, PixelFormat32bppPARGB);
        Graphics g(&target);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        // Arcs in boxes of 40 have a radius of 20, and 599 + 40 = 639 and 439 + 40 = 479, so the
        // figure measures 639 x 479, the size RoundRect() is given below.
        GraphicsPath path;
        path.AddArc(0.0f, 0.0f, 40.0f, 40.0f, 180.0f, 90.0f);
        path.AddArc(599.0f, 0.0f, 40.0f, 40.0f, 270.0f, 90.0f);
        path.AddArc(599.0f, 439.0f, 40.0f, 40.0f, 0.0f, 90.0f);
        path.AddArc(0.0f, 439.0f, 40.0f, 40.0f, 90.0f, 90.0f);
        path.CloseFigure();
        SolidBrush fill{Color(0xFF3366CCu)};
        SolidBrush ink{Color(0xFFFFFFFFu)};
        Font font(L"Segoe UI", 12);
        const double ours = MillisPer(
            [&] {
                // Shape and text are timed together, as they are on the Cairo side; the path,
                // brushes and font are reused from outside.
                g.FillPath(&fill, &path);
                g.DrawString(L"Recording 00:12:34", -1, &font, PointF(20, 20), &ink);
            },
            50);

        cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 480);
        PangoFontDescription* description = pango_font_description_from_string("Liberation Sans 12");
        const double direct = MillisPer(
            [&] {
                // The context and the layout are made anew in each call and so count in Cairo's
                // time; the surface and the font description do not.
                cairo_t* cr = cairo_create(dst);
                // By default GDI+ puts whole coordinates at pixel centres, Cairo at pixel corners.
                // The half-pixel shift makes both shapes cover the same pixels at the edges.
                cairo_translate(cr, 0.5, 0.5);
                RoundRect(cr, 0, 0, 639, 479, 20);
                // The same blue as the brush: 0x33, 0x66 and 0xCC over 255 are 0.2, 0.4 and 0.8.
                cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
                cairo_fill(cr);
                // Takes the half-pixel shift away again, so that the text starts at exactly 20,
                // 20.
                cairo_identity_matrix(cr);
                PangoLayout* layout = pango_cairo_create_layout(cr);
                pango_layout_set_font_description(layout, description);
                pango_layout_set_text(layout, "Recording 00:12:34", -1);
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_move_to(cr, 20, 20);
                pango_cairo_show_layout(cr, layout);
                g_object_unref(layout);
                cairo_destroy(cr);
            },
            50);
        Report("anti-aliased FillPath + DrawString", "cairo", ours, direct);
        pango_font_description_free(description);
        cairo_surface_destroy(dst);
    }

    // LockBits round trip of 1920 x 1080, in the bitmap's own format and
    // converted to straight alpha and back. The anchors do the same to a Cairo
    // surface holding the same pixels: a flush and a touch, or a copy out with
    // the alpha divided out and a copy back with it multiplied in.
    {
        Bitmap bitmap(1920, 1080, PixelFormat32bppPARGB);
        FillTranslucent(bitmap);
        Rect all(0, 0, 1920, 1080);
        // Locking for both reading and writing makes GDI+ hand out the current pixels and take
        // them back, so a foreign format is converted twice. Flipping one bit stands for the
        // caller's change.
        auto roundTrip = [&](PixelFormat format) {
            BitmapData data{};
            bitmap.LockBits(&all, ImageLockModeRead | ImageLockModeWrite, format, &data);
            static_cast<BYTE*>(data.Scan0)[0] ^= 1;
            bitmap.UnlockBits(&data);
        };
        // The format asked for is the bitmap's own, so no pixel needs converting; the next line
        // asks for straight alpha.
        const double own = MillisPer([&] { roundTrip(PixelFormat32bppPARGB); }, 50);
        const double converted = MillisPer([&] { roundTrip(PixelFormat32bppARGB); }, 10);

        // CAIRO_FORMAT_ARGB32 is premultiplied too, with alpha in the top byte, so rows can be
        // copied over unchanged.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
        {
            BitmapData data{};
            bitmap.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &data);
            // Cairo wants a flush before its pixels are touched directly and a mark_dirty
            // afterwards, so that it does not go on using stale state.
            cairo_surface_flush(surface);
            for (int y = 0; y < 1080; ++y)
                std::memcpy(cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface),
                            static_cast<BYTE*>(data.Scan0) + y * data.Stride, 1920 * 4);
            cairo_surface_mark_dirty(surface);
            bitmap.UnlockBits(&data);
        }
        const int stride = cairo_image_surface_get_stride(surface);
        // Allocated once, outside the timing, so the converting anchor pays only for the pixels.
        std::vector<std::uint32_t> copy(static_cast<std::size_t>(1920) * 1080);
        const double direct = MillisPer(
            [&] {
                cairo_surface_flush(surface);
                cairo_image_surface_get_data(surface)[0] ^= 1;
                cairo_surface_mark_dirty(surface);
            },
            50);
        const double directConvert = MillisPer(
            [&] {
                // Two full passes, as a converting lock and unlock need: out to straight alpha in
                // copy, one changed bit, then back into the surface.
                cairo_surface_flush(surface);
                unsigned char* bits = cairo_image_surface_get_data(surface);
                for (int y = 0; y < 1080; ++y) {
                    const auto* row = reinterpret_cast<const std::uint32_t*>(bits + y * stride);
                    // The copy is tightly packed and indexed in pixels, while the surface is
                    // stepped by its stride in bytes.
                    std::uint32_t* out = copy.data() + static_cast<std::size_t>(y) * 1920;
                    for (int x = 0; x < 1920; ++x)
                        out[x] = Unpremultiplied(row[x]);
                }
                copy[0] ^= 1;
                for (int y = 0; y < 1080; ++y) {
                    auto* row = reinterpret_cast<std::uint32_t*>(bits + y * stride);
                    const std::uint32_t* in = copy.data() + static_cast<std::size_t>(y) * 1920;
                    for (int x = 0; x < 1920; ++x)
                        row[x] = Premultiplied(in[x]);
                }
                cairo_surface_mark_dirty(surface);
            },
            10);
        Report("LockBits round trip, own format", "cairo", own, direct);
        // Here the anchor is the pair of loops above; Cairo only holds the pixels.
        Report("LockBits round trip, 32bppARGB (converted)", "by hand", converted, directConvert);
        cairo_surface_destroy(surface);
    }

    GdiplusShutdown(token);
    return 0;
}
