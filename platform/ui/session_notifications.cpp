/*
 * Keeps the process's list of windows registered for session changes and sends the messages that a
 * session change, a suspend or a session end would bring. The list is guarded by a mutex, while
 * the messages go out from a copy or a fresh enumeration with the mutex released. Handles are
 * tested again before each send, because an earlier window's procedure may have destroyed a later
 * window.
 */
#include "platform/ui/session_notifications.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/shutdown_block.h"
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

// This process's top-level windows, from the top of the z-order.
std::vector<HWND> OwnTopLevelWindows()
{
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM list) -> BOOL {
            // The enumeration can also meet other processes' windows, so the owner is compared;
            // returning TRUE keeps it going.
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId())
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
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
        // Copied because std::mutex is not recursive: a procedure that unregisters while being
        // told would hang if the lock were still held.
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

int Suspend()
{
    int told = 0;
    for (HWND window : OwnTopLevelWindows())
        if (IsWindow(window)) {
            SendMessage(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
            ++told;
        }
    return told;
}

EndSessionOutcome EndSession(LPARAM flags)
{
    EndSessionOutcome outcome;
    const std::vector<HWND> windows = OwnTopLevelWindows();
    for (HWND window : windows) {
        // A window that has gone by now raises no veto, just like one that answers non-zero.
        if (!IsWindow(window) || SendMessage(window, WM_QUERYENDSESSION, 0, flags))
            continue;
        EndSessionVeto veto;
        veto.window = window;
        if (const auto reason = ShutdownBlockReason(window))
            veto.reason = *reason;
        outcome.vetoes.push_back(std::move(veto));
    }
    outcome.ended = outcome.vetoes.empty();
    // A second pass, since the outcome is known only once all were asked: one veto among three
    // windows means FALSE for all three.
    for (HWND window : windows)
        if (IsWindow(window))
            SendMessage(window, WM_ENDSESSION, outcome.ended ? TRUE : FALSE, flags);
    return outcome;
}

} // namespace Ui::Test
