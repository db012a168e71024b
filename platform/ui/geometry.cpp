// Window geometry: frames at Windows 10's sizes (96 DPI), client areas through
// WM_NCCALCSIZE, positions, sizes, z-order, showing and hiding.

#include "platform/ui/geometry.h"

#include "platform/gdi/rect.h"
#include "platform/gdi/surface_dc.h"
#include "platform/ui/backend.h"
#include "platform/ui/focus_internal.h"
#include "platform/ui/monitors.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/remote_windows.h"
#include "platform/ui/send.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/window.h"
#include "platform/ui/window_publish.h"
#include "platform/win32/errors.h"

#include <algorithm>

namespace Ui::Detail {
namespace {

// Keeps window rectangles, client areas, z-order and visibility, and implements the public calls
// that read or change them. MoveWindow, BringWindowToTop and ShowWindow all end in SetWindowPos,
// which asks the window procedure, updates the record, recomputes the client area, marks what
// needs painting and then reports the result. The record is read and written under UiLock, but the
// lock is released before a window procedure is called. A handler may destroy the window, so the
// dead flag is tested after such calls before the record is changed further.
constexpr int kSizingFrame = 4, kPaddedBorder = 4, kDialogFrame = 3, kBorder = 1, kCaption = 23, kEdge = 2,
              kMenu = 20, kScrollBar = 17;

// The topmost style counts for top-level windows only; on a child it has no effect on the order.
bool IsTopmost(const Window& w) { return !w.parent && (w.exStyle & WS_EX_TOPMOST); }

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace

// The three border kinds exclude each other, the thickest winning, while the client and static
// edges add to it. A sizing window with a caption gets 8 on the sides and bottom and 31 on top; a
// client edge makes that 10 and 33. A caption without a sizing frame gives 3 and 26, because
// WS_CAPTION contains WS_DLGFRAME.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu)
{
    int border = 0;
    if (style & WS_THICKFRAME)
        border = kSizingFrame + kPaddedBorder;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        border = kDialogFrame;
    else if (style & WS_BORDER)
        border = kBorder;
    if (exStyle & WS_EX_CLIENTEDGE)
        border += kEdge;
    if (exStyle & WS_EX_STATICEDGE)
        border += kBorder;
    int top = border;
    if ((style & WS_CAPTION) == WS_CAPTION)
        top += kCaption;
    if (menu && !(style & WS_CHILD))
        top += kMenu;
    return RECT{border, top, border, border};
}

// The result is in the same coordinates as the rectangle passed in. For {100, 100, 500, 400}, a
// captioned sizing window with a vertical bar gets {108, 131, 475, 392}.
RECT DefaultClientRect(const Window& w, const RECT& r)
{
    const RECT insets = FrameInsets(w.style, w.exStyle);
    RECT c{r.left + insets.left, r.top + insets.top, r.right - insets.right, r.bottom - insets.bottom};
    if (w.style & WS_VSCROLL)
        c.right -= kScrollBar;
    if (w.style & WS_HSCROLL)
        c.bottom -= kScrollBar;
    // A window smaller than its frame gets an empty client area, not one whose right edge lies
    // left of its left edge.
    c.right = std::max(c.right, c.left);
    c.bottom = std::max(c.bottom, c.top);
    return c;
}

void RecalcClient(const WindowPtr& window)
{
    RECT r;
    {
        UiLock lock;
        r = window->rect;
    }
    RECT c = r;
    // With wParam FALSE the message carries one rectangle: the window rectangle goes in and the
    // client rectangle comes out.
    CallProcedure(window, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&c));
    UiLock lock;
    if (window->dead)
        return;
    // The handler may have resized the window, so its answer is held against the current
    // rectangle, not the one sent.
    const RECT now = window->rect;
    c.left = std::clamp(c.left, now.left, now.right);
    // Left is settled before right, and top before bottom, so that each clamp gets a lower bound
    // no greater than its upper one.
    c.right = std::clamp(c.right, c.left, now.right);
    c.top = std::clamp(c.top, now.top, now.bottom);
    c.bottom = std::clamp(c.bottom, c.top, now.bottom);
    // Stored relative to the window's corner, so a plain move leaves it valid: a client edge at
    // 108 in a window at 100 is kept as 8.
    window->client = RECT{c.left - now.left, c.top - now.top, c.right - now.left, c.bottom - now.top};
}

// The sibling list runs from front to back. The window is taken out, its topmost style is updated
// if asked, and it is put back within the range it may occupy.
void PlaceInZOrderLocked(Window& window, HWND insertAfter)
{
    auto& siblings = SiblingsLocked(window);
    WindowPtr self;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
        if (it->get() == &window) {
            // Holds a reference while the window is out of the list; a window that is not in the
            // list is left untouched.
            self = *it;
            siblings.erase(it);
            break;
        }
    if (!self)
        return;
    window.zStamp = ZStampNow();
    // The style must change before the band is computed, since IsTopmost reads it.
    if (insertAfter == HWND_TOPMOST && !window.parent)
        window.exStyle |= WS_EX_TOPMOST;
    else if (insertAfter == HWND_NOTOPMOST && !window.parent)
        window.exStyle &= ~WS_EX_TOPMOST;
    // The band a top-level window belongs to: topmost windows lead.
    auto bandBegin = siblings.begin();
    auto bandEnd = siblings.end();
    if (!window.parent) {
        // Finding the first normal window marks the border between the bands, which works because
        // each insertion keeps topmost windows in front. Children have no bands and may go
        // anywhere in their list.
        auto firstNormal = std::find_if(siblings.begin(), siblings.end(), [](const WindowPtr& w) { return !IsTopmost(*w); });
        if (IsTopmost(window))
            bandEnd = firstNormal;
        else
            bandBegin = firstNormal;
    }
    auto position = bandBegin;
    if (insertAfter == HWND_BOTTOM) {
        position = bandEnd;
    } else if (insertAfter && insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST) {
        // The search stays inside the window's own band. With two topmost windows followed by two
        // normal ones, a normal window placed after the first normal one becomes fourth; placed
        // after a topmost one, it goes to the front of the normal band.
        auto after = std::find_if(bandBegin, bandEnd, [&](const WindowPtr& w) { return w->handle == insertAfter; });
        position = after == bandEnd ? bandBegin : after + 1;
    }
    siblings.insert(position, self);
}

void SizeSurfaceLocked(Window& window)
{
    // Only top-level windows get a surface here.
    if (window.parent || window.messageOnly)
        return;
    // An empty window still gets a surface of one pixel by one.
    const int width = std::max<LONG>(1, window.rect.right - window.rect.left);
    const int height = std::max<LONG>(1, window.rect.bottom - window.rect.top);
    // An unchanged size keeps the surface and the pixels already drawn on it.
    if (window.surface && window.surface->width == width && window.surface->height == height)
        return;
    auto surface = Gdi::CreateSurface(std::min(width, 16384), std::min(height, 16384));
    // The old picture is not carried over. The new surface starts in the window colour and has to
    // be painted again, which SetWindowPos requests after a size change unless SWP_NOREDRAW is
    // given.
    Gdi::FillSurface(*surface, RECT{0, 0, surface->width, surface->height}, GetSysColor(COLOR_WINDOW));
    window.surface = surface;
}

} // namespace Ui::Detail

