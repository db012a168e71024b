#pragma once
// Device contexts: what a DC draws on, its clip and its selected objects and
// attributes. Internal to the drawing layer; the window layer makes DCs over
// window surfaces through surface_dc.h.

#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/region.h"

#include "platform/gdi/bitmaps.h"
#include "platform/gdi/mapping.h"

#include <algorithm>
#include <cairo.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Gdi {

struct DcState {
    std::shared_ptr<Brush> brush;
    std::shared_ptr<Pen> pen;
    std::shared_ptr<Font> font;
    HGDIOBJ brushHandle = nullptr;
    HGDIOBJ penHandle = nullptr;
    HGDIOBJ fontHandle = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    COLORREF dcBrushColor = RGB(255, 255, 255);
    COLORREF dcPenColor = RGB(0, 0, 0);
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    POINT brushOrg{0, 0};
    int mapMode = MM_TEXT;
    POINT viewportOrg{0, 0};
    POINT windowOrg{0, 0};
    SIZE windowExt{1, 1};
    SIZE viewportExt{1, 1};
    POINT position{0, 0};
    std::optional<Region> appClip;   // device coordinates
};

struct DeviceContext;
// Brings a screen DC's source rectangle (device coordinates) up to date
// before it is read; nothing for other DCs.
void RefreshScreenSource(const DeviceContext& dc, const RECT& deviceRect);

struct DeviceContext : Object {
    DeviceContext(bool memoryDC) : Object(memoryDC ? OBJ_MEMDC : OBJ_DC, false), memory(memoryDC) {}

    const bool memory;
    std::shared_ptr<Bitmap> target;        // what it draws on
    HGDIOBJ bitmapHandle = nullptr;        // a memory DC's selected bitmap
    POINT origin{0, 0};                    // device position of logical (0, 0) before the origins
    std::optional<Region> systemClip;      // device coordinates; none: the whole target
    void* owner = nullptr;                 // the window a window DC belongs to
    DcState state;
    std::vector<DcState> saved;

    bool printing = false;                 // a printer DC (Gdi::SetPrinting)
    bool screen = false;                   // the screen's (MarkScreenDC)

    // Device coordinates of a logical point: through the window and viewport
    // origins and extents, then the DC's own origin. Rounds to nearest.
    POINT ToDevice(int x, int y) const
    {
        return POINT{Scale(x - state.windowOrg.x, state.viewportExt.cx, state.windowExt.cx) + state.viewportOrg.x +
                         origin.x,
                     Scale(y - state.windowOrg.y, state.viewportExt.cy, state.windowExt.cy) + state.viewportOrg.y +
                         origin.y};
    }
    // Corners transformed; a mirrored axis swaps its edges, so a rectangle
    // stays ordered as given.
    RECT ToDevice(const RECT& r) const
    {
        const POINT a = ToDevice(r.left, r.top);
        const POINT b = ToDevice(r.right, r.bottom);
        RECT d{a.x, a.y, b.x, b.y};
        if (Mirrored(state.viewportExt.cx, state.windowExt.cx))
            std::swap(d.left, d.right);
        if (Mirrored(state.viewportExt.cy, state.windowExt.cy))
            std::swap(d.top, d.bottom);
        return d;
    }
    POINT ToLogical(int x, int y) const
    {
        return POINT{Scale(x - origin.x - state.viewportOrg.x, state.windowExt.cx, state.viewportExt.cx) +
                         state.windowOrg.x,
                     Scale(y - origin.y - state.viewportOrg.y, state.windowExt.cy, state.viewportExt.cy) +
                         state.windowOrg.y};
    }
    RECT ToLogical(const RECT& r) const
    {
        const POINT a = ToLogical(r.left, r.top);
        const POINT b = ToLogical(r.right, r.bottom);
        RECT l{a.x, a.y, b.x, b.y};
        if (Mirrored(state.viewportExt.cx, state.windowExt.cx))
            std::swap(l.left, l.right);
        if (Mirrored(state.viewportExt.cy, state.windowExt.cy))
            std::swap(l.top, l.bottom);
        return l;
    }
    // A logical width as device pixels (pens), at least 1 for a non-zero width.
    int ToDeviceWidth(int width) const;
    static int Scale(long long value, long long numerator, long long denominator)
    {
        if (numerator == denominator || denominator == 0)
            return static_cast<int>(value);
        long long product = value * numerator;
        if (denominator < 0) {
            product = -product;
            denominator = -denominator;
        }
        // Rounds half away from zero.
        const long long half = denominator / 2;
        return static_cast<int>(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
    }
    static bool Mirrored(LONG a, LONG b) { return (a < 0) != (b < 0); }
    // Where drawing may land, in device coordinates.
    Region Clip() const;
    COLORREF BrushColor(const Brush& brush) const { return brush.dcBrush ? state.dcBrushColor : brush.Color(); }
    COLORREF PenColor(const Pen& pen) const { return pen.dcPen ? state.dcPenColor : pen.color; }
};

std::shared_ptr<DeviceContext> LookupDC(HDC dc);
void InitDefaults(DeviceContext& dc);

// A Cairo context on the DC's target, clipped, in device coordinates, with
// anti-aliasing off (GDI draws whole pixels). Null if the DC has no target.
cairo_t* BeginDraw(const DeviceContext& dc);
void EndDraw(cairo_t* cr);
void SetSource(cairo_t* cr, COLORREF color);
// Fills a device rectangle with a brush (solid or hatched) through the clip.
void FillDeviceRect(const DeviceContext& dc, const RECT& rect, const Brush& brush);
void FillDeviceRect(const DeviceContext& dc, const RECT& rect, COLORREF color);
// Calls pixel(x, y, value) for each target pixel of rect inside the clip; the
// value (0x00RRGGBB) may be changed.
void ForEachPixel(const DeviceContext& dc, const RECT& rect, const std::function<void(int, int, std::uint32_t&)>& pixel);

} // namespace Gdi
