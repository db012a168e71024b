/*
 * Runs a window on its own thread and records the device change messages it gets as text lines.
 * The constructor starts the thread and waits until the window has been set up; from then on
 * Procedure fills the log on that thread while tests read, clear or wait on it from theirs, under
 * one mutex. The window and its notification handle belong to the window thread, so the destructor
 * and Unregister reach them by messages, and the destructor then joins the thread.
 */
#include "platform/devices/testing/notice_window.h"

#include "platform/devices/identities.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <chrono>
#include <condition_variable>

namespace Devices::Test {
namespace {

constexpr const wchar_t* kClass = L"DeviceNoticeWindow";
constexpr UINT kUnregister = WM_USER + 1;

} // namespace

std::string ClassText(const GUID& cls) { return "{" + Win32::ToUtf8(GuidText(cls)) + "}"; }

NoticeWindow::NoticeWindow(Options options, Hook hook) : m_hook(std::move(hook))
{
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, options, ready] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &NoticeWindow::Procedure;
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc);   // once per process; later calls find it taken
        m_window = CreateWindowExW(0, kClass, L"", options.messageOnly ? 0 : WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                                   options.messageOnly ? HWND_MESSAGE : nullptr, nullptr, nullptr, nullptr);
        // Procedure finds the object through this pointer. Messages sent during CreateWindowExW
        // arrive before it is set and go to DefWindowProcW.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        if (options.registered) {
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = options.cls;
            m_notify = RegisterDeviceNotificationW(
                m_window, &filter, options.allClasses ? DEVICE_NOTIFY_ALL_INTERFACE_CLASSES : DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        // m_window is written by now, and the event makes it visible to the waiting constructor
        // and so to later callers.
        SetEvent(ready);
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
}

NoticeWindow::~NoticeWindow()
{
    // Posted because DestroyWindow works only from the thread that made the window.
    PostMessageW(m_window, WM_CLOSE, 0, 0);
    m_thread.join();
}

LRESULT NoticeWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<NoticeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_DEVICECHANGE: {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        // The hook runs on the window thread before the line is logged and without the mutex held,
        // so it may call Log or Clear.
        if (self->m_hook)
            self->m_hook(wParam, header);
        std::string line;
        if (wParam == DBT_DEVNODES_CHANGED)
            line = "devnodes";
        else if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
            line = std::string(wParam == DBT_DEVICEARRIVAL ? "arrival " : "removal ") + ClassText(di->dbcc_classguid) +
                   " " + Win32::ToUtf8(di->dbcc_name);
        } else
            line = "other";
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_log.push_back(line);
        return TRUE;
    }
    case kUnregister:
        UnregisterDeviceNotification(self->m_notify);
        // Cleared so that WM_CLOSE does not unregister the same handle again.
        self->m_notify = nullptr;
        return 0;
    case WM_CLOSE:
        if (self->m_notify)
            UnregisterDeviceNotification(self->m_notify);
        DestroyWindow(window);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

std::vector<std::string> NoticeWindow::Log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void NoticeWindow::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

// SendMessageW returns only after Procedure has handled the message, so the unregistering is done
// when this returns.
void NoticeWindow::Unregister() { SendMessageW(m_window, kUnregister, 0, 0); }

// Polls every 5 ms. Lines count from the last Clear, and more than count is enough too.
bool NoticeWindow::WaitFor(std::size_t count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_log.size() >= count)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace Devices::Test
