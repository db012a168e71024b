// RandR's monitors of $DISPLAY.

#include "platform/devices/x11/x11_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <cstdlib>
#include <log4cxx/logger.h>

namespace Devices::X11 {

bool ListMonitors(std::vector<MonitorInfo>& monitors)
{
    monitors.clear();
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* d = XOpenDisplay(name);
    if (!d) {
        LOG4CXX_WARN(log4cxx::Logger::getLogger("platform.devices.x11"),
                     "ListMonitors(): cannot open display " << name);
        return false;
    }
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XRRGetMonitors belongs to RandR 1.5: version 1.4 skips the block and leaves the list empty
    // for the fallback below, while 2.0 passes on its major number alone.
    if (XRRQueryExtension(d, &eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &count);
        for (int i = 0; info && i < count; ++i) {
            const XRRMonitorInfo& m = info[i];
            // A monitor without area is dropped; if that leaves none, the root screen stands in.
            if (m.width <= 0 || m.height <= 0)
                continue;
            MonitorInfo out;
            // Without a name atom the name stays empty. The string from XGetAtomName is the
            // caller's to free once copied.
            if (char* atom = m.name ? XGetAtomName(d, m.name) : nullptr) {
                out.name = atom;
                XFree(atom);
            }
            out.x = m.x;
            out.y = m.y;
            out.width = m.width;
            out.height = m.height;
            out.primary = m.primary != 0;
            monitors.push_back(out);
        }
        if (info)
            XRRFreeMonitors(info);
    }
    // Must run before XCloseDisplay, as the size macros read d. It also guarantees that front()
    // below has an element.
    if (monitors.empty())
        monitors.push_back(MonitorInfo{"screen", 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), true});
    XCloseDisplay(d);
    bool primary = false;
    // Keeps the first primary and clears later ones: flags 0, 1, 1 become 0, 1, 0.
    for (MonitorInfo& m : monitors) {
        m.primary = m.primary && !primary;
        primary = primary || m.primary;
    }
    if (!primary)
        monitors.front().primary = true;
    return true;
}

} // namespace Devices::X11
