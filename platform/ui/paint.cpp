// Update regions, WM_PAINT, BeginPaint/EndPaint and window DCs.

#include "platform/ui/paint.h"

#include "platform/gdi/rect.h"
#include "platform/gdi/surface_dc.h"
#include "platform/ui/backend.h"
#include "platform/ui/monitors_internal.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/queue_sources.h"
#include "platform/ui/send.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace Ui::Detail {

// Declared ahead because UpdateNow calls it before its definition.
void PaintFrameIfDirty(const WindowPtr& w);

namespace {

RECT ClientBounds(const Window& w) { return RECT{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top}; }

// The client rectangle is relative to the window's own corner, so a window without a frame has a
// client area that starts at (0, 0) and is as large as the window.
bool HasFrame(const Window& w)
{
    return w.client.left != 0 || w.client.top != 0 || w.client.right != w.rect.right - w.rect.left ||
           w.client.bottom != w.rect.bottom - w.rect.top;
}

// Offset of a window's client (or window) origin in its top-level's surface.
POINT SurfaceOffsetLocked(const Window& w, bool client)
{
    // A top-level window and its descendants draw on one surface, so each position is counted from
    // the top-level's corner. With the top-level at (100, 50) and a client origin at (108, 80) on
    // the screen, the offset is (8, 30).
    const Window* top = TopLevelLocked(const_cast<Window*>(&w));
    const RECT topScreen = ScreenRectLocked(*top);
    if (client) {
        const POINT origin = ClientOriginLocked(w);
        return POINT{origin.x - topScreen.left, origin.y - topScreen.top};
    }
    const RECT screen = ScreenRectLocked(w);
    return POINT{screen.left - topScreen.left, screen.top - topScreen.top};
}

// A child drawn translucently over what lies below it (layered, alpha under 255):
// its parent paints beneath it and its paint is blended over that.
bool TranslucentChild(const Window& w)
{
    // A layered child at alpha 255 counts as opaque, so it takes the ordinary path and clips its
    // parent like other children.
    return w.parent && (w.exStyle & WS_EX_LAYERED) && w.layeredAlphaSet && w.alpha != 255;
}

// What a DC of the window may draw on, in surface coordinates: nothing
// while it or an ancestor is hidden.
Gdi::Region VisibleRegionLocked(const Window& w, bool client)
{
    // An empty region still lets callers make a DC; whatever is drawn through it is clipped away.
    if (!ReallyVisibleLocked(w) || UnderLockedWindowLocked(w))
        return Gdi::Region();
    const POINT offset = SurfaceOffsetLocked(w, client);
    RECT own = client ? ClientBounds(w) : RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    OffsetRect(&own, offset.x, offset.y);
    Gdi::Region region(own);
    // Clipped by every ancestor's client area.
    for (const Window* p = w.parent; p; p = p->parent) {
        const POINT o = SurfaceOffsetLocked(*p, true);
        RECT c = ClientBounds(*p);
        OffsetRect(&c, o.x, o.y);
        region.Intersect(c);
    }
    // Window regions of the window and its ancestors cut it.
    for (const Window* a = &w; a; a = a->parent) {
        // Window regions are relative to the whole window and not to its client area, hence the
        // offset with client set to false.
        if (!a->hasRegion)
            continue;
        const POINT o = SurfaceOffsetLocked(*a, false);
        Gdi::Region shape = a->windowRegion;
        shape.Offset(o.x, o.y);
        region.Intersect(shape);
    }
    if (w.style & WS_CLIPCHILDREN) {
        const POINT o = SurfaceOffsetLocked(w, true);
        for (const WindowPtr& c : w.children) {
            // A translucent child is not cut out, because its parent has to paint the pixels that
            // the child is blended with.
            if (!c->IsVisible() || c->dead || TranslucentChild(*c))
                continue;
            RECT r = c->rect;
            OffsetRect(&r, o.x, o.y);
            region.Subtract(r);
        }
    }
    if ((w.style & WS_CLIPSIBLINGS) && w.parent) {
        const POINT o = SurfaceOffsetLocked(*w.parent, true);
        for (const WindowPtr& s : w.parent->children) {
            // The children are kept front to back, so the walk stops at the window itself, and
            // siblings behind it do not clip it.
            if (s.get() == &w)
                break;   // only those above it
            if (!s->IsVisible() || s->dead || TranslucentChild(*s))
                continue;
            RECT r = s->rect;
            OffsetRect(&r, o.x, o.y);
            region.Subtract(r);
        }
    }
    return region;
}

std::shared_ptr<Gdi::Bitmap> SurfaceOfLocked(const Window& w)
{
    const Window* top = TopLevelLocked(const_cast<Window*>(&w));
    if (!top->surface) {
        // A top-level without a surface gets a shared 1 x 1 one, so callers need no null check.
        static auto* scratch = new std::shared_ptr<Gdi::Bitmap>(Gdi::CreateSurface(1, 1));
        return *scratch;
    }
    return top->surface;
}

// Tells the backend a window's part (client or whole-window coordinates) was drawn.
void ReportDrawnLocked(const Window& w, bool client, RECT part)
{
    const POINT offset = SurfaceOffsetLocked(w, client);
    OffsetRect(&part, offset.x, offset.y);
    ReportPaintedLocked(TopLevelLocked(const_cast<Window*>(&w))->handle, part);
}

// The limit must already be in surface coordinates, as BeginPaint prepares it. It can only narrow
// the visible region, never widen it.
HDC MakeDCLocked(Window& w, bool client, const Gdi::Region* limit)
{
    Gdi::Region clip = VisibleRegionLocked(w, client);
    if (limit)
        clip.Intersect(*limit);
    const POINT offset = SurfaceOffsetLocked(w, client);
    return Gdi::CreateSurfaceDC(SurfaceOfLocked(w), offset, clip, w.handle);
}

// What lay below a translucent child when its paint began.
struct Backdrop {
    // Held as a shared pointer, so the pixels can still be blended if the window is destroyed or
    // gets a new surface before the paint ends.
    std::shared_ptr<Gdi::Bitmap> surface;
    RECT rect;                     // surface coordinates
    BYTE alpha;
    std::vector<std::uint32_t> pixels;
};

std::map<HDC, Backdrop>& Backdrops()
{
    static auto* backdrops = new std::map<HDC, Backdrop>;
    return *backdrops;
}

// Copies the pixels under the whole window, row by row, and files them under the DC. It must run
// before the paint draws anything, or the child's own drawing would count as background.
void SaveBackdropLocked(const Window& w, HDC dc)
{
    Backdrop b;
    b.surface = SurfaceOfLocked(w);
    const POINT o = SurfaceOffsetLocked(w, false);
    b.rect = RECT{o.x, o.y, o.x + (w.rect.right - w.rect.left), o.y + (w.rect.bottom - w.rect.top)};
    const RECT all{0, 0, b.surface->width, b.surface->height};
    // The part outside the surface is cut off, so no pixel is read beyond its edges. A child
    // wholly outside saves nothing.
    IntersectRect(&b.rect, &b.rect, &all);
    b.alpha = w.alpha;
    for (LONG y = b.rect.top; y < b.rect.bottom; ++y)
        for (LONG x = b.rect.left; x < b.rect.right; ++x)
            b.pixels.push_back(Gdi::SurfacePixel(*b.surface, x, y));
    Backdrops()[dc] = std::move(b);
}

// Blends what the paint drew over what was below, by the child's alpha.
void BlendBackdropLocked(HDC dc)
{
    // An opaque window has no entry, so its paint ends here without any change.
    auto it = Backdrops().find(dc);
    if (it == Backdrops().end())
        return;
    const Backdrop& b = it->second;
    const std::uint32_t a = b.alpha;
    // Walks the rows in the order in which they were saved; i must advance for skipped pixels too,
    // or the saved values would shift against the surface.
    std::size_t i = 0;
    for (LONG y = b.rect.top; y < b.rect.bottom; ++y)
        for (LONG x = b.rect.left; x < b.rect.right; ++x, ++i) {
            const std::uint32_t drawn = Gdi::SurfacePixel(*b.surface, x, y), old = b.pixels[i];
            // An untouched pixel would blend to itself, so it is passed over.
            if (drawn == old)
                continue;
            std::uint32_t out = 0;
            // Each colour byte is mixed separately, and the 127 rounds to the nearest value. Drawn
            // 200 over old 100 at alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
            for (int shift : {0, 8, 16})
                out |= ((((drawn >> shift) & 0xFF) * a + ((old >> shift) & 0xFF) * (255 - a) + 127) / 255) << shift;
            b.surface->SetPixel(x, y, out);
        }
    Backdrops().erase(it);
}

std::shared_ptr<Gdi::Bitmap>& ScreenSurface()
{
    static auto* screen = new std::shared_ptr<Gdi::Bitmap>;
    return *screen;
}

bool NeedsPaint(const Window& w) { return !w.update.IsEmpty() || w.internalPaint || w.frameDirty; }

// Depth first, parents before children.
Window* FirstToPaintLocked(const std::vector<WindowPtr>& windows, const ThreadQueue& queue, HWND filter)
{
    for (const WindowPtr& w : windows) {
        if (w->dead)
            continue;
        // A paint left pending when the window or an ancestor was hidden
        // is dropped here, not served.
        if (w->countedForPaint)
            UpdatePaintCountLocked(*w);
        // Windows of other threads are passed over, but their children are still searched, since a
        // child may belong to this queue.
        if (w->queue.get() == &queue && w->countedForPaint) {
            // The message range handed to the filter is WM_PAINT alone, so the window filter is
            // what decides.
            MSG m{w->handle, WM_PAINT, 0, 0, 0, {0, 0}};
            if (PassesFilterLocked(m, filter, WM_PAINT, WM_PAINT))
                return w.get();
        }
        if (Window* c = FirstToPaintLocked(w->children, queue, filter))
            return c;
    }
    return nullptr;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Sends WM_PAINT to a window (and its children, when asked) with something to paint.
void UpdateNow(const WindowPtr& w, bool children)
{
    bool needs;
    std::vector<WindowPtr> kids;
    {
        UiLock lock;
        UpdatePaintCountLocked(*w);
        needs = w->countedForPaint;
        if (children)
            kids = w->children;
    }
    if (needs && IsOwnThread(*w)) {
        PaintFrameIfDirty(w);
        bool still;
        {
            UiLock lock;
            // The state is read again, because the frame's procedure may have validated the
            // window, or the frame may have been all that was due.
            still = !w->update.IsEmpty() || w->internalPaint;
        }
        if (still) {
            CallProcedure(w, WM_PAINT, 0, 0);
            UiLock lock;
            // The request for an internal paint is used up by this one message, even if the
            // procedure never calls BeginPaint. An update region that was not validated stays and
            // keeps the paint pending.
            w->internalPaint = false;
            UpdatePaintCountLocked(*w);
        }
    }
    for (const WindowPtr& c : kids)
        UpdateNow(c, true);
}

} // namespace

// Paints the frame now when it is due.
void PaintFrameIfDirty(const WindowPtr& w)
{
    {
        UiLock lock;
        if (!w->frameDirty)
            return;
        // Cleared before the message is sent, so a BeginPaint or UpdateWindow inside the handler
        // does not send it a second time.
        w->frameDirty = false;
        UpdatePaintCountLocked(*w);
    }
    // A wParam of 1 stands for the whole frame in place of a region handle.
    CallProcedure(w, WM_NCPAINT, 1, 0);
}

namespace {
// The one window whose updates are locked, null when none is.
HWND g_lockedWindow = nullptr;
} // namespace

// Starts at the window itself, so the lock covers the locked window and all its descendants.
bool UnderLockedWindowLocked(const Window& w)
{
    if (!g_lockedWindow)
        return false;
    for (const Window* a = &w; a; a = a->parent)
        if (a->handle == g_lockedWindow)
            return true;
    return false;
}

// Without this, a lock held by a destroyed window would make LockWindowUpdate refuse each new
// window until someone passed null.
void ForgetLockedWindowLocked(HWND handle)
{
    if (handle && handle == g_lockedWindow)
        g_lockedWindow = nullptr;
}

// Keeps the queue's paintCount equal to the number of its windows marked countedForPaint. Only a
// change of state touches the count, so extra calls do no harm, but a missing call after a change
// to the update region, flags or visibility leaves the count wrong. Gaining a paint also signals
// the queue, so a waiting thread wakes.
void UpdatePaintCountLocked(Window& w)
{
    const bool needs =
        !w.dead && !w.messageOnly && NeedsPaint(w) && ReallyVisibleLocked(w) && !UnderLockedWindowLocked(w);
    if (needs == w.countedForPaint)
        return;
    w.countedForPaint = needs;
    w.queue->paintCount += needs ? 1 : -1;
    if (needs)
        w.queue->ChangedLocked(QS_PAINT);
}

void InvalidateLocked(Window& w, const Gdi::Region* region, bool erase, bool withChildren)
{
    // A hidden window collects no update region at all, so showing it has to invalidate it anew.
    if (w.dead || w.messageOnly || w.redrawOff || !ReallyVisibleLocked(w))
        return;
    Gdi::Region r(ClientBounds(w));
    if (region)
        r.Intersect(*region);
    w.update.Add(r);
    if (erase && !r.IsEmpty())
        w.erase = true;
    UpdatePaintCountLocked(w);
    if (TranslucentChild(w) && !r.IsEmpty() && !w.parent->dead) {
        // What lies below is drawn again first, so the blend starts from it.
        Window& parent = *w.parent;
        Gdi::Region below = r;
        // From the child's client coordinates to the parent's. With the child at left 50 and a
        // frame of 2, the columns 10..20 become 62..72.
        below.Offset(w.rect.left + w.client.left, w.rect.top + w.client.top);
        below.Intersect(ClientBounds(parent));
        // Added to the parent directly. InvalidateLocked on the parent would come back to this
        // translucent child, which would invalidate the parent again without end.
        parent.update.Add(below);
        parent.erase = parent.erase || erase;
        UpdatePaintCountLocked(parent);
    }
    for (const WindowPtr& c : w.children) {
        // Translucent children are drawn over whatever their parent paints.
        if (c->dead || !c->IsVisible() || (!withChildren && !TranslucentChild(*c)))
            continue;
        Gdi::Region part = r;
        part.Intersect(c->rect);
        if (part.IsEmpty())
            continue;
        if (HasFrame(*c))
            c->frameDirty = true;
        // The reverse conversion: for a child at left 50 with a frame of 2, the columns 62..72 of
        // the parent become 10..20.
        part.Offset(-(c->rect.left + c->client.left), -(c->rect.top + c->client.top));
        InvalidateLocked(*c, &part, erase, true);
        // The call above returns early for a child with redrawing switched off, before it counts
        // anything. This call still accounts for the frame marked dirty above.
        UpdatePaintCountLocked(*c);
    }
}

void InvalidateFrameLocked(Window& w)
{
    if (w.dead || w.messageOnly || !HasFrame(w) || !ReallyVisibleLocked(w))
        return;
    w.frameDirty = true;
    UpdatePaintCountLocked(w);
}

// With a region only that part is removed, and an internal paint request survives; without one
// both are dropped. A dirty frame is kept in either case.
void ValidateLocked(Window& w, const Gdi::Region* region)
{
    if (region) {
        w.update.Subtract(*region);
    } else {
        w.update.Clear();
        w.erase = false;
        w.internalPaint = false;
    }
    // The pending erase belongs to the update region and ends with it, even when the last piece
    // went through a partial call.
    if (w.update.IsEmpty())
        w.erase = false;
    UpdatePaintCountLocked(w);
}

// The rectangle is in the parent's client coordinates, typically the place a child covered. A
// top-level window has no parent to repaint.
void ExposeLocked(Window& w, const RECT& rectInParent)
{
    if (!w.parent)
        return;
    Gdi::Region r(rectInParent);
    InvalidateLocked(*w.parent, &r, true, true);
}

// Makes up the message but takes nothing away: the update region stays, so the same window is
// offered again until BeginPaint or a validation clears it. The count is tested first to spare the
// walk over the windows.
bool NextPaintLocked(ThreadQueue& queue, HWND filter, MSG* msg)
{
    if (queue.paintCount <= 0)
        return false;
    Window* w = FirstToPaintLocked(TopLevelsLocked(), queue, filter);
    if (!w)
        return false;
    *msg = MSG{w->handle, WM_PAINT, 0, 0, 0, {0, 0}};
    return true;
}

namespace {

// Locking or unlocking a window changes what may be painted in its whole subtree, while the stored
// counts still reflect the earlier state.
void RecountPaintsLocked(Window& w)
{
    UpdatePaintCountLocked(w);
    for (const WindowPtr& c : w.children)
        if (!c->dead)
            RecountPaintsLocked(*c);
}

} // namespace

} // namespace Ui::Detail

