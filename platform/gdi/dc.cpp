// Device contexts: creation, attributes, origins, clipping and selection.

#include "platform/gdi/dc.h"

#include <mutex>

#include "platform/gdi/fonts.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_dc.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <climits>
#include <mutex>

namespace Gdi {
namespace {

// Half the side of the square that stands for an unlimited clip. At 2^28 its full width, 2^29,
// still fits a 32-bit LONG with room for offsets.
constexpr LONG kHuge = 1 << 28;

// Gives memory DCs one shared starting bitmap, made on the first call. The static initialiser runs
// once even with several threads, and it sets stockHandle before anyone can read it. The bitmap is
// kept until the process ends.
std::shared_ptr<Bitmap> DefaultBitmap(HGDIOBJ* handle)
{
    static HGDIOBJ stockHandle = nullptr;
    static std::shared_ptr<Bitmap>* bitmap = [] {
        // A memory DC starts with a 1 x 1 monochrome bitmap, as on Windows.
        auto* b = new std::shared_ptr<Bitmap>(std::make_shared<Bitmap>(1, 1, 1));
        (*b)->MarkStock();
        stockHandle = InsertObject(*b);
        return b;
    }();
    *handle = stockHandle;
    return *bitmap;
}

std::shared_ptr<DeviceContext> Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

} // namespace

// Sets the last error itself, so callers just test for null. The returned pointer keeps the DC
// alive for the length of the call, even if its handle is removed meanwhile.
std::shared_ptr<DeviceContext> LookupDC(HDC dc)
{
    auto found = LookupObjectAs<DeviceContext>(dc);
    if (!found)
        return Fail(ERROR_INVALID_HANDLE);
    return found;
}

// Sets each object together with its handle. The two must stay in step, because SelectObject and
// GetCurrentObject hand out the handle while drawing uses the object.
void InitDefaults(DeviceContext& dc)
{
    dc.state = DcState{};
    dc.state.brush = StockBrush(WHITE_BRUSH);
    dc.state.brushHandle = GetStockObject(WHITE_BRUSH);
    dc.state.pen = StockPen(BLACK_PEN);
    dc.state.penHandle = GetStockObject(BLACK_PEN);
    dc.state.font = StockFont(SYSTEM_FONT);
    dc.state.fontHandle = GetStockObject(SYSTEM_FONT);
}

// The area that may be drawn on, in device pixels: the surface bounds cut by the system clip and
// then by the application's own. On a 100 x 50 target, an application clip of (80,40)-(200,200)
// leaves (80,40)-(100,50). Without a target it is empty, and an application clip can narrow the
// system clip but not widen it.
Region DeviceContext::Clip() const
{
    if (!target)
        return Region();
    Region clip(RECT{0, 0, target->width, target->height});
    if (systemClip)
        clip.Intersect(*systemClip);
    if (state.appClip)
        clip.Intersect(*state.appClip);
    return clip;
}

namespace {
// cairo identifies user data by the address of this key; its content does not matter.
const cairo_user_data_key_t kBitmapKey{};
} // namespace

// Starts a drawing on the DC's surface, limited to Clip(). Returns null if there is nothing to
// draw on; otherwise the context must go to EndDraw. The bitmap is attached as a plain pointer, so
// the DC's target has to live until then.
cairo_t* BeginDraw(const DeviceContext& dc)
{
    if (!dc.target)
        return nullptr;
    cairo_surface_t* surface = dc.target->Surface();
    if (!surface)
        return nullptr;
    cairo_t* cr = cairo_create(surface);
    // EndDraw writes the drawing back through the bitmap.
    cairo_set_user_data(cr, &kBitmapKey, dc.target.get(), nullptr);
    cairo_new_path(cr);
    const Region clip = dc.Clip();
    // An empty region adds no rectangle, and clipping to an empty path shuts out all drawing,
    // which is what an empty clip means.
    for (const RECT& r : clip.Rects())
        cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    // Also uses up the path, so the caller starts with an empty one.
    cairo_clip(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    return cr;
}

// Accepts null, so a failed BeginDraw needs no special case. The bitmap is fetched before the
// context that carries it is destroyed, and told of the change after the drawing has ended.
void EndDraw(cairo_t* cr)
{
    if (!cr)
        return;
    auto* bitmap = static_cast<Bitmap*>(cairo_get_user_data(cr, &kBitmapKey));
    cairo_destroy(cr);
    if (bitmap)
        bitmap->Changed();
}

// A COLORREF has red in its low byte, so 0x0000FF becomes (1, 0, 0).
void SetSource(cairo_t* cr, COLORREF color)
{
    cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
}

// Calls `pixel` with device coordinates and a 0xRRGGBB value for the part of `rect` inside the
// clip, then stores what the callback left there. The top byte is forced to 0xFF: a result of
// 0x12345678 is stored as 0xFF345678.
void ForEachPixel(const DeviceContext& dc, const RECT& rect, const std::function<void(int, int, std::uint32_t&)>& pixel)
{
    if (!dc.target)
        return;
    cairo_surface_t* surface = dc.target->Surface();
    if (!surface)
        return;
    // cairo may still hold pending drawing, which must reach memory before the pixels are read
    // directly.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Region area = dc.Clip();
    // Clip() lies within the surface, so the loops need no bounds checks of their own.
    area.Intersect(rect);
    for (const RECT& r : area.Rects()) {
        for (int y = r.top; y < r.bottom; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = r.left; x < r.right; ++x) {
                std::uint32_t value = row[x] & 0xFFFFFF;
                pixel(x, y, value);
                row[x] = 0xFF000000u | (value & 0xFFFFFF);
            }
        }
    }
    dc.target->Changed();
}

void FillDeviceRect(const DeviceContext& dc, const RECT& rect, COLORREF color)
{
    // cairo would fill a rectangle of negative width or height too, so inverted ones are stopped
    // here along with empty ones.
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    cairo_t* cr = BeginDraw(dc);
    if (!cr)
        return;
    SetSource(cr, color);
    cairo_rectangle(cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    cairo_fill(cr);
    EndDraw(cr);
}

// A null brush paints nothing and anything but a hatch goes to the plain colour version. Hatches
// are worked out pixel by pixel through ForEachPixel, which applies the clip.
void FillDeviceRect(const DeviceContext& dc, const RECT& rect, const Brush& brush)
{
    if (brush.style == BS_NULL)
        return;
    const COLORREF color = dc.BrushColor(brush);
    if (brush.style != BS_HATCHED) {
        FillDeviceRect(dc, rect, color);
        return;
    }
    // Hatches on an 8 x 8 grid aligned to the device; the background follows the DC.
    const std::uint32_t fore = (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
    const COLORREF bk = dc.state.bkColor;
    // Red and blue change places on the way from COLORREF to ForEachPixel's order: red, 0x0000FF,
    // becomes 0xFF0000.
    const std::uint32_t back = (GetRValue(bk) << 16) | (GetGValue(bk) << 8) | GetBValue(bk);
    const bool opaque = dc.state.bkMode == OPAQUE;
    const int hatch = brush.hatch;
    ForEachPixel(dc, rect, [&](int x, int y, std::uint32_t& value) {
        // The place inside the 8 x 8 cell. Pixel (10, 13) gives (2, 5), which lies on the backward
        // diagonal since 7 - 5 = 2. Because device coordinates are used, adjoining fills line up.
        const int px = x & 7, py = y & 7;
        bool on = false;
        switch (hatch) {
        case HS_HORIZONTAL: on = py == 0; break;
        case HS_VERTICAL: on = px == 0; break;
        case HS_FDIAGONAL: on = px == py; break;
        case HS_BDIAGONAL: on = px == 7 - py; break;
        case HS_CROSS: on = px == 0 || py == 0; break;
        // Both diagonals, also used for a hatch value not listed above.
        default: on = px == py || px == 7 - py; break;
        }
        // With a transparent background the gaps keep the pixels already there.
        if (on)
            value = fore;
        else if (opaque)
            value = back;
    });
}

std::shared_ptr<Bitmap> CreateSurface(int width, int height)
{
    return std::make_shared<Bitmap>(width, height, 32, false);
}

// Makes a DC over an existing surface that already has its origin and clip. It is not a memory DC,
// so DeleteDC and the selection of a bitmap both refuse it; it is released with DeleteSurfaceDC.
HDC CreateSurfaceDC(const std::shared_ptr<Bitmap>& surface, POINT origin, const Region& clip, void* owner)
{
    auto dc = std::make_shared<DeviceContext>(false);
    InitDefaults(*dc);
    dc->target = surface;
    dc->origin = origin;
    dc->systemClip = clip;
    dc->owner = owner;
    return static_cast<HDC>(InsertObject(dc));
}

// The counterpart of CreateSurfaceDC. Memory DCs are left alone, as DeleteDC also has to release
// their bitmap.
void DeleteSurfaceDC(HDC dc)
{
    auto found = LookupObjectAs<DeviceContext>(dc);
    if (found && !found->memory)
        RemoveObject(dc);
}

namespace {
// Guards g_screenRefresh, which can be replaced while another thread is reading it.
std::mutex g_screenRefreshMutex;
ScreenRefresh g_screenRefresh;
} // namespace

// RefreshScreenSource ignores a DC until it has been marked here.
void MarkScreenDC(HDC dc)
{
    if (auto d = LookupDC(dc))
        d->screen = true;
}

void SetScreenRefresh(ScreenRefresh refresh)
{
    std::lock_guard<std::mutex> lock(g_screenRefreshMutex);
    g_screenRefresh = std::move(refresh);
}

// Lets the installed callback bring part of a screen DC's surface up to date. Does nothing for
// other DCs, for an area off the surface, or when no callback is set.
void RefreshScreenSource(const DeviceContext& dc, const RECT& deviceRect)
{
    if (!dc.screen || !dc.target)
        return;
    // Limits the area to the surface: (-10,5)-(50,40) on a 30 x 30 target becomes (0,5)-(30,30).
    RECT r{std::max<LONG>(0, deviceRect.left), std::max<LONG>(0, deviceRect.top),
           std::min<LONG>(dc.target->width, deviceRect.right), std::min<LONG>(dc.target->height, deviceRect.bottom)};
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    // Copied under the lock but called outside it, so the callback may itself call
    // SetScreenRefresh without a deadlock.
    ScreenRefresh refresh;
    {
        std::lock_guard<std::mutex> lock(g_screenRefreshMutex);
        refresh = g_screenRefresh;
    }
    if (refresh)
        refresh(*dc.target, r);
}

// Null means either an unknown handle or a DC without an owner.
void* SurfaceDCOwner(HDC dc)
{
    auto found = LookupObjectAs<DeviceContext>(dc);
    return found ? found->owner : nullptr;
}

// Copies with no DC involved, so no clip applies beyond the edges of the target.
void CopySurface(Bitmap& source, const RECT& from, Bitmap& target, int x, int y)
{
    cairo_surface_t* in = source.Surface();
    cairo_surface_t* out = target.Surface();
    if (!in || !out)
        return;
    cairo_t* cr = cairo_create(out);
    // Replaces the target pixels instead of blending over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Places the source so that from's corner falls on (x, y): with from.left 10 and x 30, the
    // whole source moves right by 20.
    cairo_set_source_surface(cr, in, x - from.left, y - from.top);
    cairo_rectangle(cr, x, y, from.right - from.left, from.bottom - from.top);
    cairo_fill(cr);
    cairo_destroy(cr);
    target.Changed();
}

void FillSurface(Bitmap& surface, const RECT& rect, COLORREF color)
{
    cairo_surface_t* out = surface.Surface();
    if (!out)
        return;
    cairo_t* cr = cairo_create(out);
    SetSource(cr, color);
    cairo_rectangle(cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    cairo_fill(cr);
    cairo_destroy(cr);
    surface.Changed();
}

// `stride` counts pixels, not bytes, and `pixels` starts at rect's top left corner even where that
// lies off the surface. With rect.left at -3, surface column 0 takes source column 3.
void WriteSurfacePixels(Bitmap& surface, const RECT& rect, const std::uint32_t* pixels, int stride)
{
    if (!surface.bits || !pixels)
        return;
    const int left = std::max<int>(0, rect.left), right = std::min<int>(surface.width, rect.right);
    const int top = std::max<int>(0, rect.top), bottom = std::min<int>(surface.height, rect.bottom);
    // Other depths go through SetPixel one pixel at a time, since their rows do not hold 32-bit
    // words.
    if (surface.bitsPerPixel != 32) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                surface.SetPixel(x, y, pixels[static_cast<std::ptrdiff_t>(y - rect.top) * stride + (x - rect.left)]);
        return;
    }
    // 32 bpp: B, G, R, A in memory, as the words are with alpha set.
    for (int y = top; y < bottom; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(surface.Row(y));
        // Shifted back by rect.left so that the surface's own x can index it: with rect.left 5,
        // from[5] is the first pixel of the source row.
        const std::uint32_t* from = pixels + static_cast<std::ptrdiff_t>(y - rect.top) * stride - rect.left;
        for (int x = left; x < right; ++x)
            row[x] = from[x] | 0xFF000000u;
    }
    // The words were written without cairo's knowledge, so it must be told, or it could go on
    // using what it had cached.
    if (surface.Direct() && surface.Surface())
        cairo_surface_mark_dirty(surface.Surface());
}

std::uint32_t SurfacePixel(const Bitmap& surface, int x, int y) { return surface.Pixel(x, y); }

} // namespace Gdi

using Gdi::LookupDC;

// The argument is not looked at, so null works as well as a real DC. Until a bitmap is selected,
// there is a single monochrome pixel to draw on.
HDC CreateCompatibleDC(HDC)
{
    auto dc = std::make_shared<Gdi::DeviceContext>(true);
    Gdi::InitDefaults(*dc);
    dc->target = Gdi::DefaultBitmap(&dc->bitmapHandle);
    return static_cast<HDC>(Gdi::InsertObject(dc));
}

BOOL DeleteDC(HDC handle)
{
    auto dc = LookupDC(handle);
    if (!dc || !dc->memory) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Gives up the selection, so that SelectObject lets another DC take the bitmap.
    if (dc->target)
        --dc->target->selectedIn;
    Gdi::RemoveObject(handle);
    return TRUE;
}

// Replaces the object of the matching kind and returns the earlier handle, which callers pass back
// in to restore it. The object and its handle change together.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
    auto dc = LookupDC(handle);
    auto found = Gdi::LookupObject(object);
    if (!dc || !found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Gdi::DcState& s = dc->state;
    HGDIOBJ previous = nullptr;
    switch (found->type) {
    case OBJ_BRUSH:
        previous = s.brushHandle;
        s.brush = std::static_pointer_cast<Gdi::Brush>(found);
        s.brushHandle = object;
        return previous;
    case OBJ_PEN:
        previous = s.penHandle;
        s.pen = std::static_pointer_cast<Gdi::Pen>(found);
        s.penHandle = object;
        return previous;
    case OBJ_FONT:
        previous = s.fontHandle;
        s.font = std::static_pointer_cast<Gdi::Font>(found);
        s.fontHandle = object;
        return previous;
    case OBJ_BITMAP: {
        auto bitmap = std::static_pointer_cast<Gdi::Bitmap>(found);
        // Bitmaps go into memory DCs, and into one DC at a time. Selecting the bitmap that is
        // already in this DC is allowed; its count just goes down and up again.
        if (!dc->memory || (bitmap->selectedIn > 0 && bitmap != dc->target)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        previous = dc->bitmapHandle;
        if (dc->target)
            --dc->target->selectedIn;
        dc->target = bitmap;
        ++bitmap->selectedIn;
        dc->bitmapHandle = object;
        return previous;
    }
    case OBJ_REGION:
        // For a region the result is not an earlier handle but the clip kind from SelectClipRgn,
        // cast to the return type.
        return reinterpret_cast<HGDIOBJ>(static_cast<ULONG_PTR>(SelectClipRgn(handle, static_cast<HRGN>(object))));
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return nullptr;
    switch (type) {
    case OBJ_BRUSH: return dc->state.brushHandle;
    case OBJ_PEN: return dc->state.penHandle;
    case OBJ_FONT: return dc->state.fontHandle;
    case OBJ_BITMAP: return dc->bitmapHandle;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

// Pushes a copy of the state and returns the new depth, counted from 1, which RestoreDC accepts.
// That leaves 0 free to mean failure.
int SaveDC(HDC handle)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return 0;
    dc->saved.push_back(dc->state);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int saved)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return FALSE;
    const int count = static_cast<int>(dc->saved.size());
    // Negative values count back from the latest save, positive ones are levels from SaveDC. With
    // three saved, -1 gives index 2 and 1 gives index 0; a value of 0 gives -1 and is refused
    // below.
    const int index = saved < 0 ? count + saved : saved - 1;
    if (index < 0 || index >= count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    dc->state = dc->saved[static_cast<size_t>(index)];
    // Drops the restored level and those saved after it, so going back to level 1 of 3 leaves
    // nothing saved.
    dc->saved.resize(static_cast<size_t>(index));
    return TRUE;
}

int GetDeviceCaps(HDC handle, int index)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return 0;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    // A memory DC reports the depth of its bitmap, which is 1 until another is selected; other DCs
    // report 32.
    case BITSPIXEL: return dc->memory && dc->target ? dc->target->bitsPerPixel : 32;
    case PLANES: return 1;
    case HORZRES: return dc->target ? dc->target->width : 0;
    case VERTRES: return dc->target ? dc->target->height : 0;
    default: return 0;
    }
}

// Defines a setter that returns the value it replaces and a matching getter. Both return `fail` if
// LookupDC finds no DC, and the new value is stored unchecked.
#define DC_ATTRIBUTE(type, Set, Get, field, fail)  \
    type Set(HDC handle, type value)                \
    {                                               \
        auto dc = LookupDC(handle);                 \
        if (!dc)                                    \
            return fail;                            \
        type previous = dc->state.field;            \
        dc->state.field = value;                    \
        return previous;                            \
    }                                               \
    type Get(HDC handle)                            \
    {                                               \
        auto dc = LookupDC(handle);                 \
        return dc ? dc->state.field : fail;         \
    }

// Colours fail with CLR_INVALID because 0 is black, a real colour. For the background mode 0 is
// free, as TRANSPARENT is 1 and OPAQUE is 2.
DC_ATTRIBUTE(COLORREF, SetTextColor, GetTextColor, textColor, CLR_INVALID)
DC_ATTRIBUTE(COLORREF, SetBkColor, GetBkColor, bkColor, CLR_INVALID)
DC_ATTRIBUTE(int, SetBkMode, GetBkMode, bkMode, 0)
#undef DC_ATTRIBUTE

UINT SetTextAlign(HDC handle, UINT align)
{
    auto dc = LookupDC(handle);
    // Zero is a real alignment, TA_LEFT with TA_TOP, so failure needs a different value.
    if (!dc)
        return 0xFFFFFFFFu;
    const UINT previous = dc->state.textAlign;
    dc->state.textAlign = align;
    return previous;
}

COLORREF SetDCBrushColor(HDC handle, COLORREF color)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return CLR_INVALID;
    const COLORREF previous = dc->state.dcBrushColor;
    // Keeps the 24 colour bits: 0x02FF0000 is stored as 0xFF0000.
    dc->state.dcBrushColor = color & 0xFFFFFF;
    return previous;
}

COLORREF SetDCPenColor(HDC handle, COLORREF color)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return CLR_INVALID;
    const COLORREF previous = dc->state.dcPenColor;
    dc->state.dcPenColor = color & 0xFFFFFF;
    return previous;
}

int SetROP2(HDC handle, int mode)
{
    auto dc = LookupDC(handle);
    // Raster operation modes start at 1, so 0 can mean failure.
    if (!dc)
        return 0;
    const int previous = dc->state.rop2;
    dc->state.rop2 = mode;
    return previous;
}

BOOL SetViewportOrgEx(HDC handle, int x, int y, LPPOINT previous)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return FALSE;
    // The old origin is optional output and has to be read before it is overwritten.
    if (previous)
        *previous = dc->state.viewportOrg;
    dc->state.viewportOrg = POINT{x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC handle, LPPOINT origin)
{
    auto dc = LookupDC(handle);
    // Unlike `previous` in the setters, `origin` is required.
    if (!dc || !origin)
        return FALSE;
    *origin = dc->state.viewportOrg;
    return TRUE;
}

BOOL OffsetViewportOrgEx(HDC handle, int dx, int dy, LPPOINT previous)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return FALSE;
    if (previous)
        *previous = dc->state.viewportOrg;
    // Adds to the current origin, so repeated calls add up, while SetViewportOrgEx replaces it.
    dc->state.viewportOrg.x += dx;
    dc->state.viewportOrg.y += dy;
    return TRUE;
}

