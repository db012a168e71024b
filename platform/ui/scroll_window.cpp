// ScrollWindowEx over ScrollDC on the client area's DC.

#include "platform/ui/scroll_window.h"

#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/region.h"
#include "platform/ui/paint.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"

#include <vector>

using namespace Ui::Detail;

namespace {

// The client area moved to the origin, as client coordinates start at 0,0 whatever the width of
// the frame.
RECT ClientBounds(const Window& w) { return RECT{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top}; }

// Holds a handle and not a pointer, because the child can be destroyed while the lock is released;
// it is looked up again before use.
struct MovedChild {
    HWND handle;
    RECT before;   // in the parent's client coordinates
};

} // namespace

int ScrollWindowEx(HWND handle, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect,
                   UINT flags)
{
    WindowPtr w = Find(handle);
    if (!w)
        return RGN_ERROR;
    // Resolved before any pixel moves, so a bad region handle fails without side effects.
    std::shared_ptr<Gdi::RegionObject> out;
    if (update && !(out = Gdi::LookupObjectAs<Gdi::RegionObject>(update))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return RGN_ERROR;
    }

    RECT area, limit;
    bool clipsChildren;
    std::vector<MovedChild> children;
    {
        UiLock lock;
        const RECT bounds = ClientBounds(*w);
        // Without a scroll rectangle the whole client area moves, and without a clip rectangle
        // drawing is limited to the scrolled area. Both are cut to the client area.
        area = scroll ? *scroll : bounds;
        IntersectRect(&area, &area, &bounds);
        limit = clip ? *clip : area;
        IntersectRect(&limit, &limit, &bounds);
        clipsChildren = (w->style & WS_CLIPCHILDREN) != 0;
        if (flags & SW_SCROLLCHILDREN)
            for (const WindowPtr& c : w->children) {
                RECT overlap;
                // A null scroll rectangle takes all live children along, even those outside the
                // visible client area; otherwise a child must overlap the scrolled area.
                if (!c->dead && (!scroll || IntersectRect(&overlap, &c->rect, &area)))
                    children.push_back(MovedChild{c->handle, c->rect});
            }
    }

    // The pixels, and what they uncover.
    Gdi::Region uncovered;
    {
        HRGN scratch = CreateRectRgn(0, 0, 0, 0);
        HDC dc = GetDC(handle);
        // ScrollDC puts the area that needs repainting into the scratch region, which is copied to
        // uncovered before the scratch object is deleted.
        const BOOL scrolled = dc && ScrollDC(dc, dx, dy, &area, &limit, scratch, nullptr);
        if (dc)
            ReleaseDC(handle, dc);
        if (scrolled)
            if (auto r = Gdi::LookupObjectAs<Gdi::RegionObject>(scratch))
                uncovered = r->region;
        DeleteObject(scratch);
        if (!scrolled)
            return RGN_ERROR;
    }
    Gdi::Region source(area);
    source.Intersect(limit);
    // Where copied pixels end up. In a client area 100 high scrolled by dy = -10, the source is
    // 0..100 and landed is 0..90, so the strip 90..100 received nothing.
    Gdi::Region landed = source;
    landed.Offset(dx, dy);
    landed.Intersect(limit);

    // Children move with the pixels; without their own pixels carried along
    // (a parent that clips them), what they leave behind is uncovered too.
    for (const MovedChild& c : children)
        SetWindowPos(c.handle, nullptr, c.before.left + dx, c.before.top + dy, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);

    int kind;
    {
        UiLock lock;
        // The window may have been destroyed while the lock was released for the copy and the
        // child moves.
        if (w->dead)
            return RGN_ERROR;
        if (!children.empty()) {
            Gdi::Region childrenNow;
            for (const WindowPtr& c : w->children)
                if (!c->dead && c->IsVisible())
                    childrenNow.Add(c->rect);
            for (const MovedChild& moved : children) {
                Window* c = FindLocked(moved.handle);
                if (!c)
                    continue;
                // The child's old place, without what visible children cover now, belongs to the
                // parent again and must be repainted.
                if (clipsChildren) {
                    Gdi::Region left(moved.before);
                    left.Intersect(ClientBounds(*w));
                    left.Subtract(childrenNow);
                    uncovered.Add(left);
                }
                // The parts of the child the copy did not bring along.
                Gdi::Region stale(c->rect);
                // If the parent clips its children, their pixels were not copied and the whole
                // child is stale. Otherwise the part inside landed already shows the right
                // picture.
                if (!clipsChildren)
                    stale.Subtract(landed);
                if (!stale.IsEmpty()) {
                    // From the parent's client coordinates to the child's own: with the child at x
                    // = 20 and its client area 2 further in, 30 becomes 8.
                    stale.Offset(-(c->rect.left + c->client.left), -(c->rect.top + c->client.top));
                    InvalidateFrameLocked(*c);
                    InvalidateLocked(*c, &stale, true, true);
                }
            }
        }
        // A pending update moves with the pixels; what they covered is valid now.
        Gdi::Region pending = w->update;
        // Taken from the old update region before landed is subtracted from it, or the pending
        // part would be lost. With dy = -10, a pending band 50..60 becomes 40..50, and the copied
        // pixels make the rest of landed valid.
        pending.Intersect(source);
        pending.Offset(dx, dy);
        pending.Intersect(limit);
        w->update.Subtract(landed);
        w->update.Add(pending);
        UpdatePaintCountLocked(*w);
        // Without SW_INVALIDATE the uncovered area is not marked for painting; the caller learns
        // of it through the region, the rectangle and the return value.
        if (flags & SW_INVALIDATE)
            InvalidateLocked(*w, &uncovered, (flags & SW_ERASE) != 0, !clipsChildren);
        kind = uncovered.Kind();
    }
    if (out)
        out->region = uncovered;
    if (updateRect)
        *updateRect = uncovered.Bounds();
    return kind;
}
