#pragma once
// The presentation host for tests: registers POWERPNT in the test's root
// (as "/regserver" does), so that activating its class starts it, and finds
// and awaits the processes serving objects there.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vorlane::Testing {

// Runs program with "/regserver" and waits for it; true when it exited 0.
bool RegisterPowerPointHost(const std::string& program);

// The other processes serving COM objects from root (each has a "<pid>.sock"
// in root/run/com).
std::vector<pid_t> ComServerProcesses(const std::filesystem::path& root);
// Waits for the process to end, woken by its end; false after limitMs.
bool ProcessEndsWithin(pid_t pid, int limitMs);

} // namespace Vorlane::Testing
