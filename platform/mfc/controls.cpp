// The control classes' creation and owner-drawing.
#include "platform/mfc/button.h"
#include "platform/mfc/combo_box.h"
#include "platform/mfc/edit.h"
#include "platform/mfc/owner_draw_reflection.h"
#include "platform/mfc/slider_ctrl.h"
#include "platform/mfc/tooltip_ctrl.h"
#include "platform/win32/resources.h"

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)

BOOL CButton::Create(LPCTSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(WC_BUTTON, caption, style, rect, parent, id);
}

// Paints nothing; a derived class supplies the drawing, which OnChildNotify below triggers.
void CButton::DrawItem(LPDRAWITEMSTRUCT /*item*/) {}

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The parent receives WM_DRAWITEM and hands it back to the control here. Other messages take
    // the base class's path.
    if (message != WM_DRAWITEM)
        return CWnd::OnChildNotify(message, wParam, lParam, result);
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    // The caller may pass no result. TRUE in it is the answer to WM_DRAWITEM, while the returned
    // TRUE says that the message was handled.
    if (result)
        *result = TRUE;
    return TRUE;
}

BOOL CStatic::Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(WC_STATIC, text, style, rect, parent, id);
}

void CStatic::DrawItem(LPDRAWITEMSTRUCT /*item*/) {}

BOOL CStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Works as in CButton: just the draw request is taken here.
    if (message != WM_DRAWITEM)
        return CWnd::OnChildNotify(message, wParam, lParam, result);
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (result)
        *result = TRUE;
    return TRUE;
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(WC_EDIT, nullptr, style, rect, parent, id);
}

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(WC_COMBOBOX, nullptr, style, rect, parent, id);
}

void CComboBox::GetLBText(int index, CString& text) const
{
    // Emptied first, so an invalid index or an empty item leaves an empty string and not the
    // caller's old text.
    text.Empty();
    const int length = GetLBTextLen(index);
    // Covers both CB_ERR (-1) for an invalid index and 0 for an empty item.
    if (length <= 0)
        return;
    GetLBText(index, text.GetBuffer(length));
    // Ends the direct access to the buffer and sets the string's length; text must not be used as
    // a string before this.
    text.ReleaseBuffer(length);
}

void CComboBox::DrawItem(LPDRAWITEMSTRUCT /*item*/) {}
void CComboBox::MeasureItem(LPMEASUREITEMSTRUCT /*item*/) {}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Owner-draw messages are tried first; what the helper does not take goes on to the base
    // class.
    if (Mfc::Detail::ReflectOwnerDraw(*this, message, lParam, result))
        return TRUE;
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}

BOOL CSliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(TRACKBAR_CLASS, nullptr, style, rect, parent, id);
}

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(PROGRESS_CLASS, nullptr, style, rect, parent, id);
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style)
{
    // As a popup the tip is owned by parent rather than clipped to it. A null parent gives a tip
    // without an owner.
    return CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, TOOLTIPS_CLASS, nullptr, WS_POPUP | style, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent ? parent->m_hWnd : nullptr, nullptr);
}

// Builds the key by which the control finds a tool: the pair hwnd and uId. The other methods all
// go through here, so a tool added with some window and id is found again with the same two. Id 0
// makes the window itself the tool, keyed by its handle under its parent; another id names an area
// inside the window. TTF_SUBCLASS is not set, so mouse messages have to be relayed to the control.
void CToolTipCtrl::FillIn(TTTOOLINFOW& info, CWnd* window, UINT_PTR id) const
{
    info = TTTOOLINFOW{};
    info.cbSize = sizeof(info);
    const HWND target = window ? window->m_hWnd : nullptr;
    if (id == 0) {
        info.hwnd = ::GetParent(target);
        info.uFlags = TTF_IDISHWND;
        info.uId = reinterpret_cast<UINT_PTR>(target);
    } else {
        info.hwnd = target;
        info.uId = id;
    }
}

BOOL CToolTipCtrl::AddTool(CWnd* window, LPCTSTR text, LPCRECT rect, UINT_PTR id)
{
    TTTOOLINFOW info;
    FillIn(info, window, id);
    // The rectangle matters only for a tool with its own id; with TTF_IDISHWND the control ignores
    // it.
    if (rect)
        info.rect = *rect;
    info.hinst = AfxGetResourceHandle();
    info.lpszText = const_cast<LPTSTR>(text);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)));
}

BOOL CToolTipCtrl::AddTool(CWnd* window, UINT textId, LPCRECT rect, UINT_PTR id)
{
    TTTOOLINFOW info;
    FillIn(info, window, id);
    if (rect)
        info.rect = *rect;
    info.hinst = AfxGetResourceHandle();
    // The id travels in the pointer's low word and the control loads the string from hinst, so
    // hinst has to be the module that holds the text.
    info.lpszText = MAKEINTRESOURCEW(textId);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)));
}

void CToolTipCtrl::DelTool(CWnd* window, UINT_PTR id)
{
    TTTOOLINFOW info;
    FillIn(info, window, id);
    SendMessage(TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

void CToolTipCtrl::UpdateTipText(LPCTSTR text, CWnd* window, UINT_PTR id)
{
    TTTOOLINFOW info;
    FillIn(info, window, id);
    info.hinst = AfxGetResourceHandle();
    info.lpszText = const_cast<LPTSTR>(text);
    SendMessage(TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

void CToolTipCtrl::SetToolRect(CWnd* window, UINT_PTR id, LPCRECT rect)
{
    TTTOOLINFOW info;
    FillIn(info, window, id);
    if (rect)
        info.rect = *rect;
    SendMessage(TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&info));
}

BOOL CToolTipCtrl::GetToolInfo(TTTOOLINFOW& info, CWnd* window, UINT_PTR id) const
{
    // Overwrites all of info, so nothing the caller put there survives. The text pointer is null,
    // so no text comes back; GetText fetches that.
    FillIn(info, window, id);
    return static_cast<BOOL>(SendMessage(TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&info)));
}

void CToolTipCtrl::GetText(CString& text, CWnd* window, UINT_PTR id) const
{
    TTTOOLINFOW info;
    FillIn(info, window, id);
    // Zeroed, so an unknown tool yields an empty text. The 1024 passed below counts characters,
    // including the terminator.
    wchar_t buffer[1024] = {};
    info.lpszText = buffer;
    SendMessage(TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&info));
    text = buffer;
}
