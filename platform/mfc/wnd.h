#pragma once
// CWnd: the framework's window object. A CWnd is bound to its HWND while it
// exists (Attach, creation, SubclassWindow); messages reach it through
// AfxWndProc, which runs WindowProc -> OnWndMsg: the message map first, then
// DefWindowProc (the procedure the window had before subclassing, else the
// system's default). Notifications from controls are first reflected to the
// control's own object (ON_CONTROL_REFLECT and kin) and reach the parent
// when the control leaves them.
//
// A CWnd belongs to the thread of its window; another thread posts to it.

#include "platform/mfc/afx_state.h"
#include "platform/mfc/cmd_target.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/geometry.h"
#include "platform/mfc/message_map_wm.h"
#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/ui.h"
#include "platform/win32/cstring.h"

class CDataExchange;
class CScrollBar;
class CFrameWnd;
struct CCreateContext;

// The framework's window procedure, for classes registered by the framework
// and for subclassed windows.
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class CMenu;
class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
public:
    CWnd();
    // Destroys a window still bound to the object (on its own thread; from
    // another thread the object only lets the window go).
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }
    bool operator==(const CWnd& other) const { return m_hWnd == other.m_hWnd; }

    // --- binding --------------------------------------------------------------
    // The object bound to the window, else a temporary one (see temp_map.h);
    // null for a null handle.
    static CWnd* FromHandle(HWND window);
    // The object bound to the window, or null.
    static CWnd* FromHandlePermanent(HWND window);
    BOOL Attach(HWND window);
    HWND Detach();
    // Binds the object and routes the window's messages through it;
    // PreSubclassWindow runs first.
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();
    virtual void PreSubclassWindow();

    // --- creation and destruction --------------------------------------------------
    // className null: the framework's own window class.
    virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        CCreateContext* context = nullptr);
    virtual BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
    BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, LPVOID param = nullptr);
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual BOOL DestroyWindow();
    // After WM_NCDESTROY, once the object let the window go; self-deleting
    // classes delete themselves here.
    virtual void PostNcDestroy();

    // --- message handling -----------------------------------------------------------
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Before translation and dispatch, from the window up to the top-level.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Runs PreTranslateMessage of the window's objects from msg->hwnd up to
    // stop (or its top-level window); TRUE when one of them took the message.
    static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A notification of this control to its parent, offered to the control first.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Offers the message being handled to child's object; TRUE when it took it.
    static BOOL ReflectLastMsg(HWND child, LRESULT* result = nullptr);
    BOOL SendChildNotifyLastMsg(LRESULT* result = nullptr);
    // The default processing of the message being handled.
    LRESULT Default();
    static const MSG* GetCurrentMessage();

    // --- data exchange -------------------------------------------------------------
    virtual void DoDataExchange(CDataExchange* dx);
    // FALSE when validation failed (the failing control has the focus).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // --- state ---------------------------------------------------------------------
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    static BOOL ModifyStyle(HWND window, DWORD remove, DWORD add, UINT flags);
    static BOOL ModifyStyleEx(HWND window, DWORD remove, DWORD add, UINT flags);
    int GetDlgCtrlID() const;
    int SetDlgCtrlID(int id);
    BOOL IsWindowEnabled() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowVisible() const;
    BOOL ShowWindow(int command);
    BOOL IsIconic() const;
    BOOL IsZoomed() const;
    BOOL IsChild(const CWnd* window) const;

    // --- text and font -------------------------------------------------------------
    void SetWindowText(LPCTSTR text);
    int GetWindowText(LPTSTR text, int maxCount) const;
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;

    // --- tree ----------------------------------------------------------------------
    CWnd* GetParent() const;
    CWnd* SetParent(CWnd* newParent);
    CWnd* GetOwner() const;
    void SetOwner(CWnd* owner);
    CWnd* GetTopLevelParent() const;
    CWnd* GetTopLevelOwner() const;
    CFrameWnd* GetParentFrame() const;
    CWnd* GetWindow(UINT command) const;
    CWnd* GetDlgItem(int id) const;
    void GetDlgItem(int id, HWND* window) const;
    CWnd* GetNextDlgTabItem(CWnd* control, BOOL previous = FALSE) const;
    CWnd* GetNextDlgGroupItem(CWnd* control, BOOL previous = FALSE) const;
    static CWnd* GetFocus();
    CWnd* SetFocus();
    static CWnd* GetActiveWindow();
    CWnd* SetActiveWindow();
    static CWnd* GetForegroundWindow();
    BOOL SetForegroundWindow();
    static CWnd* GetCapture();
    CWnd* SetCapture();
    static CWnd* GetDesktopWindow();
    // The window a modal box or dialog of this window should be owned by.
    CWnd* GetSafeOwner(CWnd* parent = nullptr) const;
    static HWND GetSafeOwner_(HWND parent);

    // --- dialog items ----------------------------------------------------------------
    void SetDlgItemText(int id, LPCTSTR text);
    int GetDlgItemText(int id, LPTSTR text, int maxCount) const;
    int GetDlgItemText(int id, CString& text) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    void CheckRadioButton(int first, int last, int check);
    UINT IsDlgButtonChecked(int id) const;
    int GetCheckedRadioButton(int first, int last) const;
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    // --- geometry ----------------------------------------------------------------------
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ScreenToClient(LPRECT rect) const;
    void MapWindowPoints(CWnd* to, LPPOINT points, UINT count) const;
    void MapWindowPoints(CWnd* to, LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    BOOL BringWindowToTop();
    void CenterWindow(CWnd* alternateOwner = nullptr);

    // --- painting ------------------------------------------------------------------
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
    void InvalidateRgn(CRgn* region, BOOL erase = TRUE);
    void ValidateRect(LPCRECT rect);
    void UpdateWindow();
    BOOL RedrawWindow(LPCRECT rect = nullptr, CRgn* region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    CDC* GetDC();
    CDC* GetWindowDC();
    int ReleaseDC(CDC* dc);
    CDC* BeginPaint(LPPAINTSTRUCT paint);
    void EndPaint(LPPAINTSTRUCT paint);

    // --- messages and timers ---------------------------------------------------------
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL SendNotifyMessage(UINT message, WPARAM wParam, LPARAM lParam) const;
    void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, BOOL deep = TRUE);
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC callback);
    BOOL KillTimer(UINT_PTR id);
    int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK);

    // --- scroll bars -------------------------------------------------------------------
    int GetScrollPos(int bar) const;
    int SetScrollPos(int bar, int pos, BOOL redraw = TRUE);
    void GetScrollRange(int bar, int* minPos, int* maxPos) const;
    void SetScrollRange(int bar, int minPos, int maxPos, BOOL redraw = TRUE);
    BOOL GetScrollInfo(int bar, LPSCROLLINFO info, UINT mask = SIF_ALL);
    BOOL SetScrollInfo(int bar, LPSCROLLINFO info, BOOL redraw = TRUE);
    void ShowScrollBar(UINT bar, BOOL show = TRUE);