using namespace Ui::Detail;

BOOL LockWindowUpdate(HWND handle)
{
    UiLock lock;
    if (handle) {
        WindowPtr w = FindSharedLocked(handle);
        if (!w || w->dead)
            return Fail(ERROR_INVALID_WINDOW_HANDLE);
        if (g_lockedWindow)
            return FALSE;   // one window at a time
        g_lockedWindow = handle;
        // Takes the pending paints of the subtree out of the count. Their update regions stay.
        RecountPaintsLocked(*w);
        return TRUE;
    }
    const HWND was = g_lockedWindow;
    // Cleared before the invalidation below. While the lock stands, UpdatePaintCountLocked would
    // refuse to count the new paints.
    g_lockedWindow = nullptr;
    if (!was)
        return TRUE;
    // What was drawn meanwhile went nowhere: the whole window is painted again.
    if (WindowPtr w = FindSharedLocked(was); w && !w->dead) {
        InvalidateFrameLocked(*w);
        InvalidateLocked(*w, nullptr, true, true);
        RecountPaintsLocked(*w);
    }
    return TRUE;
}

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase)
{
    if (!handle) {
        // Every top-level window, as for the desktop.
        UiLock lock;
        for (const WindowPtr& w : TopLevelsLocked()) {
            InvalidateFrameLocked(*w);
            InvalidateLocked(*w, nullptr, erase != FALSE, true);
        }
        return TRUE;
    }
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    UiLock lock;
    if (rect) {
        Gdi::Region r(*rect);
        // The children are invalidated too unless the window clips them: without WS_CLIPCHILDREN
        // the parent draws over their area, so they must paint again.
        InvalidateLocked(*w, &r, erase != FALSE, !(w->style & WS_CLIPCHILDREN));
    } else {
        InvalidateLocked(*w, nullptr, erase != FALSE, !(w->style & WS_CLIPCHILDREN));
    }
    return TRUE;
}

