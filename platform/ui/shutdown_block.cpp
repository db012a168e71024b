/*
 * Keeps one reason text per window in a map guarded by a mutex. Each of the three entry points
 * takes the lock, drops the entries of dead windows, and only then writes, erases or reads the
 * entry for its handle. A static initialiser registers the two API functions under User32.dll so
 * they can be looked up by name.
 */
#include "platform/ui/shutdown_block.h"

#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/module.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::map<HWND, std::wstring>& Reasons()
{
    // Built on first use, so a call made during static initialisation still finds a constructed
    // map. Callers hold g_lock.
    static std::map<HWND, std::wstring> reasons;
    return reasons;
}

// Entries of windows that are gone; a handle may come back for a new window.
void ForgetDeadWindows()
{
    for (auto it = Reasons().begin(); it != Reasons().end();)
        it = ::IsWindow(it->first) ? std::next(it) : Reasons().erase(it);
}

[[maybe_unused]] const bool g_registered = [] {
    Win32::RegisterModuleExports(
        L"User32.dll", {{"ShutdownBlockReasonCreate", reinterpret_cast<void*>(&ShutdownBlockReasonCreate)},
                        {"ShutdownBlockReasonDestroy", reinterpret_cast<void*>(&ShutdownBlockReasonDestroy)}});
    return true;
}();

} // namespace

BOOL ShutdownBlockReasonCreate(HWND window, LPCWSTR reason)
{
    if (!::IsWindow(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!reason) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(g_lock);
    ForgetDeadWindows();
    // Copies the text into the map; a second call for the same window replaces the first reason.
    Reasons()[window] = reason;
    return TRUE;
}

BOOL ShutdownBlockReasonDestroy(HWND window)
{
    std::lock_guard lock(g_lock);
    ForgetDeadWindows();
    return Reasons().erase(window) > 0 ? TRUE : FALSE;
}

namespace Ui::Test {

std::optional<std::wstring> ShutdownBlockReason(HWND window)
{
    std::lock_guard lock(g_lock);
    ForgetDeadWindows();
    const auto it = Reasons().find(window);
    if (it == Reasons().end())
        return std::nullopt;
    return it->second;
}

} // namespace Ui::Test
