// The default window procedure.

#include "platform/ui/window.h"

#include "platform/gdi/rect.h"
#include "platform/ui/backend.h"
#include "platform/ui/focus_internal.h"
#include "platform/ui/frame.h"
#include "platform/ui/geometry.h"
#include "platform/ui/input.h"
#include "platform/ui/menus.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/send.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window_publish.h"

#include <cwchar>

using namespace Ui::Detail;

namespace Ui::Detail {
void ScrollBarClick(HWND handle, int hit, POINT screen);   // scroll_bars.cpp
}

namespace {

// A window can have a parent pointer without being a child. It gets null here, so messages passed
// upward stop at it.
HWND ParentOf(const WindowPtr& w)
{
    UiLock lock;
    return (w->parent && w->IsChild()) ? w->parent->handle : nullptr;
}

// Null text is stored as an empty string. The lock covers only the change itself, and the list of
// windows is published after it is released.
LRESULT SetText(const WindowPtr& w, LPCWSTR text)
{
    bool caption, topLevel;
    {
        UiLock lock;
        w->text = text ? text : L"";
        // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole mask
        // keeps a window that has only a border from counting as captioned.
        caption = (w->style & WS_CAPTION) == WS_CAPTION;
        if (caption)
            InvalidateFrameLocked(*w);
        topLevel = !w->parent;
    }
    if (topLevel)
        PublishWindows();
    return TRUE;
}

LRESULT GetText(const WindowPtr& w, WPARAM size, LPWSTR buffer)
{
    // Refusing size 0 also keeps size - 1 below from wrapping around.
    if (!buffer || size == 0)
        return 0;
    UiLock lock;
    // The size includes the terminator. With size 4 and the text "abcdef", three characters are
    // copied, buffer[3] gets the terminator and 3 is returned.
    const std::size_t n = std::min<std::size_t>(w->text.size(), size - 1);
    std::wmemcpy(buffer, w->text.c_str(), n);
    buffer[n] = L'\0';
    return static_cast<LRESULT>(n);
}

LRESULT EraseBackground(HWND handle, const WindowPtr& w, HDC dc)
{
    HBRUSH brush;
    {
        UiLock lock;
        brush = w->windowClass->background;
    }
    // Without a class brush nothing is painted, and the 0 tells the sender that the background is
    // still not erased.
    if (!brush)
        return 0;
    RECT client;
    GetClientRect(handle, &client);
    FillRect(dc, &client, brush);
    return 1;
}

void ApplyUiState(const WindowPtr& w, WORD action, WORD bits)
{
    // The list is copied under the lock and walked after it, so child procedures run unlocked and
    // may add or remove children without upsetting the loop. A child that passes WM_UPDATEUISTATE
    // to DefWindowProc lands here again, which carries the change down the tree.
    std::vector<WindowPtr> children;
    {
        UiLock lock;
        if (action == UIS_SET)
            w->uiState |= bits;
        else if (action == UIS_CLEAR)
            w->uiState &= static_cast<WORD>(~bits);
        else if (action == UIS_INITIALIZE)
            w->uiState = bits;
        children = w->children;
    }
    for (const WindowPtr& c : children)
        CallProcedure(c, WM_UPDATEUISTATE, MAKEWPARAM(action, bits), 0);
}

// Sets the text colors in the DC and returns a brush of the same color as the text background, so
// the text does not stand out from the area the control fills with it.
LRESULT CtlColor(UINT message, HDC dc)
{
    if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    if (message == WM_CTLCOLORSCROLLBAR) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_SCROLLBAR));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_SCROLLBAR));
    }
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

