// Focus, activation, the foreground window and mouse capture.

#include "platform/ui/input.h"

#include "platform/ui/backend.h"
#include "platform/ui/focus_internal.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/remote_windows.h"
#include "platform/ui/send.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_publish.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <set>
#include <utility>

namespace Ui::Detail {
namespace {

constexpr DWORD kForeignThread = 0x7FFFFFF1u;

// All guarded by the UI lock.
HWND g_foreground = nullptr;
// One capture window for all threads of the process; GetCapture reports it only to the thread that
// owns the window.
HWND g_capture = nullptr;
WindowPtr g_foreign;             // the other program's window in front, if any
bool g_foreignLocked = true;     // it keeps the foreground from SetForegroundWindow
// Pairs in the order given to AttachThreadInput. Attached looks for both orders, so it does not
// matter which thread was attached to which.
std::set<std::pair<DWORD, DWORD>> g_attached;

LRESULT ForeignProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

bool Attached(DWORD a, DWORD b) { return g_attached.count({a, b}) || g_attached.count({b, a}); }

bool MinimizedLocked(HWND handle)
{
    Window* w = FindLocked(handle);
    return w && (w->style & WS_MINIMIZE);
}

// The window to activate when another one goes away: its owner if usable,
// else the next visible, enabled top-level window of the thread.
HWND SuccessorLocked(const Window& leaving)
{
    if (leaving.owner) {
        Window* o = FindLocked(leaving.owner);
        // Sharing the leaving window's queue is required here and in the search below, so
        // activation passes only between windows of one thread.
        if (o && o->IsVisible() && !o->IsDisabled() && !o->destroying && o->queue == leaving.queue)
            return o->handle;
    }
    for (const WindowPtr& w : TopLevelsLocked())
        if (w.get() != &leaving && !w->dead && !w->destroying && w->IsVisible() && !w->IsDisabled() &&
            w->queue == leaving.queue && !(w->exStyle & WS_EX_NOACTIVATE))
            return w->handle;
    return nullptr;
}

// Tells a window it is no longer active. On the window's own thread the procedure is called
// directly; for another thread SendNotifyMessage is used, which does not wait, so a busy thread
// cannot hold up the activation. Callers release the UI lock first, because handlers run here and
// may call back into these functions.
void Deactivate(HWND old, HWND next)
{
    WindowPtr w = Find(old);
    if (!w)
        return;
    if (IsOwnThread(*w)) {
        CallProcedure(w, WM_NCACTIVATE, FALSE, 0);
        CallProcedure(w, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(next));
    } else {
        SendNotifyMessage(old, WM_NCACTIVATE, FALSE, 0);
        SendNotifyMessage(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(next));
    }
}

} // namespace

DWORD ForeignThreadId() { return kForeignThread; }

HWND ForeignForegroundLocked() { return g_foreign ? g_foreign->handle : nullptr; }

// Models another program taking or giving up the foreground with a window on a thread id of its
// own, whose queue is marked not alive and whose procedure answers 0. Asking for the state already
// in force changes only the lock flag.
void SetForeignForeground(bool foreign, bool locked)
{
    HWND previous = nullptr;
    {
        UiLock lock;
        g_foreignLocked = locked;
        if (foreign && !g_foreign) {
            auto windowClass = std::make_shared<WindowClass>();
            windowClass->name = L"ForeignWindow";
            windowClass->proc = ForeignProc;
            auto w = std::make_shared<Window>();
            w->windowClass = windowClass;
            w->proc = ForeignProc;
            w->threadId = kForeignThread;
            w->queue = std::make_shared<ThreadQueue>(kForeignThread);
            w->queue->alive = false;
            w->style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
            w->creating = false;
            // Activate turns message-only windows away, so this one cannot become a thread's
            // active window.
            w->messageOnly = true;
            InsertLocked(w);
            g_foreign = w;
            previous = g_foreground;
            g_foreground = nullptr;
        } else if (!foreign && g_foreign) {
            // Removing the foreign window does not bring the earlier one back: g_foreground stays
            // null until a window is activated again.
            RemoveLocked(*g_foreign);
            g_foreign.reset();
        }
    }
    if (previous) {
        Deactivate(previous, nullptr);
        UiLock lock;
        // The handlers just called may have activated something else, so the entry is cleared only
        // if it still names the old window.
        if (Window* w = FindLocked(previous))
            if (w->queue->active == previous)
                w->queue->active = nullptr;
    }
    MirrorToBackend();
}

// Another program's window is in front on the desktop, not this one.
static bool ForeignForeground(HWND handle)
{
    const HWND desktop = Remote::DesktopForeground();
    return desktop && desktop != handle && Remote::IsForeignHandle(desktop);
}

// Makes a top-level window active for its thread and the foreground window of the process. The
// state changes first, under the lock, and the messages follow with the lock released, so handlers
// already see the new active window. The procedures are called directly, so the callers here are
// on the window's own thread or switch to it.
void Activate(const WindowPtr& top, int how)
{
    HWND old, previousForeground;
    const HWND handle = top->handle;
    {
        UiLock lock;
        if (top->dead || top->destroying || top->messageOnly)
            return;
        // Two earlier windows matter: the one active in this thread and the one in front for the
        // whole process, which may belong to another thread.
        old = top->queue->active;
        previousForeground = g_foreground;
        // The foreign window is dropped whatever g_foreignLocked says; SetForegroundWindow tests
        // that flag before it gets here.
        if (g_foreign) {
            RemoveLocked(*g_foreign);
            g_foreign.reset();
        }
        top->queue->active = handle;
        g_foreground = handle;
        PlaceInZOrderLocked(*top, HWND_TOP);
        if (Window* owner = FindLocked(top->owner))
            owner->lastActivePopup = handle;
    }
    // Already in front here; but another program may hold the desktop's
    // foreground, and then it is taken back from that program.
    if (old == handle && previousForeground == handle && !ForeignForeground(handle))
        return;
    // The desktop has one foreground window: a program that held it loses it.
    DWORD otherThread = 0;
    if (Remote::TakeDesktopForeground(handle, top->threadId, &otherThread)) {
        // The windows are gathered under the lock and called after it is released, since a handler
        // may create or destroy windows. The shared pointers keep the Window objects alive
        // meanwhile.
        std::vector<WindowPtr> tops;
        {
            UiLock lock;
            for (const WindowPtr& w : TopLevelsLocked())
                if (!w->dead && w->threadId == top->threadId)
                    tops.push_back(w);
        }
        for (const WindowPtr& w : tops)
            CallProcedure(w, WM_ACTIVATEAPP, TRUE, static_cast<LPARAM>(otherThread));
    }
    // If the former foreground window is also this thread's old active one, the next test deals
    // with it, so it is not deactivated twice.
    if (previousForeground && previousForeground != old && previousForeground != handle)
        Deactivate(previousForeground, handle);
    if (old && old != handle)
        Deactivate(old, handle);
    bool minimized;
    {
        UiLock lock;
        // Read only after the deactivation handlers have run, as they may have changed the style.
        // It becomes the high word of WM_ACTIVATE's wParam.
        minimized = MinimizedLocked(handle);
    }
    MirrorToBackend();
    CallProcedure(top, WM_NCACTIVATE, TRUE, 0);
    CallProcedure(top, WM_ACTIVATE, MAKEWPARAM(static_cast<WORD>(how), minimized ? 1 : 0),
                  reinterpret_cast<LPARAM>(old));
    PublishWindows();
}

// Handles the loss of the foreground to another program's window. The former active window is
// deactivated, the thread's top-level windows get WM_ACTIVATEAPP, and the former focus window gets
// WM_KILLFOCUS last.
void LoseForeground(HWND handle, HWND next, DWORD nextThread)
{
    WindowPtr w = Find(handle);
    if (!w)
        return;
    // A loss that arrives after the window took the desktop's foreground back.
    if (Remote::DesktopForeground() == handle)
        return;
    HWND active, focus;
    std::vector<WindowPtr> tops;
    {
        UiLock lock;
        if (g_foreground != handle)
            return;   // it moved on within this process meanwhile
        g_foreground = nullptr;
        ThreadQueue& q = *w->queue;
        active = q.active;
        focus = q.focus;
        // Cleared before any message goes out, so a handler asking for the active or focus window
        // gets null.
        q.active = nullptr;
        q.focus = nullptr;
        for (const WindowPtr& t : TopLevelsLocked())
            if (!t->dead && t->threadId == w->threadId)
                tops.push_back(t);
    }
    if (active)
        Deactivate(active, next);
    for (const WindowPtr& t : tops)
        CallProcedure(t, WM_ACTIVATEAPP, FALSE, static_cast<LPARAM>(nextThread));
    // Looked up again by handle, because the handlers above may have destroyed it.
    if (WindowPtr f = focus ? Find(focus) : nullptr)
        CallProcedure(f, WM_KILLFOCUS, 0, 0);
}

// Takes focus, capture and activation away from a window, including focus or capture held by one
// of its descendants. What has to change is worked out under the lock; the messages go out after
// its release, in the order capture, focus, activation.
void LeaveWindow(const WindowPtr& window, bool destroying)
{
    HWND focus = nullptr, capture = nullptr, successor = nullptr;
    bool wasActive = false;
    const HWND handle = window->handle;
    {
        UiLock lock;
        ThreadQueue& q = *window->queue;
        Window* f = FindLocked(q.focus);
        // Climbs from the focus window towards its top-level window. Meeting the leaving window
        // means it is the focus or an ancestor of it, as when a panel goes away around a focused
        // edit.
        for (Window* a = f; a; a = a->parent)
            if (a == window.get()) {
                focus = q.focus;
                break;
            }
        Window* c = FindLocked(g_capture);
        for (Window* a = c; a; a = a->parent)
            if (a == window.get()) {
                capture = g_capture;
                g_capture = nullptr;
                q.capture = nullptr;
                break;
            }
        if (!window->parent && q.active == handle) {
            wasActive = true;
            // Chosen in the same locked section that clears the active window, so both decisions
            // rest on one view of the window list.
            successor = SuccessorLocked(*window);
            q.active = nullptr;
            if (g_foreground == handle)
                g_foreground = nullptr;
        }
    }
    if (capture)
        SendMessage(capture, WM_CAPTURECHANGED, 0, 0);
    if (focus && IsOwnThread(*window)) {
        {
            UiLock lock;
            window->queue->focus = nullptr;
        }
        SendMessage(focus, WM_KILLFOCUS, 0, 0);
    }
    if (wasActive) {
        Deactivate(handle, successor);
        if (successor && IsOwnThread(*window)) {
            if (WindowPtr next = Find(successor)) {
                // With another program in front the successor is only the
                // thread's active window; it does not take the desktop back.
                if (ForeignForeground(handle)) {
                    UiLock lock;
                    // The successor may have begun to go away while the deactivation handlers ran.
                    if (!next->dead && !next->destroying)
                        next->queue->active = successor;
                } else {
                    Activate(next, WA_ACTIVE);
                }
            }
        }
    }
    (void)destroying;
}

} // namespace Ui::Detail

