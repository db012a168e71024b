// CWnd: the thin members over the window functions.
#include "platform/mfc/wnd.h"

#include "platform/mfc/frame_wnd.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/dialogs/dialog.h"

#include <cwchar>
#include <vector>

namespace {

// Gives TRUE only when the stored word really changed. A null window, or masks that leave the word
// as it is, give FALSE with no write and no SetWindowPos, so a caller can use the result to decide
// on follow-up work.
BOOL ModifyBits(HWND window, int index, DWORD remove, DWORD add, UINT flags)
{
    if (!window)
        return FALSE;
    const DWORD style = static_cast<DWORD>(GetWindowLong(window, index));
    // Bits are removed before they are added, so a bit named in both masks ends up set: style 0x6
    // with remove 0x2 and add 0x3 becomes 0x4, then 0x7.
    const DWORD changed = (style & ~remove) | add;
    if (style == changed)
        return FALSE;
    // The new word must be stored before SetWindowPos runs. With SWP_FRAMECHANGED in flags, the
    // window recalculates its frame from the style it finds then. Zero flags skip that call, and a
    // frame change may not show yet.
    SetWindowLong(window, index, static_cast<LONG>(changed));
    if (flags)
        ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}

} // namespace

DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLong(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(GetWindowLong(m_hWnd, GWL_EXSTYLE)); }
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) { return ModifyBits(m_hWnd, GWL_STYLE, remove, add, flags); }
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) { return ModifyBits(m_hWnd, GWL_EXSTYLE, remove, add, flags); }
BOOL CWnd::ModifyStyle(HWND window, DWORD remove, DWORD add, UINT flags) { return ModifyBits(window, GWL_STYLE, remove, add, flags); }
BOOL CWnd::ModifyStyleEx(HWND window, DWORD remove, DWORD add, UINT flags)
{
    return ModifyBits(window, GWL_EXSTYLE, remove, add, flags);
}
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
// Returns the previous id, as SetWindowLongPtr hands back the value it replaces.
int CWnd::SetDlgCtrlID(int id) { return static_cast<int>(SetWindowLongPtr(m_hWnd, GWLP_ID, id)); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
// The result tells the earlier state, not success: nonzero means the window was disabled before
// the call.
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
// Nonzero means the window was visible before the call, whatever the command did.
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
BOOL CWnd::IsZoomed() const { return ::IsZoomed(m_hWnd); }
// True for a descendant at any depth, not just a direct child; a null object gives FALSE.
BOOL CWnd::IsChild(const CWnd* window) const { return window ? ::IsChild(m_hWnd, window->m_hWnd) : FALSE; }

void CWnd::SetWindowText(LPCTSTR text) { ::SetWindowText(m_hWnd, text); }
int CWnd::GetWindowText(LPTSTR text, int maxCount) const { return ::GetWindowText(m_hWnd, text, maxCount); }

void CWnd::GetWindowText(CString& text) const
{
    // The reported length can be larger than the real text, so it only sizes the buffer, with one
    // more place for the terminator. The count that was really copied sets the string's length:
    // for "Open" the length is 4, the buffer 5 and the count 4.
    const int length = ::GetWindowTextLength(m_hWnd);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowText(m_hWnd, buffer.data(), length + 1);
    text = CString(buffer.data(), copied);
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }

void CWnd::SetFont(CFont* font, BOOL redraw)
{
    // A null font sends a null handle, which puts the control back on the system font. The control
    // only refers to the font, so the CFont must outlive its use there.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const { return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT))); }

// For an owned popup the system call answers with the owner, so the result is not necessarily a
// window that contains this one.
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
// Returns the former parent. A null newParent makes the desktop the parent.
CWnd* CWnd::SetParent(CWnd* newParent) { return FromHandle(::SetParent(m_hWnd, newParent ? newParent->m_hWnd : nullptr)); }

CWnd* CWnd::GetOwner() const
{
    // A child window has no GW_OWNER, so its parent stands in as the owner.
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    return FromHandle(owner ? owner : ::GetParent(m_hWnd));
}

void CWnd::SetOwner(CWnd* owner)
{
    // For a top-level window this slot holds the owner, so the call changes the owner and not the
    // containing parent. Null removes the owner.
    SetWindowLongPtr(m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner ? owner->m_hWnd : nullptr));
}

CWnd* CWnd::GetTopLevelParent() const
{
    if (!m_hWnd)
        return nullptr;
    HWND window = m_hWnd;
    // The WS_CHILD test ends the climb at the first window that is not a child. Without it
    // GetParent would go on from a popup to its owner, and a control in a dialog would yield the
    // window behind the dialog.
    while (GetWindowLong(window, GWL_STYLE) & WS_CHILD) {
        HWND parent = ::GetParent(window);
        if (!parent)
            break;
        window = parent;
    }
    return FromHandle(window);
}

CWnd* CWnd::GetTopLevelOwner() const
{
    if (!m_hWnd)
        return nullptr;
    HWND window = m_hWnd;
    // Follows the chain of owners to its end: a dialog owned by a dialog owned by the main window
    // leads to the main window. A child has no GW_OWNER, so for it the loop does not move and
    // TopLevelOf starts from the child itself.
    for (HWND owner; (owner = ::GetWindow(window, GW_OWNER)) != nullptr;)
        window = owner;
    return FromHandle(Ui::TopLevelOf(window));
}

CFrameWnd* CWnd::GetParentFrame() const
{
    // The search begins at the parent, so a frame does not find itself. GetParent also passes from
    // a popup to its owner, which lets a dialog reach the frame that owns it. Windows without a
    // permanent CFrameWnd object are passed over, and null means that the chain ran out.
    for (HWND window = m_hWnd ? ::GetParent(m_hWnd) : nullptr; window; window = ::GetParent(window)) {
        if (auto* frame = DYNAMIC_DOWNCAST(CFrameWnd, FromHandlePermanent(window)))
            return frame;
    }
    return nullptr;
}

CWnd* CWnd::GetWindow(UINT command) const { return FromHandle(::GetWindow(m_hWnd, command)); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
// Hands out the bare handle without making an object for it. The window pointer must not be null;
// what it points to becomes null when the id has no control.
void CWnd::GetDlgItem(int id, HWND* window) const { *window = ::GetDlgItem(m_hWnd, id); }

CWnd* CWnd::GetNextDlgTabItem(CWnd* control, BOOL previous) const
{
    return FromHandle(::GetNextDlgTabItem(m_hWnd, control ? control->m_hWnd : nullptr, previous));
}

CWnd* CWnd::GetNextDlgGroupItem(CWnd* control, BOOL previous) const
{
    return FromHandle(::GetNextDlgGroupItem(m_hWnd, control ? control->m_hWnd : nullptr, previous));
}

// Covers the calling thread's windows only; focus in another thread reads as null.
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
// Returns the window that had the focus before, which a caller can keep to give it back later.
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
CWnd* CWnd::SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
CWnd* CWnd::GetForegroundWindow() { return FromHandle(::GetForegroundWindow()); }
BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
CWnd* CWnd::GetCapture() { return FromHandle(::GetCapture()); }
CWnd* CWnd::SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
CWnd* CWnd::GetDesktopWindow() { return FromHandle(::GetDesktopWindow()); }

HWND CWnd::GetSafeOwner_(HWND parent)
{
    // A given parent's top-level window; else the thread's active window
    // while it takes input (a modal dialog), else the main window.
    if (parent)
        return Ui::TopLevelOf(parent);
    // A disabled active window is passed over: one that sits behind a modal dialog takes no input,
    // and a new dialog owned by it would not block the modal one. It needs no TopLevelOf, since an
    // active window is top-level already.
    if (HWND active = ::GetActiveWindow(); active && ::IsWindowEnabled(active))
        return active;
    // The main window object can exist before its window is created or after it is gone, so its
    // handle is tested too.
    if (CWnd* main = AfxGetMainWnd(); main && main->m_hWnd)
        return Ui::TopLevelOf(main->m_hWnd);
    // Null leaves the caller's window without an owner.
    return nullptr;
}

CWnd* CWnd::GetSafeOwner(CWnd* parent) const { return FromHandle(GetSafeOwner_(parent ? parent->m_hWnd : nullptr)); }

void CWnd::SetDlgItemText(int id, LPCTSTR text) { ::SetDlgItemText(m_hWnd, id, text); }
int CWnd::GetDlgItemText(int id, LPTSTR text, int maxCount) const { return static_cast<int>(::GetDlgItemText(m_hWnd, id, text, maxCount)); }

int CWnd::GetDlgItemText(int id, CString& text) const
{
    // Emptied first, so a missing control gives an empty string and length 0 instead of the
    // caller's old text.
    text.Empty();
    if (HWND control = ::GetDlgItem(m_hWnd, id)) {
        // Goes through the CString overload of GetWindowText, which sizes its buffer to the text,
        // so there is no maximum to pass.
        CWnd::FromHandle(control)->GetWindowText(text);
    }
    return text.GetLength();
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
// Zero comes back both for the text "0" and for text that is no number; only translated tells them
// apart. It may be null when the caller does not care.
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const { return ::GetDlgItemInt(m_hWnd, id, translated, isSigned); }
void CWnd::CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
// Checks one button and clears the others whose ids lie from first to last, so a group needs
// consecutive ids.
void CWnd::CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }

int CWnd::GetCheckedRadioButton(int first, int last) const
{
    // Both ends are included. With ids 100 to 102 and 101 checked, 100 is passed over and 101
    // returned. An indeterminate button does not count as checked, and 0 means none, so a button
    // in the group should not have id 0.
    for (int id = first; id <= last; ++id)
        if (::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED)
            return id;
    return 0;
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendDlgItemMessage(m_hWnd, id, message, wParam, lParam);
}

void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }
// The rectangle is passed as two points, left-top and right-bottom. With a count of exactly 2,
// MapWindowPoints also keeps left below right when one window is mirrored, which converting the
// corners one by one would not do.
void CWnd::ClientToScreen(LPRECT rect) const { ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2); }
void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
void CWnd::ScreenToClient(LPRECT rect) const { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2); }
// A null target means screen coordinates.
void CWnd::MapWindowPoints(CWnd* to, LPPOINT points, UINT count) const
{
    ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, points, count);
}
void CWnd::MapWindowPoints(CWnd* to, LPRECT rect) const
{
    ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, reinterpret_cast<LPPOINT>(rect), 2);
}
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) { ::MoveWindow(m_hWnd, x, y, width, height, repaint); }
// Turns edges into a position and a size: {10, 20, 110, 70} becomes x 10, y 20, width 100, height
// 50.
void CWnd::MoveWindow(LPCRECT r, BOOL repaint) { MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint); }
BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    // A null insertAfter equals HWND_TOP, so the window rises to the top of the Z order unless
    // flags hold SWP_NOZORDER.
    return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}