// The parent is asked before anything is decided here. If it also uses the default procedure it
// asks its own parent first, so the outermost ancestor has the first say and a nonzero answer
// stops the rest.
LRESULT SetCursorDefault(HWND handle, const WindowPtr& w, WPARAM wParam, LPARAM lParam)
{
    if (HWND parent = ParentOf(w))
        if (SendMessage(parent, WM_SETCURSOR, wParam, lParam))
            return TRUE;
    // The hit code is sign-extended because HTERROR is negative (-2). Taken as a plain WORD it
    // would be 65534 and never match.
    const int hit = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
    const UINT mouse = HIWORD(static_cast<DWORD_PTR>(lParam));
    if (hit == HTERROR) {
        if (mouse == WM_LBUTTONDOWN || mouse == WM_RBUTTONDOWN || mouse == WM_MBUTTONDOWN)
            MessageBeep(0);
        return FALSE;
    }
    if (hit == HTCLIENT) {
        HCURSOR cursor;
        {
            UiLock lock;
            cursor = w->windowClass->cursor;
        }
        // A class without a cursor leaves the current one alone, so a window can set its own.
        if (cursor)
            SetCursor(cursor);
        return FALSE;
    }
    (void)handle;
    // Hits other than the sizing edges and corners, such as the caption, keep the arrow.
    LPCWSTR shape = IDC_ARROW;
    switch (hit) {
    case HTLEFT:
    case HTRIGHT: shape = IDC_SIZEWE; break;
    case HTTOP:
    case HTBOTTOM: shape = IDC_SIZENS; break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT: shape = IDC_SIZENWSE; break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT: shape = IDC_SIZENESW; break;
    default: break;
    }
    SetCursor(LoadCursor(nullptr, shape));
    return FALSE;
}

} // namespace

