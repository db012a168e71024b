// CWnd: the default processing behind each message handler.
#include "platform/mfc/wnd.h"

#include "platform/ui/controls/control_constants.h"

// Supplies the base-class bodies of the CWnd message handlers, which run when no derived class
// handles a message or when an override calls its base. Most of them only call Default(), which
// works on the message being handled, so the handler's own arguments are left unnamed and changed
// values passed to a base call are not forwarded. The handlers at the end, for colors, owner
// drawing and scrolling, first offer the message to the control's object through ReflectLastMsg
// and fall back to Default() when it is declined. An override that skips its base call also skips
// that offer.
#define AFX_DEFAULT_VOID(signature) \
    void CWnd::signature { Default(); }
// The cast narrows the LRESULT to the handler's type; a -1 from WM_CREATE is still -1 as an int.
#define AFX_DEFAULT(type, signature) \
    type CWnd::signature { return static_cast<type>(Default()); }

// Each signature must match its declaration in wnd.h, since the macro expands to an out-of-class
// member definition.
AFX_DEFAULT(int, OnCreate(LPCREATESTRUCT))
AFX_DEFAULT(BOOL, OnNcCreate(LPCREATESTRUCT))
AFX_DEFAULT_VOID(OnDestroy())
AFX_DEFAULT_VOID(OnClose())
AFX_DEFAULT_VOID(OnPaint())
AFX_DEFAULT_VOID(OnNcPaint())
AFX_DEFAULT(BOOL, OnEraseBkgnd(CDC*))
AFX_DEFAULT_VOID(OnShowWindow(BOOL, UINT))
AFX_DEFAULT_VOID(OnEnable(BOOL))
AFX_DEFAULT_VOID(OnSysColorChange())
AFX_DEFAULT_VOID(OnStyleChanged(int, STYLESTRUCT*))
AFX_DEFAULT_VOID(OnStyleChanging(int, STYLESTRUCT*))
AFX_DEFAULT_VOID(OnSize(UINT, int, int))
AFX_DEFAULT_VOID(OnSizing(UINT, LPRECT))
AFX_DEFAULT_VOID(OnMove(int, int))
AFX_DEFAULT_VOID(OnMoving(UINT, LPRECT))
AFX_DEFAULT_VOID(OnGetMinMaxInfo(MINMAXINFO*))
AFX_DEFAULT_VOID(OnWindowPosChanging(WINDOWPOS*))
AFX_DEFAULT_VOID(OnWindowPosChanged(WINDOWPOS*))
AFX_DEFAULT_VOID(OnEnterSizeMove())
AFX_DEFAULT_VOID(OnExitSizeMove())
AFX_DEFAULT_VOID(OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*))
AFX_DEFAULT(LRESULT, OnNcHitTest(CPoint))
AFX_DEFAULT(BOOL, OnNcActivate(BOOL))
AFX_DEFAULT_VOID(OnNcLButtonDown(UINT, CPoint))
AFX_DEFAULT_VOID(OnNcLButtonUp(UINT, CPoint))
AFX_DEFAULT_VOID(OnNcLButtonDblClk(UINT, CPoint))
AFX_DEFAULT_VOID(OnNcMouseMove(UINT, CPoint))
AFX_DEFAULT_VOID(OnNcMouseLeave())
AFX_DEFAULT_VOID(OnSetFocus(CWnd*))
AFX_DEFAULT_VOID(OnKillFocus(CWnd*))
AFX_DEFAULT_VOID(OnActivate(UINT, CWnd*, BOOL))
AFX_DEFAULT_VOID(OnActivateApp(BOOL, DWORD))
AFX_DEFAULT(int, OnMouseActivate(CWnd*, UINT, UINT))
AFX_DEFAULT_VOID(OnCaptureChanged(CWnd*))
AFX_DEFAULT_VOID(OnCancelMode())
AFX_DEFAULT(BOOL, OnSetCursor(CWnd*, UINT, UINT))
AFX_DEFAULT_VOID(OnMouseMove(UINT, CPoint))
AFX_DEFAULT_VOID(OnLButtonDown(UINT, CPoint))
AFX_DEFAULT_VOID(OnLButtonUp(UINT, CPoint))
AFX_DEFAULT_VOID(OnLButtonDblClk(UINT, CPoint))
AFX_DEFAULT_VOID(OnRButtonDown(UINT, CPoint))
AFX_DEFAULT_VOID(OnRButtonUp(UINT, CPoint))
AFX_DEFAULT_VOID(OnRButtonDblClk(UINT, CPoint))
AFX_DEFAULT_VOID(OnMButtonDown(UINT, CPoint))
AFX_DEFAULT_VOID(OnMButtonUp(UINT, CPoint))
AFX_DEFAULT_VOID(OnMouseHover(UINT, CPoint))
AFX_DEFAULT_VOID(OnMouseLeave())
AFX_DEFAULT(BOOL, OnMouseWheel(UINT, short, CPoint))
AFX_DEFAULT_VOID(OnKeyDown(UINT, UINT, UINT))
AFX_DEFAULT_VOID(OnKeyUp(UINT, UINT, UINT))
AFX_DEFAULT_VOID(OnSysKeyDown(UINT, UINT, UINT))
AFX_DEFAULT_VOID(OnSysKeyUp(UINT, UINT, UINT))
AFX_DEFAULT_VOID(OnChar(UINT, UINT, UINT))
AFX_DEFAULT_VOID(OnSysChar(UINT, UINT, UINT))
AFX_DEFAULT(UINT, OnGetDlgCode())
AFX_DEFAULT_VOID(OnHotKey(UINT, UINT, UINT))
AFX_DEFAULT_VOID(OnChangeUIState(UINT, UINT))
AFX_DEFAULT_VOID(OnUpdateUIState(UINT, UINT))
AFX_DEFAULT(UINT, OnQueryUIState())
AFX_DEFAULT_VOID(OnParentNotify(UINT, LPARAM))
AFX_DEFAULT_VOID(OnEnterIdle(UINT, CWnd*))
AFX_DEFAULT_VOID(OnTimer(UINT_PTR))
AFX_DEFAULT_VOID(OnSysCommand(UINT, LPARAM))
AFX_DEFAULT_VOID(OnContextMenu(CWnd*, CPoint))
AFX_DEFAULT_VOID(OnInitMenuPopup(CMenu*, UINT, BOOL))
AFX_DEFAULT(BOOL, OnDeviceChange(UINT, DWORD_PTR))
AFX_DEFAULT_VOID(OnDisplayChange(UINT, int, int))
AFX_DEFAULT_VOID(OnSettingChange(UINT, LPCTSTR))
AFX_DEFAULT(BOOL, OnQueryEndSession())
AFX_DEFAULT_VOID(OnEndSession(BOOL))
AFX_DEFAULT(UINT, OnPowerBroadcast(UINT, LPARAM))
AFX_DEFAULT_VOID(OnSessionChange(UINT, UINT))
AFX_DEFAULT_VOID(OnClipboardUpdate())

