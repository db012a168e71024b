#pragma once
// A window process for tests: the helper program started with posix_spawn,
// spoken to one line at a time (see window_process_helper.cpp).

#include <string>
#include <sys/types.h>
#include <vector>

namespace UiTest {

class WindowProcess {
public:
    // extra: arguments before the command loop ("--as", "nobody").
    explicit WindowProcess(const std::vector<std::string>& extra = {});
    ~WindowProcess();
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    // Sends a command and returns its one-line answer ("" when none came in 20 s).
    std::string Ask(const std::string& command);
    // The first line the process printed (for one-shot runs).
    std::string ReadLine(int timeoutMs = 20000);
    pid_t Pid() const { return m_pid; }
    // Waits for the process to end after it was killed or told to exit.
    int Wait();

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_waited = false;
};

// Repeats ask until it answers want or timeoutMs pass; returns the last answer.
std::string AskUntil(WindowProcess& process, const std::string& command, const std::string& want,
                     int timeoutMs = 5000);

} // namespace UiTest
