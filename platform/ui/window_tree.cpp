// The window tree: parents, owners, siblings, enumeration, finding windows
// by name and by point.

#include "platform/ui/window.h"

#include "platform/gdi/rect.h"
#include "platform/ui/focus_internal.h"
#include "platform/ui/geometry.h"
#include "platform/ui/monitors.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/remote_windows.h"
#include "platform/ui/send.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window_publish.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <cwctype>

namespace Ui::Detail {

DWORD ForeignThreadId();   // focus.cpp

namespace {

// Answers 0 to every message and looks at none of its arguments. DesktopLocked installs it both in
// the window class and in the window itself.
LRESULT CALLBACK_Desktop(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Compares without regard to case, one character at a time through towlower, and is true only if
// both texts end together. For "Edit" against "edi" the loop stops at i = 3 because b has ended,
// but a.size() is 4, so the answer is false.
bool SameText(const std::wstring& a, LPCWSTR b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return i == a.size() && !b[i];
}

// A null class or title matches anything. The class name ignores case, while the title must be
// equal character for character, so an empty title finds only windows without text. Both callers
// hold the UI lock, because the text and class of a live window are read here.
bool Matches(const Window& w, LPCWSTR className, LPCWSTR title)
{
    if (className) {
        // A class argument below 0x10000 is not a pointer but an atom carried in its low word, so
        // it must be compared as a number and never dereferenced.
        if (IS_INTRESOURCE(className)) {
            if (w.windowClass->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className)))
                return false;
        } else if (!SameText(w.windowClass->name, className)) {
            return false;
        }
    }
    return !title || w.text == title;
}

// Lists a window's descendants depth first, each parent before its own children, and leaves out w
// itself. With children B (holding C) and D the order is B, C, D. A dead child takes its whole
// subtree out of the list. The caller holds the UI lock for the entire walk.
void CollectDescendants(const Window& w, std::vector<HWND>& out)
{
    for (const WindowPtr& c : w.children) {
        if (c->dead)
            continue;
        out.push_back(c->handle);
        CollectDescendants(*c, out);
    }
}

// The right and bottom edges lie outside: {0, 0, 10, 10} contains (9, 9) but not (10, 10).
bool Contains(const RECT& r, POINT p) { return PtInRect(&r, p); }

// The deepest window under a screen point among siblings (front to back).
HWND Search(const std::vector<WindowPtr>& siblings, POINT p, int* hit)
{
    for (const WindowPtr& w : siblings) {
        RECT screen, clientScreen;
        bool disabled, isChild, outsideShape;
        std::vector<WindowPtr> children;
        {
            // Everything the test needs is copied under the lock, which is then released, because
            // SendMessage below may run a window procedure on another thread that needs the same
            // lock. The copied child list holds shared pointers, so those windows outlive a
            // concurrent destruction.
            UiLock lock;
            if (w->dead || !w->IsVisible())
                continue;
            screen = ScreenRectLocked(*w);
            const POINT origin = ClientOriginLocked(*w);
            clientScreen = RECT{origin.x, origin.y, origin.x + (w->client.right - w->client.left),
                                origin.y + (w->client.bottom - w->client.top)};
            disabled = w->IsDisabled();
            isChild = w->parent != nullptr;
            // Click-through layered windows and points outside the window region pass on.
            outsideShape = (w->exStyle & (WS_EX_LAYERED | WS_EX_TRANSPARENT)) == (WS_EX_LAYERED | WS_EX_TRANSPARENT) ||
                           (w->hasRegion && !w->windowRegion.Contains(p.x - screen.left, p.y - screen.top));
            children = w->children;
        }
        if (!Contains(screen, p) || outsideShape)
            continue;
        // A disabled window is not asked for a hit-test code. A disabled child is passed over,
        // which also lets siblings behind it take the point; a disabled top-level window keeps the
        // point and reports HTCLIENT.
        if (disabled) {
            if (isChild)
                continue;   // the parent gets the point
            *hit = HTCLIENT;
            return w->handle;
        }
        // Children are searched only if the point is in the client area, so a child reaching under
        // the parent's frame can't be hit there. A child's answer wins over the window's own.
        if (Contains(clientScreen, p))
            if (HWND inner = Search(children, p, hit))
                return inner;
        // Screen coordinates travel as two 16-bit halves, so x = -5 on a monitor left of the
        // primary one is sent as 0xFFFB. The result is narrowed to a signed 16-bit value so that
        // 0xFFFF also compares equal to HTTRANSPARENT, which is -1.
        const int h = static_cast<int>(static_cast<SHORT>(SendMessage(
            w->handle, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)))));
        // A transparent window gives the point to the sibling behind it. If no sibling takes it,
        // the search returns null and the parent one level up is asked.
        if (h == HTTRANSPARENT)
            continue;
        *hit = h;
        return w->handle;
    }
    return nullptr;
}

