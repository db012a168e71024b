/*
 * Supplies the statements that run when a window message matches a map entry. Each body works on
 * two names that AFX_ENTRY puts in scope: self, the object whose map matched, and call, which
 * carries the message's parameters and its result. A body casts or splits the parameters, calls
 * the handler, and returns TRUE once the message is dealt with; where the sender expects an
 * answer, it is stored in call.result first. The reflected entries at the end use message numbers
 * shifted by WM_REFLECT_BASE and call handlers without the On prefix on the control itself.
 */
#pragma once
// Message-map entries for window messages, each calling the framework's
// handler name with the message cracked into its arguments. CWnd declares
// every handler named here with its default processing.

#include "platform/mfc/message_map.h"

// The body is the variadic part, so a comma outside parentheses in its statements does not break
// it into extra macro arguments.
#define AFX_WM(message, ...) AFX_ENTRY(message, 0, 0, 0, nullptr, __VA_ARGS__)
#define AFX_W (call.wParam)
#define AFX_L (call.lParam)
// The result may be a temporary object made just for this lookup, so a handler should use it
// during the message and keep the handle, not the pointer, for later.
#define AFX_WND(value) CWnd::FromHandle(reinterpret_cast<HWND>(value))
#define AFX_DC(value) CDC::FromHandle(reinterpret_cast<HDC>(value))
// Whether the point is in client or screen coordinates depends on the message: WM_MOUSEMOVE sends
// client coordinates, WM_NCHITTEST and WM_MOUSEWHEEL screen coordinates.
#define AFX_PT CPoint(call.lParam)
// Expands to two statements with their own semicolons, so it fits only as the whole body of an
// entry. call.result is left as it was.
#define AFX_VOID(expression) \
    expression; \
    return TRUE;
// The handler's value becomes the message's answer. An OnCreate that returns -1 gives a result of
// -1, on which Windows abandons the new window.
#define AFX_RESULT(expression) \
    call.result = static_cast<LRESULT>(expression); \
    return TRUE;

// --- life cycle and painting ---------------------------------------------------
#define ON_WM_CREATE() AFX_WM(WM_CREATE, AFX_RESULT(self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(AFX_L))))
// Sent before WM_CREATE; a FALSE result makes the window's creation fail.
#define ON_WM_NCCREATE() AFX_WM(WM_NCCREATE, AFX_RESULT(self->OnNcCreate(reinterpret_cast<LPCREATESTRUCT>(AFX_L))))
// Child windows still exist at this point. WM_NCDESTROY follows once they are gone and is the last
// message a window gets.
#define ON_WM_DESTROY() AFX_WM(WM_DESTROY, AFX_VOID(self->OnDestroy()))
#define ON_WM_NCDESTROY() AFX_WM(WM_NCDESTROY, AFX_VOID(self->OnNcDestroy()))
#define ON_WM_CLOSE() AFX_WM(WM_CLOSE, AFX_VOID(self->OnClose()))
#define ON_WM_PAINT() AFX_WM(WM_PAINT, AFX_VOID(self->OnPaint()))
#define ON_WM_NCPAINT() AFX_WM(WM_NCPAINT, AFX_VOID(self->OnNcPaint()))
// The device context travels in wParam. A nonzero result tells Windows that the background needs
// no more erasing.
#define ON_WM_ERASEBKGND() AFX_WM(WM_ERASEBKGND, AFX_RESULT(self->OnEraseBkgnd(AFX_DC(AFX_W))))
// lParam is 0 when ShowWindow caused the message; otherwise it gives the reason, such as the
// parent being minimised.
#define ON_WM_SHOWWINDOW() \
    AFX_WM(WM_SHOWWINDOW, AFX_VOID(self->OnShowWindow(static_cast<BOOL>(AFX_W), static_cast<UINT>(AFX_L))))
#define ON_WM_ENABLE() AFX_WM(WM_ENABLE, AFX_VOID(self->OnEnable(static_cast<BOOL>(AFX_W))))
#define ON_WM_SYSCOLORCHANGE() AFX_WM(WM_SYSCOLORCHANGE, AFX_VOID(self->OnSysColorChange()))
// wParam is a signed index, GWL_STYLE (-16) or GWL_EXSTYLE (-20), hence the cast to int.
#define ON_WM_STYLECHANGED() \
    AFX_WM(WM_STYLECHANGED, \
           AFX_VOID(self->OnStyleChanged(static_cast<int>(AFX_W), reinterpret_cast<STYLESTRUCT*>(AFX_L))))