protected:
    // --- handlers: each does the default processing unless a class overrides it ---
    int OnCreate(LPCREATESTRUCT cs);
    BOOL OnNcCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    // Lets the window go and runs PostNcDestroy.
    void OnNcDestroy();
    void OnClose();
    void OnPaint();
    void OnNcPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnShowWindow(BOOL show, UINT status);
    void OnEnable(BOOL enable);
    void OnSysColorChange();
    void OnStyleChanged(int styleType, STYLESTRUCT* style);
    void OnStyleChanging(int styleType, STYLESTRUCT* style);
    void OnSize(UINT type, int cx, int cy);
    void OnSizing(UINT side, LPRECT rect);
    void OnMove(int x, int y);
    void OnMoving(UINT side, LPRECT rect);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    void OnWindowPosChanging(WINDOWPOS* pos);
    void OnWindowPosChanged(WINDOWPOS* pos);
    void OnEnterSizeMove();
    void OnExitSizeMove();
    void OnNcCalcSize(BOOL calcValidRects, NCCALCSIZE_PARAMS* params);
    LRESULT OnNcHitTest(CPoint point);
    BOOL OnNcActivate(BOOL active);
    void OnNcLButtonDown(UINT hitTest, CPoint point);
    void OnNcLButtonUp(UINT hitTest, CPoint point);
    void OnNcLButtonDblClk(UINT hitTest, CPoint point);
    void OnNcMouseMove(UINT hitTest, CPoint point);
    void OnNcMouseLeave();
    void OnSetFocus(CWnd* oldWnd);
    void OnKillFocus(CWnd* newWnd);
    void OnActivate(UINT state, CWnd* other, BOOL minimized);
    void OnActivateApp(BOOL active, DWORD threadId);
    int OnMouseActivate(CWnd* desktopWnd, UINT hitTest, UINT message);
    void OnCaptureChanged(CWnd* window);
    void OnCancelMode();
    BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnRButtonDown(UINT flags, CPoint point);
    void OnRButtonUp(UINT flags, CPoint point);
    void OnRButtonDblClk(UINT flags, CPoint point);
    void OnMButtonDown(UINT flags, CPoint point);
    void OnMButtonUp(UINT flags, CPoint point);
    void OnMouseHover(UINT flags, CPoint point);
    void OnMouseLeave();
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    void OnKeyDown(UINT ch, UINT repeat, UINT flags);
    void OnKeyUp(UINT ch, UINT repeat, UINT flags);
    void OnSysKeyDown(UINT ch, UINT repeat, UINT flags);
    void OnSysKeyUp(UINT ch, UINT repeat, UINT flags);
    void OnChar(UINT ch, UINT repeat, UINT flags);
    void OnSysChar(UINT ch, UINT repeat, UINT flags);
    UINT OnGetDlgCode();
    void OnHotKey(UINT id, UINT key1, UINT key2);
    void OnChangeUIState(UINT action, UINT element);
    void OnUpdateUIState(UINT action, UINT element);
    UINT OnQueryUIState();
    // Children: reflected to the control first.
    HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT ctlColor);
    void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
    void OnMeasureItem(int id, LPMEASUREITEMSTRUCT item);
    void OnHScroll(UINT code, UINT pos, CScrollBar* scrollBar);
    void OnVScroll(UINT code, UINT pos, CScrollBar* scrollBar);
    void OnParentNotify(UINT message, LPARAM lParam);
    void OnEnterIdle(UINT why, CWnd* who);
    void OnTimer(UINT_PTR id);
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnContextMenu(CWnd* window, CPoint point);
    void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu);
    BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);
    void OnDisplayChange(UINT depth, int cx, int cy);
    void OnSettingChange(UINT flags, LPCTSTR section);
    BOOL OnQueryEndSession();
    void OnEndSession(BOOL ending);
    UINT OnPowerBroadcast(UINT event, LPARAM data);
    void OnSessionChange(UINT state, UINT id);
    void OnClipboardUpdate();

    // Makes this object's window a dialog from the template (a CDialog, a
    // CFormView), bound to the object before WM_INITDIALOG.
    BOOL CreateDlgIndirect(LPCDLGTEMPLATE dialog, CWnd* parent, HINSTANCE instance);
    BOOL CreateDlgIndirect(LPCDLGTEMPLATE dialog, HWND parent, HINSTANCE instance);

    // The procedure the window had before it was subclassed (null: none).
    WNDPROC m_pfnSuper = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend class CDialog;
    // Binds this object to a window being created (the creation hook).
    void AttachForCreation(HWND window);
    BOOL CreateWithHook(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                        int height, HWND parent, HMENU idOrMenu, LPVOID param);
};

// A scroll bar control: only what the scroll handlers hand out.
class CScrollBar : public CWnd {
    DECLARE_DYNAMIC(CScrollBar)
public:
    int GetScrollPos() const { return ::GetScrollPos(m_hWnd, SB_CTL); }
    int SetScrollPos(int pos, BOOL redraw = TRUE) { return ::SetScrollPos(m_hWnd, SB_CTL, pos, redraw); }
};

namespace Afx {
// The scroll handlers' bar: the window's own CScrollBar, else a temporary one
// for its handle (compare handles, not pointers, to find a slider).
CScrollBar* ScrollBarFromHandle(HWND window);
// The framework's window class for a CWnd created without a class name.
LPCTSTR DefaultWindowClass();
} // namespace Afx

// Registers (once) and returns the name of a framework window class with the
// given class style, cursor, background and icon.
LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);