// A top-level window of any process by class and title, after childAfter in
// the desktop's z-order. An atom matches only this process's classes.
HWND FindDesktopWindow(HWND childAfter, LPCWSTR className, LPCWSTR title)
{
    const std::vector<PublishedWindow> windows = DesktopWindows();
    // Without childAfter the search starts at once; otherwise entries are skipped up to and
    // including childAfter. If childAfter isn't in the list, started stays false and nothing is
    // found.
    bool started = childAfter == nullptr;
    for (const PublishedWindow& p : windows) {
        if (!started) {
            started = p.handle == childAfter;
            continue;
        }
        // A window of this process is judged by its live state, not by the published copy. The
        // shared pointer keeps it valid between the two lock scopes, and dead is tested again
        // because it may have been destroyed in between.
        if (WindowPtr own = [&] { UiLock lock; return FindSharedLocked(p.handle); }()) {
            UiLock lock;
            if (!own->dead && Matches(*own, className, title))
                return own->handle;
            continue;
        }
        if (className && IS_INTRESOURCE(className))
            continue;
        if ((!className || SameText(p.className, className)) && (!title || p.title == title))
            return p.handle;
    }
    return nullptr;
}

} // namespace

// Creates the desktop window on first use and refreshes its rectangles on every call. The caller
// must hold the UI lock, since nothing else guards the static pointer or the update.
WindowPtr DesktopLocked()
{
    static WindowPtr* desktop = nullptr;
    if (!desktop) {
        auto windowClass = std::make_shared<WindowClass>();
        windowClass->name = L"#32769";
        windowClass->proc = CALLBACK_Desktop;
        windowClass->system = true;
        auto w = std::make_shared<Window>();
        w->windowClass = windowClass;
        w->proc = CALLBACK_Desktop;
        // No thread owns the desktop, so it gets thread id 0 and a queue already marked as not
        // alive.
        w->threadId = 0;
        w->queue = std::make_shared<ThreadQueue>(0);
        w->queue->alive = false;
        w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
        w->creating = false;
        w->messageOnly = true;   // in no z-order
        InsertLocked(w);
        desktop = new WindowPtr(w);
    }
    // Measured anew each time, so a changed monitor layout is picked up. The origin may be
    // negative: with a 1920x1080 monitor on each side of x = 0, rect is {-1920, 0, 1920, 1080} and
    // client is {0, 0, 3840, 1080}.
    const RECT screen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                      GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                      GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    (*desktop)->rect = screen;
    (*desktop)->client = RECT{0, 0, screen.right - screen.left, screen.bottom - screen.top};
    return *desktop;
}

// The window under a screen point and its hit-test code.
HWND HitTestScreen(POINT p, int* hit)
{
    // The list is copied under the lock and searched without it, since Search sends messages.
    std::vector<WindowPtr> tops;
    {
        UiLock lock;
        tops = TopLevelsLocked();
    }
    int code = HTNOWHERE;
    HWND found = Search(tops, p, &code);
    if (hit)
        *hit = found ? code : HTNOWHERE;
    return found;
}

} // namespace Ui::Detail

using namespace Ui::Detail;

HWND GetDesktopWindow()
{
    UiLock lock;
    return DesktopLocked()->handle;
}

// A child reports its parent. A top-level window reports its owner only if it has WS_POPUP; an
// owned window without that style gets null.
HWND GetParent(HWND handle)
{
    WindowPtr w = Find(handle);
    if (!w)
        return nullptr;
    UiLock lock;
    if (w->parent)
        return w->parent->handle;
    return (w->style & WS_POPUP) ? w->owner : nullptr;
}