BOOL InvalidateRgn(HWND handle, HRGN region, BOOL erase)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    if (!region)
        return InvalidateRect(handle, nullptr, erase);
    auto r = Gdi::LookupObjectAs<Gdi::RegionObject>(region);
    if (!r)
        return Fail(ERROR_INVALID_HANDLE);
    UiLock lock;
    InvalidateLocked(*w, &r->region, erase != FALSE, !(w->style & WS_CLIPCHILDREN));
    return TRUE;
}

BOOL ValidateRect(HWND handle, const RECT* rect)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    UiLock lock;
    if (rect) {
        Gdi::Region r(*rect);
        ValidateLocked(*w, &r);
    } else {
        ValidateLocked(*w, nullptr);
    }
    return TRUE;
}

BOOL ValidateRgn(HWND handle, HRGN region)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    auto r = region ? Gdi::LookupObjectAs<Gdi::RegionObject>(region) : nullptr;
    UiLock lock;
    ValidateLocked(*w, r ? &r->region : nullptr);
    return TRUE;
}

// Reports the state before any erasing. The background is erased only when asked for, when
// something is pending and when the caller is on the window's own thread.
BOOL GetUpdateRect(HWND handle, LPRECT rect, BOOL erase)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    bool empty;
    {
        UiLock lock;
        empty = w->update.IsEmpty();
        if (rect)
            *rect = w->update.Bounds();
    }
    if (!empty && erase && IsOwnThread(*w)) {
        bool due;
        {
            UiLock lock;
            due = w->erase;
            // The flag is taken and cleared in one step before the message goes out, so a later
            // BeginPaint does not erase a second time.
            w->erase = false;
        }
        if (due) {
            HDC dc = GetDC(handle);
            CallProcedure(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            ReleaseDC(handle, dc);
        }
    }
    return !empty;
}