BOOL SetWindowOrgEx(HDC handle, int x, int y, LPPOINT previous)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return FALSE;
    if (previous)
        *previous = dc->state.windowOrg;
    dc->state.windowOrg = POINT{x, y};
    return TRUE;
}

// --- clipping ------------------------------------------------------------

namespace {

// Judges the complete clip, so the kind returned to callers also reflects the surface bounds and
// the system clip.
int ClipKind(const Gdi::DeviceContext& dc) { return dc.Clip().Kind(); }

// No application clip means no limit, but Intersect and Subtract need a region to work on, so a
// huge square stands in for it.
Gdi::Region CurrentAppClip(const Gdi::DeviceContext& dc)
{
    if (dc.state.appClip)
        return *dc.state.appClip;
    return Gdi::Region(RECT{-Gdi::kHuge, -Gdi::kHuge, Gdi::kHuge, Gdi::kHuge});
}

} // namespace

int IntersectClipRect(HDC handle, int left, int top, int right, int bottom)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return RGN_ERROR;
    Gdi::Region clip = CurrentAppClip(*dc);
    // The clip is kept in device coordinates, so moving an origin later does not move it.
    clip.Intersect(dc->ToDevice(RECT{left, top, right, bottom}));
    dc->state.appClip = clip;
    return ClipKind(*dc);
}