// Moves a window under a new parent, or to the top level if newParent is null or the desktop, or
// among the message-only windows for HWND_MESSAGE. Returns the former parent, which is the desktop
// for a window that had none.
HWND SetParent(HWND handle, HWND newParent)
{
    WindowPtr w = Find(handle);
    if (!w)
        return nullptr;
    WindowPtr p;
    if (newParent && newParent != HWND_MESSAGE) {
        p = Find(newParent);
        if (!p)
            return nullptr;
    }
    UiLock lock;
    if (newParent == DesktopLocked()->handle)
        p.reset();
    // The walk starts at the new parent itself, so it refuses both a window as its own parent and
    // a descendant as parent. If B is a child of A, SetParent(A, B) goes from B to A and fails;
    // otherwise the parent chain would become a loop.
    for (Window* a = p.get(); a; a = a->parent)
        if (a == w.get()) {
            lock.unlock();
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    HWND previous = w->parent ? w->parent->handle : DesktopLocked()->handle;
    // The screen position is taken and the old area exposed before the window is unlinked, because
    // both depend on its present place in the tree.
    const RECT screen = ScreenRectLocked(*w);
    if (ReallyVisibleLocked(*w))
        ExposeLocked(*w, w->rect);
    WindowPtr self = FindSharedLocked(handle);
    UnlinkLocked(*w);
    if (p) {
        // A parent owns its children through shared pointers, while the child's link back is a
        // plain pointer, so both sides must be changed under the same lock.
        w->parent = p.get();
        const POINT origin = ClientOriginLocked(*p);
        // Keeps the window where it is on the screen. With its left top at (300, 200) and the
        // parent's client origin at (100, 50), the new rect starts at (200, 150).
        w->rect = RECT{screen.left - origin.x, screen.top - origin.y, screen.right - origin.x, screen.bottom - origin.y};
        // The lists run front to back, so inserting at the beginning puts the window on top of its
        // new siblings.
        p->children.insert(p->children.begin(), self);
        // A child gives up its own surface; the other branch sizes one for a window that becomes
        // top-level.
        w->surface.reset();
    } else {
        w->parent = nullptr;
        w->rect = screen;
        // The parent link and messageOnly are settled before SiblingsLocked is asked which list
        // the window now belongs to.
        w->messageOnly = newParent == HWND_MESSAGE;
        auto& list = SiblingsLocked(*w);
        list.insert(list.begin(), self);
        if (!w->messageOnly)
            PlaceInZOrderLocked(*w, HWND_TOP);
        SizeSurfaceLocked(*w);
    }
    if (ReallyVisibleLocked(*w)) {
        InvalidateFrameLocked(*w);
        InvalidateLocked(*w, nullptr, true, true);
    }
    return previous;
}

HWND GetAncestor(HWND handle, UINT flags)
{
    WindowPtr w = Find(handle);
    if (!w)
        return nullptr;
    UiLock lock;
    switch (flags) {
    case GA_PARENT: return w->parent ? w->parent->handle : DesktopLocked()->handle;
    case GA_ROOT: return TopLevelLocked(w.get())->handle;
    // Alternates between climbing to the top-level window and stepping to its owner. For a button
    // in dialog D, owned by a child of main window M, the steps are D, the owning child, then M.
    // Owners are stored as handles, so one that no longer resolves ends the climb at the last
    // window found.
    case GA_ROOTOWNER: {
        Window* top = TopLevelLocked(w.get());
        while (top->owner) {
            Window* o = FindLocked(top->owner);
            if (!o)
                break;
            top = TopLevelLocked(o);
        }
        return top->handle;
    }
    default: return nullptr;
    }
}

HWND GetWindow(HWND handle, UINT command)
{
    WindowPtr w = Find(handle);
    if (!w)
        return nullptr;
    UiLock lock;
    // These three commands don't depend on the window's place among its siblings, so they are
    // answered before the sibling list is fetched.
    if (command == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front()->handle;
    if (command == GW_OWNER)
        return w->parent ? nullptr : w->owner;
    // Takes the frontmost top-level window owned by this one that is visible and enabled, or null
    // if there is none.
    if (command == GW_ENABLEDPOPUP) {
        for (const WindowPtr& top : TopLevelsLocked())
            if (top->owner == handle && top->IsVisible() && !top->IsDisabled())
                return top->handle;
        return nullptr;
    }
    auto& siblings = SiblingsLocked(*w);
    if (siblings.empty())
        return nullptr;
    // The window may be absent from the list. GW_HWNDNEXT and GW_HWNDPREV then give null, as they
    // do at either end, while first and last still answer.
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const WindowPtr& x) { return x.get() == w.get(); });
    switch (command) {
    case GW_HWNDFIRST: return siblings.front()->handle;
    case GW_HWNDLAST: return siblings.back()->handle;
    case GW_HWNDNEXT: return (it == siblings.end() || it + 1 == siblings.end()) ? nullptr : (it + 1)->get()->handle;
    case GW_HWNDPREV: return (it == siblings.end() || it == siblings.begin()) ? nullptr : (it - 1)->get()->handle;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

HWND GetNextWindow(HWND window, UINT command) { return GetWindow(window, command); }

// A null handle asks for the frontmost top-level window, any other handle for its frontmost child.
HWND GetTopWindow(HWND handle)
{
    if (!handle) {
        UiLock lock;
        auto& tops = TopLevelsLocked();
        return tops.empty() ? nullptr : tops.front()->handle;
    }
    return GetWindow(handle, GW_CHILD);
}

// Follows parent links to any depth but not owner links. The walk starts above the window, so no
// window is its own child.
BOOL IsChild(HWND parent, HWND handle)
{
    UiLock lock;
    Window* w = FindLocked(handle);
    for (Window* p = w ? w->parent : nullptr; p; p = p->parent)
        if (p->handle == parent)
            return TRUE;
    return FALSE;
}

// Only a child has a control id here; a top-level window gives 0, the same as an unknown handle.
int GetDlgCtrlID(HWND handle)
{
    WindowPtr w = Find(handle);
    if (!w)
        return 0;
    UiLock lock;
    return w->parent ? static_cast<int>(w->id) : 0;
}

// Looks at direct children only. If several share an id, the frontmost live one is returned.
HWND GetDlgItem(HWND dialog, int id)
{
    WindowPtr w = Find(dialog);
    if (!w)
        return nullptr;
    UiLock lock;
    for (const WindowPtr& c : w->children)
        if (!c->dead && static_cast<int>(c->id) == id)
            return c->handle;
    lock.unlock();
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId)
{
    UiLock lock;
    // A foreign foreground window is recognised before the table lookup. It is reported with a
    // process id that merely differs from ours: process 4241 answers 4242.
    if (handle && handle == ForeignForegroundLocked()) {
        if (processId)
            *processId = GetCurrentProcessId() + 1;
        return ForeignThreadId();
    }
    Window* w = FindLocked(handle);
    if (!w) {
        lock.unlock();
        // The lock is already released when another process's window is asked about, and the
        // invalid-handle error is left for handles that are not foreign either.
        if (Remote::IsForeignHandle(handle))
            return Remote::GetWindowThreadProcessId(handle, processId);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = GetCurrentProcessId();
    return w->threadId;
}

// Handles are collected first and the callbacks run without the lock, so a callback may create or
// destroy windows. IsWindow skips those that have vanished meanwhile. The result is FALSE if there
// is no callback or the callback stops the enumeration.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam)
{
    if (!callback)
        return FALSE;
    // Every process's top-level windows, in the desktop's z-order.
    std::vector<HWND> handles;
    for (const PublishedWindow& w : DesktopWindows())
        handles.push_back(w.handle);
    for (HWND h : handles)
        if (IsWindow(h) && !callback(h, lParam))
            return FALSE;
    return TRUE;
}

// A null parent enumerates top-level windows instead. Otherwise the callback gets descendants at
// every depth, not just direct children.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam)
{
    if (!parent)
        return EnumWindows(callback, lParam);
    WindowPtr w = Find(parent);
    if (!w || !callback)
        return FALSE;
    std::vector<HWND> handles;
    {
        UiLock lock;
        CollectDescendants(*w, handles);
    }
    for (HWND h : handles)
        if (IsWindow(h) && !callback(h, lParam))
            return FALSE;
    return TRUE;
}

// Returns TRUE even when the thread has no windows, so the result doesn't tell whether the
// callback ever ran.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM lParam)
{
    if (!callback)
        return FALSE;
    std::vector<HWND> handles;
    {
        UiLock lock;
        for (const WindowPtr& w : TopLevelsLocked())
            if (!w->dead && w->threadId == threadId)
                handles.push_back(w->handle);
    }
    for (HWND h : handles)
        if (IsWindow(h) && !callback(h, lParam))
            return FALSE;
    return TRUE;
}

// Picks the list to search: message-only windows, the direct children of a parent, or the
// desktop's windows if parent is null or the desktop.
HWND FindWindowEx(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR title)
{
    UiLock lock;
    std::vector<WindowPtr> list;
    if (parent == HWND_MESSAGE) {
        list = MessageOnlyLocked();
    } else if (parent && parent != DesktopLocked()->handle) {
        Window* p = FindLocked(parent);
        if (!p) {
            lock.unlock();
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        list = p->children;
    } else {
        // FindDesktopWindow takes the lock itself in short steps, so it is entered without it.
        lock.unlock();
        return FindDesktopWindow(childAfter, className, title);
    }
    // As in the desktop search, the result comes strictly after childAfter, and a childAfter that
    // is not in this list finds nothing.
    bool started = childAfter == nullptr;
    for (const WindowPtr& w : list) {
        if (!started) {
            started = w->handle == childAfter;
            continue;
        }
        if (!w->dead && Matches(*w, className, title))
            return w->handle;
    }
    return nullptr;
}

HWND FindWindow(LPCWSTR className, LPCWSTR title) { return FindWindowEx(nullptr, nullptr, className, title); }

HWND GetLastActivePopup(HWND handle)
{
    WindowPtr w = Find(handle);
    if (!w)
        return Remote::IsForeignHandle(handle) ? Remote::GetLastActivePopup(handle) : nullptr;
    UiLock lock;
    // The remembered popup is only a hint. It must still exist, belong to this window, be visible
    // and enabled and not be on its way out; otherwise the window itself is the answer.
    Window* popup = FindLocked(w->lastActivePopup);
    if (popup && popup->owner == handle && popup->IsVisible() && !popup->IsDisabled() && !popup->destroying)
        return popup->handle;
    return handle;
}

// Falls back to the desktop, so a point over no window still yields a handle.
HWND WindowFromPoint(POINT point)
{
    HWND found = HitTestScreen(point, nullptr);
    return found ? found : GetDesktopWindow();
}

// The point is in the parent's client coordinates, the same ones the children's rects use. Outside
// the client area the result is null; inside it, the first child from the front that passes the
// flags, or the parent if none does. Grandchildren are not examined.
HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags)
{
    WindowPtr w = Find(parent);
    if (!w)
        return nullptr;
    UiLock lock;
    const RECT client{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    if (!PtInRect(&client, point))
        return nullptr;
    for (const WindowPtr& c : w->children) {
        if (c->dead || !PtInRect(&c->rect, point))
            continue;
        if ((flags & CWP_SKIPINVISIBLE) && !c->IsVisible())
            continue;
        if ((flags & CWP_SKIPDISABLED) && c->IsDisabled())
            continue;
        if ((flags & CWP_SKIPTRANSPARENT) && (c->exStyle & WS_EX_TRANSPARENT))
            continue;
        return c->handle;
    }
    return parent;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) { return ChildWindowFromPointEx(parent, point, CWP_ALL); }

// Passes over hidden and transparent children, but a disabled child is still found.
HWND RealChildWindowFromPoint(HWND parent, POINT point)
{
    return ChildWindowFromPointEx(parent, point, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
}

namespace Ui {
// Takes the lock itself, unlike TopLevelLocked. The X11 backend uses it to turn a captured child
// into the window that exists on the display.
HWND TopLevelOf(HWND handle)
{
    UiLock lock;
    Window* w = FindLocked(handle);
    return w ? TopLevelLocked(w)->handle : nullptr;
}
} // namespace Ui
