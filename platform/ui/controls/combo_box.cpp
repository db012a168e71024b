// The "ComboBox" control: drop-down (an "Edit" child) and drop-down list.
#include "platform/ui/controls/combo_state.h"

#include <algorithm>
#include <cwctype>

namespace Ui::Controls {
namespace {

// Compares one UTF-16 unit at a time after towlower, so case is ignored. With prefix set, b must
// be the start of a: "Bar" matches "ba", and an empty b matches every item.
bool SameText(const std::wstring& a, const std::wstring& b, bool prefix)
{
    // This length test is what keeps a[i] in range in the loop below, which runs over b.
    if (prefix ? a.size() < b.size() : a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

// Ordering used for CBS_SORT inserts. The first differing lower-cased unit decides; if there is
// none, the shorter string comes first, so "ab" sorts before "ABC", and "ab" and "AB" compare
// equal.
int CompareNoCase(const std::wstring& a, const std::wstring& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const wint_t x = std::towlower(static_cast<wint_t>(a[i]));
        const wint_t y = std::towlower(static_cast<wint_t>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Index of the first match after start (wrapping), CB_ERR when none.
int Find(const ComboState& state, int start, const std::wstring& text, bool prefix)
{
    const int count = static_cast<int>(state.items.size());
    if (count == 0)
        return CB_ERR;
    // The search begins after start and reaches start itself last. With 5 items and start 2 the
    // order is 3, 4, 0, 1, 2. A start of -1 or one out of range begins at item 0, and the modulo
    // below wraps a start on the last item.
    const int first = (start < 0 || start >= count) ? 0 : start + 1;
    for (int k = 0; k < count; ++k) {
        const int i = (first + k) % count;
        if (SameText(state.items[static_cast<std::size_t>(i)].text, text, prefix))
            return i;
    }
    return CB_ERR;
}

// Drop-down button in client coordinates, 2 pixels inside the client edge to leave room for the
// sunken border. Its left side is the right side of FieldRect, so the two must change together.
RECT ButtonRect(HWND combo)
{
    RECT client{};
    GetClientRect(combo, &client);
    return RECT{client.right - 2 - kComboButtonWidth, client.top + 2, client.right - 2, client.bottom - 2};
}

// Area left of the button, where the edit child sits or Paint draws the selected text itself.
RECT FieldRect(HWND combo)
{
    RECT client{};
    GetClientRect(combo, &client);
    return RECT{client.left + 2, client.top + 2, client.right - 2 - kComboButtonWidth, client.bottom - 2};
}

// Brings what the user sees in line with state.selected. A selection of -1 shows as empty text,
// and without an edit child only the repaint matters, since Paint reads the selected item
// directly.
void ShowSelectionText(HWND combo, ComboState& state)
{
    if (state.edit) {
        // The edit reports text changes through WM_COMMAND while SetWindowText is still running.
        // The flag makes ComboProc drop those, so the parent gets CBN_EDITCHANGE and
        // CBN_EDITUPDATE for typing but not for text set here.
        state.settingEditText = true;
        const std::wstring text =
            state.selected >= 0 ? state.items[static_cast<std::size_t>(state.selected)].text : std::wstring();
        SetWindowText(state.edit, text.c_str());
        SendMessage(state.edit, EM_SETSEL, 0, -1);
        state.settingEditText = false;
    }
    InvalidateRect(combo, nullptr, FALSE);
}

// Single path for changing the selection by index. Callers pass notify for user actions (keys,
// typing, a committed list) and leave it off for CB_SETCURSEL, CB_SELECTSTRING and WM_SETTEXT, so
// a program setting the selection gets no CBN_SELCHANGE back.
void Select(HWND combo, ComboState& state, int index, bool notify)
{
    // An index out of range clears the selection rather than failing; the callers work out their
    // own return value.
    if (index < -1 || index >= static_cast<int>(state.items.size()))
        index = -1;
    const bool changed = index != state.selected;
    state.selected = index;
    // Runs even when the index is unchanged, so text typed into the edit is replaced by the item's
    // text. The parent is told last, when both state and edit already hold the new selection.
    ShowSelectionText(combo, state);
    if (notify && changed)
        NotifyParent(combo, static_cast<WORD>(CBN_SELCHANGE));
}

// Scrolls by the smallest amount that shows the highlighted item. With 5 visible rows, topIndex 0
// and hot 9, topIndex becomes 9 - 5 + 1 = 5, so rows 5 to 9 show.
void KeepHotVisible(ComboState& state)
{
    const int visible = ComboVisibleItems(state);
    if (state.hot >= 0 && state.hot < state.topIndex)
        state.topIndex = state.hot;
    else if (state.hot >= state.topIndex + visible)
        state.topIndex = state.hot - visible + 1;
    // Keeps the last page full: 20 items with 5 visible limit topIndex to 15. When everything
    // fits, the upper bound is 0.
    state.topIndex = std::clamp(state.topIndex, 0, std::max(0, static_cast<int>(state.items.size()) - visible));
}

// Opens the list below the field and takes the mouse capture, so that mouse messages reach the
// combo box even over the list.
void Drop(HWND combo, ComboState& state)
{
    if (state.dropped)
        return;
    // Sent before anything is measured, so a parent that fills the items in response to
    // CBN_DROPDOWN gets a list sized for the new contents.
    NotifyParent(combo, static_cast<WORD>(CBN_DROPDOWN));
    // The list window is created on the first drop and then only hidden by CloseUp, so later drops
    // reuse it.
    if (!state.list)
        state.list = CreateComboList(combo);
    if (!state.list)
        return;
    RECT window{};
    GetWindowRect(combo, &window);
    // The list is at least as wide as the combo box; droppedWidth can only widen it.
    const int width = std::max<int>(state.droppedWidth, window.right - window.left);
    // The 2 extra pixels cover the list's one-pixel border at top and bottom: 8 rows of 18 pixels
    // give 146.
    const int height = ComboVisibleItems(state) * ComboItemHeight(state) + 2;
    // The highlight starts on the current selection, and scrolling starts from the top, moving
    // only as far as needed to show it.
    state.hot = state.selected;
    state.topIndex = 0;
    KeepHotVisible(state);
    state.dropped = true;
    state.pressedInList = false;
    // SWP_NOACTIVATE leaves activation and keyboard focus where they are, so keys keep going to
    // the combo box or its edit.
    SetWindowPos(state.list, HWND_TOPMOST, window.left, window.bottom, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(state.list, nullptr, TRUE);
    SetCapture(combo);
    InvalidateRect(combo, nullptr, FALSE);
}

// Closes the list; commit chooses the highlighted item.
void CloseUp(HWND combo, ComboState& state, bool commit)
{
    if (!state.dropped)
        return;
    // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED at once, and
    // that handler calls CloseUp without commit while dropped is still set. That nested call would
    // report a cancel before the choice was made.
    state.dropped = false;
    if (state.list)
        ShowWindow(state.list, SW_HIDE);
    if (GetCapture() == combo)
        ReleaseCapture();
    // With nothing highlighted a commit leaves the selection alone. The parent sees CBN_SELCHANGE
    // first, if the selection changed, then CBN_SELENDOK or CBN_SELENDCANCEL, and CBN_CLOSEUP
    // last.
    if (commit && state.hot >= 0)
        Select(combo, state, state.hot, true);
    NotifyParent(combo, static_cast<WORD>(commit ? CBN_SELENDOK : CBN_SELENDCANCEL));
    NotifyParent(combo, static_cast<WORD>(CBN_CLOSEUP));
    InvalidateRect(combo, nullptr, FALSE);
}

// Keys of the combo box, also those its edit passes on. true when handled.
bool Key(HWND combo, ComboState& state, UINT key, bool alt)
{
    const int count = static_cast<int>(state.items.size());
    // F4, Alt+Up and Alt+Down toggle the list. Closing it this way commits the highlighted item,
    // as Return does; Escape cancels.
    if (key == VK_F4 || (alt && (key == VK_DOWN || key == VK_UP))) {
        if (state.dropped)
            CloseUp(combo, state, true);
        else
            Drop(combo, state);
        return true;
    }
    if (state.dropped && (key == VK_RETURN || key == VK_ESCAPE)) {
        CloseUp(combo, state, key == VK_RETURN);
        return true;
    }
    // Navigation moves the highlight while the list is open and the selection while it is closed.
    // Both may be -1, from which Up and Down each lead to item 0.
    int target = state.dropped ? state.hot : state.selected;
    switch (key) {
    case VK_UP:
    case VK_LEFT:
        // Left, Right, Home and End move the caret when there is an edit, so they are returned as
        // unhandled and go on to it.
        if (key == VK_LEFT && state.edit)
            return false;
        target = std::max(0, target - 1);
        break;
    case VK_DOWN:
    case VK_RIGHT:
        if (key == VK_RIGHT && state.edit)
            return false;
        target = std::min(count - 1, target + 1);
        break;
    case VK_PRIOR:
        target = std::max(0, target - ComboVisibleItems(state));
        break;
    case VK_NEXT:
        // Moves by a page and stops at the last item: with 10 items, 5 visible and target 7,
        // min(9, 12) gives 9.
        target = std::min(count - 1, target + ComboVisibleItems(state));
        break;
    case VK_HOME:
        if (state.edit)
            return false;
        target = 0;
        break;
    case VK_END:
        if (state.edit)
            return false;
        target = count - 1;
        break;
    default:
        return false;
    }
    // An empty list has no valid target, yet the key still counts as handled and does not reach
    // the edit or DefWindowProc.
    if (count == 0)
        return true;
    // In an open list only the highlight moves, and the selection waits for CloseUp to commit. In
    // a closed one each key selects at once and notifies the parent.
    if (state.dropped) {
        state.hot = target;
        KeepHotVisible(state);
        InvalidateRect(state.list, nullptr, TRUE);
    } else {
        Select(combo, state, target, true);
    }
    return true;
}

// Subclass procedure of the edit child. It offers key presses to Key first and passes the rest to
// the edit's own procedure, which CreateEdit saved in editProc.
LRESULT CALLBACK ComboEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND combo = GetParent(edit);
    ComboState* state = StateOf<ComboState>(combo);
    if (!state || !state->editProc)
        return DefWindowProc(edit, message, wParam, lParam);
    const WNDPROC original = state->editProc;
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (Key(combo, *state, static_cast<UINT>(wParam), message == WM_SYSKEYDOWN || GetKeyState(VK_MENU) < 0))
            return 0;
        break;
    case WM_CHAR:
        if (state->dropped && (wParam == L'\r' || wParam == 0x1B))
            return 0;
        break;
    case WM_GETDLGCODE: {
        LRESULT code = CallWindowProc(original, edit, message, wParam, lParam);
        // While the list is open, this asks the dialog manager to leave Return, Escape and Tab to
        // the edit. Otherwise Return or Escape could press a dialog button instead of closing the
        // list.
        if (state->dropped)
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    default:
        break;
    }
    return CallWindowProc(original, edit, message, wParam, lParam);
}

// Creates the edit one pixel inside the field, carrying over the scroll and case styles. If
// creation fails, state.edit stays null and the control acts as a drop-down list, because other
// code tests the handle rather than the style.
void CreateEdit(HWND combo, ComboState& state)
{
    const DWORD style = StyleOf(combo);
    const RECT field = FieldRect(combo);
    state.edit = CreateWindowEx(0, WC_EDIT, L"",
                                WS_CHILD | WS_VISIBLE | ES_LEFT | ((style & CBS_AUTOHSCROLL) ? ES_AUTOHSCROLL : 0) |
                                    ((style & CBS_UPPERCASE) ? ES_UPPERCASE : 0) |
                                    ((style & CBS_LOWERCASE) ? ES_LOWERCASE : 0),
                                field.left + 1, field.top + 1, field.right - field.left - 2, field.bottom - field.top - 2,
                                combo, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kComboEditId)), nullptr, nullptr);
    if (!state.edit)
        return;
    // The old procedure must be saved before it is replaced, since ComboEditProc forwards to it
    // and falls back to DefWindowProc while it is null.
    state.editProc = reinterpret_cast<WNDPROC>(GetWindowLongPtr(state.edit, GWLP_WNDPROC));
    SetWindowLongPtr(state.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ComboEditProc));
}

// Forces the window to the height of the closed field, keeping its width, and fits the edit into
// it. Call it after anything that changes the font or an item height.
void Relayout(HWND combo, ComboState& state)
{
    RECT window{};
    GetWindowRect(combo, &window);
    const int height = ComboFieldHeight(state);
    if (window.bottom - window.top != height)
        SetWindowPos(combo, nullptr, 0, 0, window.right - window.left, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (state.edit) {
        const RECT field = FieldRect(combo);
        MoveWindow(state.edit, field.left + 1, field.top + 1, field.right - field.left - 2, field.bottom - field.top - 2,
                   TRUE);
    }
}

// Draws the whole client area, as WM_ERASEBKGND erases nothing. With an edit child it stops after
// the border and button, because the edit draws the text.
void Paint(HWND combo, ComboState& state, HDC dc)
{
    const bool enabled = IsEnabled(combo);
    RECT client{};
    GetClientRect(combo, &client);
    HBRUSH brush = ControlColor(combo, dc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    FillRect(dc, &client, brush);
    RECT edge = client;
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    RECT button = ButtonRect(combo);
    DrawFrameControl(dc, &button, DFC_SCROLL,
                     DFCS_SCROLLCOMBOBOX | (state.dropped ? DFCS_PUSHED | DFCS_FLAT : 0u) | (enabled ? 0u : DFCS_INACTIVE));
    if (state.edit)
        return;
    RECT field = FieldRect(combo);
    InflateRect(&field, -1, -1);
    const std::wstring text =
        state.selected >= 0 ? state.items[static_cast<std::size_t>(state.selected)].text : std::wstring();
    // The field is highlighted only while the list is closed; once open, the list shows the
    // highlight instead.
    const bool highlight = state.focused && !state.dropped && enabled;
    if (highlight) {
        FillRect(dc, &field, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    }
    RECT textRect = field;
    textRect.left += 2;
    DrawControlText(dc, state.font, text, textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, enabled);
    if (highlight && !FocusCuesHidden(combo))
        DrawFocusRect(dc, &field);
}

LRESULT ItemMessage(HWND combo, ComboState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int count = static_cast<int>(state.items.size());
    // Going through LONG_PTR keeps a WPARAM of -1 as -1, which these messages use for "no item",
    // "append" or "search from the start".
    const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    switch (message) {
    case CB_ADDSTRING: {
        ComboItem item{text ? text : L"", 0};
        int at = count;
        if (StyleOf(combo) & CBS_SORT) {
            at = 0;
            // Stops at the first item that sorts after the new one, so equal texts keep the order
            // they were added in. Adding "B" to "a", "c" gives at = 1.
            while (at < count && CompareNoCase(state.items[static_cast<std::size_t>(at)].text, item.text) <= 0)
                ++at;
        }
        state.items.insert(state.items.begin() + at, item);
        // An insert at or before the selected item pushes it down by one, so the index must
        // follow. A selection of -1 is never shifted, because at is not negative.
        if (state.selected >= at)
            ++state.selected;
        InvalidateRect(combo, nullptr, FALSE);
        return at;
    }
    case CB_INSERTSTRING: {
        // A negative index appends, and an index equal to count is also allowed. CBS_SORT is not
        // applied here, so the caller decides the position.
        const int at = index < 0 ? count : index;
        if (at > count)
            return CB_ERR;
        state.items.insert(state.items.begin() + at, ComboItem{text ? text : L"", 0});
        if (state.selected >= at)
            ++state.selected;
        InvalidateRect(combo, nullptr, FALSE);
        return at;
    }
    case CB_DELETESTRING:
        if (index < 0 || index >= count)
            return CB_ERR;
        state.items.erase(state.items.begin() + index);
        // Deleting the selected item leaves no selection; deleting an earlier one moves the index
        // down so it still names the same item.
        if (state.selected == index)
            state.selected = -1;
        else if (state.selected > index)
            --state.selected;
        InvalidateRect(combo, nullptr, FALSE);
        // count was read before the erase, so this is the number of items left.
        return count - 1;
    case CB_RESETCONTENT:
        state.items.clear();
        state.selected = -1;
        state.hot = -1;
        state.topIndex = 0;
        ShowSelectionText(combo, state);
        return CB_OKAY;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        return state.selected;
    case CB_SETCURSEL:
        Select(combo, state, index, false);
        // An index of -1 clears the selection and still returns CB_ERR, as Windows does for this
        // message.
        return index >= 0 && index < count ? index : CB_ERR;
    case CB_GETLBTEXT: {
        if (index < 0 || index >= count)
            return CB_ERR;
        const std::wstring& item = state.items[static_cast<std::size_t>(index)].text;
        // The buffer carries no size, so the caller must provide room for CB_GETLBTEXTLEN plus one
        // characters. A null buffer yields just the length.
        if (auto* out = reinterpret_cast<wchar_t*>(lParam)) {
            std::copy(item.begin(), item.end(), out);
            out[item.size()] = L'\0';
        }
        return static_cast<LRESULT>(item.size());
    }
    case CB_GETLBTEXTLEN:
        return index >= 0 && index < count ? static_cast<LRESULT>(state.items[static_cast<std::size_t>(index)].text.size())
                                           : CB_ERR;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
        return Find(state, index, text ? text : L"", message == CB_FINDSTRING);
    case CB_SELECTSTRING: {
        const int found = Find(state, index, text ? text : L"", true);
        if (found != CB_ERR)
            Select(combo, state, found, false);
        return found;
    }
    case CB_GETITEMDATA:
        return index >= 0 && index < count ? state.items[static_cast<std::size_t>(index)].data : CB_ERR;
    case CB_SETITEMDATA:
        if (index < 0 || index >= count)
            return CB_ERR;
        state.items[static_cast<std::size_t>(index)].data = lParam;
        return CB_OKAY;
    default:
        return CB_ERR;
    }
}

LRESULT ComboMessage(HWND combo, ComboState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case CB_SHOWDROPDOWN:
        if (wParam)
            Drop(combo, state);
        else
            CloseUp(combo, state, false);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return state.dropped;
    case CB_LIMITTEXT:
        if (!state.edit)
            return CB_ERR;
        SendMessage(state.edit, EM_LIMITTEXT, wParam, 0);
        return TRUE;
    case CB_GETEDITSEL:
        return state.edit ? SendMessage(state.edit, EM_GETSEL, wParam, lParam) : CB_ERR;
    case CB_SETEDITSEL:
        if (!state.edit)
            return CB_ERR;
        // The casts to SHORT keep the sign: a high word of 0xFFFF becomes -1, so start 0 with end
        // -1 selects all the text.
        SendMessage(state.edit, EM_SETSEL, static_cast<WPARAM>(static_cast<SHORT>(LOWORD(lParam))),
                    static_cast<SHORT>(HIWORD(lParam)));
        return TRUE;
    case CB_SETITEMHEIGHT:
        // A WPARAM of -1 addresses the closed field; other values set the one height shared by all
        // rows. A height of 0 or less brings back the one derived from the font.
        if (static_cast<int>(static_cast<LONG_PTR>(wParam)) == -1)
            state.fieldHeight = static_cast<int>(lParam);
        else
            state.itemHeight = static_cast<int>(lParam);
        Relayout(combo, state);
        return CB_OKAY;
    case CB_GETITEMHEIGHT:
        return static_cast<int>(static_cast<LONG_PTR>(wParam)) == -1 ? ComboFieldHeight(state) : ComboItemHeight(state);
    case CB_GETDROPPEDCONTROLRECT:
        if (auto* rect = reinterpret_cast<RECT*>(lParam)) {
            GetWindowRect(combo, rect);
            // Reports the combo box together with its list as one rectangle, using the height
            // stored at creation but never less than the field's.
            rect->bottom = rect->top + std::max(state.droppedHeight, ComboFieldHeight(state));
        }
        return TRUE;
    case CB_SETMINVISIBLE:
        if (wParam < 1)
            return FALSE;
        state.minVisible = static_cast<int>(wParam);
        return TRUE;
    case CB_GETMINVISIBLE:
        return state.minVisible;
    case CB_SETEXTENDEDUI:
        state.extendedUI = wParam != 0;
        return CB_OKAY;
    case CB_GETEXTENDEDUI:
        return state.extendedUI;
    case CB_GETTOPINDEX:
        return state.topIndex;
    case CB_SETTOPINDEX:
        if (static_cast<int>(wParam) >= static_cast<int>(state.items.size()))
            return CB_ERR;
        state.topIndex = static_cast<int>(wParam);
        return CB_OKAY;
    case CB_GETDROPPEDWIDTH: {
        RECT window{};
        GetWindowRect(combo, &window);
        return std::max<int>(state.droppedWidth, window.right - window.left);
    }
    case CB_SETDROPPEDWIDTH:
        state.droppedWidth = static_cast<int>(wParam);
        return state.droppedWidth;
    default:
        return ItemMessage(combo, state, message, wParam, lParam);
    }
}

// Handles the mouse while the combo box holds the capture. Positions arrive in the combo box's
// client coordinates and go through screen coordinates to the list's; item is -1 outside its rows.
void MouseWhileDropped(HWND combo, ComboState& state, UINT message, LPARAM lParam)
{
    POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ClientToScreen(combo, &screen);
    POINT inList = screen;
    ScreenToClient(state.list, &inList);
    const int item = ComboListItemAt(state.list, state, inList);
    RECT comboRect{};
    GetWindowRect(combo, &comboRect);
    const bool onCombo = PtInRect(&comboRect, screen) != FALSE;
    switch (message) {
    case WM_MOUSEMOVE:
        if (item >= 0 && item != state.hot) {
            state.hot = item;
            InvalidateRect(state.list, nullptr, TRUE);
        }
        break;
    case WM_LBUTTONDOWN:
        // A press on a row waits for the release to choose it. A press elsewhere, the combo box
        // included, cancels the list.
        if (item >= 0)
            state.pressedInList = true;
        else
            CloseUp(combo, state, false);
        break;
    case WM_LBUTTONUP:
        // A release over a row commits it, even when the drag began on the combo box. The release
        // that ends the opening click lands on the combo box and leaves the list open; one outside
        // both cancels only if the press began in the list.
        if (item >= 0) {
            state.hot = item;
            CloseUp(combo, state, true);
        } else if (!onCombo && state.pressedInList) {
            CloseUp(combo, state, false);
        }
        break;
    default:
        break;
    }
}

LRESULT CALLBACK ComboProc(HWND combo, UINT message, WPARAM wParam, LPARAM lParam)
{
    ComboState* state = Enter<ComboState>(combo, message);
    if (!state)
        return DefWindowProc(combo, message, wParam, lParam);
    const DWORD type = ComboType(StyleOf(combo));
    switch (message) {
    case WM_NCCREATE:
        // The scroll bar styles are the list's; the combo box itself shows none.
        SetWindowLong(combo, GWL_STYLE, static_cast<LONG>(StyleOf(combo) & ~(WS_VSCROLL | WS_HSCROLL)));
        return DefWindowProc(combo, message, wParam, lParam);
    case WM_CREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // The creation height describes the field plus the open list, and must be kept before
        // Relayout shrinks the window. A height of 200 with a 24-pixel field leaves 174 for rows
        // after the list border.
        state->droppedHeight = cs ? cs->cy : 0;
        if (type != CBS_DROPDOWNLIST)
            CreateEdit(combo, *state);
        Relayout(combo, *state);
        return 0;
    }
    case WM_NCDESTROY:
        if (state->list)
            DestroyWindow(state->list);
        // Child windows are normally gone by WM_NCDESTROY, hence the IsWindow test. A surviving
        // edit gets its own procedure back before the state is freed.
        if (state->edit && IsWindow(state->edit) && state->editProc)
            SetWindowLongPtr(state->edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(state->editProc));
        delete state;
        // Clears the stored pointer so that any later message finds no state and goes to
        // DefWindowProc.
        SetStateOf(combo, nullptr);
        return DefWindowProc(combo, message, wParam, lParam);
    case WM_GETDLGCODE:
        return DLGC_WANTCHARS | DLGC_WANTARROWS | (state->dropped ? DLGC_WANTALLKEYS : 0u);
    case WM_SETFONT:
        state->font = reinterpret_cast<HFONT>(wParam);
        if (state->edit)
            SendMessage(state->edit, WM_SETFONT, wParam, lParam);
        // Heights that were not set explicitly come from the font, so a new font can change the
        // window's size.
        Relayout(combo, *state);
        if (LOWORD(lParam))
            InvalidateRect(combo, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state->font);
    case WM_SIZE:
        if (state->edit) {
            const RECT field = FieldRect(combo);
            MoveWindow(state->edit, field.left + 1, field.top + 1, field.right - field.left - 2,
                       field.bottom - field.top - 2, TRUE);
        }
        InvalidateRect(combo, nullptr, TRUE);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        return PaintControl(combo, [&](HDC dc) { Paint(combo, *state, dc); });
    case WM_ENABLE:
        if (state->edit)
            EnableWindow(state->edit, static_cast<BOOL>(wParam));
        // A disabled control must not keep the capture, so an open list is cancelled.
        if (!wParam)
            CloseUp(combo, *state, false);
        InvalidateRect(combo, nullptr, TRUE);
        return 0;
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        if (state->edit)
            return SetWindowText(state->edit, text ? text : L"");
        // Without an edit, setting the text means selecting the item whose whole text matches,
        // ignoring case. No match leaves the selection as it is.
        const int found = Find(*state, -1, text ? text : L"", false);
        if (found == CB_ERR)
            return CB_ERR;
        Select(combo, *state, found, false);
        return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        if (state->edit)
            return SendMessage(state->edit, message, wParam, lParam);
        const std::wstring text =
            state->selected >= 0 ? state->items[static_cast<std::size_t>(state->selected)].text : std::wstring();
        if (message == WM_GETTEXTLENGTH)
            return static_cast<LRESULT>(text.size());
        auto* out = reinterpret_cast<wchar_t*>(lParam);
        if (!out || wParam == 0)
            return 0;
        // wParam counts the terminator: "Hello" with room for 4 copies "Hel" and a null, and
        // returns 3.
        const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
        std::copy_n(text.c_str(), n, out);
        out[n] = L'\0';
        return static_cast<LRESULT>(n);
    }
    case WM_SETFOCUS:
        // With an edit, focus is handed on to it, and the parent's CBN_SETFOCUS comes from the
        // EN_SETFOCUS case below.
        if (state->edit) {
            SetFocus(state->edit);
            SendMessage(state->edit, EM_SETSEL, 0, -1);
            return 0;
        }
        state->focused = true;
        InvalidateRect(combo, nullptr, FALSE);
        NotifyDialogFocus(combo);
        NotifyParent(combo, static_cast<WORD>(CBN_SETFOCUS));
        return 0;
    case WM_KILLFOCUS: {
        const HWND next = reinterpret_cast<HWND>(wParam);
        // Focus moving to its own edit stays within the control, so the list is not closed and the
        // parent is not told.
        if (state->edit && next == state->edit)
            return 0;
        CloseUp(combo, *state, false);
        state->focused = false;
        InvalidateRect(combo, nullptr, FALSE);
        if (!state->edit)
            NotifyParent(combo, static_cast<WORD>(CBN_KILLFOCUS));
        return 0;
    }
    case WM_COMMAND:
        if (state->edit && reinterpret_cast<HWND>(lParam) == state->edit) {
            switch (HIWORD(wParam)) {
            case EN_CHANGE:
                if (!state->settingEditText)
                    NotifyParent(combo, static_cast<WORD>(CBN_EDITCHANGE));
                break;
            case EN_UPDATE:
                if (!state->settingEditText)
                    NotifyParent(combo, static_cast<WORD>(CBN_EDITUPDATE));
                break;
            case EN_SETFOCUS:
                state->focused = true;
                NotifyDialogFocus(combo);
                NotifyParent(combo, static_cast<WORD>(CBN_SETFOCUS));
                break;
            case EN_KILLFOCUS: {
                const HWND focus = GetFocus();
                if (focus != combo) {
                    CloseUp(combo, *state, false);
                    state->focused = false;
                    NotifyParent(combo, static_cast<WORD>(CBN_KILLFOCUS));
                }
                break;
            }
            default:
                break;
            }
        }
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (Key(combo, *state, static_cast<UINT>(wParam), message == WM_SYSKEYDOWN))
            return 0;
        return DefWindowProc(combo, message, wParam, lParam);
    case WM_CHAR:
        // Type-ahead for a drop-down list. Searching from the item after the current one lets a
        // repeated letter step through matches: with "Bar", "Box", "Cat" and item 0 selected, "b"
        // picks 1, then 0 again. Control characters such as Return are skipped.
        if (!state->edit && wParam >= 0x20) {
            const int found = Find(*state, state->dropped ? state->hot : state->selected,
                                   std::wstring(1, static_cast<wchar_t>(wParam)), true);
            if (found != CB_ERR) {
                if (state->dropped) {
                    state->hot = found;
                    KeepHotVisible(*state);
                    InvalidateRect(state->list, nullptr, TRUE);
                } else {
                    Select(combo, *state, found, true);
                }
            }
        }
        return 0;
    case WM_LBUTTONDOWN:
    // CS_DBLCLKS turns the second press of a quick pair into a double-click message, so it is
    // treated as another press.
    case WM_LBUTTONDBLCLK:
        if (state->dropped) {
            MouseWhileDropped(combo, *state, WM_LBUTTONDOWN, lParam);
            return 0;
        }
    {
        SetFocus(state->edit ? state->edit : combo);
        const RECT button = ButtonRect(combo);
        // Without an edit a press anywhere opens the list; with one, only a press on the button
        // does, as the rest belongs to the text.
        if (!state->edit || PtInRect(&button, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}))
            Drop(combo, *state);
        return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        if (state->dropped)
            MouseWhileDropped(combo, *state, message, lParam);
        return 0;
    case WM_CAPTURECHANGED:
        // Another window taking the capture cancels the list, which could no longer follow the
        // mouse.
        if (state->dropped && reinterpret_cast<HWND>(lParam) != combo)
            CloseUp(combo, *state, false);
        return 0;
    default:
        // The minimum-visible messages lie outside the numeric range of the others and are tested
        // separately. A message in the range that has no case ends in ItemMessage's default and
        // returns CB_ERR.
        if ((message >= CB_GETEDITSEL && message <= CB_SETDROPPEDWIDTH) || message == CB_SETMINVISIBLE ||
            message == CB_GETMINVISIBLE)
            return ComboMessage(combo, *state, message, wParam, lParam);
        return DefWindowProc(combo, message, wParam, lParam);
    }
}

} // namespace

// Registers the list's class too, since Drop creates a window of it. The redraw styles repaint
// everything on resize, because the button is placed from the right edge.
ATOM RegisterComboBoxClass()
{
    RegisterComboListClass();
    return RegisterControlClass(WC_COMBOBOX, &ComboProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, IDC_ARROW);
}

} // namespace Ui::Controls