int ExcludeClipRect(HDC handle, int left, int top, int right, int bottom)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return RGN_ERROR;
    Gdi::Region clip = CurrentAppClip(*dc);
    // Cutting from the huge square means that a first exclusion leaves everything outside the
    // rectangle visible.
    clip.Subtract(dc->ToDevice(RECT{left, top, right, bottom}));
    dc->state.appClip = clip;
    return ClipKind(*dc);
}

int SelectClipRgn(HDC handle, HRGN region)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return RGN_ERROR;
    if (!region) {
        // A null region removes the application clip, whereas an empty region would hide
        // everything.
        dc->state.appClip.reset();
        return ClipKind(*dc);
    }
    auto r = Gdi::LookupObjectAs<Gdi::RegionObject>(region);
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return RGN_ERROR;
    }
    Gdi::Region clip = r->region;
    // A region is taken in device units from the DC's own origin, so the viewport and window
    // origins play no part. With the origin at (100, 50), a region (0,0)-(10,10) becomes
    // (100,50)-(110,60).
    clip.Offset(dc->origin.x, dc->origin.y);
    dc->state.appClip = clip;
    return ClipKind(*dc);
}

int GetClipBox(HDC handle, LPRECT rect)
{
    auto dc = LookupDC(handle);
    if (!dc || !rect)
        return RGN_ERROR;
    const Gdi::Region clip = dc->Clip();
    RECT b = clip.Bounds();
    const POINT a = dc->ToLogical(b.left, b.top);
    *rect = RECT{a.x, a.y, a.x + (b.right - b.left), a.y + (b.bottom - b.top)};
    return clip.Kind();
}

BOOL PtVisible(HDC handle, int x, int y)
{
    auto dc = LookupDC(handle);
    if (!dc)
        return FALSE;
    // The point is logical while the clip is in device pixels, so it is converted first.
    const POINT p = dc->ToDevice(x, y);
    return dc->Clip().Contains(p.x, p.y);
}

BOOL RectVisible(HDC handle, const RECT* rect)
{
    auto dc = LookupDC(handle);
    if (!dc || !rect)
        return FALSE;
    // A partial overlap is enough; the rectangle need not lie wholly inside the clip.
    return dc->Clip().Overlaps(dc->ToDevice(*rect));
}
