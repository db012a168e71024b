// The standard icons (IDI_*), drawn by the layer at any size.

#include "platform/gdi/icons.h"

#include "platform/gdi/icon_object.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Draws the standard icons as vector shapes with cairo and turns them into icon handles.
// StandardIcon looks up the id and size in a cache under a mutex; on a miss it scales a fresh
// surface so that the unit square covers it, lets Paint draw there, and converts cairo's
// premultiplied pixels to straight alpha for CreateIconFromPixels. Paint decides which ids exist:
// for an unknown one it returns false, and no icon is made or cached.
enum : int {
    kApplication = 32512,
    kHand = 32513,
    kQuestion = 32514,
    kExclamation = 32515,
    kAsterisk = 32516,
    kWinLogo = 32517,
    kShield = 32518,
};

// The colour is 0xRRGGBB with red in the high byte, unlike a COLORREF. 0x2060C0 gives 32/255,
// 96/255 and 192/255.
void Colour(cairo_t* cr, unsigned rgb)
{
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// Draws icon id on a unit square (0..1).
bool Paint(cairo_t* cr, int id)
{
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    switch (id) {
    case kApplication:
        Colour(cr, 0xFFFFFF);
        cairo_rectangle(cr, 0.06, 0.12, 0.88, 0.76);
        // The path is kept so that the stroke below outlines the same rectangle; a plain fill
        // would clear it.
        cairo_fill_preserve(cr);
        Colour(cr, 0x404040);
        cairo_set_line_width(cr, 0.05);
        cairo_stroke(cr);
        Colour(cr, 0x2060C0);
        cairo_rectangle(cr, 0.085, 0.145, 0.83, 0.16);
        cairo_fill(cr);
        return true;
    case kHand:
        Colour(cr, 0xD02020);
        cairo_arc(cr, 0.5, 0.5, 0.46, 0, 2 * M_PI);
        cairo_fill(cr);
        Colour(cr, 0xFFFFFF);
        cairo_set_line_width(cr, 0.12);
        cairo_move_to(cr, 0.32, 0.32);
        cairo_line_to(cr, 0.68, 0.68);
        cairo_move_to(cr, 0.68, 0.32);
        cairo_line_to(cr, 0.32, 0.68);
        cairo_stroke(cr);
        return true;
    case kQuestion:
    case kAsterisk:
        Colour(cr, 0x2060C0);
        cairo_arc(cr, 0.5, 0.5, 0.46, 0, 2 * M_PI);
        cairo_fill(cr);
        Colour(cr, 0xFFFFFF);
        cairo_set_line_width(cr, 0.11);
        // The dot is filled first; the stem is left as an open path for the stroke shared after
        // the branch.
        if (id == kAsterisk) {
            cairo_arc(cr, 0.5, 0.27, 0.07, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_move_to(cr, 0.5, 0.44);
            cairo_line_to(cr, 0.5, 0.76);
        } else {
            // Angles grow clockwise because y points down: the arc starts at the left, passes over
            // the top and ends 72 degrees below the right side. The next line joins that end to
            // the stem.
            cairo_arc(cr, 0.5, 0.36, 0.14, M_PI, 2.4 * M_PI);
            cairo_line_to(cr, 0.5, 0.6);
            cairo_stroke(cr);
            cairo_arc(cr, 0.5, 0.76, 0.065, 0, 2 * M_PI);
            cairo_fill(cr);
            return true;
        }
        cairo_stroke(cr);
        return true;
    case kExclamation:
        Colour(cr, 0xF0C020);
        cairo_move_to(cr, 0.5, 0.05);
        cairo_line_to(cr, 0.96, 0.92);
        cairo_line_to(cr, 0.04, 0.92);
        cairo_close_path(cr);
        cairo_fill(cr);
        Colour(cr, 0x000000);
        cairo_set_line_width(cr, 0.1);
        cairo_move_to(cr, 0.5, 0.34);
        cairo_line_to(cr, 0.5, 0.62);
        cairo_stroke(cr);
        cairo_arc(cr, 0.5, 0.78, 0.06, 0, 2 * M_PI);
        cairo_fill(cr);
        return true;
    case kWinLogo: {
        const unsigned colours[4] = {0xE04020, 0x40B020, 0x2070E0, 0xF0C020};
        for (int i = 0; i < 4; ++i) {
            Colour(cr, colours[i]);
            // i % 2 is the column and i / 2 the row: i = 3 puts the square at 0.52, 0.52, ending
            // at 0.94.
            cairo_rectangle(cr, 0.06 + (i % 2) * 0.46, 0.06 + (i / 2) * 0.46, 0.42, 0.42);
            cairo_fill(cr);
        }
        return true;
    }
    case kShield:
        Colour(cr, 0x2060C0);
        cairo_move_to(cr, 0.5, 0.04);
        cairo_line_to(cr, 0.9, 0.18);
        cairo_curve_to(cr, 0.9, 0.6, 0.7, 0.85, 0.5, 0.96);
        cairo_curve_to(cr, 0.3, 0.85, 0.1, 0.6, 0.1, 0.18);
        cairo_close_path(cr);
        cairo_fill(cr);
        Colour(cr, 0xF0C020);
        cairo_move_to(cr, 0.5, 0.04);
        cairo_line_to(cr, 0.5, 0.96);
        cairo_curve_to(cr, 0.7, 0.85, 0.9, 0.6, 0.9, 0.5);
        cairo_line_to(cr, 0.5, 0.5);
        cairo_close_path(cr);
        cairo_fill(cr);
        return true;
    default: return false;
    }
}

} // namespace

namespace Gdi {

HICON StandardIcon(int id, int size)
{
    if (size <= 0 || size > 256)
        return nullptr;
    static std::mutex mutex;
    static auto* cache = new std::map<std::pair<int, int>, HICON>;
    // Held while painting too, so two threads that miss on the same key cannot both create the
    // icon.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = cache->find({id, size});
    if (found != cache->end())
        return found->second;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size, size);
    const bool known = Paint(cr, id);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(surface);
    HICON icon = nullptr;
    if (known) {
        // Premultiplied to straight pixels.
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        std::vector<std::uint32_t> pixels(static_cast<size_t>(size) * size);
        for (int y = 0; y < size; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < size; ++x) {
                // ARGB32 is a native-endian word with alpha in the top byte, so shifts work for
                // either byte order.
                const std::uint32_t v = row[x];
                const unsigned a = v >> 24;
                std::uint32_t out = 0;
                // Fully transparent pixels stay 0, which also avoids dividing by zero. Otherwise
                // each channel is divided by alpha with rounding: alpha 128 and channel 64 give
                // (64 * 255 + 64) / 128 = 128.
                if (a)
                    for (int k = 0; k < 3; ++k)
                        out |= std::min(255u, (((v >> (8 * k)) & 0xFF) * 255 + a / 2) / a) << (8 * k);
                pixels[static_cast<size_t>(y) * size + x] = out | (a << 24);
            }
        }
        icon = CreateIconFromPixels(size, size, pixels.data(), true);
        (*cache)[{id, size}] = icon;
    }
    cairo_surface_destroy(surface);
    return icon;
}

} // namespace Gdi
