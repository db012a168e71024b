// Window and thread timers on the tick count.

#include "platform/ui/timers.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/queue_sources.h"
#include "platform/ui/thread_queue.h"
#include "platform/win32/errors.h"
#include "platform/win32/time.h"

#include <algorithm>

namespace Ui::Detail {

// Keeps timers as entries in the calling thread's queue, without any system timer behind them.
// Setting one stores a due tick count; a WM_TIMER is made up only when NextTimerLocked finds an
// entry whose time has come and which passes the caller's filter. Setting and killing take the UI
// lock themselves, while the Locked functions expect it held.
POINT CursorPositionLocked();

bool NextTimerLocked(ThreadQueue& queue, HWND filter, bool remove, MSG* msg)
{
    const ULONGLONG now = GetTickCount64();
    for (Timer& t : queue.timers) {
        if (t.due > now)
            continue;
        MSG m{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), static_cast<DWORD>(now),
              CursorPositionLocked()};
        if (!PassesFilterLocked(m, filter, WM_TIMER, WM_TIMER))
            continue;
        // Counts from now, not from the missed due time: with elapse 100 and due 1000, retrieval
        // at 1350 gives 1450. Without remove the timer stays due and is found again.
        if (remove)
            t.due = now + t.elapse;
        *msg = m;
        return true;
    }
    return false;
}

// Returns the procedure only if a timer still in the queue has this window, id and pointer, so a
// claimed value from a message is not called on its word.
TIMERPROC TimerProcLocked(ThreadQueue& queue, HWND window, UINT_PTR id, LPARAM claimed)
{
    for (const Timer& t : queue.timers)
        if (t.window == window && t.id == id && reinterpret_cast<LPARAM>(t.proc) == claimed)
            return t.proc;
    return nullptr;
}

} // namespace Ui::Detail

using namespace Ui::Detail;

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback)
{
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    // Fetched before locking, because CurrentQueue takes the UI lock itself on first use.
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    if (window) {
        Window* w = FindLocked(window);
        if (!w || w->destroying) {
            lock.unlock();
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->queue != queue) {
            lock.unlock();
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    const ULONGLONG due = GetTickCount64() + elapse;
    for (Timer& t : queue->timers) {
        // A thread timer with id 0 matches nothing, so it gets a fresh id below.
        if (t.window == window && t.id == id && (window || id)) {
            t.elapse = elapse;
            t.proc = callback;
            t.due = due;
            queue->ChangedLocked(0);
            return window ? (id ? id : 1) : id;
        }
    }
    if (!window) {
        // A fresh id that no thread timer of this thread uses.
        do
            id = queue->nextThreadTimer++;
        while (std::any_of(queue->timers.begin(), queue->timers.end(),
                           [&](const Timer& t) { return !t.window && t.id == id; }) ||
               id == 0);
    }
    queue->timers.push_back(Timer{window, id, elapse, callback, due});
    queue->ChangedLocked(0);
    // Zero means failure, so a window timer with id 0 reports 1 but stays stored under 0.
    return window ? (id ? id : 1) : id;
}

// Searches only the calling thread's queue; another thread's timer counts as not found.
BOOL KillTimer(HWND window, UINT_PTR id)
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    auto& timers = queue->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers.end()) {
        lock.unlock();
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timers.erase(it);
    // A WM_TIMER not yet taken is gone with it; one already posted by a
    // PM_NOREMOVE look is dropped too.
    auto& posted = queue->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == window && m.wParam == id; }),
                 posted.end());
    return TRUE;
}
