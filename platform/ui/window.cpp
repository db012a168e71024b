// Creating and destroying windows.

#include "platform/ui/window.h"

#include "platform/ui/backend.h"
#include "platform/ui/focus_internal.h"
#include "platform/ui/geometry.h"
#include "platform/ui/monitors.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/remote_windows.h"
#include "platform/ui/send.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/ui_process_table.h"
#include "platform/ui/window_publish.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <algorithm>

namespace Ui::Detail {

void ReleaseHotKeysOfWindow(HWND window);   // hotkeys.cpp
void ClipboardWindowGone(HWND window);      // clipboard.cpp
void NotifyIconsWindowGone(HWND window);    // desktop/notify_icon.cpp

namespace {

int g_cascade = 0;   // guarded by the UI lock

HWND Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

// Frees a window whose WM_NCDESTROY has run: the handle stops resolving and
// everything queued for it goes.
void FreeLocked(Window& w)
{
    // A second call has no effect; otherwise the class's window count would be lowered twice.
    if (w.dead)
        return;
    RemoveLocked(w);
    UnlinkLocked(w);
    w.queue->ForgetWindowLocked(w.handle);
    w.queue->FailSendsLocked(w.handle);
    // Sends for it may also wait in other queues (a window of another thread is
    // never sent from here, but a task for it may be queued anywhere).
    if (w.countedForPaint) {
        --w.queue->paintCount;
        w.countedForPaint = false;
    }
    ForgetLockedWindowLocked(w.handle);
    // Balances the increment made in CreateWindowEx.
    --w.windowClass->windows;
    // Owners are kept as handles, so windows owned by this one are cut loose before the handle
    // goes stale.
    for (const WindowPtr& top : TopLevelsLocked())
        if (top->owner == w.handle)
            top->owner = nullptr;
    w.surface.reset();
    MirrorToBackendLocked();
    ThreadQueue::Notify();
}

void CollectSubtreeLocked(const WindowPtr& w, std::vector<WindowPtr>& out)
{
    // Parents come before their children, so walking the list backwards reaches children first.
    // The shared pointers also keep the windows alive while they are unlinked.
    out.push_back(w);
    for (const WindowPtr& c : w->children)
        CollectSubtreeLocked(c, out);
}

// Frees without sending anything (for an ending main thread).
void DropSilentlyLocked(const WindowPtr& w)
{
    std::vector<WindowPtr> all;
    CollectSubtreeLocked(w, all);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        (*it)->destroying = true;
        FreeLocked(**it);
    }
}

// WM_DESTROY to a window and then to each of its children, top down.
void SendDestroy(const WindowPtr& w)
{
    CallProcedure(w, WM_DESTROY, 0, 0);
    std::vector<WindowPtr> children;
    {
        // Copied after the procedure has run, as WM_DESTROY may have changed the children, and
        // under the lock, which is released again before the next procedure is called.
        UiLock lock;
        children = w->children;
    }
    for (const WindowPtr& c : children)
        SendDestroy(c);
}

// WM_NCDESTROY children first, freeing each window after it.
void SendNcDestroy(const WindowPtr& w)
{
    std::vector<WindowPtr> children;
    {
        UiLock lock;
        children = w->children;
    }
    for (const WindowPtr& c : children)
        SendNcDestroy(c);
    ReleaseHotKeysOfWindow(w->handle);
    ClipboardWindowGone(w->handle);
    // The handle still resolves during this message; FreeLocked follows it. The shared pointer
    // keeps the object, so its handle can be read even after that.
    CallProcedure(w, WM_NCDESTROY, 0, 0);
    {
        UiLock lock;
        FreeLocked(*w);
    }
    NotifyIconsWindowGone(w->handle);
}

POINT DefaultPositionLocked()
{
    MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
    GetMonitorInfo(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    // Eight positions, 26 pixels apart, then from the start again: with a work area at 0 the
    // offsets run 26, 52 and so on up to 208, and the ninth window is back at 26.
    const int step = 26 * (g_cascade++ % 8);
    return POINT{info.rcWork.left + 26 + step, info.rcWork.top + 26 + step};
}

SIZE DefaultSize()
{
    MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
    GetMonitorInfo(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    // Three quarters of the work area: 1920 by 1040 gives 1440 by 780.
    return SIZE{(info.rcWork.right - info.rcWork.left) * 3 / 4, (info.rcWork.bottom - info.rcWork.top) * 3 / 4};
}

} // namespace

void DropAllWindowsLocked()
{
    // Works on a copy, because dropping a window removes it from the lists being walked.
    std::vector<WindowPtr> roots = TopLevelsLocked();
    const auto& messageOnly = MessageOnlyLocked();
    roots.insert(roots.end(), messageOnly.begin(), messageOnly.end());
    for (const WindowPtr& w : roots)
        DropSilentlyLocked(w);
}

void DestroyWindowsOfEndingThread(bool callProcedures)
{
    const DWORD self = GetCurrentThreadId();
    // Searches afresh after each root, since the procedures called by DestroyWindow may create or
    // destroy other windows. Windows already being destroyed are passed over, so the loop moves
    // on.
    for (;;) {
        WindowPtr next;
        {
            UiLock lock;
            for (const WindowPtr& w : WindowsOfThreadLocked(self)) {
                // Roots: windows whose parent is not on this thread.
                if (!w->destroying && (!w->parent || w->parent->threadId != self)) {
                    next = w;
                    break;
                }
            }
            if (next && !callProcedures) {
                DropSilentlyLocked(next);
                continue;
            }
        }
        if (!next)
            return;
        // A refusal would leave the same window to be found again without end, so it is dropped
        // silently instead.
        if (!DestroyWindow(next->handle)) {
            UiLock lock;
            DropSilentlyLocked(next);
        }
    }
}

} // namespace Ui::Detail

using namespace Ui::Detail;

HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param)
{
    if (!Ui::Detail::BackendReady())
        return Fail(ERROR_NOT_SUPPORTED);
    // Comes before the handle is made, because new windows carry the process's tag.
    EnsureProcessRegistered();
    std::shared_ptr<WindowClass> windowClass = FindClass(className);
    if (!windowClass)
        return Fail(ERROR_CANNOT_FIND_WND_CLASS);
    if (parent && parent == GetDesktopWindow())
        parent = nullptr;
    // HWND_MESSAGE is a marker and not a window, so it is turned into a flag before the parent is
    // looked up.
    const bool messageOnly = parent == HWND_MESSAGE;
    if (messageOnly)
        parent = nullptr;
    if ((style & WS_CHILD) && !parent && !messageOnly)
        return Fail(ERROR_TLW_WITH_WSCHILD);
    WindowPtr parentWindow;
    if (parent) {
        parentWindow = Find(parent);
        if (!parentWindow)
            return Fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    // WS_CHILD under HWND_MESSAGE doesn't count as a child: the window gets no id and goes into
    // the message-only list.
    const bool child = (style & WS_CHILD) && parentWindow;
    // Neither child nor popup means an overlapped window, which gets a caption even when the
    // caller didn't ask for one.
    if (!(style & (WS_CHILD | WS_POPUP))) {
        style |= WS_CLIPSIBLINGS | WS_CAPTION;
    }
    // WS_CAPTION consists of two bits, so the whole mask is compared; WS_BORDER alone must not
    // match.
    if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        exStyle |= WS_EX_WINDOWEDGE;
    else
        exStyle &= ~WS_EX_WINDOWEDGE;
    // The window stays hidden while its procedure handles the creation messages and is shown at
    // the end.
    const bool visible = (style & WS_VISIBLE) != 0;
    style &= ~WS_VISIBLE;

    auto w = std::make_shared<Window>();
    w->windowClass = windowClass;
    w->proc = windowClass->proc;
    w->threadId = GetCurrentThreadId();
    w->queue = CurrentQueue();
    w->instance = instance;
    w->style = style;
    w->exStyle = exStyle;
    w->extra.assign(static_cast<std::size_t>(windowClass->windowExtra), 0);
    w->id = child ? reinterpret_cast<LONG_PTR>(menuOrId) : 0;
    w->uiState = UISF_HIDEFOCUS | UISF_HIDEACCEL;
    w->messageOnly = messageOnly;
    w->bigIcon = windowClass->icon;
    w->smallIcon = windowClass->smallIcon;

    {
        UiLock lock;
        // The parent was looked up before this lock was taken and may have been freed since.
        if (parentWindow && parentWindow->dead) {
            lock.unlock();
            return Fail(ERROR_INVALID_WINDOW_HANDLE);
        }
        const bool overlapped = !(style & (WS_CHILD | WS_POPUP));
        // A default x replaces y as well, and a default width replaces the height, whatever the
        // caller passed for them. Only overlapped windows get a computed place; others get 0.
        if (x == CW_USEDEFAULT) {
            if (overlapped) {
                const POINT p = DefaultPositionLocked();
                x = p.x;
                y = p.y;
            } else {
                x = y = 0;
            }
        }
        if (width == CW_USEDEFAULT) {
            if (overlapped) {
                const SIZE s = DefaultSize();
                width = s.cx;
                height = s.cy;
            } else {
                width = height = 0;
            }
        }
        width = std::max(width, 0);
        height = std::max(height, 0);
        w->rect = RECT{x, y, x + width, y + height};
        w->normalRect = w->rect;
        w->client = RECT{0, 0, width, height};
        // Comes before linking, so a failure leaves nothing to undo in the window lists.
        if (!InsertLocked(w)) {
            lock.unlock();
            return Fail(ERROR_NO_SYSTEM_RESOURCES);
        }
        if (child) {
            w->parent = parentWindow.get();
            w->parent->children.push_back(w);
            w->uiState = parentWindow->uiState;
        } else if (messageOnly) {
            MessageOnlyLocked().push_back(w);
        } else {
            // The owner is the top-level window above the given parent: a popup created for a
            // button belongs to the button's main window.
            if (parentWindow)
                w->owner = TopLevelLocked(parentWindow.get())->handle;
            auto& tops = TopLevelsLocked();
            tops.insert(tops.begin(), w);
            PlaceInZOrderLocked(*w, HWND_TOP);
            SizeSurfaceLocked(*w);
        }
        ++windowClass->windows;
    }
    const HWND handle = w->handle;

    CREATESTRUCTW cs{param, instance, menuOrId, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                     className, exStyle};
    // Sizable top-level windows are asked for their limits before WM_NCCREATE. With the limits set
    // here, a requested 100 by 30 becomes 136 by 39, and the creation structure is updated to
    // match.
    if (!child && !messageOnly && (style & WS_THICKFRAME)) {
        MINMAXINFO mmi{};
        mmi.ptMinTrackSize = POINT{136, 39};
        mmi.ptMaxTrackSize = POINT{1 << 15, 1 << 15};
        CallProcedure(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
        UiLock lock;
        const LONG cx = std::clamp(w->rect.right - w->rect.left, mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x);
        const LONG cy = std::clamp(w->rect.bottom - w->rect.top, mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y);
        w->rect.right = w->rect.left + cx;
        w->rect.bottom = w->rect.top + cy;
        cs.cx = cx;
        cs.cy = cy;
        SizeSurfaceLocked(*w);
    }
    // A refusal here ends with WM_NCDESTROY alone, while a WM_CREATE that returns -1 goes through
    // DestroyWindow and its full sequence.
    if (!CallProcedure(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        SendNcDestroy(w);
        return Fail(ERROR_CANCELLED);
    }
    RecalcClient(w);
    if (CallProcedure(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(handle);
        return Fail(ERROR_CANCELLED);
    }
    // The procedure may have destroyed its own window. The shared pointer would still be usable,
    // so the handle is what has to be tested.
    if (!IsWindow(handle))
        return nullptr;
    RECT client;
    POINT origin;
    {
        UiLock lock;
        w->creating = false;
        client = w->client;
        origin = POINT{w->rect.left + client.left, w->rect.top + client.top};
    }
    CallProcedure(w, WM_SIZE, SIZE_RESTORED,
                  MAKELPARAM(static_cast<WORD>(client.right - client.left), static_cast<WORD>(client.bottom - client.top)));
    CallProcedure(w, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
    if (child && !(exStyle & WS_EX_NOPARENTNOTIFY))
        SendMessage(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(w->id)),
                    reinterpret_cast<LPARAM>(handle));
    // Tested again, because the size, move and parent messages also ran foreign code.
    if (!IsWindow(handle))
        return nullptr;
    if (visible) {
        // Children and message-only windows are shown without activation; top-level windows go
        // through ShowWindow, which also handles the maximized style.
        if (child || messageOnly)
            SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                         SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        else
            ShowWindow(handle, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
    }
    PublishWindows();
    return IsWindow(handle) ? handle : nullptr;
}

BOOL DestroyWindow(HWND handle)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    // A window can be destroyed only by the thread that created it.
    if (!IsOwnThread(*w)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<WindowPtr> owned;
    bool child;
    {
        UiLock lock;
        // Reached when a procedure calls DestroyWindow for a window already being torn down; the
        // running call finishes the work.
        if (w->destroying)
            return TRUE;
        // Remembered now, since the parent link is gone by the time it is needed at the end.
        child = w->parent != nullptr;
        for (const WindowPtr& top : TopLevelsLocked())
            if (top->owner == handle && !top->destroying)
                owned.push_back(top);
    }
    if (child && !(w->exStyle & WS_EX_NOPARENTNOTIFY)) {
        HWND parent;
        WORD id;
        {
            UiLock lock;
            parent = w->parent ? w->parent->handle : nullptr;
            id = static_cast<WORD>(w->id);
        }
        if (parent)
            SendMessage(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, id), reinterpret_cast<LPARAM>(handle));
    }
    // Owned windows of this thread go first; others just lose their owner.
    for (const WindowPtr& o : owned) {
        if (IsOwnThread(*o)) {
            DestroyWindow(o->handle);
        } else {
            UiLock lock;
            o->owner = nullptr;
        }
    }
    if (IsWindowVisible(handle))
        SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    {
        UiLock lock;
        // The parent notification, the owned windows and the hiding above all call procedures, any
        // of which may have finished destroying this window.
        if (w->dead)
            return TRUE;
        // From here on sends to the window and its children return 0 at once.
        std::vector<WindowPtr> all;
        // Marking the whole subtree makes a nested DestroyWindow on a child return at once, so
        // each child is taken down by the two walks below and not twice.
        CollectSubtreeLocked(w, all);
        for (const WindowPtr& x : all) {
            x->destroying = true;
            x->queue->FailSendsLocked(x->handle);
        }
    }
    LeaveWindow(w, true);
    // Two walks: WM_DESTROY reaches parents first, while their children still exist; WM_NCDESTROY
    // reaches children first and frees them.
    SendDestroy(w);
    SendNcDestroy(w);
    if (!child)
        PublishWindows();
    return TRUE;
}

BOOL IsWindow(HWND handle)
{
    {
        UiLock lock;
        if (FindLocked(handle) != nullptr || (handle && handle == ForeignForegroundLocked()))
            return TRUE;
    }
    // Asked after the UI lock is released. Testing for a foreign handle first keeps stale local
    // handles from going to the remote lookup.
    return Remote::IsForeignHandle(handle) && Remote::IsWindow(handle);
}

BOOL IsWindowUnicode(HWND handle) { return IsWindow(handle); }

BOOL IsWindowVisible(HWND handle)
{
    {
        UiLock lock;
        if (Window* w = FindLocked(handle))
            return ReallyVisibleLocked(*w);
    }
    return Remote::IsForeignHandle(handle) && Remote::IsWindowVisible(handle);
}

BOOL IsWindowEnabled(HWND handle)
{
    UiLock lock;
    Window* w = FindLocked(handle);
    return w && !w->IsDisabled();
}

BOOL EnableWindow(HWND handle, BOOL enable)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    // On another thread the function calls itself on the window's thread and passes the result
    // back.
    if (!IsOwnThread(*w))
        return static_cast<BOOL>(RunOnWindowThread(w, [=] { return static_cast<LRESULT>(EnableWindow(handle, enable)); }));
    bool wasDisabled;
    {
        UiLock lock;
        wasDisabled = w->IsDisabled();
        // Equal means nothing changes: for an enabled window and enable TRUE both sides are false,
        // so no WM_ENABLE is sent.
        if (wasDisabled == !enable)
            return wasDisabled;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    if (!enable)
        LeaveWindow(w, false);
    CallProcedure(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
    PublishWindows();
    // Tells whether the window was disabled before, not whether the call succeeded.
    return wasDisabled;
}