int GetUpdateRgn(HWND handle, HRGN region, BOOL erase)
{
    WindowPtr w = Find(handle);
    auto r = Gdi::LookupObjectAs<Gdi::RegionObject>(region);
    if (!w || !r)
        return RGN_ERROR;
    RECT bounds;
    // Called for its erasing; the bounds go unused. The region is copied afterwards and so
    // reflects what the erase handler left.
    GetUpdateRect(handle, &bounds, erase);
    UiLock lock;
    r->region = w->update;
    return r->region.Kind();
}

BOOL UpdateWindow(HWND handle)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    // A window procedure has to run on its window's thread, so the call is repeated there, where
    // this test lets it through.
    if (!IsOwnThread(*w))
        return static_cast<BOOL>(RunOnWindowThread(w, [handle] { return static_cast<LRESULT>(UpdateWindow(handle)); }));
    UpdateNow(w, false);
    return TRUE;
}

BOOL RedrawWindow(HWND handle, const RECT* rect, HRGN region, UINT flags)
{
    if (!handle || handle == GetDesktopWindow()) {
        // The desktop: every top-level window.
        std::vector<HWND> tops;
        {
            UiLock lock;
            for (const WindowPtr& t : TopLevelsLocked())
                if (!t->dead)
                    tops.push_back(t->handle);
        }
        // The handles were collected under the lock, and the painting runs without it. A window
        // destroyed by an earlier one's paint is simply not found when its turn comes.
        for (HWND t : tops)
            RedrawWindow(t, nullptr, region, flags);
        return TRUE;
    }
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    std::shared_ptr<Gdi::RegionObject> r = region ? Gdi::LookupObjectAs<Gdi::RegionObject>(region) : nullptr;
    {
        UiLock lock;
        bool children = !(w->style & WS_CLIPCHILDREN);
        if (flags & RDW_ALLCHILDREN)
            children = true;
        // Tested last, so it wins when both child flags are given.
        if (flags & RDW_NOCHILDREN)
            children = false;
        Gdi::Region area;
        const Gdi::Region* part = nullptr;
        // A region takes precedence over the rectangle. With neither, part stays null and means
        // the whole client area.
        if (r) {
            area = r->region;
            part = &area;
        } else if (rect) {
            area = Gdi::Region(*rect);
            part = &area;
        }
        if (flags & RDW_INVALIDATE) {
            InvalidateLocked(*w, part, (flags & RDW_ERASE) != 0, children);
            if (flags & RDW_FRAME)
                InvalidateFrameLocked(*w);
        }
        if (flags & RDW_INTERNALPAINT) {
            w->internalPaint = true;
            UpdatePaintCountLocked(*w);
        }
        // Comes after the invalidating flags, so with no area given a combined call also drops
        // what they have just added.
        if (flags & RDW_VALIDATE) {
            ValidateLocked(*w, part);
            if (flags & RDW_NOFRAME)
                w->frameDirty = false;
            UpdatePaintCountLocked(*w);
        }
        if (flags & RDW_NOERASE)
            w->erase = false;
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
        // Done outside the lock, since it calls window procedures.
        if (IsOwnThread(*w))
            UpdateNow(w, (flags & RDW_ALLCHILDREN) != 0 || !(flags & RDW_NOCHILDREN));
    }
    return TRUE;
}

