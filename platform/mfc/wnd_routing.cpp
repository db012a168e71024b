// CWnd: message-map dispatch, commands and notifications, reflection to
// controls, and the pre-translation walk.
#include "platform/mfc/wnd.h"

#include "platform/mfc/afx_state.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/win32/thread.h"

namespace {

// Works as one range test because the WM_CTLCOLOR messages are numbered consecutively, from 0x0132
// to 0x0138.
bool IsCtlColor(UINT message) { return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC; }

// Offers a notification to the control's own object.
BOOL ReflectTo(HWND child, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Looks up permanent objects only, so a control without a C++ object of its own gives FALSE
    // and the parent goes on handling the notification.
    CWnd* control = CWnd::FromHandlePermanent(child);
    return control ? control->OnChildNotify(message, wParam, lParam, result) : FALSE;
}

} // namespace

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
    ON_WM_CTLCOLOR()
    ON_WM_DRAWITEM()
    ON_WM_MEASUREITEM()
    ON_WM_HSCROLL()
    ON_WM_VSCROLL()
    ON_WM_NCDESTROY()
END_MESSAGE_MAP()

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    LRESULT ignored = 0;
    // Callers may pass null; the local takes its place so that the paths below can write through
    // result untested.
    if (!result)
        result = &ignored;
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *result = 1;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // OnNotify reads the header without a test of its own, so a null header or sender is
        // turned away here.
        return header && header->hwndFrom ? OnNotify(wParam, lParam, result) : FALSE;
    }
    Afx::MsgCall call;
    call.message = message;
    call.wParam = wParam;
    call.lParam = lParam;
    UINT lookup = message;
    // The separate colour messages share one map entry, with the kind of control passed in id:
    // WM_CTLCOLOREDIT, 0x0133 - 0x0132, gives 1, which is CTLCOLOR_EDIT. The reflected forms are
    // folded the same way.
    if (IsCtlColor(message)) {
        lookup = WM_CTLCOLOR;
        call.id = message - WM_CTLCOLORMSGBOX;
    } else if (message >= WM_REFLECT_BASE && IsCtlColor(message - WM_REFLECT_BASE)) {
        lookup = WM_REFLECT_BASE + WM_CTLCOLOR;
        call.id = message - WM_REFLECT_BASE - WM_CTLCOLORMSGBOX;
    }
    if (!DispatchToMap(lookup, 0, 0, call)) {
        // The framework's own handling: a top-level window hands a display
        // change on to all its descendants.
        if (message == WM_DISPLAYCHANGE && m_hWnd && !(GetStyle() & WS_CHILD))
            SendMessageToDescendants(message, wParam, lParam, TRUE);
        return FALSE;
    }
    *result = call.result;
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    const HWND control = reinterpret_cast<HWND>(lParam);
    int code = HIWORD(wParam);
    // The high word is 0 for a menu and 1 for an accelerator; one code for both lets a single map
    // entry serve them.
    if (!control) {
        code = CN_COMMAND;   // a menu or an accelerator
    } else if (ReflectTo(control, WM_COMMAND, wParam, lParam, nullptr)) {
        return TRUE;         // the control kept it
    }
    return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    const HWND control = header->hwndFrom;
    if (ReflectTo(control, WM_NOTIFY, wParam, lParam, result))
        return TRUE;
    // The id is taken from the sending window itself and not from wParam.
    const UINT id = static_cast<UINT>(::GetDlgCtrlID(control));
    AFX_NOTIFY notify{result, header};
    // The low word holds the low 16 bits of the code and the high word the message: NM_CLICK,
    // which is -2, becomes 0x004EFFFE. The real result pointer and header travel in notify.
    return OnCmdMsg(id, static_cast<int>(MAKELONG(static_cast<WORD>(header->code), WM_NOTIFY)), &notify, nullptr);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return ReflectChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_COMMAND: {
        Afx::MsgCall call;
        call.message = WM_REFLECT_BASE + WM_COMMAND;
        call.wParam = wParam;
        call.lParam = lParam;
        call.id = LOWORD(wParam);
        // The notification code from the high word is part of the lookup, so a control's entry
        // matches one code, such as BN_CLICKED. FALSE sends the command on to the parent's
        // routing.
        if (!DispatchToMap(WM_REFLECT_BASE + WM_COMMAND, HIWORD(wParam), 0, call))
            return FALSE;
        if (result)
            *result = 1;
        return TRUE;
    }
    case WM_NOTIFY: {
        Afx::MsgCall call;
        call.message = WM_REFLECT_BASE + WM_NOTIFY;
        call.wParam = wParam;
        call.lParam = lParam;
        call.nmhdr = reinterpret_cast<NMHDR*>(lParam);
        // The handler starts from the caller's value, so a result it leaves alone comes back
        // unchanged.
        if (result)
            call.result = *result;
        if (!call.nmhdr || !DispatchToMap(WM_REFLECT_BASE + WM_NOTIFY, call.nmhdr->code, 0, call))
            return FALSE;
        if (result)
            *result = call.result;
        return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
    case WM_PARENTNOTIFY:
        // Adding WM_REFLECT_BASE keeps a control's entry for its own scrolling or drawing messages
        // apart from the reflected ones. OnWndMsg then searches the control's map.
        return OnWndMsg(WM_REFLECT_BASE + message, wParam, lParam, result);
    default:
        return IsCtlColor(message) ? OnWndMsg(WM_REFLECT_BASE + message, wParam, lParam, result) : FALSE;
    }
}

BOOL CWnd::ReflectLastMsg(HWND child, LRESULT* result)
{
    // Takes the message now being handled, so it is of use only from inside a handler.
    const MSG& current = Afx::CurrentMessage();
    return ReflectTo(child, current.message, current.wParam, current.lParam, result);
}

BOOL CWnd::SendChildNotifyLastMsg(LRESULT* result)
{
    const MSG& current = Afx::CurrentMessage();
    // Offers the message to this object itself, where ReflectLastMsg looks up a child.
    return OnChildNotify(current.message, current.wParam, current.lParam, result);
}

BOOL CWnd::PreTranslateMessage(MSG* /*msg*/) { return FALSE; }

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg)
{
    if (!msg)
        return FALSE;
    const DWORD thread = GetCurrentThreadId();
    for (HWND window = msg->hwnd; window;) {
        // Each window from the target upwards may take the message, and the first to return TRUE
        // ends the walk. Windows without a permanent object are stepped over.
        if (CWnd* wnd = FromHandlePermanent(window); wnd && wnd->PreTranslateMessage(msg))
            return TRUE;
        // Tested after the offer, so stop gets its turn too. A null stop lets the walk run to the
        // end of the parent chain.
        if (window == stop)
            break;
        HWND next = ::GetParent(window);
        // The walk stays on this thread's windows (an owner may live elsewhere).
        if (next && GetWindowThreadProcessId(next, nullptr) != thread)
            break;
        window = next;
    }
    return FALSE;
}