// The messages a control sends its parent go to the control's object first.

HBRUSH CWnd::OnCtlColor(CDC* /*dc*/, CWnd* window, UINT /*ctlColor*/)
{
    // Receives the control's brush; it is used only when the reflection returns TRUE.
    LRESULT result = 0;
    if (window && ReflectLastMsg(window->m_hWnd, &result))
        return reinterpret_cast<HBRUSH>(result);
    // An integer becomes a handle here, which the static_cast in AFX_DEFAULT could not do.
    return reinterpret_cast<HBRUSH>(Default());
}

void CWnd::OnDrawItem(int /*id*/, LPDRAWITEMSTRUCT item)
{
    // For ODT_MENU, hwndItem holds a menu handle rather than a window, so menu items must not be
    // reflected.
    if (item && item->CtlType != ODT_MENU && ReflectLastMsg(item->hwndItem))
        return;
    Default();
}

void CWnd::OnMeasureItem(int id, LPMEASUREITEMSTRUCT item)
{
    if (item && item->CtlType != ODT_MENU) {
        // MEASUREITEMSTRUCT carries no window handle, so the control is looked up by its id; when
        // no child has that id, the message gets default processing.
        if (HWND control = ::GetDlgItem(m_hWnd, id); control && ReflectLastMsg(control))
            return;
    }
    Default();
}

void CWnd::OnHScroll(UINT /*code*/, UINT /*pos*/, CScrollBar* scrollBar)
{
    // The window's own scroll bars send no control handle, so a null scrollBar means there is no
    // control to ask.
    if (scrollBar && ReflectLastMsg(scrollBar->m_hWnd))
        return;
    Default();
}

void CWnd::OnVScroll(UINT /*code*/, UINT /*pos*/, CScrollBar* scrollBar)
{
    // Same order as OnHScroll: the control first, then the default.
    if (scrollBar && ReflectLastMsg(scrollBar->m_hWnd))
        return;
    Default();
}
