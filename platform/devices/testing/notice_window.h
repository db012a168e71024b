#pragma once
// A window on a thread of its own that records the device notices it gets,
// for tests of device notification.

#include "platform/devices/dbt.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Devices::Test {

class NoticeWindow {
public:
    struct Options {
        bool messageOnly = true;
        bool allClasses = true;
        GUID cls{};          // when not allClasses
        bool registered = true;
    };
    // Runs on the window's thread for each WM_DEVICECHANGE before it is recorded.
    using Hook = std::function<void(WPARAM, const DEV_BROADCAST_HDR*)>;

    explicit NoticeWindow(Options options, Hook hook = {});
    ~NoticeWindow();
    NoticeWindow(const NoticeWindow&) = delete;
    NoticeWindow& operator=(const NoticeWindow&) = delete;

    HWND Window() const { return m_window; }
    // "arrival {class} name", "removal {class} name", "devnodes".
    std::vector<std::string> Log() const;
    void Clear();
    // Unregisters on the window's thread.
    void Unregister();
    // Waits until the log holds count entries (false after timeoutMs).
    bool WaitFor(std::size_t count, int timeoutMs = 5000) const;

private:
    static LRESULT Procedure(HWND, UINT, WPARAM, LPARAM);
    void Run(Options options);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    Hook m_hook;
    HWND m_window = nullptr;
    HDEVNOTIFY m_notify = nullptr;
    std::thread m_thread;
};

// "{65e8773d-...}" of the class, for log lines.
std::string ClassText(const GUID& cls);

} // namespace Devices::Test
