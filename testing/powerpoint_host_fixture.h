#pragma once
// The presentation host for tests: registers POWERPNT in the test's root
// (as "/regserver" does), so that activating its class starts it, and finds
// and awaits the processes serving objects there.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace Vorlane::Testing {

// Runs program with "/regserver" and waits for it; true when it exited 0.
bool RegisterPowerPointHost(const std::string& program);

// The other processes serving COM objects from root (each has a "<pid>.sock"
// in root/run/com).
std::vector<pid_t> ComServerProcesses(const std::filesystem::path& root);
// Waits for the process to end, woken by its end; false after limitMs.
bool ProcessEndsWithin(pid_t pid, int limitMs);

// While it lives, a presentation host started from this process hangs at
// its start, before it registers its class: its logging configuration is a
// pipe in folder that this object holds open and never writes. When it ends,
// the hosts read an empty configuration and go on.
class HungPowerPointStart {
public:
    explicit HungPowerPointStart(const std::filesystem::path& folder);
    ~HungPowerPointStart();
    HungPowerPointStart(const HungPowerPointStart&) = delete;
    HungPowerPointStart& operator=(const HungPowerPointStart&) = delete;

    // Waits until a host has opened the pipe; false after limitMs.
    bool WaitHung(int limitMs);

private:
    std::filesystem::path m_pipe;
    std::optional<std::string> m_previous;
    std::thread m_opener;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_writer = -1;
    bool m_opened = false;
};

} // namespace Vorlane::Testing
