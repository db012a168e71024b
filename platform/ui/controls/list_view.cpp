/*
 * Runs a list control as a window procedure over one ListState per window, which ListViewProc
 * fetches for each message and hands to the helpers. Page size, row rectangles, hit tests and
 * scroll limits derive from the cached row height and from top, the first row shown. Handlers that
 * add or remove rows call UpdateScrollBar next, so that top is back in range before the repaint.
 * Keys and clicks go through Select, where SetRowState changes the bits, invalidates the changed
 * rows and notifies the parent, and EnsureVisible then scrolls.
 */
#include "platform/ui/controls/list_view.h"

#include "platform/ui/controls/control_common.h"
#include "platform/ui/scroll_bars.h"
#include "platform/ui/sys_colors.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Ui::Controls {

namespace {

// state holds just LVIS_SELECTED and LVIS_FOCUSED, since inserts and state changes mask out other
// bits. param is the caller's value, handed back as itemData when the parent draws the row.
struct ListRow {
    std::wstring text;
    LPARAM param = 0;
    UINT state = 0;
};

// Deleted by ListViewProc at WM_NCDESTROY. The font stays the caller's: the handle is stored here
// but not released with the state.
struct ListState {
    std::vector<ListRow> rows;
    std::vector<int> columns;  // widths
    int itemHeight = 0;        // 0 until measured
    // Index of the first row shown, held between 0 and MaxTop by UpdateScrollBar and ScrollTo.
    int top = 0;
    HFONT font = nullptr;
    bool scrollBarShown = false;
};

int RowCount(const ListState& state) { return static_cast<int>(state.rows.size()); }

bool ValidRow(const ListState& state, int index) { return index >= 0 && index < RowCount(state); }

// Measures once and then answers from the cache, until a change of LVS_OWNERDRAWFIXED sets it back
// to 0.
int ItemHeight(HWND window, ListState& state)
{
    if (state.itemHeight > 0)
        return state.itemHeight;
    int height = LineHeight(FontOrDefault(state.font)) + 2;
    if (StyleOf(window) & LVS_OWNERDRAWFIXED) {
        MEASUREITEMSTRUCT measure{};
        measure.CtlType = ODT_LISTVIEW;
        measure.CtlID = static_cast<UINT>(ControlId(window));
        // The default height goes in first, so a parent that leaves the message unanswered still
        // yields a usable value.
        measure.itemHeight = static_cast<UINT>(height);
        if (HWND parent = GetParent(window))
            SendMessage(parent, WM_MEASUREITEM, measure.CtlID, reinterpret_cast<LPARAM>(&measure));
        height = static_cast<int>(measure.itemHeight);
    }
    // At least 1, because RowsPerPage and HitTest divide by it.
    state.itemHeight = std::max(height, 1);
    return state.itemHeight;
}

// Counts whole rows only: a client height of 100 with rows of 18 gives 5, and the partly visible
// sixth is left out. A window lower than one row still counts as 1, so paging keeps moving.
int RowsPerPage(HWND window, ListState& state)
{
    RECT client{};
    GetClientRect(window, &client);
    return std::max(1, static_cast<int>((client.bottom - client.top) / ItemHeight(window, state)));
}

// Without columns a row spans the client area; otherwise it ends with the last column, even when
// the window is wider.
int RowWidth(HWND window, const ListState& state)
{
    if (state.columns.empty()) {
        RECT client{};
        GetClientRect(window, &client);
        return client.right;
    }
    int width = 0;
    for (int column : state.columns)
        width += column;
    return width;
}

// Client coordinates relative to top, so a row scrolled off above gets a negative position: row 2
// with top 5 and height 18 starts at -54.
RECT RowRect(HWND window, ListState& state, int index)
{
    const int height = ItemHeight(window, state);
    const int top = (index - state.top) * height;
    return RECT{0, top, RowWidth(window, state), top + height};
}

// The top that puts the last row at the bottom of the page: 20 rows at 5 a page give 15. A list
// that fits on one page gives 0.
int MaxTop(HWND window, ListState& state)
{
    return std::max(0, RowCount(state) - RowsPerPage(window, state));
}

// Brings top back into range after a change of row count or window size, then shows or hides the
// bar and sets its range. Deleting one of 20 rows while top is 15, at 5 a page, moves top to 14.
void UpdateScrollBar(HWND window, ListState& state)
{
    state.top = std::clamp(state.top, 0, MaxTop(window, state));
    const bool needed = RowCount(state) > RowsPerPage(window, state);
    if (needed != state.scrollBarShown) {
        // Recorded before ShowScrollBar, which can resize the client area and so send WM_SIZE. The
        // nested call then finds the flag up to date and doesn't toggle the bar again.
        state.scrollBarShown = needed;
        ShowScrollBar(window, SB_VERT, needed);
        state.top = std::clamp(state.top, 0, MaxTop(window, state));
    }
    if (!needed)
        return;
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    info.nMin = 0;
    // nMax is inclusive. With 20 rows and a page of 5 the furthest thumb position is 19 - 5 + 1 =
    // 15, the same as MaxTop.
    info.nMax = RowCount(state) - 1;
    info.nPage = static_cast<UINT>(RowsPerPage(window, state));
    info.nPos = state.top;
    SetScrollInfo(window, SB_VERT, &info, TRUE);
}

// Callers may pass a top outside the range, such as top - 1 at the start of the list; the clamp
// turns that into no move and no repaint.
void ScrollTo(HWND window, ListState& state, int top)
{
    top = std::clamp(top, 0, MaxTop(window, state));
    if (top == state.top)
        return;
    state.top = top;
    UpdateScrollBar(window, state);
    InvalidateRect(window, nullptr, TRUE);
}

// Scrolls as little as possible: a row above the page becomes the first, a row below it the last.
// With top 3 and 5 rows a page, row 12 leads to top 8, showing rows 8 to 12.
void EnsureVisible(HWND window, ListState& state, int index)
{
    if (!ValidRow(state, index))
        return;
    const int perPage = RowsPerPage(window, state);
    if (index < state.top)
        ScrollTo(window, state, index);
    else if (index >= state.top + perPage)
        ScrollTo(window, state, index - perPage + 1);
}

// Searches after start, so -1 begins at row 0. A row must meet both conditions when both flags are
// set, and with neither flag the next row matches. Returns -1 when none is left.
int FindRow(const ListState& state, int start, UINT flags)
{
    for (int i = std::max(start + 1, 0); i < RowCount(state); ++i) {
        const UINT rowState = state.rows[static_cast<std::size_t>(i)].state;
        if ((flags & LVNI_SELECTED) && !(rowState & LVIS_SELECTED))
            continue;
        if ((flags & LVNI_FOCUSED) && !(rowState & LVIS_FOCUSED))
            continue;
        return i;
    }
    return -1;
}

void NotifyItemChanged(HWND window, int index, UINT oldState, UINT newState)
{
    NMLISTVIEW info{};
    info.iItem = index;
    info.uOldState = oldState;
    info.uNewState = newState;
    info.uChanged = LVIF_STATE;
    NotifyParent(window, info.hdr, LVN_ITEMCHANGED);
}

// Sets the bits of mask in one row (index -1: every row); single selection
// clears the others' selection.
void SetRowState(HWND window, ListState& state, int index, UINT value, UINT mask)
{
    // Replaces only the bits in bitsMask: state 3 with bits 0 and mask 1 becomes 2. A row whose
    // state stays the same is neither repainted nor reported, and the parent hears of a change
    // after it is stored.
    auto apply = [&](int i, UINT bits, UINT bitsMask) {
        ListRow& row = state.rows[static_cast<std::size_t>(i)];
        const UINT old = row.state;
        row.state = (row.state & ~bitsMask) | (bits & bitsMask);
        if (row.state != old) {
            RECT rect = RowRect(window, state, i);
            InvalidateRect(window, &rect, TRUE);
            NotifyItemChanged(window, i, old, row.state);
        }
    };
    const bool single = (StyleOf(window) & LVS_SINGLESEL) != 0;
    for (int i = 0; i < RowCount(state); ++i) {
        if (index == -1 || i == index) {
            apply(i, value, mask);
        } else {
            // Focus belongs to one row whatever the style, so giving it to a row takes it from the
            // others; selection is taken away only under LVS_SINGLESEL. Rows are visited in index
            // order, so the parent may hear of the new row before the old one.
            UINT clear = 0;
            if ((mask & LVIS_FOCUSED) && (value & LVIS_FOCUSED))
                clear |= LVIS_FOCUSED;
            if (single && (mask & LVIS_SELECTED) && (value & LVIS_SELECTED))
                clear |= LVIS_SELECTED;
            if (clear)
                apply(i, 0, clear);
        }
    }
}

// The range check also stops -1, which SetRowState would take to mean every row.
void Select(HWND window, ListState& state, int index)
{
    if (!ValidRow(state, index))
        return;
    SetRowState(window, state, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EnsureVisible(window, state, index);
}

// The row at the point. bySubItem: a point right of the last column still
// finds its row (with sub-item -1), as the sub-item test does.
int HitTest(HWND window, ListState& state, LVHITTESTINFO* info, bool bySubItem)
{
    if (!info)
        return -1;
    info->iItem = -1;
    info->iSubItem = 0;
    info->flags = LVHT_NOWHERE;
    RECT client{};
    GetClientRect(window, &client);
    // Tested before the division below, which rounds towards zero: y = -5 with rows of 18 would
    // otherwise land on the top row.
    if (info->pt.y < 0) {
        info->flags = LVHT_ABOVE;
        return -1;
    }
    if (info->pt.y >= client.bottom) {
        info->flags = LVHT_BELOW;
        return -1;
    }
    const int index = state.top + info->pt.y / ItemHeight(window, state);
    if (!ValidRow(state, index) || info->pt.x < 0)
        return -1;
    // Right of the columns the plain test reports no row. The sub-item test returns the row but
    // leaves flags at LVHT_NOWHERE.
    if (info->pt.x >= RowWidth(window, state)) {
        if (!bySubItem)
            return -1;
        info->iItem = index;
        info->iSubItem = -1;
        return index;
    }
    info->iItem = index;
    info->flags = LVHT_ONITEMLABEL;
    int left = 0;
    // Walks the columns' left edges: with widths 50 and 80, x = 60 is past the first and below
    // 130, so the sub-item is 1. With no columns it stays 0.
    for (std::size_t c = 0; c < state.columns.size(); ++c) {
        if (info->pt.x < left + state.columns[c]) {
            info->iSubItem = static_cast<int>(c);
            break;
        }
        left += state.columns[c];
    }
    return index;
}

void Paint(HWND window, ListState& state, HDC dc, const RECT& update)
{
    const bool ownerDraw = (StyleOf(window) & LVS_OWNERDRAWFIXED) != 0;
    const bool focused = GetFocus() == window;
    // Goes past the whole rows of a page so that the one cut off at the bottom edge is drawn too.
    // Rows outside the update rectangle are skipped below.
    const int perPage = RowsPerPage(window, state) + 1;
    for (int i = state.top; i < RowCount(state) && i <= state.top + perPage; ++i) {
        RECT rect = RowRect(window, state, i);
        RECT visible{};
        if (!IntersectRect(&visible, &rect, &update))
            continue;
        const ListRow& row = state.rows[static_cast<std::size_t>(i)];
        if (ownerDraw) {
            DRAWITEMSTRUCT draw{};
            draw.CtlType = ODT_LISTVIEW;
            draw.CtlID = static_cast<UINT>(ControlId(window));
            draw.itemID = static_cast<UINT>(i);
            draw.itemAction = ODA_DRAWENTIRE;
            if (row.state & LVIS_SELECTED)
                draw.itemState |= ODS_SELECTED;
            // The parent is told of the focused row only while the window has the keyboard focus,
            // but of selected rows at any time.
            if ((row.state & LVIS_FOCUSED) && focused)
                draw.itemState |= ODS_FOCUS;
            draw.hwndItem = window;
            draw.hDC = dc;
            draw.rcItem = rect;
            draw.itemData = static_cast<ULONG_PTR>(row.param);
            if (HWND parent = GetParent(window))
                SendMessage(parent, WM_DRAWITEM, draw.CtlID, reinterpret_cast<LPARAM>(&draw));
            continue;
        }
        // Without LVS_SHOWSELALWAYS the highlight disappears while another window has the focus,
        // though the row stays selected.
        const bool selected = (row.state & LVIS_SELECTED) && (focused || (StyleOf(window) & LVS_SHOWSELALWAYS));
        HBRUSH brush = GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
        FillRect(dc, &rect, brush);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT text = rect;
        text.left += 2;
        DrawControlText(dc, FontOrDefault(state.font), row.text, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE |
                                                                            DT_END_ELLIPSIS | DT_NOPREFIX,
                        IsEnabled(window));
    }
}

// Tells the parent first, then moves the selection. A target outside the list, such as Up on row 0
// or End in an empty list, is dropped by the check at the end.
LRESULT KeyDown(HWND window, ListState& state, WPARAM key, LPARAM lParam)
{
    NMLVKEYDOWN info{};
    info.wVKey = static_cast<WORD>(key);
    info.flags = static_cast<UINT>(HIWORD(lParam));
    NotifyParent(window, info.hdr, LVN_KEYDOWN);
    // The parent may destroy the window in its handler. ListViewProc has then deleted state, so it
    // must not be touched.
    if (!IsWindow(window))
        return 0;
    const int focusedRow = FindRow(state, -1, LVNI_FOCUSED);
    int target = -1;
    switch (key) {
    case VK_UP: target = focusedRow < 0 ? 0 : focusedRow - 1; break;
    case VK_DOWN: target = focusedRow < 0 ? 0 : focusedRow + 1; break;
    case VK_HOME: target = 0; break;
    case VK_END: target = RowCount(state) - 1; break;
    // With no focused row, focusedRow is -1: Page Up goes to row 0, and Page Down with 5 rows a
    // page to row 4.
    case VK_PRIOR: target = std::max(0, focusedRow - RowsPerPage(window, state)); break;
    case VK_NEXT: target = std::min(RowCount(state) - 1, focusedRow + RowsPerPage(window, state)); break;
    default: return 0;
    }
    if (ValidRow(state, target))
        Select(window, state, target);
    return 0;
}

LRESULT VScroll(HWND window, ListState& state, WPARAM wParam)
{
    switch (LOWORD(wParam)) {
    case SB_LINEUP: ScrollTo(window, state, state.top - 1); break;
    case SB_LINEDOWN: ScrollTo(window, state, state.top + 1); break;
    case SB_PAGEUP: ScrollTo(window, state, state.top - RowsPerPage(window, state)); break;
    case SB_PAGEDOWN: ScrollTo(window, state, state.top + RowsPerPage(window, state)); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: ScrollTo(window, state, static_cast<int>(HIWORD(wParam))); break;
    case SB_TOP: ScrollTo(window, state, 0); break;
    // One past the last row on purpose; ScrollTo cuts it to MaxTop.
    case SB_BOTTOM: ScrollTo(window, state, RowCount(state)); break;
    default: break;
    }
    return 0;
}

LRESULT CALLBACK ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ListState* state = Enter<ListState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        delete state;
        // Clears the window's pointer so that nothing reaches the deleted state through it.
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        if (HDC dc = BeginPaint(window, &ps))
            Paint(window, *state, dc, ps.rcPaint);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_SIZE:
        UpdateScrollBar(window, *state);
        return 0;
    case WM_STYLECHANGED:
        if (wParam == static_cast<WPARAM>(GWL_STYLE)) {
            const auto* change = reinterpret_cast<const STYLESTRUCT*>(lParam);
            // The XOR leaves the bits that differ, so other style changes keep the measured
            // height.
            if (change && ((change->styleOld ^ change->styleNew) & LVS_OWNERDRAWFIXED)) {
                state->itemHeight = 0; // asked again of the parent
                UpdateScrollBar(window, *state);
                InvalidateRect(window, nullptr, TRUE);
            }
        }
        return 0;
    case WM_SETFONT:
        state->font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state->font);
    case WM_GETDLGCODE:
        // Inside a dialog the arrow keys would otherwise move between controls and not reach
        // KeyDown.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        if (message == WM_SETFOCUS)
            NotifyDialogFocus(window);
        // The focused row looks different with and without the keyboard focus, so it is redrawn on
        // gaining and on losing it.
        if (const int focusedRow = FindRow(*state, -1, LVNI_FOCUSED); focusedRow >= 0) {
            RECT rect = RowRect(window, *state, focusedRow);
            InvalidateRect(window, &rect, TRUE);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (GetFocus() != window)
            SetFocus(window);
        LVHITTESTINFO hit{};
        // The casts keep the sign: a low word of 0xFFFB is x = -5, not 65531.
        hit.pt = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const int index = HitTest(window, *state, &hit, false);
        if (index >= 0)
            Select(window, *state, index);
        // Sent for clicks on empty space too, and after Select, so a parent that asks for the
        // selected row gets the new one.
        NMHDR click{};
        NotifyParent(window, click, message == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK);
        return 0;
    }
    case WM_KEYDOWN:
        return KeyDown(window, *state, wParam, lParam);
    case WM_VSCROLL:
        return VScroll(window, *state, wParam);
    case WM_MOUSEWHEEL: {
        // One row for each full notch of 120, positive meaning up: 120 lowers top by 1, -240
        // raises it by 2, and 60 rounds to no move.
        const int delta = static_cast<short>(HIWORD(wParam));
        ScrollTo(window, *state, state->top - delta / 120);
        return 0;
    }
    case LVM_GETITEMCOUNT:
        return RowCount(*state);
    case LVM_INSERTCOLUMNW: {
        const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (!column)
            return -1;
        // An index past the end appends. A column given without LVCF_WIDTH gets 50 pixels.
        const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(state->columns.size()));
        state->columns.insert(state->columns.begin() + at, (column->mask & LVCF_WIDTH) ? column->cx : 50);
        InvalidateRect(window, nullptr, TRUE);
        return at;
    }
    case LVM_GETCOLUMNWIDTH: {
        // A negative index turns into a huge unsigned one, so the single comparison rejects it as
        // well.
        const auto c = static_cast<std::size_t>(wParam);
        return c < state->columns.size() ? state->columns[c] : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
        const auto c = static_cast<std::size_t>(wParam);
        if (c >= state->columns.size())
            return FALSE;
        state->columns[c] = static_cast<short>(LOWORD(lParam));
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    }
    case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (!item || item->iSubItem != 0)
            return -1;
        ListRow row;
        if ((item->mask & LVIF_TEXT) && item->pszText)
            row.text = item->pszText;
        if (item->mask & LVIF_PARAM)
            row.param = item->lParam;
        // Goes straight into the row, so an insert sends no LVN_ITEMCHANGED.
        if (item->mask & LVIF_STATE)
            row.state = item->state & item->stateMask & (LVIS_SELECTED | LVIS_FOCUSED);
        // The index returned may differ from the one asked for: iItem 1000 in a list of 3 rows is
        // stored at 3.
        const int at = std::clamp(item->iItem, 0, RowCount(*state));
        state->rows.insert(state->rows.begin() + at, row);
        UpdateScrollBar(window, *state);
        InvalidateRect(window, nullptr, TRUE);
        return at;
    }
    case LVM_DELETEITEM: {
        const int index = static_cast<int>(wParam);
        if (!ValidRow(*state, index))
            return FALSE;
        state->rows.erase(state->rows.begin() + index);
        UpdateScrollBar(window, *state);
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    }
    case LVM_DELETEALLITEMS:
        state->rows.clear();
        state->top = 0;
        UpdateScrollBar(window, *state);
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    case LVM_GETNEXTITEM:
        return FindRow(*state, static_cast<int>(wParam), static_cast<UINT>(LOWORD(lParam)));
    case LVM_GETITEMRECT: {
        // The part code a caller puts in rect->left isn't read; the result is the whole row for
        // each LVIR_ value.
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (!rect || !ValidRow(*state, static_cast<int>(wParam)))
            return FALSE;
        *rect = RowRect(window, *state, static_cast<int>(wParam));
        return TRUE;
    }
    case LVM_HITTEST:
        return HitTest(window, *state, reinterpret_cast<LVHITTESTINFO*>(lParam), false);
    case LVM_SUBITEMHITTEST:
        return HitTest(window, *state, reinterpret_cast<LVHITTESTINFO*>(lParam), true);
    case LVM_ENSUREVISIBLE:
        EnsureVisible(window, *state, static_cast<int>(wParam));
        return TRUE;
    case LVM_GETTOPINDEX:
        return state->top;
    case LVM_GETCOUNTPERPAGE:
        return RowsPerPage(window, *state);
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        // -1 is let through here and addresses every row.
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (!item || (index != -1 && !ValidRow(*state, index)))
            return FALSE;
        SetRowState(window, *state, index, item->state, item->stateMask & (LVIS_SELECTED | LVIS_FOCUSED));
        return TRUE;
    }
    case LVM_GETITEMSTATE: {
        const int index = static_cast<int>(wParam);
        return ValidRow(*state, index) ? state->rows[static_cast<std::size_t>(index)].state & static_cast<UINT>(lParam)
                                       : 0;
    }
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!item || !item->pszText || item->cchTextMax <= 0)
            return 0;
        // Ends the buffer early, so a bad index or sub-item leaves the caller an empty string.
        item->pszText[0] = 0;
        if (!ValidRow(*state, index) || item->iSubItem != 0)
            return 0;
        const std::wstring& text = state->rows[static_cast<std::size_t>(index)].text;
        // cchTextMax counts the terminator: a buffer of 10 takes 9 characters of a longer text and
        // returns 9. The check above keeps 0 out, for which the subtraction would become a huge
        // length.
        const std::size_t length = std::min(text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
        text.copy(item->pszText, length);
        item->pszText[length] = 0;
        return static_cast<LRESULT>(length);
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// Registers the class during static initialization, without an explicit call.
[[maybe_unused]] const ATOM g_registered = RegisterListViewClass();

} // namespace

ATOM RegisterListViewClass()
{
    // The static local makes later calls return the first atom instead of registering again.
    static const ATOM atom =
        RegisterControlClass(WC_LISTVIEW, &ListViewProc, CS_DBLCLKS, IDC_ARROW, GetSysColorBrush(COLOR_WINDOW));
    return atom;
}

} // namespace Ui::Controls