// Paints a due frame, then takes over the update region and clears it in one locked step, so
// whatever is invalidated during the paint starts a new region and is not lost. Erasing comes
// last, without the lock, through the DC just made.
HDC BeginPaint(HWND handle, LPPAINTSTRUCT paint)
{
    WindowPtr w = Find(handle);
    if (!w || !paint)
        return nullptr;
    PaintFrameIfDirty(w);
    Gdi::Region region;
    bool erase;
    HDC dc;
    {
        UiLock lock;
        region = w->update;
        erase = w->erase;
        w->update.Clear();
        w->erase = false;
        w->internalPaint = false;
        UpdatePaintCountLocked(*w);
        const POINT offset = SurfaceOffsetLocked(*w, true);
        Gdi::Region limit = region;
        // The region is kept in client coordinates for rcPaint, while this copy moves to surface
        // coordinates for the clip.
        limit.Offset(offset.x, offset.y);
        dc = MakeDCLocked(*w, true, &limit);
        if (TranslucentChild(*w))
            SaveBackdropLocked(*w, dc);
    }
    std::memset(paint, 0, sizeof(*paint));
    paint->hdc = dc;
    paint->rcPaint = region.Bounds();
    paint->fErase = TRUE;
    if (erase)
        paint->fErase = CallProcedure(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND handle, const PAINTSTRUCT* paint)
{
    if (!paint || !paint->hdc)
        return TRUE;
    Gdi::DeleteSurfaceDC(paint->hdc);
    UiLock lock;
    // The deleted DC's value serves only as the key of the saved backdrop. Blending comes before
    // the report, so the pixels are final when the backend is told.
    BlendBackdropLocked(paint->hdc);
    if (Window* w = FindLocked(handle))
        ReportDrawnLocked(*w, true, paint->rcPaint);
    return TRUE;
}

HDC GetDC(HWND handle)
{
    if (!handle || handle == GetDesktopWindow()) {
        const int width = std::max(1, GetSystemMetrics(SM_CXVIRTUALSCREEN));
        const int height = std::max(1, GetSystemMetrics(SM_CYVIRTUALSCREEN));
        UiLock lock;
        auto& screen = ScreenSurface();
        // The screen surface is kept between calls and replaced only when the virtual screen
        // changes size.
        if (!screen || screen->width != width || screen->height != height)
            screen = Gdi::CreateSurface(width, height);
        // A static initialiser, so the refresh function is installed once, at the first screen DC.
        static const bool refreshing = [] {
            Gdi::SetScreenRefresh(&RefreshScreen);
            return true;
        }();
        (void)refreshing;
        // Moves screen coordinates onto the surface: with the virtual screen starting at x = -1600
        // the offset is 1600, so x = -1600 lands in column 0.
        HDC dc = Gdi::CreateSurfaceDC(screen, POINT{-GetSystemMetrics(SM_XVIRTUALSCREEN), -GetSystemMetrics(SM_YVIRTUALSCREEN)},
                                      Gdi::Region(RECT{0, 0, width, height}), nullptr);
        Gdi::MarkScreenDC(dc);
        return dc;
    }
    WindowPtr w = Find(handle);
    if (!w)
        return nullptr;
    UiLock lock;
    return MakeDCLocked(*w, true, nullptr);
}

HDC GetWindowDC(HWND handle)
{
    if (!handle)
        return GetDC(nullptr);
    WindowPtr w = Find(handle);
    if (!w)
        return nullptr;
    UiLock lock;
    return MakeDCLocked(*w, false, nullptr);
}

int ReleaseDC(HWND, HDC dc)
{
    if (!Gdi::LookupObject(dc))
        return 0;
    // The owner has to be read before the DC is deleted.
    HWND owner = static_cast<HWND>(Gdi::SurfaceDCOwner(dc));
    Gdi::DeleteSurfaceDC(dc);
    UiLock lock;
    if (Window* w = FindLocked(owner))
        ReportDrawnLocked(*w, false, RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top});
    return 1;
}