// Sent before the change takes effect, so the handler can still alter styleNew through the
// pointer.
#define ON_WM_STYLECHANGING() \
    AFX_WM(WM_STYLECHANGING, \
           AFX_VOID(self->OnStyleChanging(static_cast<int>(AFX_W), reinterpret_cast<STYLESTRUCT*>(AFX_L))))

// --- geometry ---------------------------------------------------------------------
#define ON_WM_SIZE() \
    AFX_WM(WM_SIZE, AFX_VOID(self->OnSize(static_cast<UINT>(AFX_W), LOWORD(AFX_L), HIWORD(AFX_L))))
// The rectangle is the live drag rectangle in screen coordinates; a handler limits the size by
// writing to it.
#define ON_WM_SIZING() \
    AFX_WM(WM_SIZING, AFX_VOID(self->OnSizing(static_cast<UINT>(AFX_W), reinterpret_cast<LPRECT>(AFX_L))))
// Positions can be negative on a monitor left of or above the primary one. An x of -100 read with
// LOWORD would come out as 65436, so the signed macros are used here, unlike in ON_WM_SIZE.
#define ON_WM_MOVE() AFX_WM(WM_MOVE, AFX_VOID(self->OnMove(GET_X_LPARAM(AFX_L), GET_Y_LPARAM(AFX_L))))
#define ON_WM_MOVING() \
    AFX_WM(WM_MOVING, AFX_VOID(self->OnMoving(static_cast<UINT>(AFX_W), reinterpret_cast<LPRECT>(AFX_L))))
#define ON_WM_GETMINMAXINFO() \
    AFX_WM(WM_GETMINMAXINFO, AFX_VOID(self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(AFX_L))))
// The position can still be edited here through the pointer; by WM_WINDOWPOSCHANGED it has been
// applied.
#define ON_WM_WINDOWPOSCHANGING() \
    AFX_WM(WM_WINDOWPOSCHANGING, AFX_VOID(self->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(AFX_L))))
// Default processing of this message is what sends WM_SIZE and WM_MOVE, so a handler that skips
// its base version also silences OnSize and OnMove.
#define ON_WM_WINDOWPOSCHANGED() \
    AFX_WM(WM_WINDOWPOSCHANGED, AFX_VOID(self->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(AFX_L))))
#define ON_WM_ENTERSIZEMOVE() AFX_WM(WM_ENTERSIZEMOVE, AFX_VOID(self->OnEnterSizeMove()))
#define ON_WM_EXITSIZEMOVE() AFX_WM(WM_EXITSIZEMOVE, AFX_VOID(self->OnExitSizeMove()))

// --- non-client area ---------------------------------------------------------------
#define ON_WM_NCCALCSIZE() \
    AFX_WM(WM_NCCALCSIZE, \
           AFX_VOID(self->OnNcCalcSize(static_cast<BOOL>(AFX_W), reinterpret_cast<NCCALCSIZE_PARAMS*>(AFX_L))))
// The returned hit-test code decides how Windows treats the spot: HTCAPTION, for example, lets the
// user drag the window by it.
#define ON_WM_NCHITTEST() AFX_WM(WM_NCHITTEST, AFX_RESULT(self->OnNcHitTest(AFX_PT)))
// wParam is FALSE when the title bar is about to turn inactive, and a FALSE result then prevents
// that change.
#define ON_WM_NCACTIVATE() AFX_WM(WM_NCACTIVATE, AFX_RESULT(self->OnNcActivate(static_cast<BOOL>(AFX_W))))
// For the non-client mouse messages wParam is a hit-test code, not key flags, and the point is in
// screen coordinates.
#define ON_WM_NCLBUTTONDOWN() \
    AFX_WM(WM_NCLBUTTONDOWN, AFX_VOID(self->OnNcLButtonDown(static_cast<UINT>(AFX_W), AFX_PT)))
#define ON_WM_NCLBUTTONUP() AFX_WM(WM_NCLBUTTONUP, AFX_VOID(self->OnNcLButtonUp(static_cast<UINT>(AFX_W), AFX_PT)))
#define ON_WM_NCLBUTTONDBLCLK() \
    AFX_WM(WM_NCLBUTTONDBLCLK, AFX_VOID(self->OnNcLButtonDblClk(static_cast<UINT>(AFX_W), AFX_PT)))
#define ON_WM_NCMOUSEMOVE() AFX_WM(WM_NCMOUSEMOVE, AFX_VOID(self->OnNcMouseMove(static_cast<UINT>(AFX_W), AFX_PT)))
#define ON_WM_NCMOUSELEAVE() AFX_WM(WM_NCMOUSELEAVE, AFX_VOID(self->OnNcMouseLeave()))

