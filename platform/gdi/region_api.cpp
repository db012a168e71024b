// Region handles (HRGN) over Gdi::Region.

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/errors.h"

namespace {

// The returned pointer shares ownership, so the object outlives the caller's use of it. On failure
// the last error is already set, and callers only need to return their own failure value.
std::shared_ptr<Gdi::RegionObject> Find(HRGN region)
{
    auto found = Gdi::LookupObjectAs<Gdi::RegionObject>(region);
    if (!found)
        SetLastError(ERROR_INVALID_HANDLE);
    return found;
}

// Puts swapped corners in order, since Gdi::Region would take a reversed rectangle as empty. Equal
// edges stay equal and do give an empty region, which still gets a handle.
RECT Normalized(int left, int top, int right, int bottom)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    return RECT{left, top, right, bottom};
}

} // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    auto region = std::make_shared<Gdi::RegionObject>();
    region->region = Gdi::Region(Normalized(left, top, right, bottom));
    return static_cast<HRGN>(Gdi::InsertObject(region));
}

HRGN CreateRectRgnIndirect(const RECT* rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN handle, int left, int top, int right, int bottom)
{
    auto region = Find(handle);
    if (!region)
        return FALSE;
    // Replaces the contents inside the existing object, so the handle keeps its value.
    region->region = Gdi::Region(Normalized(left, top, right, bottom));
    return TRUE;
}

int CombineRgn(HRGN target, HRGN source1, HRGN source2, int mode)
{
    auto t = Find(target);
    auto a = Find(source1);
    if (!t || !a)
        return RGN_ERROR;
    // Copying needs no second source, so it is handled before source2 is looked up and that handle
    // may be null.
    if (mode == RGN_COPY) {
        t->region = a->region;
        return t->region.Kind();
    }
    auto b = Find(source2);
    if (!b)
        return RGN_ERROR;
    // Works on a copy, so the target may be the same handle as either source, and an unknown mode
    // leaves the target unchanged.
    Gdi::Region result = a->region;
    switch (mode) {
    case RGN_AND: result.Intersect(b->region); break;
    case RGN_OR: result.Add(b->region); break;
    case RGN_XOR: result.Xor(b->region); break;
    case RGN_DIFF: result.Subtract(b->region); break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return RGN_ERROR;
    }
    t->region = std::move(result);
    return t->region.Kind();
}

int OffsetRgn(HRGN handle, int dx, int dy)
{
    auto region = Find(handle);
    if (!region)
        return RGN_ERROR;
    region->region.Offset(dx, dy);
    return region->region.Kind();
}

int GetRgnBox(HRGN handle, LPRECT rect)
{
    auto region = Find(handle);
    if (!region || !rect)
        return RGN_ERROR;
    *rect = region->region.Bounds();
    return region->region.Kind();
}

BOOL PtInRegion(HRGN handle, int x, int y)
{
    auto region = Find(handle);
    return region && region->region.Contains(x, y);
}

BOOL RectInRegion(HRGN handle, const RECT* rect)
{
    auto region = Find(handle);
    return region && rect && region->region.Overlaps(*rect);
}

BOOL EqualRgn(HRGN a, HRGN b)
{
    auto ra = Find(a);
    auto rb = Find(b);
    // Equality is by covered pixels, whatever rectangles each region is stored as.
    return ra && rb && ra->region == rb->region;
}

BOOL FillRgn(HDC handle, HRGN regionHandle, HBRUSH brushHandle)
{
    auto dc = Gdi::LookupDC(handle);
    auto region = Find(regionHandle);
    auto brush = Gdi::BrushFromHandle(brushHandle);
    if (!dc || !region || !brush)
        return FALSE;
    // The region is in logical coordinates, so each rectangle is converted on its own. An empty
    // region draws nothing and still succeeds.
    for (const RECT& r : region->region.Rects())
        Gdi::FillDeviceRect(*dc, dc->ToDevice(r), *brush);
    return TRUE;
}

BOOL FrameRgn(HDC handle, HRGN regionHandle, HBRUSH brushHandle, int width, int height)
{
    auto dc = Gdi::LookupDC(handle);
    auto region = Find(regionHandle);
    auto brush = Gdi::BrushFromHandle(brushHandle);
    // The upper limits bound the loops below, which copy and intersect the whole region twice per
    // unit of width and height.
    if (!dc || !region || !brush || width < 0 || height < 0 || width > 1024 || height > 1024)
        return FALSE;
    // The frame is what eroding the region by width x height removes.
    Gdi::Region inner = region->region;
    // A pixel stays in inner only if its neighbours up to width columns away on both sides are in
    // the region too. Every distance is tried, as a single shift by width could jump over a narrow
    // gap. For a 10 x 10 square with width 2 and height 1, inner is 6 x 8 and the frame has 100 -
    // 48 = 52 pixels.
    for (int i = 1; i <= width; ++i)
        for (int sign : {1, -1}) {
            Gdi::Region shifted = region->region;
            shifted.Offset(sign * i, 0);
            inner.Intersect(shifted);
        }
    for (int i = 1; i <= height; ++i)
        for (int sign : {1, -1}) {
            Gdi::Region shifted = region->region;
            shifted.Offset(0, sign * i);
            inner.Intersect(shifted);
        }
    Gdi::Region frame = region->region;
    frame.Subtract(inner);
    for (const RECT& r : frame.Rects())
        Gdi::FillDeviceRect(*dc, dc->ToDevice(r), *brush);
    return TRUE;
}

BOOL InvertRgn(HDC handle, HRGN regionHandle)
{
    auto dc = Gdi::LookupDC(handle);
    auto region = Find(regionHandle);
    if (!dc || !region)
        return FALSE;
    // Relies on the rectangles being disjoint: a pixel visited twice would be inverted back.
    for (const RECT& r : region->region.Rects())
        Gdi::ForEachPixel(*dc, dc->ToDevice(r), [](int, int, std::uint32_t& value) { value = ~value; });
    return TRUE;
}

BOOL PaintRgn(HDC handle, HRGN regionHandle)
{
    auto dc = Gdi::LookupDC(handle);
    // FillRgn checks the region handle and resolves the brush handle again, so only the selected
    // brush needs a test here.
    if (!dc || !dc->state.brush)
        return FALSE;
    return FillRgn(handle, regionHandle, static_cast<HBRUSH>(dc->state.brushHandle));
}
