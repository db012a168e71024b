#include "platform/ui/session_notifications.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::vector<HWND>& Registered()
{
    static std::vector<HWND> windows;
    return windows;
}

} // namespace

BOOL WTSRegisterSessionNotification(HWND window, DWORD /*flags*/)
{
    DWORD process = 0;
    if (!window || !IsWindow(window) || (GetWindowThreadProcessId(window, &process), process != GetCurrentProcessId())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(Lock());
    auto& windows = Registered();
    if (std::find(windows.begin(), windows.end(), window) == windows.end())
        windows.push_back(window);
    return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND window)
{
    std::lock_guard lock(Lock());
    auto& windows = Registered();
    const auto found = std::find(windows.begin(), windows.end(), window);
    if (found == windows.end())
        return FALSE;
    windows.erase(found);
    return TRUE;
}

namespace Ui::Test {

int SendSessionChange(WPARAM event, LPARAM session)
{
    std::vector<HWND> windows;
    {
        std::lock_guard lock(Lock());
        windows = Registered();
    }
    int told = 0;
    for (HWND window : windows)
        if (IsWindow(window)) {
            SendMessage(window, WM_WTSSESSION_CHANGE, event, session);
            ++told;
        }
    return told;
}

bool IsRegisteredForSessionNotification(HWND window)
{
    std::lock_guard lock(Lock());
    const auto& windows = Registered();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

} // namespace Ui::Test