// --- focus, activation, mouse and keys -------------------------------------------------
#define ON_WM_SETFOCUS() AFX_WM(WM_SETFOCUS, AFX_VOID(self->OnSetFocus(AFX_WND(AFX_W))))
// wParam names the window that gains the focus, and it can be null.
#define ON_WM_KILLFOCUS() AFX_WM(WM_KILLFOCUS, AFX_VOID(self->OnKillFocus(AFX_WND(AFX_W))))
// The handler takes state, other window, minimised, so the two halves of wParam end up on either
// side of lParam.
#define ON_WM_ACTIVATE() \
    AFX_WM(WM_ACTIVATE, AFX_VOID(self->OnActivate(LOWORD(AFX_W), AFX_WND(AFX_L), HIWORD(AFX_W))))
#define ON_WM_ACTIVATEAPP() \
    AFX_WM(WM_ACTIVATEAPP, AFX_VOID(self->OnActivateApp(static_cast<BOOL>(AFX_W), static_cast<DWORD>(AFX_L))))
#define ON_WM_MOUSEACTIVATE() \
    AFX_WM(WM_MOUSEACTIVATE, AFX_RESULT(self->OnMouseActivate(AFX_WND(AFX_W), LOWORD(AFX_L), HIWORD(AFX_L))))
// Here the window gaining the capture comes in lParam, while the focus messages carry theirs in
// wParam.
#define ON_WM_CAPTURECHANGED() AFX_WM(WM_CAPTURECHANGED, AFX_VOID(self->OnCaptureChanged(AFX_WND(AFX_L))))
#define ON_WM_CANCELMODE() AFX_WM(WM_CANCELMODE, AFX_VOID(self->OnCancelMode()))
// The hit-test code can be negative. HTERROR (-2) arrives as the word 65534; going through SHORT
// restores the sign, so the UINT still equals HTERROR converted to UINT.
#define ON_WM_SETCURSOR() \
    AFX_WM(WM_SETCURSOR, \
           AFX_RESULT(self->OnSetCursor(AFX_WND(AFX_W), static_cast<UINT>(static_cast<SHORT>(LOWORD(AFX_L))), \
                                        HIWORD(AFX_L))))

// The handler argument is placed after self->, so it must be a bare member name. wParam holds the
// MK_ button and key flags.
#define AFX_MOUSE(message, handler) AFX_WM(message, AFX_VOID(self->handler(static_cast<UINT>(AFX_W), AFX_PT)))
#define ON_WM_MOUSEMOVE() AFX_MOUSE(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() AFX_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_RBUTTONDBLCLK() AFX_MOUSE(WM_RBUTTONDBLCLK, OnRButtonDblClk)
#define ON_WM_MBUTTONDOWN() AFX_MOUSE(WM_MBUTTONDOWN, OnMButtonDown)
#define ON_WM_MBUTTONUP() AFX_MOUSE(WM_MBUTTONUP, OnMButtonUp)
#define ON_WM_MOUSEHOVER() AFX_MOUSE(WM_MOUSEHOVER, OnMouseHover)
// Carries no position, so it does not go through AFX_MOUSE. Windows sends it only after a
// TrackMouseEvent request.
#define ON_WM_MOUSELEAVE() AFX_WM(WM_MOUSELEAVE, AFX_VOID(self->OnMouseLeave()))
// The wheel distance is signed: one notch towards the user is -120, which arrives as the word
// 65416 and needs the cast to short.
#define ON_WM_MOUSEWHEEL() \
    AFX_WM(WM_MOUSEWHEEL, \
           AFX_RESULT(self->OnMouseWheel(LOWORD(AFX_W), static_cast<short>(HIWORD(AFX_W)), AFX_PT)))

// The low word of lParam is the repeat count and the high word the flags. Bits therefore move down
// by 16: the previous key state, bit 30 of lParam, is bit 14 (0x4000) of the handler's flags.
#define AFX_KEY(message, handler) \
    AFX_WM(message, AFX_VOID(self->handler(static_cast<UINT>(AFX_W), LOWORD(AFX_L), HIWORD(AFX_L))))
