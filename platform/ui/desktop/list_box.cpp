/*
 * A list box control that keeps its texts and one selection in a ListState attached to the window.
 * Messages from the program and input from mouse and keyboard meet in ListBoxProc, which changes
 * the state and invalidates the window, and Paint later draws from that state. Only user input is
 * reported to the parent, through Notify. The state lives from WM_NCCREATE to WM_NCDESTROY, and
 * outside that span messages go straight to DefWindowProc.
 */
#include "platform/ui/desktop/list_box.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/ui.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kItemHeight = 16;

struct ListState {
    std::vector<std::wstring> items;
    // Either LB_ERR (-1) or a valid index into items; every change below keeps it so.
    int selection = LB_ERR;
    int top = 0;
};

// The pointer sits in the window's extra bytes, reserved by cbWndExtra at registration.
ListState* StateOf(HWND window) { return reinterpret_cast<ListState*>(GetWindowLongPtr(window, 0)); }

// Sent, not posted, so the parent's handler runs before this returns and may change or destroy the
// list. Callers therefore update the state first and do not touch it afterwards.
void Notify(HWND window, int code)
{
    if (!(GetWindowLongPtr(window, GWL_STYLE) & LBS_NOTIFY))
        return;
    HWND parent = GetParent(window);
    if (parent)
        SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), code), reinterpret_cast<LPARAM>(window));
}

void Paint(HWND window, const ListState& state)
{
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    // Transparent text lets the highlight bar show behind the letters.
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    for (int i = state.top; i < static_cast<int>(state.items.size()); ++i) {
        RECT line{client.left, (i - state.top) * kItemHeight, client.right, (i - state.top + 1) * kItemHeight};
        // A row that is cut off at the bottom is still drawn. In a client area 200 high, row 12
        // starts at 192 and is painted, while row 13 at 208 ends the loop.
        if (line.top >= client.bottom)
            break;
        const bool selected = i == state.selection;
        if (selected)
            FillRect(dc, &line, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT text = line;
        text.left += 2;
        // DT_NOPREFIX shows an ampersand in a file name as it is, not as an underline.
        DrawTextW(dc, state.items[static_cast<size_t>(i)].c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    SelectObject(dc, oldFont);
    EndPaint(window, &paint);
}

int ItemAt(const ListState& state, LPARAM lParam)
{
    // The coordinate is signed. At y = -5 the division gives 0, which would pass for the first
    // row, hence the separate test for y >= 0.
    const int y = static_cast<short>(HIWORD(lParam));
    const int index = state.top + y / kItemHeight;
    return y >= 0 && index < static_cast<int>(state.items.size()) ? index : LB_ERR;
}

LRESULT ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ListState* state = StateOf(window);
    switch (message) {
    case WM_NCCREATE:
        // The local state is still null for this message, so it goes on to DefWindowProc, whose
        // TRUE lets the creation continue.
        SetWindowLongPtr(window, 0, reinterpret_cast<LONG_PTR>(new ListState));
        break;
    case WM_NCDESTROY:
        delete state;
        // Clearing the slot sends later messages down the null path. The switch below has no case
        // for WM_NCDESTROY, so the deleted state is not used there.
        SetWindowLongPtr(window, 0, 0);
        break;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    default:
        break;
    }
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case LB_ADDSTRING:
        state->items.emplace_back(lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"");
        InvalidateRect(window, nullptr, TRUE);
        return static_cast<LRESULT>(state->items.size() - 1);
    case LB_RESETCONTENT:
        state->items.clear();
        state->selection = LB_ERR;
        state->top = 0;
        InvalidateRect(window, nullptr, TRUE);
        return LB_OKAY;
    case LB_SETCURSEL: {
        const int index = static_cast<int>(wParam);
        const bool valid = index >= 0 && index < static_cast<int>(state->items.size());
        // An index out of range clears the selection. The parent is not notified of a selection
        // set by message.
        state->selection = valid ? index : LB_ERR;
        InvalidateRect(window, nullptr, TRUE);
        return valid || index == -1 ? state->selection : LB_ERR;
    }
    case LB_GETCURSEL:
        return state->selection;
    case LB_GETCOUNT:
        return static_cast<LRESULT>(state->items.size());
    case LB_GETITEMHEIGHT:
        return kItemHeight;
    case LB_GETTEXTLEN:
    case LB_GETTEXT: {
        // As an unsigned value a negative index becomes huge, so this one comparison rejects it
        // too.
        const size_t index = wParam;
        if (index >= state->items.size())
            return LB_ERR;
        const std::wstring& text = state->items[index];
        // The terminator is copied as well, so the caller's buffer must hold the LB_GETTEXTLEN
        // result plus one.
        if (message == LB_GETTEXT && lParam)
            std::wmemcpy(reinterpret_cast<LPWSTR>(lParam), text.c_str(), text.size() + 1);
        return static_cast<LRESULT>(text.size());
    }
    case WM_LBUTTONDOWN: {
        SetFocus(window);
        const int index = ItemAt(*state, lParam);
        // A click below the last item or on the selected one changes nothing and is not reported.
        if (index != LB_ERR && index != state->selection) {
            state->selection = index;
            InvalidateRect(window, nullptr, TRUE);
            Notify(window, LBN_SELCHANGE);
        }
        return 0;
    }
    case WM_LBUTTONDBLCLK:
        if (ItemAt(*state, lParam) != LB_ERR)
            Notify(window, LBN_DBLCLK);
        return 0;
    case WM_KEYDOWN: {
        const int count = static_cast<int>(state->items.size());
        // With nothing selected, either key goes to item 0. With three items and the last one
        // selected, Down gives 3, which fails the check against count, so the selection stays.
        int next = state->selection;
        if (wParam == VK_DOWN)
            next = next < 0 ? 0 : next + 1;
        else if (wParam == VK_UP)
            next = next <= 0 ? 0 : next - 1;
        else
            break;
        if (count > 0 && next < count && next != state->selection) {
            state->selection = next;
            InvalidateRect(window, nullptr, TRUE);
            Notify(window, LBN_SELCHANGE);
        }
        return 0;
    }
    case WM_PAINT:
        Paint(window, *state);
        return 0;
    default:
        break;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

} // namespace

namespace Ui::Controls {

ATOM RegisterListBoxClass()
{
    // The static runs the registration once, and later calls return the same atom.
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK and LBN_DBLCLK would never
        // be sent.
        wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
        wc.lpfnWndProc = ListBoxProc;
        wc.cbWndExtra = sizeof(void*);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = WC_LISTBOX;
        return RegisterClassEx(&wc);
    }();
    return atom;
}

namespace {
// Registers the class during static initialization, so a program can create list boxes without
// calling the function itself.
[[maybe_unused]] const ATOM g_registered = RegisterListBoxClass();
} // namespace

} // namespace Ui::Controls
