// Keeps the display backend told of the top-level windows: a record of what it
// was last told, compared with the window table after every change.

#include "platform/ui/backend.h"

#include "platform/ui/focus_internal.h"
#include "platform/ui/window_table.h"

#include <map>

namespace Ui::Detail {
namespace {

// The defaults describe a plain window, with no region and fully opaque. A new window is reported
// through WindowShown() alone unless it differs from them.
struct Told {
    RECT rect{};
    std::wstring title;
    bool topmost = false;
    bool whole = true;
    std::vector<RECT> region;
    BYTE alpha = 255;
    bool clickThrough = false;
};

// Guarded by the UI lock.
struct Mirror {
    std::map<HWND, Told> shown;
    std::vector<HWND> order;
    HWND foreground = nullptr;
    HWND capture = nullptr;
};

Mirror& TheMirror()
{
    // Never deleted, so windows that change or paint late in shutdown still find the record.
    static auto* mirror = new Mirror;
    return *mirror;
}

// A window that stops meeting any of these conditions drops out of the next record and is reported
// as hidden.
bool Mirrored(const Window& w) { return !w.dead && !w.messageOnly && !w.parent && w.IsVisible(); }

// Both styles are needed; WS_EX_TRANSPARENT alone does not let clicks through.
bool ClickThrough(const Window& w)
{
    return (w.exStyle & (WS_EX_LAYERED | WS_EX_TRANSPARENT)) == (WS_EX_LAYERED | WS_EX_TRANSPARENT);
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Compares in order, so the same rectangles listed differently count as a change; that costs one
// extra report.
bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameRect(a[i], b[i]))
            return false;
    return true;
}

} // namespace

// Builds a fresh record of the windows, reports how it differs from the last one, then replaces
// it. A call after which nothing changed reports nothing, so callers may call it freely.
void MirrorToBackendLocked()
{
    Backend* backend = CurrentBackend();
    if (!backend || !backend->ShowsWindows())
        return;
    Mirror& m = TheMirror();
    std::map<HWND, Told> now;
    std::vector<HWND> order;
    for (const WindowPtr& w : TopLevelsLocked()) {
        if (!Mirrored(*w))
            continue;
        // The order of this walk is what WindowsRestacked() receives, top window first.
        order.push_back(w->handle);
        Told t;
        t.rect = w->rect;
        t.title = w->text;
        t.topmost = (w->exStyle & WS_EX_TOPMOST) != 0;
        t.whole = !w->hasRegion;
        if (w->hasRegion)
            t.region = w->windowRegion.Rects();
        // An alpha counts only while the window is layered: one set to 128 is told as 255 once
        // WS_EX_LAYERED is gone.
        t.alpha = (w->exStyle & WS_EX_LAYERED) && w->layeredAlphaSet ? w->alpha : 255;
        t.clickThrough = ClickThrough(*w);
        auto old = m.shown.find(w->handle);
        // A window not told of before. BackendWindow has no place for region or layering, so these
        // follow in calls of their own, after the backend knows the window.
        if (old == m.shown.end()) {
            BackendWindow look;
            look.rect = t.rect;
            look.title = t.title;
            look.className = w->windowClass->name;
            look.owner = w->owner;
            // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is
            // compared; a window with just a border is not captioned.
            look.managed = (w->style & WS_CAPTION) == WS_CAPTION && !(w->exStyle & WS_EX_TOOLWINDOW);
            look.topmost = t.topmost;
            backend->WindowShown(w->handle, look);
            if (!t.whole)
                backend->WindowRegionChanged(w->handle, t.region, false);
            if (t.alpha != 255 || t.clickThrough)
                backend->WindowLayeringChanged(w->handle, t.alpha, t.clickThrough);
        } else {
            const Told& o = old->second;
            if (!SameRect(o.rect, t.rect))
                backend->WindowMoved(w->handle, t.rect);
            if (o.title != t.title)
                backend->WindowRetitled(w->handle, t.title);
            if (o.topmost != t.topmost)
                backend->WindowTopmostChanged(w->handle, t.topmost);
            if (o.whole != t.whole || !SameRects(o.region, t.region))
                backend->WindowRegionChanged(w->handle, t.region, t.whole);
            if (o.alpha != t.alpha || o.clickThrough != t.clickThrough)
                backend->WindowLayeringChanged(w->handle, t.alpha, t.clickThrough);
        }
        now.emplace(w->handle, std::move(t));
    }
    // Runs over the old record before it is replaced, since a destroyed window can be found only
    // there.
    for (const auto& [handle, told] : m.shown)
        if (!now.count(handle))
            backend->WindowHidden(handle);
    m.shown = std::move(now);
    // The order is stored even when a single window is left and nothing is sent. Going from A, B
    // to B is silent; going back to A, B differs from the stored B and is reported.
    if (order != m.order) {
        m.order = order;
        if (order.size() > 1)
            backend->WindowsRestacked(order);
    }
    HWND foreground = ForegroundLocked();
    // Checked against the new record, so this must come after m.shown is replaced. A foreground
    // window the backend was not told of is reported as null.
    if (foreground && !m.shown.count(foreground))
        foreground = nullptr;
    if (foreground != m.foreground) {
        m.foreground = foreground;
        backend->WindowActivated(foreground);
    }
    const HWND capture = CaptureLocked();
    if (capture != m.capture) {
        m.capture = capture;
        backend->PointerCaptured(capture);
    }
}

void MirrorToBackend()
{
    UiLock lock;
    MirrorToBackendLocked();
}

void ReportPaintedLocked(HWND topLevel, const RECT& dirty)
{
    Backend* backend = CurrentBackend();
    if (!backend || !backend->ShowsWindows() || dirty.right <= dirty.left || dirty.bottom <= dirty.top)
        return;
    // Painting can happen while a window is not in the record, before it is shown or after it is
    // hidden; the backend is not given a handle it does not know.
    if (TheMirror().shown.count(topLevel))
        backend->SurfaceChanged(topLevel, dirty);
}

} // namespace Ui::Detail