#define ON_WM_KEYDOWN() AFX_KEY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY(WM_KEYUP, OnKeyUp)
#define ON_WM_SYSKEYDOWN() AFX_KEY(WM_SYSKEYDOWN, OnSysKeyDown)
#define ON_WM_SYSKEYUP() AFX_KEY(WM_SYSKEYUP, OnSysKeyUp)
#define ON_WM_CHAR() AFX_KEY(WM_CHAR, OnChar)
#define ON_WM_SYSCHAR() AFX_KEY(WM_SYSCHAR, OnSysChar)
#define ON_WM_GETDLGCODE() AFX_WM(WM_GETDLGCODE, AFX_RESULT(self->OnGetDlgCode()))
// Split like a key message but with other meanings: wParam is the hot key's id, the low word its
// modifiers and the high word the virtual key.
#define ON_WM_HOTKEY() \
    AFX_WM(WM_HOTKEY, AFX_VOID(self->OnHotKey(static_cast<UINT>(AFX_W), LOWORD(AFX_L), HIWORD(AFX_L))))
#define ON_WM_CHANGEUISTATE() AFX_WM(WM_CHANGEUISTATE, AFX_VOID(self->OnChangeUIState(LOWORD(AFX_W), HIWORD(AFX_W))))
#define ON_WM_UPDATEUISTATE() AFX_WM(WM_UPDATEUISTATE, AFX_VOID(self->OnUpdateUIState(LOWORD(AFX_W), HIWORD(AFX_W))))
#define ON_WM_QUERYUISTATE() AFX_WM(WM_QUERYUISTATE, AFX_RESULT(self->OnQueryUIState()))

// --- children -------------------------------------------------------------------------
// One entry for all the WM_CTLCOLOR* messages; call.id is the CTLCOLOR_* kind.
#define ON_WM_CTLCOLOR() \
    AFX_WM(WM_CTLCOLOR, \
           AFX_RESULT(reinterpret_cast<LRESULT>(self->OnCtlColor(AFX_DC(AFX_W), AFX_WND(AFX_L), call.id))))
// Windows expects TRUE for a handled WM_DRAWITEM, but the handler returns nothing, so the entry
// supplies the answer itself.
#define ON_WM_DRAWITEM() \
    AFX_WM(WM_DRAWITEM, \
           call.result = TRUE; \
           self->OnDrawItem(static_cast<int>(AFX_W), reinterpret_cast<LPDRAWITEMSTRUCT>(AFX_L)); return TRUE;)
// The handler answers by filling in the item's width and height through the pointer.
#define ON_WM_MEASUREITEM() \
    AFX_WM(WM_MEASUREITEM, \
           call.result = TRUE; \
           self->OnMeasureItem(static_cast<int>(AFX_W), reinterpret_cast<LPMEASUREITEMSTRUCT>(AFX_L)); return TRUE;)
// lParam is null for the window's own scroll bar. The position has only 16 bits, so 70000 arrives
// as 4464; longer ranges need GetScrollInfo.
#define ON_WM_HSCROLL() \
    AFX_WM(WM_HSCROLL, AFX_VOID(self->OnHScroll(LOWORD(AFX_W), HIWORD(AFX_W), \
                                                Afx::ScrollBarFromHandle(reinterpret_cast<HWND>(AFX_L)))))
#define ON_WM_VSCROLL() \
    AFX_WM(WM_VSCROLL, AFX_VOID(self->OnVScroll(LOWORD(AFX_W), HIWORD(AFX_W), \
                                                Afx::ScrollBarFromHandle(reinterpret_cast<HWND>(AFX_L)))))
#define ON_WM_PARENTNOTIFY() \
    AFX_WM(WM_PARENTNOTIFY, AFX_VOID(self->OnParentNotify(static_cast<UINT>(AFX_W), AFX_L)))
#define ON_WM_ENTERIDLE() \
    AFX_WM(WM_ENTERIDLE, AFX_VOID(self->OnEnterIdle(static_cast<UINT>(AFX_W), AFX_WND(AFX_L))))

// --- system ---------------------------------------------------------------------------
#define ON_WM_TIMER() AFX_WM(WM_TIMER, AFX_VOID(self->OnTimer(static_cast<UINT_PTR>(AFX_W))))
// Windows uses the low four bits of wParam itself, so a handler masks with 0xFFF0 before
// comparing: 0xF012 becomes 0xF010, SC_MOVE.
#define ON_WM_SYSCOMMAND() AFX_WM(WM_SYSCOMMAND, AFX_VOID(self->OnSysCommand(static_cast<UINT>(AFX_W), AFX_L)))
// When the keyboard opens the menu, lParam is -1 instead of a position, and the handler has to
// choose a place.
#define ON_WM_CONTEXTMENU() AFX_WM(WM_CONTEXTMENU, AFX_VOID(self->OnContextMenu(AFX_WND(AFX_W), AFX_PT)))
// The class's file includes platform/mfc/menu.h.
#define ON_WM_INITMENUPOPUP() \
    AFX_WM(WM_INITMENUPOPUP, \
           AFX_VOID(self->OnInitMenuPopup(CMenu::FromHandle(reinterpret_cast<HMENU>(AFX_W)), LOWORD(AFX_L), \
                                          static_cast<BOOL>(HIWORD(AFX_L)))))