using namespace Ui::Detail;

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle)
{
    if (!rect)
        return Fail(ERROR_INVALID_PARAMETER);
    // Overlapped windows always have a caption.
    if (!(style & (WS_CHILD | WS_POPUP)))
        style |= WS_CAPTION;
    // The reverse of DefaultClientRect, except that scroll bars are not counted. A client area of
    // {0, 0, 800, 600} with a sizing frame, a caption and no menu becomes {-8, -31, 808, 608}.
    const RECT insets = FrameInsets(style, exStyle, menu != FALSE);
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return TRUE;
}

BOOL AdjustWindowRectExForDpi(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi)
{
    if (!rect)
        return Fail(ERROR_INVALID_PARAMETER);
    // Starting from an empty rectangle leaves just the frame's thickness in r, so the DPI scales
    // the frame and not the caller's client size. At 144 DPI a side of 8 becomes 12; a DPI of 0
    // counts as 96.
    RECT r{0, 0, 0, 0};
    AdjustWindowRectEx(&r, style, menu, exStyle);
    const int scale = dpi ? static_cast<int>(dpi) : 96;
    rect->left += MulDiv(r.left, scale, 96);
    rect->top += MulDiv(r.top, scale, 96);
    rect->right += MulDiv(r.right, scale, 96);
    rect->bottom += MulDiv(r.bottom, scale, 96);
    return TRUE;
}

