#pragma once
// The simulated monitor set (internal). Own lock; safe to call with the UI lock held.

#include "platform/ui/test_api.h"

#include <vector>

namespace Ui::Detail {

std::vector<Ui::Test::MonitorLayout> MonitorsSnapshot();
RECT VirtualScreen();
// Replaces the set; returns false (set unchanged) when it is invalid.
bool ReplaceMonitors(const std::vector<Ui::Test::MonitorLayout>& monitors);

} // namespace Ui::Detail
