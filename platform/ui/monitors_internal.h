#pragma once
// The simulated monitor set (internal). Own lock; safe to call with the UI lock held.

#include "platform/ui/test_api.h"

namespace Gdi {
struct Bitmap;
}

#include <cstdint>
#include <vector>

namespace Ui::Detail {

std::vector<Ui::Test::MonitorLayout> MonitorsSnapshot();
RECT VirtualScreen();
// Replaces the set; returns false (set unchanged) when it is invalid.
bool ReplaceMonitors(const std::vector<Ui::Test::MonitorLayout>& monitors);
// The provider's picture of part of a monitor (see monitor_provider.h).
bool PaintProvidedMonitor(const RECT& monitor, const RECT& part, std::uint32_t* pixels, int stride);

// Our visible top-level windows in z-order over target, whose (0, 0) is the
// screen point origin: cut by their regions, blended by their layered alpha.
void ComposeTopLevels(Gdi::Bitmap& target, POINT origin);
// The screen DC's refresh: monitor pictures, black outside monitors, and our
// windows over them while no display shows them.
void RefreshScreen(Gdi::Bitmap& surface, const RECT& deviceRect);

} // namespace Ui::Detail
