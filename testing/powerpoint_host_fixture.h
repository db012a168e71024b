#pragma once
// The presentation host for tests: registers POWERPNT in the test's root
// (as "/regserver" does), so that activating its class starts it.

#include <string>

namespace Vorlane::Testing {

// Runs program with "/regserver" and waits for it; true when it exited 0.
bool RegisterPowerPointHost(const std::string& program);

} // namespace Vorlane::Testing
