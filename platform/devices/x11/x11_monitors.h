#pragma once
// The X display's monitors as RandR names them, read through a connection
// of its own to $DISPLAY.

#include <string>
#include <vector>

namespace Devices::X11 {

struct MonitorInfo {
    std::string name;    // RandR's monitor name ("DP-1", ...)
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

// RandR 1.5 monitors, else the root screen as one; exactly one primary.
// false when DISPLAY is not set or does not open.
bool ListMonitors(std::vector<MonitorInfo>& monitors);

} // namespace Devices::X11