BOOL CWnd::BringWindowToTop() { return ::BringWindowToTop(m_hWnd); }

void CWnd::CenterWindow(CWnd* alternateOwner)
{
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    RECT area{};
    // The window to centre on is chosen in order: the alternate owner, the parent for a child, the
    // owner, and at last the work area of the screen.
    HWND center = alternateOwner ? alternateOwner->m_hWnd : nullptr;
    if (!center && (GetStyle() & WS_CHILD))
        center = ::GetParent(m_hWnd);
    if (!center)
        center = ::GetWindow(m_hWnd, GW_OWNER);
    // SetWindowPos counts a child's position from its parent's client area, so a child is centred
    // in a client rectangle, which begins at 0,0. Other windows are placed in screen coordinates
    // and use the full window rectangle.
    if (center && (GetStyle() & WS_CHILD)) {
        ::GetClientRect(center, &area);
        ::MapWindowPoints(::GetParent(m_hWnd), center, reinterpret_cast<LPPOINT>(&window), 2);
    } else if (center) {
        ::GetWindowRect(center, &area);
    } else {
        // The work area is that of the primary monitor and leaves out the taskbar.
        SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
    }
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    // The middle of the area less half the window: an area from 200 to 1000 and a width of 300
    // give 600 - 150 = 450. A window larger than the area gets a start before the area's edge, as
    // nothing is clamped.
    const int x = (area.left + area.right) / 2 - width / 2;
    const int y = (area.top + area.bottom) / 2 - height / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A null rectangle marks the whole client area.
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::InvalidateRgn(CRgn* region, BOOL erase) { ::InvalidateRgn(m_hWnd, region ? static_cast<HRGN>(*region) : nullptr, erase); }
void CWnd::ValidateRect(LPCRECT rect) { ::ValidateRect(m_hWnd, rect); }
// Paints at once by sending WM_PAINT past the queue, but only if some part is marked invalid.
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
BOOL CWnd::RedrawWindow(LPCRECT rect, CRgn* region, UINT flags)
{
    return ::RedrawWindow(m_hWnd, rect, region ? static_cast<HRGN>(*region) : nullptr, flags);
}
// Must be paired with ReleaseDC on this same window; the same goes for GetWindowDC.
CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
CDC* CWnd::GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
int CWnd::ReleaseDC(CDC* dc) { return dc ? ::ReleaseDC(m_hWnd, dc->m_hDC) : 0; }
// Belongs in a WM_PAINT handler and must be closed by EndPaint with the same structure, not by
// ReleaseDC.
CDC* CWnd::BeginPaint(LPPAINTSTRUCT paint) { return CDC::FromHandle(::BeginPaint(m_hWnd, paint)); }
void CWnd::EndPaint(LPPAINTSTRUCT paint) { ::EndPaint(m_hWnd, paint); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const { return ::SendMessage(m_hWnd, message, wParam, lParam); }
// Returns before the message is handled, so the parameters must not point to the caller's locals;
// SendMessage waits and allows that.
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const { return ::PostMessage(m_hWnd, message, wParam, lParam); }
BOOL CWnd::SendNotifyMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendNotifyMessage(m_hWnd, message, wParam, lParam);
}

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep)
{
    // A child gets the message before its own descendants, then its next sibling follows. The
    // sibling is read from the child's handle after the send, so a handler must not destroy or
    // reorder the windows being walked.
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        ::SendMessage(child, message, wParam, lParam);
        if (deep)
            CWnd::FromHandle(child)->SendMessageToDescendants(message, wParam, lParam, deep);
    }
}