BOOL GetWindowRect(HWND handle, LPRECT rect)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    if (!rect)
        return Fail(ERROR_INVALID_PARAMETER);
    UiLock lock;
    *rect = ScreenRectLocked(*w);
    return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    if (!rect)
        return Fail(ERROR_INVALID_PARAMETER);
    UiLock lock;
    *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    return TRUE;
}

BOOL ClientToScreen(HWND handle, LPPOINT point)
{
    WindowPtr w = Find(handle);
    if (!w || !point)
        return FALSE;
    UiLock lock;
    const POINT o = ClientOriginLocked(*w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND handle, LPPOINT point)
{
    WindowPtr w = Find(handle);
    if (!w || !point)
        return FALSE;
    UiLock lock;
    const POINT o = ClientOriginLocked(*w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    // A null window stands for the screen, whose origin is (0, 0).
    POINT a{0, 0}, b{0, 0};
    if (from && !ClientToScreen(from, &a))
        return 0;
    if (to && !ClientToScreen(to, &b))
        return 0;
    const int dx = a.x - b.x, dy = a.y - b.y;
    // A null array moves nothing, but the offset is still returned.
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // Zero is also the right answer when both origins coincide, so clearing the last error lets
    // the caller tell it from a failure.
    SetLastError(0);
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// Everything after the handle lookup must run on the window's own thread, because its procedure is
// called directly. A call from another thread is repeated there and its result handed back.
BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    WindowPtr w = Find(handle);
    if (!w)
        return Remote::IsForeignHandle(handle) ? Remote::SetWindowPos(handle, insertAfter, x, y, cx, cy, flags)
                                               : FALSE;
    if (!IsOwnThread(*w))
        return static_cast<BOOL>(RunOnWindowThread(
            w, [=] { return static_cast<LRESULT>(SetWindowPos(handle, insertAfter, x, y, cx, cy, flags)); }));

    WINDOWPOS pos{handle, insertAfter, x, y, cx, cy, flags};
    {
        UiLock lock;
        // The new rectangle is built from pos whatever the flags say, so values the caller left
        // out must be replaced by the current ones. The handler of WM_WINDOWPOSCHANGING then sees
        // real numbers as well.
        if (flags & SWP_NOMOVE) {
            pos.x = w->rect.left;
            pos.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            pos.cx = w->rect.right - w->rect.left;
            pos.cy = w->rect.bottom - w->rect.top;
        }
    }
    if (!(flags & SWP_NOSENDCHANGING))
        CallProcedure(w, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    // The handler may have written any size; negative ones become zero so that the rectangle stays
    // ordered.
    pos.cx = std::max(pos.cx, 0);
    pos.cy = std::max(pos.cy, 0);

    bool moved, sized, shown = false, hidden = false;
    RECT oldRect;
    bool wasVisible;
    {
        UiLock lock;
        if (w->dead)
            return FALSE;
        // The old place and visibility are taken before the change, for repainting what the window
        // uncovers.
        oldRect = w->rect;
        wasVisible = ReallyVisibleLocked(*w);
        const RECT newRect{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
        moved = newRect.left != oldRect.left || newRect.top != oldRect.top;
        sized = (newRect.right - newRect.left) != (oldRect.right - oldRect.left) ||
                (newRect.bottom - newRect.top) != (oldRect.bottom - oldRect.top);
        w->rect = newRect;
        if (!(pos.flags & SWP_NOZORDER))
            PlaceInZOrderLocked(*w, pos.hwndInsertAfter);
        // Shown and hidden record a real change of the visible bit, so showing a visible window
        // counts as neither.
        if ((pos.flags & SWP_SHOWWINDOW) && !w->IsVisible()) {
            w->style |= WS_VISIBLE;
            shown = true;
        } else if ((pos.flags & SWP_HIDEWINDOW) && w->IsVisible()) {
            w->style &= ~WS_VISIBLE;
            hidden = true;
        }
        if (sized)
            SizeSurfaceLocked(*w);
    }
    if (hidden)
        LeaveWindow(w, false);
    // A move alone skips this, as the client rectangle is relative to the window.
    if (sized || (pos.flags & SWP_FRAMECHANGED))
        RecalcClient(w);
    {
        UiLock lock;
        if (w->dead)
            return FALSE;
        const bool visible = ReallyVisibleLocked(*w);
        const bool changed = moved || sized || shown || hidden || (pos.flags & SWP_FRAMECHANGED);
        if (changed && !(pos.flags & SWP_NOREDRAW)) {
            // A top-level window has its own surface, so moving it uncovers nothing in another
            // one. A child draws within its parent's area, so its old place must be repainted.
            if (wasVisible && (hidden || ((moved || sized) && w->parent)))
                ExposeLocked(*w, oldRect);
            if (visible && (shown || sized || (pos.flags & SWP_FRAMECHANGED) || (moved && w->parent))) {
                InvalidateFrameLocked(*w);
                InvalidateLocked(*w, nullptr, true, true);
            }
        }
    }
    // The flags are rewritten to tell the handler what happened, not what was asked. Setting the
    // size a window already has, for example, arrives with SWP_NOSIZE.
    pos.flags &= ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW);
    if (!moved)
        pos.flags |= SWP_NOMOVE;
    if (!sized)
        pos.flags |= SWP_NOSIZE;
    if (shown)
        pos.flags |= SWP_SHOWWINDOW;
    if (hidden)
        pos.flags |= SWP_HIDEWINDOW;
    CallProcedure(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));

    bool topLevel;
    {
        UiLock lock;
        topLevel = !w->parent && !w->messageOnly;
    }
    if (topLevel)
        PublishWindows();
    // Only a window that has just become visible is activated; moving or raising one that was
    // already visible is not enough.
    if (topLevel && shown && !(flags & SWP_NOACTIVATE) && !(w->exStyle & WS_EX_NOACTIVATE))
        Activate(w, WA_ACTIVE);
    if (topLevel)
        MirrorToBackend();
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    // Without repaint the messages are still sent, but neither the old nor the new place is
    // invalidated.
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND window)
{
    // Raises the window to the front of its own band, so a normal window stays behind topmost
    // ones. A hidden window stays hidden.
    return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The result tells whether the window was visible before, not whether the call succeeded. Each
// command is turned into a target rectangle, new style bits and flags for SetWindowPos.
BOOL ShowWindow(HWND handle, int command)
{
    WindowPtr w = Find(handle);
    if (!w)
        return Remote::IsForeignHandle(handle) ? Remote::ShowWindow(handle, command) : FALSE;
    if (command < SW_HIDE || command > SW_SHOWDEFAULT)
        return Fail(ERROR_INVALID_SHOWWIN_COMMAND);
    if (!IsOwnThread(*w))
        return static_cast<BOOL>(RunOnWindowThread(w, [=] { return static_cast<LRESULT>(ShowWindow(handle, command)); }));
    bool wasVisible, child;
    DWORD style;
    RECT rect, normal;
    {
        UiLock lock;
        wasVisible = w->IsVisible();
        child = w->parent != nullptr;
        style = w->style;
        rect = w->rect;
        normal = w->normalRect;
    }
    if (command == SW_HIDE) {
        if (!wasVisible)
            return FALSE;
        CallProcedure(w, WM_SHOWWINDOW, FALSE, 0);
        SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    UINT flags = SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE;
    // Children and the commands listed here neither activate the window nor change its place in
    // the order.
    if (child || command == SW_SHOWNA || command == SW_SHOWNOACTIVATE || command == SW_SHOWMINNOACTIVE ||
        command == SW_MINIMIZE)
        flags |= SWP_NOACTIVATE | SWP_NOZORDER;
    RECT target = rect;
    DWORD newStyle = style;
    WPARAM sizeKind = SIZE_RESTORED;
    const bool maximize = command == SW_SHOWMAXIMIZED;
    const bool minimize = command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE;
    const bool restore = command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWDEFAULT;
    if (maximize && !(style & WS_MAXIMIZE)) {
        // The normal rectangle is saved only from the normal state; going from minimized to
        // maximized must keep the one saved earlier.
        if (!(style & (WS_MINIMIZE | WS_MAXIMIZE)))
            normal = rect;
        MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
        GetMonitorInfo(MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST), &info);
        target = info.rcWork;
        if (!child) {
            // The borders of a maximized top-level window hang over the work area: with a sizing
            // frame, {0, 0, 1920, 1040} becomes {-8, -8, 1928, 1048}. The top moves by the side
            // thickness, since the full top inset would push the caption off the screen.
            const RECT insets = FrameInsets(style, 0);
            target.left -= insets.left;
            target.right += insets.right;
            target.bottom += insets.bottom;
            target.top -= insets.left;
        }
        newStyle = (style | WS_MAXIMIZE) & ~WS_MINIMIZE;
        sizeKind = SIZE_MAXIMIZED;
    } else if (minimize && !(style & WS_MINIMIZE)) {
        if (!(style & (WS_MINIMIZE | WS_MAXIMIZE)))
            normal = rect;
        // A minimized window is parked far outside the screen at a small fixed size.
        target = RECT{-32000, -32000, -32000 + 160, -32000 + 28};
        newStyle = (style | WS_MINIMIZE) & ~WS_MAXIMIZE;
        sizeKind = SIZE_MINIMIZED;
    } else if (restore && (style & (WS_MINIMIZE | WS_MAXIMIZE))) {
        target = normal;
        newStyle = style & ~(WS_MINIMIZE | WS_MAXIMIZE);
    }
    if (newStyle != style) {
        {
            UiLock lock;
            // The style is stored before SetWindowPos runs, so its handlers and the frame
            // calculation see the new state. Moving and sizing are allowed only on such a change;
            // otherwise the target is ignored. SWP_FRAMECHANGED recomputes the client area even if
            // the size stays the same.
            w->style = newStyle;
            w->normalRect = normal;
        }
        flags &= ~(SWP_NOMOVE | SWP_NOSIZE);
        flags |= SWP_FRAMECHANGED;
    }
    (void)sizeKind;
    if (!wasVisible)
        CallProcedure(w, WM_SHOWWINDOW, TRUE, 0);
    SetWindowPos(handle, HWND_TOP, target.left, target.top, target.right - target.left, target.bottom - target.top,
                 flags);
    return wasVisible;
}

BOOL IsIconic(HWND window)
{
    WindowPtr w = Find(window);
    if (!w)
        return Remote::IsForeignHandle(window) && Remote::IsIconic(window);
    UiLock lock;
    return (w->style & WS_MINIMIZE) != 0;
}

BOOL IsZoomed(HWND window)
{
    WindowPtr w = Find(window);
    UiLock lock;
    return w && (w->style & WS_MAXIMIZE);
}

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement)
{
    WindowPtr w = Find(window);
    if (!w || !placement)
        return FALSE;
    UiLock lock;
    placement->flags = 0;
    // Minimized and maximized are tested before visibility, so a hidden minimized window still
    // reports SW_SHOWMINIMIZED.
    placement->showCmd = (w->style & WS_MINIMIZE)   ? SW_SHOWMINIMIZED
                         : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                         : w->IsVisible()           ? SW_SHOWNORMAL
                                                    : SW_HIDE;
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    // The saved rectangle is used just while the window is minimized or maximized; in the normal
    // state the current one is the answer.
    placement->rcNormalPosition = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? w->normalRect : w->rect;
    return TRUE;
}
