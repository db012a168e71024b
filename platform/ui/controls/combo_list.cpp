// "ComboLBox": the list a combo box drops down. It only draws; the combo box
// holds the mouse capture while the list is open and does the choosing.
#include "platform/ui/controls/combo_state.h"

#include <algorithm>

namespace Ui::Controls {
namespace {

// The combo box's handle is kept in the list's extra window bytes, written during WM_NCCREATE.
HWND ComboOf(HWND list) { return reinterpret_cast<HWND>(GetWindowLongPtr(list, 0)); }

// Draws from the combo box's own state, so the list keeps no items of its own. Without state only
// the background is painted.
void PaintList(HWND list, HDC dc)
{
    HWND combo = ComboOf(list);
    const ComboState* state = StateOf<ComboState>(combo);
    RECT client{};
    GetClientRect(list, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    if (!state)
        return;
    const int height = ComboItemHeight(*state);
    for (int i = state->topIndex; i < static_cast<int>(state->items.size()); ++i) {
        // Rows are placed relative to topIndex: with 18-pixel rows and topIndex 5, item 7 starts
        // at y 36. Drawing stops at the first row below the client area.
        const int y = (i - state->topIndex) * height;
        if (y >= client.bottom)
            break;
        RECT row{client.left, y, client.right, y + height};
        const bool hot = i == state->hot;
        if (hot)
            FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT text = row;
        text.left += 2;
        DrawControlText(dc, state->font, state->items[static_cast<std::size_t>(i)].text, text,
                        DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, true);
    }
}

LRESULT CALLBACK ComboListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE || message == WM_GETMINMAXINFO)
        RunCreationHook(list);
    switch (message) {
    case WM_NCCREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // CreateComboList passes the combo box as the creation parameter; it must be stored before
        // the first paint looks it up.
        SetWindowLongPtr(list, 0, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return DefWindowProc(list, message, wParam, lParam);
    }
    case WM_MOUSEACTIVATE:
        // A click on the list must not activate it, or the combo box would lose focus and close
        // the list.
        return MA_NOACTIVATE;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        return PaintControl(list, [&](HDC dc) { PaintList(list, dc); });
    default:
        return DefWindowProc(list, message, wParam, lParam);
    }
}

} // namespace

int ComboItemHeight(const ComboState& state) { return state.itemHeight > 0 ? state.itemHeight : LineHeight(state.font) + 2; }

int ComboFieldHeight(const ComboState& state) { return state.fieldHeight > 0 ? state.fieldHeight : ComboItemHeight(state) + 6; }

// Rows that fit in the creation height, less the field and 2 border pixels, capped by minVisible
// and the item count. For 200, a 24-pixel field and 18-pixel rows, 174 / 18 gives 9. The result is
// at least 1, even with no items.
int ComboVisibleItems(const ComboState& state)
{
    const int count = static_cast<int>(state.items.size());
    const int height = ComboItemHeight(state);
    int fit = (state.droppedHeight - ComboFieldHeight(state) - 2) / std::max(1, height);
    fit = std::clamp(fit, 1, std::max(1, state.minVisible));
    return std::max(1, std::min(count, fit));
}

ATOM RegisterComboListClass()
{
    MarkHookAware(&ComboListProc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_GLOBALCLASS | CS_SAVEBITS;
    wc.lpfnWndProc = &ComboListProc;
    // Room for the one handle that ComboOf reads.
    wc.cbWndExtra = static_cast<int>(sizeof(LONG_PTR));
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_COMBOLBOX;
    return RegisterSystemClass(wc);
}

// Created hidden at a placeholder size; Drop gives it its real place and size.
HWND CreateComboList(HWND combo)
{
    return CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WC_COMBOLBOX, L"", WS_POPUP | WS_BORDER, 0, 0, 10, 10,
                          combo, nullptr, nullptr, combo);
}

// Takes a point in list client coordinates. With topIndex 5 and 18-pixel rows, y 40 gives 5 + 2 =
// 7; points outside or below the last item give -1.
int ComboListItemAt(HWND list, const ComboState& state, POINT point)
{
    RECT client{};
    GetClientRect(list, &client);
    if (!PtInRect(&client, point))
        return -1;
    const int index = state.topIndex + point.y / std::max(1, ComboItemHeight(state));
    return index < static_cast<int>(state.items.size()) ? index : -1;
}

} // namespace Ui::Controls
