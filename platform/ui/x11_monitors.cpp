// The display's monitors: XRandR 1.5 monitors, else the root screen.

#include "platform/ui/x11_parts.h"

#include "platform/gdi/rect.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Ui::X11 {
namespace {

// The first desktop's work area from _NET_WORKAREA; false without one.
bool WorkArea(Display* display, Window root, RECT* area)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_WORKAREA", False);
    // Four 32-bit items from offset 0 are the first desktop's x, y, width and height.
    if (XGetWindowProperty(display, root, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        !data) {
        return false;
    }
    bool found = false;
    // A property of another type or with fewer than four values is ignored, but its buffer is
    // still freed below.
    if (type == XA_CARDINAL && format == 32 && count >= 4) {
        const auto* v = reinterpret_cast<const long*>(data);   // format 32 arrives as longs
        *area = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                     static_cast<LONG>(v[1] + v[3])};
        found = !IsRectEmpty(area);
    }
    XFree(data);
    return found;
}

} // namespace

std::vector<BackendMonitor> ReadMonitors(_XDisplay* display, XId root)
{
    std::vector<BackendMonitor> monitors;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XRRGetMonitors came with RandR 1.5, so the extension and then its version are checked before
    // the call.
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; info && i < count; ++i) {
            const XRRMonitorInfo& m = info[i];
            if (m.width <= 0 || m.height <= 0)
                continue;
            const RECT r{m.x, m.y, m.x + m.width, m.y + m.height};
            // The work area starts as the whole monitor and may be narrowed at the end.
            monitors.push_back(BackendMonitor{r, r, 96, m.primary != 0});
        }
        if (info)
            XRRFreeMonitors(info);
    }
    // Covers an older RandR as well as a list without usable monitors, so front() below always has
    // an element.
    if (monitors.empty()) {
        const int screen = DefaultScreen(display);
        const RECT r{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
        monitors.push_back(BackendMonitor{r, r, 96, true});
    }
    // Primary first is not required, but exactly one is primary.
    bool primary = false;
    // The first monitor flagged primary keeps the flag and later ones lose it.
    for (BackendMonitor& m : monitors) {
        if (m.primary && primary)
            m.primary = false;
        primary = primary || m.primary;
    }
    if (!primary)
        monitors.front().primary = true;
    // The work area spans the whole desktop, so each monitor takes its share: with {0, 27, 3840,
    // 1080}, a monitor at {1920, 0, 3840, 1080} gets {1920, 27, 3840, 1080}. A monitor that
    // doesn't overlap it keeps its full rectangle.
    RECT work;
    if (WorkArea(display, root, &work))
        for (BackendMonitor& m : monitors) {
            RECT part;
            if (IntersectRect(&part, &m.rect, &work))
                m.work = part;
        }
    return monitors;
}

} // namespace Ui::X11
