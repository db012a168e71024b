#pragma once
// Where the monitors and the screen's pixels come from when no display gives
// them: a provider the machine's device layer registers. The window layer
// knows nothing of devices; it asks the provider at first use and again when
// told of a change.

#include "platform/ui/backend.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Ui {

struct MonitorProvider {
    // The present monitors in order; empty: the layer's default one.
    std::function<std::vector<BackendMonitor>()> monitors;
    // Paints part (screen coordinates, inside monitor) of the monitor's
    // picture into pixels (0x00RRGGBB words, stride in words); false leaves
    // the desktop colour.
    std::function<bool(const RECT& monitor, const RECT& part, std::uint32_t* pixels, int stride)> paint;
};

// Registers the provider (replacing one before).
void SetMonitorProvider(MonitorProvider provider);
// The provider's monitors changed: unless the display's or a test's set
// stands, they become the set and every top-level window gets WM_DISPLAYCHANGE.
void MonitorProviderChanged();

} // namespace Ui