#define ON_WM_DEVICECHANGE() \
    AFX_WM(WM_DEVICECHANGE, \
           AFX_RESULT(self->OnDeviceChange(static_cast<UINT>(AFX_W), static_cast<DWORD_PTR>(AFX_L))))
#define ON_WM_DISPLAYCHANGE() \
    AFX_WM(WM_DISPLAYCHANGE, \
           AFX_VOID(self->OnDisplayChange(static_cast<UINT>(AFX_W), LOWORD(AFX_L), HIWORD(AFX_L))))
// The section name can be null, so a handler must check it before comparing.
#define ON_WM_SETTINGCHANGE() \
    AFX_WM(WM_SETTINGCHANGE, \
           AFX_VOID(self->OnSettingChange(static_cast<UINT>(AFX_W), reinterpret_cast<LPCTSTR>(AFX_L))))
// A FALSE result asks Windows not to end the session.
#define ON_WM_QUERYENDSESSION() AFX_WM(WM_QUERYENDSESSION, AFX_RESULT(self->OnQueryEndSession()))
// wParam is FALSE when the session is not ending after all, so a handler must test it before
// shutting anything down.
#define ON_WM_ENDSESSION() AFX_WM(WM_ENDSESSION, AFX_VOID(self->OnEndSession(static_cast<BOOL>(AFX_W))))
#define ON_WM_POWERBROADCAST() \
    AFX_WM(WM_POWERBROADCAST, AFX_RESULT(self->OnPowerBroadcast(static_cast<UINT>(AFX_W), AFX_L)))
#define ON_WM_WTSSESSION_CHANGE() \
    AFX_WM(WM_WTSSESSION_CHANGE, AFX_VOID(self->OnSessionChange(static_cast<UINT>(AFX_W), static_cast<UINT>(AFX_L))))
// Sent only to windows registered with AddClipboardFormatListener.
#define ON_WM_CLIPBOARDUPDATE() AFX_WM(WM_CLIPBOARDUPDATE, AFX_VOID(self->OnClipboardUpdate()))

// --- reflected to the control ---------------------------------------------------------
// HBRUSH CtlColor(CDC*, UINT nCtlColor): a brush colours the control, null
// leaves the message to the parent.
#define ON_WM_CTLCOLOR_REFLECT() \
    AFX_ENTRY(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0, nullptr, \
              HBRUSH brush_ = self->CtlColor(AFX_DC(AFX_W), call.id); if (!brush_) return FALSE; \
              call.result = reinterpret_cast<LRESULT>(brush_); return TRUE;)
// void HScroll(UINT nSBCode, UINT nPos) / VScroll
#define ON_WM_HSCROLL_REFLECT() \
    AFX_ENTRY(WM_REFLECT_BASE + WM_HSCROLL, 0, 0, 0, nullptr, AFX_VOID(self->HScroll(LOWORD(AFX_W), HIWORD(AFX_W))))
// No scroll bar is passed, because self is the scroll bar.
#define ON_WM_VSCROLL_REFLECT() \
    AFX_ENTRY(WM_REFLECT_BASE + WM_VSCROLL, 0, 0, 0, nullptr, AFX_VOID(self->VScroll(LOWORD(AFX_W), HIWORD(AFX_W))))
// void DrawItem(LPDRAWITEMSTRUCT) / MeasureItem(LPMEASUREITEMSTRUCT)
#define ON_WM_DRAWITEM_REFLECT() \
    AFX_ENTRY(WM_REFLECT_BASE + WM_DRAWITEM, 0, 0, 0, nullptr, call.result = TRUE; \
              self->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(AFX_L)); return TRUE;)
// The control id is left out, since the control is handling its own message.
#define ON_WM_MEASUREITEM_REFLECT() \
    AFX_ENTRY(WM_REFLECT_BASE + WM_MEASUREITEM, 0, 0, 0, nullptr, call.result = TRUE; \
              self->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(AFX_L)); return TRUE;)
// void ParentNotify(UINT message, LPARAM)
#define ON_WM_PARENTNOTIFY_REFLECT() \
    AFX_ENTRY(WM_REFLECT_BASE + WM_PARENTNOTIFY, 0, 0, 0, nullptr, \
              AFX_VOID(self->ParentNotify(static_cast<UINT>(AFX_W), AFX_L)))
