/*
 * Turns list control calls into LVM_ messages to the control's window. The records built for them
 * are locals, which works because SendMessage returns only after the control has handled the
 * message. Owner-draw messages come the other way, through OnChildNotify.
 */
#include "platform/mfc/list_ctrl.h"
#include "platform/mfc/owner_draw_reflection.h"

IMPLEMENT_DYNAMIC(CListCtrl, CWnd)

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(WC_LISTVIEW, nullptr, style, rect, parent, id);
}

int CListCtrl::InsertColumn(int column, LPCTSTR heading, int format, int width, int subItem)
{
    LVCOLUMN info{};
    info.mask = LVCF_FMT | LVCF_TEXT;
    info.fmt = format;
    info.pszText = const_cast<LPWSTR>(heading);
    // A negative width leaves the choice to the control; 0 is passed on as a real width.
    if (width >= 0) {
        info.mask |= LVCF_WIDTH;
        info.cx = width;
    }
    info.iSubItem = subItem;
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info)));
}

int CListCtrl::InsertItem(int item, LPCTSTR text)
{
    LVITEM info{};
    info.mask = LVIF_TEXT;
    info.iItem = item;
    info.pszText = const_cast<LPWSTR>(text);
    return InsertItem(&info);
}

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT code) const
{
    if (!rect)
        return FALSE;
    // The message reads the wanted part of the item from left and then writes the rectangle over
    // it, so the caller's own left value is lost.
    rect->left = static_cast<LONG>(code);
    return static_cast<BOOL>(SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(rect)));
}

int CListCtrl::HitTest(POINT point, UINT* flags) const
{
    LVHITTESTINFO info{};
    info.pt = point;
    // The control fills in info.flags and returns the item's index, or -1 when no item is hit.
    const int item = static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    if (flags)
        *flags = info.flags;
    return item;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask)
{
    LVITEM info{};
    info.state = state;
    // Only the bits in mask change: state 0 with mask LVIS_SELECTED deselects the item and leaves
    // its focus alone.
    info.stateMask = mask;
    return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&info)));
}

CString CListCtrl::GetItemText(int item, int subItem) const
{
    // Text beyond 1023 characters is cut off. The zeroed buffer gives an empty string if the
    // control writes nothing.
    wchar_t buffer[1024] = {};
    LVITEM info{};
    info.iSubItem = subItem;
    info.pszText = buffer;
    info.cchTextMax = static_cast<int>(sizeof(buffer) / sizeof(buffer[0]));
    SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&info));
    return CString(buffer);
}

void CListCtrl::DrawItem(LPDRAWITEMSTRUCT /*item*/) {}
void CListCtrl::MeasureItem(LPMEASUREITEMSTRUCT /*item*/) {}

BOOL CListCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // What the helper accepts ends here; anything else must still reach CWnd.
    if (Mfc::Detail::ReflectOwnerDraw(*this, message, lParam, result))
        return TRUE;
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}