LRESULT DefWindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowPtr w = Find(handle);
    if (!w)
        return 0;
    switch (message) {
    case WM_NCCREATE: {
        // The title may be a number in place of a pointer, which must not be read as text.
        // Returning TRUE lets the creation go on.
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
            SetText(w, cs->lpszName);
        return TRUE;
    }
    case WM_NCCALCSIZE: {
        UiLock lock;
        // A nonzero wParam means lParam points to NCCALCSIZE_PARAMS, otherwise to a bare RECT.
        // Either way the window rectangle comes in and is overwritten with the client rectangle.
        if (wParam) {
            auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
            if (p)
                p->rgrc[0] = DefaultClientRect(*w, p->rgrc[0]);
        } else if (auto* r = reinterpret_cast<RECT*>(lParam)) {
            *r = DefaultClientRect(*w, *r);
        }
        return 0;
    }
    case WM_NCHITTEST: {
        UiLock lock;
        // The mouse position arrives in screen coordinates and the frame test wants it relative to
        // the window. For a window at (100, 50), the point (130, 60) becomes (30, 10).
        const RECT screen = ScreenRectLocked(*w);
        const POINT p{GET_X_LPARAM(lParam) - screen.left, GET_Y_LPARAM(lParam) - screen.top};
        return HitTestFrameLocked(*w, p);
    }
    case WM_NCPAINT: {
        HDC dc = GetWindowDC(handle);
        Ui::DrawDefaultFrame(handle, dc);
        ReleaseDC(handle, dc);
        return 0;
    }
    case WM_NCACTIVATE: {
        UiLock lock;
        w->captionActive = wParam != FALSE;
        InvalidateFrameLocked(*w);
        return TRUE;
    }
    case WM_PAINT: {
        // The empty pair counts as painting. It validates the update region, without which
        // WM_PAINT would keep coming.
        PAINTSTRUCT ps;
        BeginPaint(handle, &ps);
        EndPaint(handle, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return EraseBackground(handle, w, reinterpret_cast<HDC>(wParam));
    case WM_SETTEXT: {
        // Mirroring comes after SetText has stored the text and released its lock. The title set
        // in WM_NCCREATE does not take this step.
        const LRESULT set = SetText(w, reinterpret_cast<LPCWSTR>(lParam));
        Ui::Detail::MirrorToBackend();
        return set;
    }
    case WM_GETTEXT:
        return GetText(w, wParam, reinterpret_cast<LPWSTR>(lParam));
    case WM_GETTEXTLENGTH: {
        UiLock lock;
        // The terminator is not counted, so a buffer for WM_GETTEXT needs one character more.
        return static_cast<LRESULT>(w->text.size());
    }
    case WM_CLOSE:
        DestroyWindow(handle);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a WM_SYSCOMMAND wParam are reserved for the system and must be
        // masked off before comparing.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Closing goes through WM_CLOSE, so the window's own procedure can refuse. Only the
            // default answer to that message destroys the window.
            if (IsSystemCloseEnabled(handle))
                SendMessage(handle, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE: ShowWindow(handle, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(handle, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(handle, SW_RESTORE); break;
        default: break;
        }
        return 0;
    case WM_NCLBUTTONDOWN:
        switch (wParam) {
        // Button commands are posted, not sent, so the press is finished before the window closes
        // or changes size.
        case HTCLOSE: PostMessage(handle, WM_SYSCOMMAND, SC_CLOSE, lParam); break;
        case HTMINBUTTON: PostMessage(handle, WM_SYSCOMMAND, SC_MINIMIZE, lParam); break;
        case HTMAXBUTTON:
            PostMessage(handle, WM_SYSCOMMAND, IsZoomed(handle) ? SC_RESTORE : SC_MAXIMIZE, lParam);
            break;
        case HTVSCROLL:
        case HTHSCROLL:
            ScrollBarClick(handle, static_cast<int>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            break;
        default: break;
        }
        return 0;
    case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!pos)
            return 0;
        RECT client;
        POINT origin;
        DWORD style;
        {
            // Position, size and style are copied first because the WM_MOVE handler called below
            // may change the window. The client rectangle is relative to the window: rect.left 100
            // and client.left 4 give an origin of 104.
            UiLock lock;
            client = w->client;
            origin = POINT{w->rect.left + client.left, w->rect.top + client.top};
            style = w->style;
        }
        // The casts keep the low 16 bits, so a negative coordinate such as -8 travels as 0xFFF8
        // and GET_X_LPARAM reads it back as -8.
        if (!(pos->flags & SWP_NOMOVE))
            CallProcedure(w, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
        // A frame change can alter the client area while the window keeps its size, so it sends
        // WM_SIZE even with SWP_NOSIZE.
        if (!(pos->flags & SWP_NOSIZE) || (pos->flags & SWP_FRAMECHANGED)) {
            const WPARAM kind = (style & WS_MINIMIZE) ? SIZE_MINIMIZED : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
            CallProcedure(w, WM_SIZE, kind,
                          MAKELPARAM(static_cast<WORD>(client.right - client.left),
                                     static_cast<WORD>(client.bottom - client.top)));
        }
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(handle))
            SetFocus(handle);
        return 0;
    case WM_MOUSEACTIVATE:
        // Any nonzero answer from the parent wins; 0 falls through to MA_ACTIVATE.
        if (HWND parent = ParentOf(w))
            if (LRESULT r = SendMessage(parent, WM_MOUSEACTIVATE, wParam, lParam))
                return r;
        return MA_ACTIVATE;
    case WM_SETCURSOR:
        return SetCursorDefault(handle, w, wParam, lParam);
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_HELP:
        // These climb from child to parent until a procedure handles them or a window without a
        // parent answers 0.
        if (HWND parent = ParentOf(w))
            return SendMessage(parent, message, wParam, lParam);
        return 0;
    case WM_CHANGEUISTATE: {
        // The request climbs to the top of the child chain, and only there is it compared with the
        // state. WM_UPDATEUISTATE then brings the result back down.
        if (HWND parent = ParentOf(w))
            return SendMessage(parent, message, wParam, lParam);
        const WORD action = LOWORD(wParam), bits = HIWORD(wParam);
        WORD current;
        {
            UiLock lock;
            current = w->uiState;
        }
        // With state 1, setting bits 3 gives 3 and an update is sent. Repeating it gives 3 again,
        // and nothing is sent.
        const WORD next = action == UIS_SET ? (current | bits) : action == UIS_CLEAR ? (current & ~bits) : bits;
        if (next != current)
            CallProcedure(w, WM_UPDATEUISTATE, wParam, 0);
        return 0;
    }
    case WM_UPDATEUISTATE:
        ApplyUiState(w, LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_QUERYUISTATE: {
        UiLock lock;
        return w->uiState;
    }
    case WM_SYSKEYDOWN:
        // Pressing Alt clears both hide flags, so accelerator underlines and focus marks appear.
        if (wParam == VK_MENU)
            SendMessage(handle, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL | UISF_HIDEFOCUS), 0);
        // Only a window that is not a child reacts to Alt+F4.
        if (wParam == VK_F4 && !ParentOf(w))
            PostMessage(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SETICON: {
        UiLock lock;
        // Any wParam other than ICON_BIG means the small icon. The replaced handle is returned to
        // the sender.
        HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
        HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        InvalidateFrameLocked(*w);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: {
        UiLock lock;
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->bigIcon : w->smallIcon);
    }
    case WM_SETREDRAW: {
        UiLock lock;
        w->redrawOff = wParam == FALSE;
        return 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return CtlColor(message, reinterpret_cast<HDC>(wParam));
    case WM_CANCELMODE:
        // The capture is released only if this window holds it, so another window's drag goes on.
        if (GetCapture() == handle)
            ReleaseCapture();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_NOTIFYFORMAT:
        return 2;   // NFR_UNICODE
    default:
        return 0;
    }
}

LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!procedure)
        return 0;
    return procedure(window, message, wParam, lParam);
}
