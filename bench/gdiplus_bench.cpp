// GDI+ drawing against the same work done directly in Cairo: a bicubic
// downscale, an anti-aliased full-frame path fill with text, and a LockBits
// round trip. Prints milliseconds per operation and the ratio.

#include "platform/gdi/gdiplus/gdiplus.h"

#include <cairo.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <pango/pangocairo.h>

namespace {

using namespace Gdiplus;
using Clock = std::chrono::steady_clock;

double MillisPer(const std::function<void()>& body, int count)
{
    body();   // warm up
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

void Report(const char* what, double ours, double cairo)
{
    std::printf("%-40s gdiplus %9.4f ms   cairo %9.4f ms   ratio %.2f\n", what, ours, cairo, ours / cairo);
}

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
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (GdiplusStartup(&token, &input, nullptr) != Ok)
        return 1;

    // Bicubic DrawImage 1920 x 1080 to 640 x 480.
    {
        Bitmap source(1920, 1080, PixelFormat32bppPARGB);
        Fill(source);
        Bitmap target(640, 480, PixelFormat32bppPARGB);
        Graphics g(&target);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        const double ours = MillisPer([&] { g.DrawImage(&source, 0, 0, 640, 480); }, 10);

        cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
        {
            // The same pixels as the bitmap.
            BitmapData data{};
            Rect all(0, 0, 1920, 1080);
            source.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &data);
            cairo_surface_flush(src);
            for (int y = 0; y < 1080; ++y)
                std::memcpy(cairo_image_surface_get_data(src) + y * cairo_image_surface_get_stride(src),
                            static_cast<BYTE*>(data.Scan0) + y * data.Stride, 1920 * 4);
            cairo_surface_mark_dirty(src);
            source.UnlockBits(&data);
        }
        cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 480);
        const double direct = MillisPer(
            [&] {
                cairo_t* cr = cairo_create(dst);
                cairo_scale(cr, 640.0 / 1920, 480.0 / 1080);
                cairo_set_source_surface(cr, src, 0, 0);
                cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
                cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                cairo_rectangle(cr, 0, 0, 1920, 1080);
                cairo_fill(cr);
                cairo_destroy(cr);
            },
            10);
        Report("bicubic DrawImage 1920x1080 -> 640x480", ours, direct);
        cairo_surface_destroy(src);
        cairo_surface_destroy(dst);
    }

    // Anti-aliased full-frame FillPath and DrawString.
    {
        Bitmap target(640, 480, PixelFormat32bppPARGB);
        Graphics g(&target);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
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
                g.FillPath(&fill, &path);
                g.DrawString(L"Recording 00:12:34", -1, &font, PointF(20, 20), &ink);
            },
            50);

        cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 480);
        PangoFontDescription* description = pango_font_description_from_string("Liberation Sans 12");
        const double direct = MillisPer(
            [&] {
                cairo_t* cr = cairo_create(dst);
                cairo_translate(cr, 0.5, 0.5);
                RoundRect(cr, 0, 0, 639, 479, 20);
                cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
                cairo_fill(cr);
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
        Report("anti-aliased FillPath + DrawString", ours, direct);
        pango_font_description_free(description);
        cairo_surface_destroy(dst);
    }

    // LockBits round trip of 1920 x 1080, in the bitmap's own format and converted.
    {
        Bitmap bitmap(1920, 1080, PixelFormat32bppPARGB);
        Rect all(0, 0, 1920, 1080);
        auto roundTrip = [&](PixelFormat format) {
            BitmapData data{};
            bitmap.LockBits(&all, ImageLockModeRead | ImageLockModeWrite, format, &data);
            static_cast<BYTE*>(data.Scan0)[0] ^= 1;
            bitmap.UnlockBits(&data);
        };
        const double own = MillisPer([&] { roundTrip(PixelFormat32bppPARGB); }, 50);
        const double converted = MillisPer([&] { roundTrip(PixelFormat32bppARGB); }, 10);

        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
        std::vector<std::uint8_t> copy(static_cast<std::size_t>(1920) * 1080 * 4);
        const double direct = MillisPer(
            [&] {
                cairo_surface_flush(surface);
                cairo_image_surface_get_data(surface)[0] ^= 1;
                cairo_surface_mark_dirty(surface);
            },
            50);
        const double directCopy = MillisPer(
            [&] {
                cairo_surface_flush(surface);
                std::memcpy(copy.data(), cairo_image_surface_get_data(surface), copy.size());
                copy[0] ^= 1;
                std::memcpy(cairo_image_surface_get_data(surface), copy.data(), copy.size());
                cairo_surface_mark_dirty(surface);
            },
            10);
        Report("LockBits round trip, own format", own, direct);
        Report("LockBits round trip, 32bppARGB (converted)", converted, directCopy);
        cairo_surface_destroy(surface);
    }

    GdiplusShutdown(token);
    return 0;
}
