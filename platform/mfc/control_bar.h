#pragma once
// Control bars and the toolbar: CControlBar keeps the bar styles and its
// fixed size; CToolBarCtrl wraps "ToolbarWindow32"; CToolBar is a control
// bar holding that control.

#include "platform/mfc/wnd.h"
#include "platform/ui/controls/toolbar.h"

// Bar styles (kept by the control bar, not the window).
#define CBRS_ALIGN_LEFT 0x1000L
#define CBRS_ALIGN_TOP 0x2000L
#define CBRS_ALIGN_RIGHT 0x4000L
#define CBRS_ALIGN_BOTTOM 0x8000L
#define CBRS_ALIGN_ANY 0xF000L
#define CBRS_BORDER_LEFT 0x0100L
#define CBRS_BORDER_TOP 0x0200L
#define CBRS_BORDER_RIGHT 0x0400L
#define CBRS_BORDER_BOTTOM 0x0800L
#define CBRS_TOOLTIPS 0x0010L
#define CBRS_FLYBY 0x0020L
#define CBRS_SIZE_DYNAMIC 0x0040L
#define CBRS_SIZE_FIXED 0x0080L
#define CBRS_TOP (CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM)
#define CBRS_ALL 0x0040FFFFL
#define AFX_IDW_TOOLBAR 0xE800u

class CControlBar : public CWnd {
    DECLARE_DYNAMIC(CControlBar)
public:
    CControlBar() = default;

    // The bar's size: as wide (stretch) or as high as its window is now.
    virtual CSize CalcFixedLayout(BOOL stretch, BOOL horizontal);
    BOOL PreTranslateMessage(MSG* msg) override;

    DWORD GetBarStyle() const { return m_dwStyle; }
    void SetBarStyle(DWORD style) { m_dwStyle = style; }
    // The edges of the frame the bar may dock at (CBRS_ALIGN_*).
    void EnableDocking(DWORD dockStyle) { m_dwDockStyle = dockStyle & CBRS_ALIGN_ANY; }

    DWORD m_dwStyle = 0;
    DWORD m_dwDockStyle = 0;
};

class CToolBarCtrl : public CWnd {
    DECLARE_DYNAMIC(CToolBarCtrl)
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    void SetButtonStructSize(int size) { SendMessage(TB_BUTTONSTRUCTSIZE, static_cast<WPARAM>(size)); }
    BOOL SetButtonSize(CSize size) { return Bool(SendMessage(TB_SETBUTTONSIZE, 0, MAKELPARAM(size.cx, size.cy))); }
    BOOL SetBitmapSize(CSize size) { return Bool(SendMessage(TB_SETBITMAPSIZE, 0, MAKELPARAM(size.cx, size.cy))); }
    CSize GetButtonSize() const
    {
        const DWORD size = static_cast<DWORD>(SendMessage(TB_GETBUTTONSIZE));
        return CSize(LOWORD(size), HIWORD(size));
    }
    BOOL InsertButton(int index, const TBBUTTON* button)
    {
        return Bool(SendMessage(TB_INSERTBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(button)));
    }
    BOOL AddButtons(int count, const TBBUTTON* buttons)
    {
        return Bool(SendMessage(TB_ADDBUTTONS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buttons)));
    }
    BOOL DeleteButton(int index) { return Bool(SendMessage(TB_DELETEBUTTON, static_cast<WPARAM>(index))); }
    int GetButtonCount() const { return static_cast<int>(SendMessage(TB_BUTTONCOUNT)); }
    BOOL GetButton(int index, TBBUTTON* button) const
    {
        return Bool(SendMessage(TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(button)));
    }
    int CommandToIndex(UINT command) const { return static_cast<int>(SendMessage(TB_COMMANDTOINDEX, command)); }
    BOOL GetItemRect(int index, LPRECT rect) const
    {
        return Bool(SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
    }
    BOOL SetState(int command, UINT state) { return Bool(SendMessage(TB_SETSTATE, static_cast<WPARAM>(command), MAKELONG(state, 0))); }
    int GetState(int command) const { return static_cast<int>(SendMessage(TB_GETSTATE, static_cast<WPARAM>(command))); }
    BOOL EnableButton(int command, BOOL enable = TRUE)
    {
        return Bool(SendMessage(TB_ENABLEBUTTON, static_cast<WPARAM>(command), MAKELONG(enable, 0)));
    }
    BOOL CheckButton(int command, BOOL check = TRUE)
    {
        return Bool(SendMessage(TB_CHECKBUTTON, static_cast<WPARAM>(command), MAKELONG(check, 0)));
    }
    BOOL HideButton(int command, BOOL hide = TRUE)
    {
        return Bool(SendMessage(TB_HIDEBUTTON, static_cast<WPARAM>(command), MAKELONG(hide, 0)));
    }
    BOOL GetButtonInfo(int command, TBBUTTONINFO* info) const
    {
        return SendMessage(TB_GETBUTTONINFO, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(info)) >= 0;
    }
    BOOL SetButtonInfo(int command, TBBUTTONINFO* info)
    {
        return Bool(SendMessage(TB_SETBUTTONINFO, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(info)));
    }
    DWORD SetExtendedStyle(DWORD style) { return static_cast<DWORD>(SendMessage(TB_SETEXTENDEDSTYLE, 0, static_cast<LPARAM>(style))); }
    DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(TB_GETEXTENDEDSTYLE)); }
    // Where the notifications and commands go from now on.
    void SetOwner(CWnd* owner) { SendMessage(TB_SETPARENT, reinterpret_cast<WPARAM>(owner ? owner->m_hWnd : nullptr)); }
    int GetHotItem() const { return static_cast<int>(SendMessage(TB_GETHOTITEM)); }
    int SetHotItem(int index) { return static_cast<int>(SendMessage(TB_SETHOTITEM, static_cast<WPARAM>(index))); }
    HWND GetToolTipsHandle() const { return reinterpret_cast<HWND>(SendMessage(TB_GETTOOLTIPS)); }
    void AutoSize() { SendMessage(TB_AUTOSIZE); }

private:
    static BOOL Bool(LRESULT result) { return result ? TRUE : FALSE; }
};

class CToolBar : public CControlBar {
    DECLARE_DYNAMIC(CToolBar)
public:
    CToolBar() = default;

    // The toolbar control as a child of parent; CBRS_TOOLTIPS gives each
    // button a tool tip that asks the owner for its text.
    virtual BOOL CreateEx(CWnd* parent, DWORD ctrlStyle = TBSTYLE_FLAT,
                          DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, CRect borders = CRect(0, 0, 0, 0),
                          UINT id = AFX_IDW_TOOLBAR);
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR)
    {
        return CreateEx(parent, TBSTYLE_FLAT, style, CRect(0, 0, 0, 0), id);
    }
    // As wide as the buttons together (or the window when stretched), as
    // high as the highest button.
    CSize CalcFixedLayout(BOOL stretch, BOOL horizontal) override;

    CToolBarCtrl& GetToolBarCtrl() const;
    int CommandToIndex(UINT command) const { return GetToolBarCtrl().CommandToIndex(command); }
    void GetItemRect(int index, LPRECT rect) const { GetToolBarCtrl().GetItemRect(index, rect); }
    BOOL SetButtonText(int index, LPCTSTR text);
    CString GetButtonText(int index) const;

private:
    mutable CToolBarCtrl m_control;   // the same window, seen as the control
};