HWND WindowFromDC(HDC dc) { return static_cast<HWND>(Gdi::SurfaceDCOwner(dc)); }

BOOL ScrollWindow(HWND handle, int dx, int dy, const RECT* rect, const RECT* clip)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    UiLock lock;
    const RECT bounds = ClientBounds(*w);
    RECT area = rect ? *rect : bounds;
    IntersectRect(&area, &area, &bounds);
    if (clip)
        IntersectRect(&area, &area, clip);
    auto surface = SurfaceOfLocked(*w);
    const POINT offset = SurfaceOffsetLocked(*w, true);
    RECT moved = area;
    OffsetRect(&moved, dx, dy);
    RECT target;
    // Only pixels that stay inside the area are copied. For an area 100 wide and dx = 10 the
    // target is 10..100, the source 0..90, and 0..10 is left uncovered. A shift as large as the
    // area leaves the target empty, and all of it is uncovered.
    if (IntersectRect(&target, &moved, &area)) {
        // Copy through a scratch surface: source and target overlap.
        RECT source = target;
        OffsetRect(&source, -dx, -dy);
        // The surface belongs to the top-level window, so both ends of the copy need the client
        // offset.
        OffsetRect(&source, offset.x, offset.y);
        auto scratch = Gdi::CreateSurface(target.right - target.left, target.bottom - target.top);
        Gdi::CopySurface(*surface, source, *scratch, 0, 0);
        Gdi::CopySurface(*scratch, RECT{0, 0, scratch->width, scratch->height}, *surface, target.left + offset.x,
                         target.top + offset.y);
    }
    ReportDrawnLocked(*w, true, area);
    Gdi::Region uncovered(area);
    uncovered.Subtract(target);
    InvalidateLocked(*w, &uncovered, true, false);
    // Pending updates move with the pixels.
    w->update.Offset(dx, dy);
    // Only a scroll without a rectangle carries the children along. Their stored positions change
    // directly, without a message to them.
    if (!rect)
        for (const WindowPtr& c : w->children)
            OffsetRect(&c->rect, dx, dy);
    return TRUE;
}
