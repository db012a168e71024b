/*
 * Polls the keyboard focus with a windowless timer and reports only changes. Start records the
 * object under the id the system hands out, TimerProc uses that id to find it, and CheckFocus
 * compares the new state with the last one.
 */
#include "addin/events_timer.h"

#include "platform/ui/input.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"

#include <map>

namespace Addin {

namespace {

// Used on the host's user-interface thread only.
std::map<int, CEventsTimer*>& Timers()
{
    static std::map<int, CEventsTimer*> timers;
    return timers;
}

constexpr UINT kFocusPeriodMs = 50;

} // namespace

CEventsTimer::~CEventsTimer() { Stop(); }

void CEventsTimer::Start(HWND window)
{
    Stop();
    watchedWindow = window;
    // Focus is taken to be inside at first, so the first tick reports only if it is elsewhere.
    focusInside = 1;
    const UINT_PTR id = SetTimer(nullptr, 0, kFocusPeriodMs, &CEventsTimer::TimerProc);
    if (id == 0)
        return;
    timerId = static_cast<int>(id);
    Timers()[timerId] = this;
}

void CEventsTimer::Stop()
{
    if (timerId == -1)
        return;
    KillTimer(nullptr, static_cast<UINT_PTR>(timerId));
    auto& timers = Timers();
    if (auto found = timers.find(timerId); found != timers.end() && found->second == this)
        timers.erase(found);
    timerId = -1;
}

void CEventsTimer::TimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    auto& timers = Timers();
    if (auto found = timers.find(static_cast<int>(id)); found != timers.end())
        found->second->CheckFocus();
}

void CEventsTimer::CheckFocus()
{
    HWND window = GetFocus();
    while (window && window != watchedWindow)
        window = GetParent(window);
    const int inside = window != nullptr && window == watchedWindow ? 1 : 0;
    if (inside == focusInside)
        return;
    focusInside = inside;
    // The call comes last, after the state is stored, so a listener may call Stop from within it.
    if (listener)
        listener->OnFocusChanged(inside != 0);
}

} // namespace Addin
