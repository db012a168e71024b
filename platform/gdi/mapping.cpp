// Mapping modes, extents and coordinate conversion.

#include "platform/gdi/mapping.h"

#include "platform/gdi/dc.h"
#include "platform/win32/errors.h"

#include <cmath>
#include <cstdlib>

namespace {

// Logical units per inch of the fixed modes (device: 96 pixels per inch).
int UnitsPerInch(int mode)
{
    // The result 0 is also an answer: SetMapMode takes it to mean that the mode has no fixed
    // scale. MM_TEXT, MM_ISOTROPIC and MM_ANISOTROPIC end up there.
    switch (mode) {
    case MM_LOMETRIC: return 254;
    case MM_HIMETRIC: return 2540;
    case MM_LOENGLISH: return 100;
    case MM_HIENGLISH: return 1000;
    case MM_TWIPS: return 1440;
    default: return 0;
    }
}

bool TakesExtents(const Gdi::DcState& s) { return s.mapMode == MM_ISOTROPIC || s.mapMode == MM_ANISOTROPIC; }

// Shrinks the viewport extent so both axes have the same scale, keeping signs.
void MakeIsotropic(Gdi::DcState& s)
{
    if (s.mapMode != MM_ISOTROPIC)
        return;
    // Only the window extents are divisors, and they are never zero once set here: SetExtent
    // refuses zero and SetMapMode stores nonzero values. With a window of 100 x 100 and a viewport
    // of 200 x 50, sx is 2 and sy is 0.5, so cx becomes 0.5 * 100 = 50 and the viewport ends as 50
    // x 50.
    const double sx = std::abs(static_cast<double>(s.viewportExt.cx) / s.windowExt.cx);
    const double sy = std::abs(static_cast<double>(s.viewportExt.cy) / s.windowExt.cy);
    if (sx > sy) {
        const LONG cx = static_cast<LONG>(std::llround(sy * std::abs(s.windowExt.cx)));
        // The new size was worked out from absolute values, so the direction of the axis has to be
        // taken from the old extent.
        s.viewportExt.cx = s.viewportExt.cx < 0 ? -cx : cx;
    } else if (sy > sx) {
        const LONG cy = static_cast<LONG>(std::llround(sx * std::abs(s.windowExt.cy)));
        s.viewportExt.cy = s.viewportExt.cy < 0 ? -cy : cy;
    }
}

} // namespace

namespace Gdi {

int DeviceContext::ToDeviceWidth(int width) const
{
    if (width == 0)
        return 0;
    // The absolute value drops the sign of a mirrored x axis. A nonzero width stays visible
    // however small the scale: 5 units in MM_TWIPS come to a third of a pixel and still give 1.
    const int w = std::abs(Scale(width, state.viewportExt.cx, state.windowExt.cx));
    return w < 1 ? 1 : w;
}

BOOL SetPrinting(HDC handle, BOOL printing)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return FALSE;
    dc->printing = printing != FALSE;
    return TRUE;
}

BOOL IsPrintingDC(HDC handle)
{
    auto dc = LookupObjectAs<DeviceContext>(handle);
    return dc && dc->printing;
}

} // namespace Gdi

int SetMapMode(HDC handle, int mode)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return 0;
    // The range check relies on the modes being numbered without gaps from MM_TEXT to
    // MM_ANISOTROPIC.
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Gdi::DcState& s = dc->state;
    const int previous = s.mapMode;
    s.mapMode = mode;
    if (mode == MM_TEXT) {
        s.windowExt = SIZE{1, 1};
        s.viewportExt = SIZE{1, 1};
    } else if (const int units = UnitsPerInch(mode)) {
        // One inch of logical units spans 96 pixels, and the negative y extent turns the axis
        // upwards. In MM_LOENGLISH a logical y of 50 gives 50 * -96 / 100 = -48.
        s.windowExt = SIZE{units, units};
        s.viewportExt = SIZE{96, -96};
    } else {
        // MM_ISOTROPIC and MM_ANISOTROPIC start from the extents the earlier mode left behind;
        // only the isotropic one adjusts them.
        MakeIsotropic(s);
    }
    return previous;
}

int GetMapMode(HDC handle)
{
    auto dc = Gdi::LookupDC(handle);
    return dc ? dc->state.mapMode : 0;
}

namespace {

// Sets one of the two extents; ignored (TRUE) outside the modes that take them.
BOOL SetExtent(HDC handle, SIZE Gdi::DcState::*extent, int x, int y, LPSIZE previous)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return FALSE;
    Gdi::DcState& s = dc->state;
    // Filled before the checks below, so the caller gets the current extent even when the new one
    // is ignored or refused.
    if (previous)
        *previous = s.*extent;
    if (!TakesExtents(s))
        return TRUE;
    if (x == 0 || y == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s.*extent = SIZE{x, y};
    // This also runs after a window extent is set, and it works on the viewport already shrunk,
    // not on the one once asked for. A viewport of 50 x 50 under a new window of 100 x 50 becomes
    // 50 x 25.
    MakeIsotropic(s);
    return TRUE;
}

BOOL GetExtent(HDC handle, SIZE Gdi::DcState::*extent, LPSIZE out)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !out)
        return FALSE;
    *out = dc->state.*extent;
    return TRUE;
}

} // namespace

BOOL SetWindowExtEx(HDC handle, int x, int y, LPSIZE previous)
{
    return SetExtent(handle, &Gdi::DcState::windowExt, x, y, previous);
}

BOOL GetWindowExtEx(HDC handle, LPSIZE extent)
{
    return GetExtent(handle, &Gdi::DcState::windowExt, extent);
}

BOOL SetViewportExtEx(HDC handle, int x, int y, LPSIZE previous)
{
    return SetExtent(handle, &Gdi::DcState::viewportExt, x, y, previous);
}

BOOL GetViewportExtEx(HDC handle, LPSIZE extent)
{
    return GetExtent(handle, &Gdi::DcState::viewportExt, extent);
}

BOOL GetWindowOrgEx(HDC handle, LPPOINT origin)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || !origin)
        return FALSE;
    *origin = dc->state.windowOrg;
    return TRUE;
}

BOOL OffsetWindowOrgEx(HDC handle, int dx, int dy, LPPOINT previous)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc)
        return FALSE;
    if (previous)
        *previous = dc->state.windowOrg;
    dc->state.windowOrg.x += dx;
    dc->state.windowOrg.y += dy;
    return TRUE;
}

// Both conversions leave out the DC's own origin: logical to device of the
// DC as a caller sees it (a window DC's device is its client area).
BOOL LPtoDP(HDC handle, LPPOINT points, int count)
{
    auto dc = Gdi::LookupDC(handle);
    // A null array is accepted only together with a count of zero.
    if (!dc || (count > 0 && !points) || count < 0)
        return FALSE;
    for (int i = 0; i < count; ++i) {
        const POINT d = dc->ToDevice(points[i].x, points[i].y);
        points[i] = POINT{d.x - dc->origin.x, d.y - dc->origin.y};
    }
    return TRUE;
}

BOOL DPtoLP(HDC handle, LPPOINT points, int count)
{
    auto dc = Gdi::LookupDC(handle);
    if (!dc || (count > 0 && !points) || count < 0)
        return FALSE;
    // The DC's origin is added before the conversion because ToLogical, as the inverse of
    // ToDevice, expects it included.
    for (int i = 0; i < count; ++i)
        points[i] = dc->ToLogical(points[i].x + dc->origin.x, points[i].y + dc->origin.y);
    return TRUE;
}