// With a null callback the ticks arrive as WM_TIMER at this window. Setting an id that is already
// running replaces that timer.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC callback) { return ::SetTimer(m_hWnd, id, elapse, callback); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type)
{
    // Without a caption the application's name is used. If there is no application object the
    // caption stays null, and the system shows its own default title.
    if (!caption)
        caption = AfxGetApp() ? AfxGetApp()->m_pszAppName : nullptr;
    return ::MessageBox(m_hWnd, text, caption, type);
}

int CWnd::GetScrollPos(int bar) const { return ::GetScrollPos(m_hWnd, bar); }
int CWnd::SetScrollPos(int bar, int pos, BOOL redraw) { return ::SetScrollPos(m_hWnd, bar, pos, redraw); }
void CWnd::GetScrollRange(int bar, int* minPos, int* maxPos) const { ::GetScrollRange(m_hWnd, bar, minPos, maxPos); }
void CWnd::SetScrollRange(int bar, int minPos, int maxPos, BOOL redraw) { ::SetScrollRange(m_hWnd, bar, minPos, maxPos, redraw); }

BOOL CWnd::GetScrollInfo(int bar, LPSCROLLINFO info, UINT mask)
{
    if (!info)
        return FALSE;
    // Size and mask are written over here, so the caller only picks the mask argument and reads
    // the fields it names.
    info->cbSize = sizeof(SCROLLINFO);
    info->fMask = mask;
    return ::GetScrollInfo(m_hWnd, bar, info);
}

BOOL CWnd::SetScrollInfo(int bar, LPSCROLLINFO info, BOOL redraw)
{
    if (!info)
        return FALSE;
    // Only the size is filled in; fMask must be set by the caller, since it says which fields
    // count.
    info->cbSize = sizeof(SCROLLINFO);
    ::SetScrollInfo(m_hWnd, bar, info, redraw);
    // TRUE means only that info was given. The system call returns the scroll position, where 0 is
    // an ordinary value and no sign of failure.
    return TRUE;
}

void CWnd::ShowScrollBar(UINT bar, BOOL show) { ::ShowScrollBar(m_hWnd, static_cast<int>(bar), show); }
