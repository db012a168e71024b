// The toolbar "ToolbarWindow32". Buttons stand in one row from the left
// edge: a separator is 8 pixels wide (or its iBitmap), an autosized button
// is as wide as its caption or its bitmap, each with a margin, any other
// button takes the button size; a drop-down button drawn with its arrow has
// 15 more for the arrow part. Hidden buttons take no room.
#include "platform/ui/controls/toolbar.h"

#include "platform/ui/controls/control_common.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Ui::Controls {
namespace {

// Keeps a row of buttons, draws it and turns mouse, keyboard and control messages into commands
// for an owner window. ToolbarProc handles window messages and passes the control's own range to
// ToolbarMessage, which edits the button list. Changes that affect widths go through Layout, which
// recomputes the rectangles that painting, hit testing and the tool tip share. A press is
// remembered from MouseDown to MouseUp, and a release on the same button ends in Click. The hot
// index serves both mouse highlight and keyboard selection, so edits to the list must keep it in
// step.
constexpr int kSeparatorWidth = 8;
constexpr int kArrowWidth = 15;
// Added to the measured caption width as a total, not per side.
constexpr int kTextMargin = 12;
constexpr int kBitmapMargin = 7;

// A button with its own copy of the caption. rect is in client coordinates and is current only
// after Layout has run.
struct Button {
    TBBUTTON data{};
    std::wstring text;
    bool hasText = false;
    RECT rect{};
};

struct ToolbarState {
    std::vector<Button> buttons;
    // Receives WM_COMMAND and WM_NOTIFY. It starts as the window's parent, and TB_SETPARENT
    // changes only this target, not the window's real parent.
    HWND owner = nullptr;
    SIZE buttonSize{24, 22};
    SIZE bitmapSize{16, 15};
    DWORD extendedStyle = 0;
    HFONT font = nullptr;
    // Index of the highlighted button, or -1. Space clicks this one and the arrow keys move it.
    int hot = -1;
    int pressed = -1;   // the button the left button went down on
    // True while a WM_MOUSELEAVE request is pending.
    bool tracking = false;
    // While set, the highlight survives the mouse leaving, since the keyboard needs it.
    bool focused = false;
    HWND tooltip = nullptr;
};

bool Hidden(const Button& b) { return (b.data.fsState & TBSTATE_HIDDEN) != 0; }
bool Enabled(const Button& b) { return (b.data.fsState & TBSTATE_ENABLED) != 0; }
bool Separator(const Button& b) { return (b.data.fsStyle & BTNS_SEP) != 0; }

// True for buttons that show an arrow. A whole drop-down button has one regardless of the extended
// style; an ordinary drop-down button needs TBSTYLE_EX_DRAWDDARROWS.
bool HasArrowPart(const ToolbarState& state, const Button& b)
{
    return (b.data.fsStyle & BTNS_WHOLEDROPDOWN) ||
           ((b.data.fsStyle & BTNS_DROPDOWN) && (state.extendedStyle & TBSTYLE_EX_DRAWDDARROWS));
}

int TextHeight(const ToolbarState& state) { return LineHeight(FontOrDefault(state.font)); }

// The order of the tests matters: hidden beats everything, and a separator never reaches the
// button size or arrow rules. With the default sizes a plain button is 24 wide, and a drop-down
// button with a separate arrow is 24 + 15 = 39.
int ButtonWidth(HWND window, const ToolbarState& state, const Button& b)
{
    if (Hidden(b))
        return 0;
    if (Separator(b))
        return b.data.iBitmap > 0 ? b.data.iBitmap : kSeparatorWidth;
    int width = state.buttonSize.cx;
    if (b.data.fsStyle & BTNS_AUTOSIZE) {
        int text = 0;
        if (b.hasText && !b.text.empty()) {
            const HDC dc = GetDC(window);
            text = TextExtent(dc, FontOrDefault(state.font), b.text).cx + kTextMargin;
            ReleaseDC(window, dc);
        }
        // The wider of the two wins: a 40 pixel caption gives 52 against 16 + 7 = 23 for the
        // bitmap, so 52. Without a caption text is 0 and the bitmap decides.
        width = std::max(state.bitmapSize.cx + kBitmapMargin, text);
    }
    // A whole drop-down button draws its arrow inside its normal width, so nothing is added for
    // it.
    if (HasArrowPart(state, b) && !(b.data.fsStyle & BTNS_WHOLEDROPDOWN))
        width += kArrowWidth;
    return width;
}

// The tool tip holds its own copies of the rectangles and would react at the old places if they
// were not sent again after each layout.
void UpdateTools(HWND window, const ToolbarState& state)
{
    if (!state.tooltip)
        return;
    for (const Button& b : state.buttons) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = window;
        tool.uId = static_cast<UINT_PTR>(b.data.idCommand);
        tool.rect = b.rect;
        SendMessage(state.tooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

// Places the buttons edge to edge, then updates the tool tip and requests a repaint. A hidden
// button gets a rectangle of zero width, so the next one starts at the same x. Call it after any
// change to widths, visibility or the list.
void Layout(HWND window, ToolbarState& state)
{
    int x = 0;
    for (Button& b : state.buttons) {
        const int width = ButtonWidth(window, state, b);
        b.rect = RECT{x, 0, x + width, state.buttonSize.cy};
        x += width;
    }
    UpdateTools(window, state);
    InvalidateRect(window, nullptr, TRUE);
}

// Fills in the header and sends it. The header must be the first member of the larger notification
// structure, because the receiver casts the pointer back to that structure. Without a live owner
// the answer is 0, which custom drawing takes as "draw normally".
LRESULT NotifyOwner(HWND window, const ToolbarState& state, NMHDR& header, UINT code)
{
    header.hwndFrom = window;
    header.idFrom = static_cast<UINT_PTR>(ControlId(window));
    header.code = code;
    if (!state.owner || !IsWindow(state.owner))
        return 0;
    return SendMessage(state.owner, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

void Command(HWND window, const ToolbarState& state, const Button& b)
{
    if (state.owner && IsWindow(state.owner))
        SendMessage(state.owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(b.data.idCommand), BN_CLICKED),
                    reinterpret_cast<LPARAM>(window));
}

void DropDown(HWND window, const ToolbarState& state, const Button& b)
{
    NMTOOLBARW info{};
    info.iItem = b.data.idCommand;
    // The data is copied into info before sending, so the owner's handler gets a structure that
    // does not point into the button list.
    info.tbButton = b.data;
    info.rcButton = b.rect;
    NotifyOwner(window, state, info.hdr, TBN_DROPDOWN);
}

// Returns the first match when several buttons share a command id, and -1 when none does.
int IndexOfCommand(const ToolbarState& state, int command)
{
    for (std::size_t i = 0; i < state.buttons.size(); ++i)
        if (state.buttons[i].data.idCommand == command)
            return static_cast<int>(i);
    return -1;
}

// Disabled buttons are found too; callers that need an enabled one check for that themselves.
int HitTest(const ToolbarState& state, POINT point)
{
    for (std::size_t i = 0; i < state.buttons.size(); ++i) {
        const Button& b = state.buttons[i];
        if (!Hidden(b) && !Separator(b) && PtInRect(&b.rect, point))
            return static_cast<int>(i);
    }
    return -1;
}

void SetHot(HWND window, ToolbarState& state, int index)
{
    // Mouse moves arrive constantly; leaving early here avoids a repaint for each one on the same
    // button.
    if (index == state.hot)
        return;
    state.hot = index;
    InvalidateRect(window, nullptr, TRUE);
}

// Presses button index as a click does: a check button toggles, then the
// owner hears WM_COMMAND.
void Click(HWND window, ToolbarState& state, int index)
{
    // The index must be valid; both callers check it beforehand.
    Button& b = state.buttons[static_cast<std::size_t>(index)];
    if (b.data.fsStyle & BTNS_CHECK)
        b.data.fsState ^= TBSTATE_CHECKED;
    InvalidateRect(window, nullptr, TRUE);
    // The owner may add or delete buttons, or destroy the toolbar, while handling the command. The
    // command therefore goes out from a local copy, and neither b nor state is used after it.
    const TBBUTTON copy = b.data;
    Button clicked;
    clicked.data = copy;
    Command(window, state, clicked);
}

// Translates the stored state into custom draw flags. Both PaintButton and the owner's item
// notification use the result, so they agree on how a button looks. A disabled button is never
// reported as hot.
UINT ItemState(const ToolbarState& state, int index)
{
    const Button& b = state.buttons[static_cast<std::size_t>(index)];
    UINT flags = 0;
    if (b.data.fsState & TBSTATE_PRESSED)
        flags |= CDIS_SELECTED;
    if (b.data.fsState & TBSTATE_CHECKED)
        flags |= CDIS_CHECKED;
    if (!Enabled(b))
        flags |= CDIS_DISABLED;
    if (index == state.hot && Enabled(b))
        flags |= CDIS_HOT;
    if (b.data.fsState & TBSTATE_INDETERMINATE)
        flags |= CDIS_INDETERMINATE;
    return flags;
}

void PaintButton(HDC dc, const ToolbarState& state, const Button& b, UINT flags)
{
    RECT rect = b.rect;
    if (flags & (CDIS_SELECTED | CDIS_CHECKED))
        DrawEdge(dc, &rect, BDR_SUNKENOUTER, BF_RECT);
    else if (flags & CDIS_HOT)
        DrawEdge(dc, &rect, BDR_RAISEDINNER, BF_RECT);
    // face is the part left for the caption. It loses the arrow strip only when the arrow is a
    // separate part.
    RECT face = rect;
    if (HasArrowPart(state, b)) {
        const int arrowLeft = rect.right - kArrowWidth;
        if (!(b.data.fsStyle & BTNS_WHOLEDROPDOWN))
            face.right = arrowLeft;
        const int cx = arrowLeft + kArrowWidth / 2;
        const int cy = (rect.top + rect.bottom) / 2;
        // The triangle points down. For a button from 0 to 39, 22 high, arrowLeft is 24, cx is 31
        // and cy is 11, giving (28,10), (35,10) and (31,14).
        const POINT arrow[] = {{cx - 3, cy - 1}, {cx + 4, cy - 1}, {cx, cy + 3}};
        HBRUSH ink = GetSysColorBrush((flags & CDIS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
        const HGDIOBJ oldBrush = SelectObject(dc, ink);
        const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        Polygon(dc, arrow, 3);
        // The old pen and brush go back into the device context; the system brush and stock pen
        // used here are shared objects and are not deleted.
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
    }
    if (b.hasText && !b.text.empty()) {
        const int oldMode = SetBkMode(dc, TRANSPARENT);
        const COLORREF oldColour = SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        RECT text = face;
        // Sets the caption near the bottom edge: with a height of 22 and a 13 pixel line the top
        // is 22 - 13 - 3 = 6. The max keeps it from starting above a button that is too low for
        // the text.
        text.top = std::max(face.top, face.bottom - TextHeight(state) - 3);
        DrawControlText(dc, FontOrDefault(state.font), b.text, text, DT_CENTER | DT_SINGLELINE | DT_TOP,
                        (flags & CDIS_DISABLED) == 0);
        SetTextColor(dc, oldColour);
        SetBkMode(dc, oldMode);
    }
}

void Paint(HWND window, ToolbarState& state, HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    NMTBCUSTOMDRAW draw{};
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    draw.nmcd.hdc = dc;
    draw.nmcd.rc = client;
    // The owner is asked before anything is drawn. CDRF_SKIPDEFAULT here suppresses the background
    // as well as the buttons.
    const LRESULT answer = NotifyOwner(window, state, draw.nmcd.hdr, NM_CUSTOMDRAW);
    if (answer & CDRF_SKIPDEFAULT)
        return;
    if (!(StyleOf(window) & TBSTYLE_TRANSPARENT))
        FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    for (std::size_t i = 0; i < state.buttons.size(); ++i) {
        const Button& b = state.buttons[i];
        if (Hidden(b) || Separator(b))
            continue;
        const UINT flags = ItemState(state, static_cast<int>(i));
        // Item notifications are sent only if the first answer asked for them; skipping one leaves
        // the remaining buttons to be drawn as usual.
        if (answer & CDRF_NOTIFYITEMDRAW) {
            NMTBCUSTOMDRAW item{};
            item.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
            item.nmcd.hdc = dc;
            item.nmcd.rc = b.rect;
            item.nmcd.dwItemSpec = static_cast<DWORD_PTR>(b.data.idCommand);
            item.nmcd.uItemState = flags;
            item.nmcd.lItemlParam = static_cast<LPARAM>(b.data.dwData);
            if (NotifyOwner(window, state, item.nmcd.hdr, NM_CUSTOMDRAW) & CDRF_SKIPDEFAULT)
                continue;
        }
        PaintButton(dc, state, b, flags);
    }
}

void AddTool(HWND window, const ToolbarState& state, const Button& b)
{
    if (!state.tooltip || Separator(b))
        return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // With TTF_SUBCLASS the tool tip watches the toolbar's mouse messages itself, so none need to
    // be relayed.
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = static_cast<UINT_PTR>(b.data.idCommand);
    tool.rect = b.rect;
    // No text is stored. The tool tip asks this window through WM_NOTIFY when it needs it, and
    // ToolbarProc forwards the question to the owner.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessage(state.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void RemoveTool(HWND window, const ToolbarState& state, const Button& b)
{
    if (!state.tooltip)
        return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window;
    tool.uId = static_cast<UINT_PTR>(b.data.idCommand);
    SendMessage(state.tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

bool Insert(HWND window, ToolbarState& state, int index, const TBBUTTON* data)
{
    if (!data)
        return false;
    Button b;
    b.data = *data;
    // iString can hold a string pointer or a small index. A value that fits in 16 bits, such as 5,
    // becomes 0 after the shift and is not read as a pointer; such a button has no caption.
    if (data->iString != -1 && data->iString != 0 && (static_cast<ULONG_PTR>(data->iString) >> 16) != 0) {
        b.text = reinterpret_cast<const wchar_t*>(data->iString);
        b.hasText = true;
    }
    // The caption now lives in b.text, so the caller's pointer is not kept, nor returned later by
    // TB_GETBUTTON.
    b.data.iString = -1;
    // Any index out of range appends; TB_ADDBUTTONSW passes -1 for that purpose.
    if (index < 0 || index > static_cast<int>(state.buttons.size()))
        index = static_cast<int>(state.buttons.size());
    // Keeps the highlight on the same button: with hot at 2, an insertion at 1 moves it to 3. With
    // hot at -1 nothing changes, as index is not negative here.
    if (state.hot >= index)
        ++state.hot;
    state.buttons.insert(state.buttons.begin() + index, b);
    Layout(window, state);
    // AddTool copies the rectangle, so it has to follow Layout.
    AddTool(window, state, state.buttons[static_cast<std::size_t>(index)]);
    return true;
}

// Reads or writes the fields chosen by dwMask. wParam is a position with TBIF_BYINDEX and a
// command id otherwise. A null or too small structure, or an unknown button, gives -1; reading
// returns the button's index, writing returns TRUE.
LRESULT ButtonInfo(HWND window, ToolbarState& state, WPARAM wParam, TBBUTTONINFOW* info, bool set)
{
    if (!info || info->cbSize < sizeof(TBBUTTONINFOW))
        return -1;
    const int index = (info->dwMask & TBIF_BYINDEX) ? static_cast<int>(wParam)
                                                     : IndexOfCommand(state, static_cast<int>(wParam));
    if (index < 0 || index >= static_cast<int>(state.buttons.size()))
        return -1;
    Button& b = state.buttons[static_cast<std::size_t>(index)];
    if (!set) {
        if (info->dwMask & TBIF_COMMAND)
            info->idCommand = b.data.idCommand;
        if (info->dwMask & TBIF_IMAGE)
            info->iImage = b.data.iBitmap;
        if (info->dwMask & TBIF_STATE)
            info->fsState = b.data.fsState;
        if (info->dwMask & TBIF_STYLE)
            info->fsStyle = b.data.fsStyle;
        if (info->dwMask & TBIF_LPARAM)
            info->lParam = b.data.dwData;
        if (info->dwMask & TBIF_SIZE)
            info->cx = static_cast<WORD>(b.rect.right - b.rect.left);
        if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0) {
            // One place is kept for the terminator: "Print" with cchText 4 is returned as "Pri".
            const std::size_t count = std::min(b.text.size(), static_cast<std::size_t>(info->cchText - 1));
            std::copy_n(b.text.c_str(), count, info->pszText);
            info->pszText[count] = L'\0';
        }
        return index;
    }
    if (info->dwMask & TBIF_COMMAND)
        b.data.idCommand = info->idCommand;
    if (info->dwMask & TBIF_IMAGE)
        b.data.iBitmap = info->iImage;
    if (info->dwMask & TBIF_STATE)
        b.data.fsState = info->fsState;
    if (info->dwMask & TBIF_STYLE)
        b.data.fsStyle = info->fsStyle;
    if (info->dwMask & TBIF_LPARAM)
        b.data.dwData = info->lParam;
    if (info->dwMask & TBIF_TEXT) {
        // A null or callback text removes the caption instead of being stored.
        b.hasText = info->pszText && info->pszText != LPSTR_TEXTCALLBACKW;
        b.text = b.hasText ? info->pszText : L"";
    }
    Layout(window, state);
    return TRUE;
}

LRESULT SetStateOfButton(HWND window, ToolbarState& state, int command, BYTE bits, bool on)
{
    const int index = IndexOfCommand(state, command);
    if (index < 0)
        return FALSE;
    BYTE& s = state.buttons[static_cast<std::size_t>(index)].data.fsState;
    const BYTE before = s;
    s = on ? static_cast<BYTE>(s | bits) : static_cast<BYTE>(s & ~bits);
    // The exclusive or shows which bits really changed. Only visibility affects positions, so
    // hiding an already hidden button costs no layout.
    if ((before ^ s) & TBSTATE_HIDDEN)
        Layout(window, state);
    InvalidateRect(window, nullptr, TRUE);
    return TRUE;
}

LRESULT ToolbarMessage(HWND window, ToolbarState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TB_BUTTONSTRUCTSIZE:
        return 0;
    case TB_INSERTBUTTONW:
        return Insert(window, state, static_cast<int>(wParam), reinterpret_cast<const TBBUTTON*>(lParam));
    case TB_ADDBUTTONSW: {
        const auto* data = reinterpret_cast<const TBBUTTON*>(lParam);
        for (WPARAM i = 0; data && i < wParam; ++i)
            Insert(window, state, -1, data + i);
        return data != nullptr;
    }
    case TB_DELETEBUTTON: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(state.buttons.size()))
            return FALSE;
        // The tool is identified by the button's command id, so it must be removed while the
        // button still exists.
        RemoveTool(window, state, state.buttons[static_cast<std::size_t>(index)]);
        state.buttons.erase(state.buttons.begin() + index);
        // Deleting the hot button clears the highlight; deleting one before it shifts the index,
        // so hot 3 becomes 2 when button 1 goes.
        if (state.hot == index)
            state.hot = -1;
        else if (state.hot > index)
            --state.hot;
        state.pressed = -1;
        Layout(window, state);
        return TRUE;
    }
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(state.buttons.size());
    case TB_GETBUTTON: {
        const int index = static_cast<int>(wParam);
        auto* out = reinterpret_cast<TBBUTTON*>(lParam);
        if (!out || index < 0 || index >= static_cast<int>(state.buttons.size()))
            return FALSE;
        *out = state.buttons[static_cast<std::size_t>(index)].data;
        return TRUE;
    }
    case TB_COMMANDTOINDEX:
        return IndexOfCommand(state, static_cast<int>(wParam));
    case TB_GETITEMRECT: {
        const int index = static_cast<int>(wParam);
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!out || index < 0 || index >= static_cast<int>(state.buttons.size()))
            return FALSE;
        *out = state.buttons[static_cast<std::size_t>(index)].rect;
        return TRUE;
    }
    case TB_GETRECT: {
        const int index = IndexOfCommand(state, static_cast<int>(wParam));
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!out || index < 0)
            return FALSE;
        *out = state.buttons[static_cast<std::size_t>(index)].rect;
        return TRUE;
    }
    case TB_SETBUTTONSIZE:
        // Sizes are kept at 1 or more, so a request for 0 by 0 is stored as 1 by 1.
        state.buttonSize = SIZE{std::max<int>(1, LOWORD(lParam)), std::max<int>(1, HIWORD(lParam))};
        Layout(window, state);
        return TRUE;
    case TB_GETBUTTONSIZE:
        return MAKELONG(state.buttonSize.cx, state.buttonSize.cy);
    case TB_SETBITMAPSIZE:
        state.bitmapSize = SIZE{LOWORD(lParam), HIWORD(lParam)};
        Layout(window, state);
        return TRUE;
    case TB_AUTOSIZE:
        Layout(window, state);
        return 0;
    case TB_SETSTATE: {
        const int index = IndexOfCommand(state, static_cast<int>(wParam));
        if (index < 0)
            return FALSE;
        Button& b = state.buttons[static_cast<std::size_t>(index)];
        const bool hiddenChanged = ((b.data.fsState ^ LOWORD(lParam)) & TBSTATE_HIDDEN) != 0;
        b.data.fsState = static_cast<BYTE>(LOWORD(lParam));
        if (hiddenChanged)
            Layout(window, state);
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    }
    case TB_GETSTATE: {
        const int index = IndexOfCommand(state, static_cast<int>(wParam));
        return index < 0 ? -1 : state.buttons[static_cast<std::size_t>(index)].data.fsState;
    }
    case TB_ENABLEBUTTON:
        return SetStateOfButton(window, state, static_cast<int>(wParam), TBSTATE_ENABLED, LOWORD(lParam) != 0);
    case TB_CHECKBUTTON:
        return SetStateOfButton(window, state, static_cast<int>(wParam), TBSTATE_CHECKED, LOWORD(lParam) != 0);
    case TB_PRESSBUTTON:
        return SetStateOfButton(window, state, static_cast<int>(wParam), TBSTATE_PRESSED, LOWORD(lParam) != 0);
    case TB_HIDEBUTTON:
        return SetStateOfButton(window, state, static_cast<int>(wParam), TBSTATE_HIDDEN, LOWORD(lParam) != 0);
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED: {
        const int index = IndexOfCommand(state, static_cast<int>(wParam));
        if (index < 0)
            return 0;
        const BYTE bit = message == TB_ISBUTTONENABLED ? TBSTATE_ENABLED : TBSTATE_CHECKED;
        return (state.buttons[static_cast<std::size_t>(index)].data.fsState & bit) != 0;
    }
    case TB_SETPARENT: {
        const HWND previous = state.owner;
        state.owner = reinterpret_cast<HWND>(wParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case TB_GETTOOLTIPS:
        return reinterpret_cast<LRESULT>(state.tooltip);
    case TB_SETEXTENDEDSTYLE: {
        const DWORD previous = state.extendedStyle;
        state.extendedStyle = static_cast<DWORD>(lParam);
        // The style decides whether drop-down buttons have a separate arrow, and with it their
        // width.
        Layout(window, state);
        return static_cast<LRESULT>(previous);
    }
    case TB_GETEXTENDEDSTYLE:
        return static_cast<LRESULT>(state.extendedStyle);
    case TB_GETHOTITEM:
        return state.hot;
    case TB_SETHOTITEM: {
        const int previous = state.hot;
        const int index = static_cast<int>(wParam);
        // Any index outside the list clears the highlight.
        SetHot(window, state, index >= 0 && index < static_cast<int>(state.buttons.size()) ? index : -1);
        return previous;
    }
    case TB_GETBUTTONINFOW:
        return ButtonInfo(window, state, wParam, reinterpret_cast<TBBUTTONINFOW*>(lParam), false);
    case TB_SETBUTTONINFOW:
        return ButtonInfo(window, state, wParam, reinterpret_cast<TBBUTTONINFOW*>(lParam), true);
    case TB_GETBUTTONTEXTW: {
        const int index = IndexOfCommand(state, static_cast<int>(wParam));
        if (index < 0)
            return -1;
        const std::wstring& text = state.buttons[static_cast<std::size_t>(index)].text;
        // With a null buffer only the length is returned, without the terminator. A caller that
        // passes a buffer must provide room for that length plus one.
        if (auto* out = reinterpret_cast<wchar_t*>(lParam))
            std::copy_n(text.c_str(), text.size() + 1, out);
        return static_cast<LRESULT>(text.size());
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

void MouseDown(HWND window, ToolbarState& state, POINT point)
{
    const int index = HitTest(state, point);
    if (index < 0)
        return;
    Button& b = state.buttons[static_cast<std::size_t>(index)];
    if (!Enabled(b))
        return;
    // Without a separately drawn arrow, the entire drop-down button opens the menu. With one, only
    // its last 15 pixels do: on a button from 0 to 39 that is x from 24, and further left it is an
    // ordinary press.
    const bool whole = (b.data.fsStyle & BTNS_WHOLEDROPDOWN) ||
                       ((b.data.fsStyle & BTNS_DROPDOWN) && !(state.extendedStyle & TBSTYLE_EX_DRAWDDARROWS));
    const bool arrow = HasArrowPart(state, b) && point.x >= b.rect.right - kArrowWidth;
    if (whole || arrow) {
        // A drop-down is reported on the way down and leaves pressed and the mouse capture
        // untouched, so the matching release clicks nothing.
        DropDown(window, state, b);
        return;
    }
    state.pressed = index;
    b.data.fsState |= TBSTATE_PRESSED;
    // Capture brings the release here even if the mouse has left the window by then.
    SetCapture(window);
    InvalidateRect(window, nullptr, TRUE);
}

void MouseUp(HWND window, ToolbarState& state, POINT point)
{
    // The index is saved and pressed cleared before ReleaseCapture, which sends WM_CAPTURECHANGED
    // at once; that handler then finds no press to cancel.
    const int index = state.pressed;
    state.pressed = -1;
    if (GetCapture() == window)
        ReleaseCapture();
    if (index < 0 || index >= static_cast<int>(state.buttons.size()))
        return;
    state.buttons[static_cast<std::size_t>(index)].data.fsState &= static_cast<BYTE>(~TBSTATE_PRESSED);
    InvalidateRect(window, nullptr, TRUE);
    // Dragging off the button before release cancels the click.
    if (HitTest(state, point) == index)
        Click(window, state, index);
}

void CreateTooltip(HWND window, ToolbarState& state)
{
    state.tooltip = CreateWindowExW(0, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, window, nullptr,
                                    nullptr, nullptr);
}

LRESULT CALLBACK ToolbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ToolbarState* state = Enter<ToolbarState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_NCCREATE:
        if (const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam))
            state->owner = cs->hwndParent;
        return DefWindowProc(window, message, wParam, lParam);
    case WM_CREATE:
        if (StyleOf(window) & TBSTYLE_TOOLTIPS)
            CreateTooltip(window, *state);
        return 0;
    case WM_NCDESTROY:
        // The tool tip is a popup and not a child, so it is destroyed here, unless it has already
        // gone together with its owner window. This reads state and must precede the delete.
        if (state->tooltip && IsWindow(state->tooltip))
            DestroyWindow(state->tooltip);
        delete state;
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_GETDLGCODE:
        // Makes a dialog pass the arrow keys on to the toolbar rather than move the focus.
        return DLGC_WANTARROWS;
    case WM_ERASEBKGND:
        // Paint fills the background itself, so erasing first would only add flicker.
        return 1;
    case WM_PAINT:
        return PaintControl(window, [&](HDC dc) { Paint(window, *state, dc); });
    case WM_SETFONT:
        state->font = reinterpret_cast<HFONT>(wParam);
        // Autosized buttons are measured with this font, so their widths may change.
        Layout(window, *state);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state->font);
    case WM_SIZE:
    case WM_ENABLE:
    case WM_STYLECHANGED:
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_SETFOCUS:
        state->focused = true;
        // Gives the keyboard a starting point, the first usable button, unless one is already
        // highlighted.
        if (state->hot < 0)
            for (std::size_t i = 0; i < state->buttons.size(); ++i) {
                const Button& b = state->buttons[i];
                if (!Hidden(b) && !Separator(b) && Enabled(b)) {
                    SetHot(window, *state, static_cast<int>(i));
                    break;
                }
            }
        return 0;
    case WM_KILLFOCUS:
        state->focused = false;
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE && state->hot >= 0 && Enabled(state->buttons[static_cast<std::size_t>(state->hot)])) {
            Click(window, *state, state->hot);
            return 0;
        }
        if (wParam == VK_LEFT || wParam == VK_RIGHT) {
            const int step = wParam == VK_RIGHT ? 1 : -1;
            // Skips hidden, disabled and separator entries and stops at the ends without wrapping.
            // From -1, Right starts at button 0, while Left begins at -2 and does nothing.
            for (int i = state->hot + step; i >= 0 && i < static_cast<int>(state->buttons.size()); i += step) {
                const Button& b = state->buttons[static_cast<std::size_t>(i)];
                if (!Hidden(b) && !Separator(b) && Enabled(b)) {
                    SetHot(window, *state, i);
                    break;
                }
            }
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    case WM_MOUSEMOVE: {
        const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (StyleOf(window) & TBSTYLE_FLAT)
            SetHot(window, *state, HitTest(*state, point));
        // A leave request is used up once WM_MOUSELEAVE arrives, so it is made again on the first
        // move after that.
        if (!state->tracking) {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            state->tracking = TrackMouseEvent(&track) != FALSE;
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        state->tracking = false;
        if (!state->focused)
            SetHot(window, *state, -1);
        return 0;
    case WM_LBUTTONDOWN:
        MouseDown(window, *state, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_LBUTTONUP:
        MouseUp(window, *state, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_CAPTURECHANGED:
        // The capture was lost in the middle of a press, for example to another window. The button
        // springs back and no command is sent.
        if (state->pressed >= 0 && state->pressed < static_cast<int>(state->buttons.size())) {
            state->buttons[static_cast<std::size_t>(state->pressed)].data.fsState &=
                static_cast<BYTE>(~TBSTATE_PRESSED);
            InvalidateRect(window, nullptr, TRUE);
        }
        state->pressed = -1;
        return 0;
    case WM_NOTIFY: {
        // The tool tip asks for a button's text: the owner answers.
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && state->owner && IsWindow(state->owner))
            return SendMessage(state->owner, WM_NOTIFY, wParam, lParam);
        return 0;
    }
    default:
        if (message >= WM_USER && message <= WM_USER + 100)
            return ToolbarMessage(window, *state, message, wParam, lParam);
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace

ATOM RegisterToolbarClass()
{
    return RegisterControlClass(TOOLBARCLASSNAMEW, &ToolbarProc, CS_HREDRAW | CS_VREDRAW, IDC_ARROW);
}

} // namespace Ui::Controls
