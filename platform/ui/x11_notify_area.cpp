// The notification area on X: an override-redirect window kept above our
// others, and an input-less one for the tip of the icon under the pointer.

#include "platform/ui/x11_parts.h"

#include "platform/ui/messages.h"
#include "platform/win32/text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <algorithm>

namespace Ui::X11 {
namespace {

// Shows the notification area and its tip as two X windows and turns pointer events on them into
// calls to the layer. Update passes each visible surface to Show, which creates the window on
// first use, moves it, maps it and paints it through the shared Painter. Hide only unmaps, so a
// window is reused the next time. Handle takes the X thread's events: it repaints on exposure from
// the bitmap kept in the surface, and queues buttons and moves on Delivery.
unsigned Width(const RECT& r) { return static_cast<unsigned>(std::max<LONG>(1, r.right - r.left)); }
// At least 1, since X refuses a window with a zero side (BadValue): top 10 and bottom 10 give 1.
unsigned Height(const RECT& r) { return static_cast<unsigned>(std::max<LONG>(1, r.bottom - r.top)); }

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

// Creates no window; it only fetches what Show needs later, so that the atoms cost one round trip
// each and not one for every update.
NotifyAreaWindows::NotifyAreaWindows(_XDisplay* display, XId root) : m_display(display), m_root(root)
{
    int eventBase = 0, errorBase = 0;
    m_shape = XShapeQueryExtension(display, &eventBase, &errorBase);
    // An Xlib GC is a pointer; it travels as an XId and Painter::Put casts it back.
    m_gc = reinterpret_cast<XId>(XCreateGC(display, root, 0, nullptr));
    m_netName = XInternAtom(display, "_NET_WM_NAME", False);
    m_utf8 = XInternAtom(display, "UTF8_STRING", False);
    m_netState = XInternAtom(display, "_NET_WM_STATE", False);
    m_netStateAbove = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
}

void NotifyAreaWindows::Update(const BackendNotifyArea& area, Painter& painter)
{
    // The tip belongs to the area, so without pixels or with an empty rectangle both go, whatever
    // the tip's own fields hold.
    if (!area.pixels || IsRectEmpty(&area.rect)) {
        Hide(m_tip);
        Hide(m_area);
        return;
    }
    Show(m_area, area.rect, area.pixels, "Notification area", true, painter);
    if (area.tipPixels && !IsRectEmpty(&area.tipRect))
        Show(m_tip, area.tipRect, area.tipPixels, Win32::ToUtf8(area.tip), false, painter);
    else
        Hide(m_tip);
}

// Safe to repeat with the same arguments: creation, moving and mapping are each skipped when
// already done, while the names and pixels are refreshed every time.
void NotifyAreaWindows::Show(Surface& surface, const RECT& rect, std::shared_ptr<const Gdi::Bitmap> pixels,
                             const std::string& name, bool input, Painter& painter)
{
    if (!surface.window) {
        XSetWindowAttributes a{};
        // The window manager neither places, decorates nor stacks such a window, which is why
        // KeepOnTop has to raise it by hand.
        a.override_redirect = True;
        // With no background the server does not clear exposed parts first, so nothing flashes
        // before Paint.
        a.background_pixmap = None;
        a.event_mask = ExposureMask;
        if (input)
            a.event_mask |= ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
        // Depth 24 matches the images that Painter::Put makes.
        surface.window = XCreateWindow(m_display, m_root, rect.left, rect.top, Width(rect), Height(rect), 0, 24,
                                       InputOutput, DefaultVisual(m_display, DefaultScreen(m_display)),
                                       CWOverrideRedirect | CWBackPixmap | CWEventMask, &a);
        // Recorded here so that the comparison below does not move a window just created in the
        // right place.
        surface.rect = rect;
        XClassHint hint{const_cast<char*>("vorlane"), const_cast<char*>(input ? "NotifyArea" : "NotifyAreaTip")};
        XSetClassHint(m_display, surface.window, &hint);
        XChangeProperty(m_display, surface.window, m_netState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&m_netStateAbove), 1);
        // The tip never takes the pointer from the area under it.
        if (!input && m_shape)
            XShapeCombineRectangles(m_display, surface.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    }
    XChangeProperty(m_display, surface.window, m_netName, m_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    XChangeProperty(m_display, surface.window, XA_WM_NAME, m_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    if (!SameRect(surface.rect, rect)) {
        surface.rect = rect;
        XMoveResizeWindow(m_display, surface.window, rect.left, rect.top, Width(rect), Height(rect));
    }
    // Shared ownership keeps the bitmap alive for an Expose that comes after Update has returned.
    surface.pixels = std::move(pixels);
    if (!surface.mapped) {
        XMapRaised(m_display, surface.window);
        surface.mapped = true;
    }
    // Raises both again, so an area shown after its tip does not cover it.
    KeepOnTop();
    Paint(surface, painter);
}

// The window and its rectangle stay for the next Show; only the mapping and the bitmap are given
// up.
void NotifyAreaWindows::Hide(Surface& surface)
{
    if (!surface.mapped)
        return;
    XUnmapWindow(m_display, surface.window);
    surface.mapped = false;
    surface.pixels.reset();
}

void NotifyAreaWindows::Paint(const Surface& surface, Painter& painter)
{
    if (!surface.mapped || !surface.pixels)
        return;
    painter.Put(surface.window, m_gc, *surface.pixels, RECT{0, 0, surface.pixels->width, surface.pixels->height});
}

// The order matters: the tip is raised last and so ends above the area.
void NotifyAreaWindows::KeepOnTop()
{
    if (m_area.mapped)
        XRaiseWindow(m_display, m_area.window);
    if (m_tip.mapped)
        XRaiseWindow(m_display, m_tip.window);
}

bool NotifyAreaWindows::Handle(const void* xevent, Painter& painter, Delivery& delivery)
{
    const XEvent& event = *static_cast<const XEvent*>(xevent);
    const Window window = event.xany.window;
    // A window not yet created has id 0, so an event without a window must be turned away before
    // the comparison.
    if (!window || (window != m_area.window && window != m_tip.window))
        return false;
    const Surface& surface = window == m_area.window ? m_area : m_tip;
    switch (event.type) {
    case Expose:
        // The count tells how many Expose events still follow; the whole bitmap is painted once,
        // at the last.
        if (event.xexpose.count == 0)
            Paint(surface, painter);
        break;
    case ButtonPress:
    case ButtonRelease: {
        UINT vk = 0;
        switch (event.xbutton.button) {
        case Button1: vk = VK_LBUTTON; break;
        case Button2: vk = VK_MBUTTON; break;
        case Button3: vk = VK_RBUTTON; break;
        default: return true;   // the wheel does nothing on the area
        }
        // Root coordinates, so the point does not depend on where the area's window lies.
        const POINT p{event.xbutton.x_root, event.xbutton.y_root};
        const bool down = event.type == ButtonPress;
        // Everything is captured by value, because the task runs on the delivery thread after this
        // event is gone.
        delivery.Push([vk, down, p] { Detail::NotifyAreaButton(vk, down, p); });
        break;
    }
    case MotionNotify: {
        const POINT p{event.xmotion.x_root, event.xmotion.y_root};
        delivery.Push([p] { Detail::NotifyAreaPointerMoved(p); }, true);
        break;
    }
    case EnterNotify: {
        // Entering counts as a move, so the layer has a position even if the pointer then stays
        // still.
        const POINT p{event.xcrossing.x_root, event.xcrossing.y_root};
        delivery.Push([p] { Detail::NotifyAreaPointerMoved(p); }, true);
        break;
    }
    case LeaveNotify: delivery.Push([] { Detail::NotifyAreaPointerLeft(); }); break;
    default: break;
    }
    return true;
}

} // namespace Ui::X11