using namespace Ui::Detail;

// Activates the top-level window if needed, tells the old focus window, and only then records the
// new focus and sends WM_SETFOCUS. It returns the previous focus, so null can mean either a
// refusal or that there was none.
HWND SetFocus(HWND handle)
{
    const QueuePtr queue = CurrentQueue();
    if (!handle) {
        HWND old;
        {
            UiLock lock;
            old = queue->focus;
            queue->focus = nullptr;
        }
        if (old)
            SendMessage(old, WM_KILLFOCUS, 0, 0);
        return old;
    }
    WindowPtr w = Find(handle);
    if (!w)
        return nullptr;
    if (!IsOwnThread(*w)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    WindowPtr top;
    {
        UiLock lock;
        // One disabled or dying window anywhere up the parent chain refuses the focus for the
        // child.
        for (Window* a = w.get(); a; a = a->parent)
            if (a->IsDisabled() || a->destroying)
                return nullptr;
        top = FindSharedLocked(TopLevelLocked(w.get())->handle);
        // An empty top means there is nothing to activate: the window is already active or is
        // message-only.
        if (queue->active == top->handle || top->messageOnly)
            top.reset();
    }
    if (top)
        Activate(top, WA_ACTIVE);
    HWND old;
    {
        UiLock lock;
        // Read after Activate, whose handlers may have moved the focus themselves. If they chose
        // this very window, nothing is left to do.
        old = queue->focus;
        if (old == handle)
            return old;
    }
    if (old && IsWindow(old))
        SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
    {
        UiLock lock;
        // The WM_KILLFOCUS handler may have destroyed the window meanwhile; the focus is then not
        // recorded.
        if (w->dead)
            return old;
        queue->focus = handle;
    }
    CallProcedure(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus()
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    // A handle that no longer names a window reads as no focus.
    return FindLocked(queue->focus) ? queue->focus : nullptr;
}

HWND SetActiveWindow(HWND handle)
{
    const QueuePtr queue = CurrentQueue();
    HWND old;
    {
        UiLock lock;
        // Saved before Activate overwrites it, since it is the return value.
        old = queue->active;
    }
    WindowPtr w = Find(handle);
    if (!w || !IsOwnThread(*w))
        return nullptr;
    WindowPtr top;
    {
        UiLock lock;
        top = FindSharedLocked(TopLevelLocked(w.get())->handle);
    }
    Activate(top, WA_ACTIVE);
    return old;
}

HWND GetActiveWindow()
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    return FindLocked(queue->active) ? queue->active : nullptr;
}

BOOL SetForegroundWindow(HWND handle)
{
    WindowPtr w = Find(handle);
    {
        UiLock lock;
        // A locked foreign window refuses the request unless the calling thread is attached to its
        // thread id. An unknown handle skips this test and fails just below.
        if ((w || Remote::IsForeignHandle(handle)) && g_foreign && g_foreignLocked &&
            !Attached(GetCurrentThreadId(), kForeignThread))
            return FALSE;
    }
    if (!w)
        return Remote::IsForeignHandle(handle) ? Remote::SetForegroundWindow(handle) : FALSE;
    WindowPtr top;
    {
        UiLock lock;
        top = FindSharedLocked(TopLevelLocked(w.get())->handle);
    }
    if (!top)
        return FALSE;
    // Activate calls window procedures directly, so it is run on the window's own thread. The
    // lambda's copy of the shared pointer keeps the Window alive until then.
    RunOnWindowThread(top, [top] {
        Activate(top, WA_ACTIVE);
        return LRESULT(0);
    });
    return TRUE;
}

// Three sources in order of precedence: the window set by SetForeignForeground, a visible window
// of another process on the desktop, and last this process's own foreground window.
HWND GetForegroundWindow()
{
    {
        UiLock lock;
        if (g_foreign)
            return g_foreign->handle;
    }
    const HWND desktop = Remote::DesktopForeground();
    if (desktop && Remote::IsForeignHandle(desktop))
        return Remote::IsWindowVisible(desktop) ? desktop : nullptr;
    UiLock lock;
    return FindLocked(g_foreground) ? g_foreground : nullptr;
}

BOOL AllowSetForegroundWindow(DWORD) { return TRUE; }
BOOL LockSetForegroundWindow(UINT) { return TRUE; }

BOOL AttachThreadInput(DWORD attachThread, DWORD attachTo, BOOL attach)
{
    if (attachThread == attachTo || !attachThread || !attachTo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Threads of other processes of the desktop count as well.
    auto known = [](DWORD t) {
        {
            UiLock lock;
            if (t == kForeignThread || QueueOfThreadLocked(t))
                return true;
        }
        return Remote::ThreadKnown(t);
    };
    // Both lookups finish before the lock is taken below, because known takes the UI lock itself
    // and asks Remote without it.
    const bool bothKnown = known(attachThread) && known(attachTo);
    UiLock lock;
    if (!bothKnown) {
        lock.unlock();
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The pairs form a set, so one detach undoes any number of equal attaches, and detaching a
    // pair that is absent still returns TRUE.
    if (attach)
        g_attached.insert({attachThread, attachTo});
    else
        g_attached.erase({attachThread, attachTo});
    return TRUE;
}

HWND SetCapture(HWND handle)
{
    WindowPtr w = Find(handle);
    if (!w || !IsOwnThread(*w))
        return nullptr;
    HWND old;
    {
        UiLock lock;
        old = g_capture;
        g_capture = handle;
        w->queue->capture = handle;
    }
    MirrorToBackend();
    // Taking the capture again for the same window sends no message. The notice goes out after the
    // lock is released and carries the new owner's handle.
    if (old && old != handle)
        SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(handle));
    return old;
}

BOOL ReleaseCapture()
{
    HWND old;
    {
        UiLock lock;
        old = g_capture;
        // Cleared before the notice, so a handler that asks for the capture gets null. With no
        // capture held, the call still succeeds and sends nothing.
        g_capture = nullptr;
        if (Window* w = FindLocked(old))
            w->queue->capture = nullptr;
    }
    MirrorToBackend();
    if (old)
        SendMessage(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture()
{
    const DWORD self = GetCurrentThreadId();
    UiLock lock;
    Window* w = FindLocked(g_capture);
    return (w && w->threadId == self) ? g_capture : nullptr;
}

namespace Ui::Detail {
// Takes no lock, so the caller must hold the UI lock. Unlike GetCapture it reports the window
// whichever thread owns it.
HWND CaptureLocked()
{
    return FindLocked(g_capture) ? g_capture : nullptr;
}
HWND ForegroundLocked()
{
    // With the foreign window in front, none of this process's windows is the foreground one.
    if (g_foreign)
        return nullptr;
    return FindLocked(g_foreground) ? g_foreground : nullptr;
}
} // namespace Ui::Detail
