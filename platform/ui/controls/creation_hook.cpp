/*
 * Keeps one pending callback per thread, which the first window to run it uses up, and a
 * mutex-guarded set, shared by all threads, of the procedures marked as running it.
 */
#include "platform/ui/controls/creation_hook.h"

#include <mutex>
#include <set>

namespace {

thread_local std::function<void(HWND)> t_hook;

struct AwareProcedures {
    std::mutex mutex;
    std::set<WNDPROC> procedures;
};

AwareProcedures& Aware()
{
    static AwareProcedures* aware = new AwareProcedures; // outlives static registrations
    return *aware;
}

} // namespace

namespace Ui {

void SetCreationHook(std::function<void(HWND)> hook) { t_hook = std::move(hook); }

void ClearCreationHook() { t_hook = nullptr; }

void RunCreationHook(HWND window)
{
    if (!t_hook)
        return;
    // Taken out before the call, so a window that the hook itself creates cannot run it again.
    std::function<void(HWND)> hook = std::move(t_hook);
    t_hook = nullptr;
    hook(window);
}

void MarkHookAware(WNDPROC procedure)
{
    AwareProcedures& a = Aware();
    std::lock_guard lock(a.mutex);
    a.procedures.insert(procedure);
}

bool IsHookAware(WNDPROC procedure)
{
    AwareProcedures& a = Aware();
    std::lock_guard lock(a.mutex);
    return a.procedures.count(procedure) != 0;
}

} // namespace Ui
