/*
 * Creates toolbars and works out the size at which a bar is laid out. A toolbar has one window
 * seen through two objects: the bar itself and the CToolBarCtrl that GetToolBarCtrl returns with
 * the bar's handle copied in. Both size calculations end in Stretched, which swaps one side for
 * the parent's.
 */
#include "platform/mfc/control_bar.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CToolBarCtrl, CWnd)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)

namespace {

// Stretched, a bar takes its parent's client width (or height).
CSize Stretched(const CWnd& bar, CSize size, BOOL stretch, BOOL horizontal)
{
    if (!stretch || !bar.m_hWnd || !bar.GetParent())
        return size;
    CRect parent;
    bar.GetParent()->GetClientRect(&parent);
    // Only one side changes: 150 x 40 in a parent 400 wide becomes 400 x 40.
    if (horizontal)
        size.cx = parent.Width();
    else
        size.cy = parent.Height();
    return size;
}

} // namespace

CSize CControlBar::CalcFixedLayout(BOOL stretch, BOOL horizontal)
{
    CRect rect;
    if (m_hWnd)
        GetWindowRect(&rect);
    return Stretched(*this, rect.Size(), stretch, horizontal);
}

BOOL CControlBar::PreTranslateMessage(MSG* msg)
{
    return CWnd::PreTranslateMessage(msg);
}

BOOL CToolBarCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    if (!CWnd::Create(TOOLBARCLASSNAME, nullptr, style, rect, parent, id))
        return FALSE;
    // The toolbar must know the structure's size before it is given buttons.
    SetButtonStructSize(sizeof(TBBUTTON));
    return TRUE;
}

BOOL CToolBar::CreateEx(CWnd* parent, DWORD ctrlStyle, DWORD style, CRect, UINT id)
{
    m_dwStyle = style & CBRS_ALL;
    // Bar styles share bits with toolbar styles: CBRS_BORDER_BOTTOM and TBSTYLE_FLAT are both
    // 0x0800. They are stripped from style here, so toolbar styles have to come in through
    // ctrlStyle.
    DWORD windowStyle = (style & ~static_cast<DWORD>(CBRS_ALL)) | ctrlStyle | WS_CHILD;
    if (style & CBRS_TOOLTIPS)
        windowStyle |= TBSTYLE_TOOLTIPS;
    if (!CWnd::Create(TOOLBARCLASSNAME, nullptr, windowStyle, CRect(0, 0, 100, 100), parent, id))
        return FALSE;
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    return TRUE;
}

CToolBarCtrl& CToolBar::GetToolBarCtrl() const
{
    // Copied on each call, so the control follows the bar's current window.
    m_control.m_hWnd = m_hWnd;
    return m_control;
}

CSize CToolBar::CalcFixedLayout(BOOL stretch, BOOL horizontal)
{
    CToolBarCtrl& control = GetToolBarCtrl();
    int width = 0;
    int height = 0;
    for (int i = 0, count = control.GetButtonCount(); i < count; ++i) {
        CRect item;
        if (control.GetItemRect(i, &item)) {
            // Edges count from the client origin, so the largest one is the full extent and
            // nothing is summed.
            width = std::max<int>(width, item.right);
            height = std::max<int>(height, item.bottom);
        }
    }
    if (height == 0)
        height = control.GetButtonSize().cy;
    return Stretched(*this, CSize(width, height), stretch, horizontal);
}

BOOL CToolBar::SetButtonText(int index, LPCTSTR text)
{
    TBBUTTONINFO info{};
    info.cbSize = sizeof info;
    // With TBIF_BYINDEX the toolbar takes wParam as a position, not as a command id.
    info.dwMask = TBIF_TEXT | TBIF_BYINDEX;
    info.pszText = const_cast<LPTSTR>(text);
    return SendMessage(TB_SETBUTTONINFO, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) != 0;
}

CString CToolBar::GetButtonText(int index) const
{
    // Zeroed, so a failed request gives an empty string.
    wchar_t text[260] = {};
    TBBUTTONINFO info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_TEXT | TBIF_BYINDEX;
    info.pszText = text;
    info.cchText = 260;
    SendMessage(TB_GETBUTTONINFO, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    return CString(text);
}
