#pragma once
// Driving the device model from tests.

#include "platform/devices/devices.h"

#include <string>
#include <vector>

namespace Devices::Test {

// Uses this devices.xml (also written to <root>/devices.xml for child
// processes); before the model's first use. Empty, or why it was refused
// (the built-in machine is used then).
std::string UseMachine(const std::string& xml);

// Each returns once every window of this process was sent its notices.
HRESULT Plug(const std::string& id);
HRESULT Unplug(const std::string& id);
HRESULT SetBusy(const std::string& id, bool busy);
HRESULT FailOpen(const std::string& id, HRESULT failure);

std::string IdentityListing();
// A whole file's bytes (empty when it cannot be read), for fixtures and golden files.
std::string ReadFileText(const std::string& path);
// "3 unplug cam", oldest first.
std::vector<std::string> Journal();

} // namespace Devices::Test
