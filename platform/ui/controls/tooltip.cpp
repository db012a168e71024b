// Basic tooltips "tooltips_class32": window tools (TTF_IDISHWND) and
// rectangle tools, mouse messages relayed (TTM_RELAYEVENT) or seen through
// TTF_SUBCLASS, callback text (TTN_GETDISPINFO), show and hide on timers.
// Balloon and tracking tips are not drawn as such.
#include "platform/ui/controls/control_common.h"
#include "platform/win32/resources.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Ui::Controls {
namespace {

constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kHideTimer = 2;
constexpr int kPadding = 2;
// Names the window property that keeps a tool window's previous window procedure while
// ToolSubclassProc stands in for it.
const wchar_t kSubclassProperty[] = L"Vorlane.TooltipSubclass";

// One registered tool, identified by window and id together. With TTF_IDISHWND the id is itself a
// window handle and that window's rectangle counts; otherwise rect counts, in client coordinates
// of window. The text comes from one of three sources, which StoreText keeps exclusive: callback,
// textId or text.
struct Tool {
    UINT flags = 0;
    HWND window = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE instance = nullptr;
    std::wstring text;
    bool callback = false;
    // A string resource in instance, or 0 when the text comes from elsewhere.
    WORD textId = 0;
    LPARAM lParam = 0;
};

// What one tooltip window knows. The usual path is: Relay finds the tool under the mouse and
// starts the show timer, Show fetches the text and sizes the window, and Hide takes it away again
// on a timer, a click or a move to another tool.
struct TooltipState {
    std::vector<Tool> tools;
    bool active = true;
    // An index into tools, or -1. It outlives the visible tip: after Hide it still names the tool
    // under the mouse, so the tip doesn't come back until the mouse has gone elsewhere. Whoever
    // removes a tool must adjust it.
    int current = -1;        // the tool under the mouse
    bool shown = false;
    int initial = -1;        // delays in ms, -1: from the double-click time
    int autoPop = -1;
    int reshow = -1;
    // Above 0, texts wrap at this width; otherwise they stay on one line.
    int maxWidth = -1;
    // 0xFFFFFFFF means unset and the system colour is used. A COLORREF made by RGB has a zero top
    // byte, so no such colour equals it.
    COLORREF background = 0xFFFFFFFFu;
    COLORREF textColor = 0xFFFFFFFFu;
    // Belongs to whoever sent WM_SETFONT and is not deleted here; null means the default font.
    HFONT font = nullptr;
    // The text as fetched when the tip was shown or updated. Paint uses this copy, so repainting
    // doesn't ask the owner again.
    std::wstring shownText;
    // Tracking tips: shown at trackAt while tracking, until deactivated.
    bool tracking = false;
    POINT trackAt{};
    std::wstring title; // drawn in bold above the text
    int titleIcon = 0;  // TTI_*
};

// A delay that was set wins, even 0; a negative one is derived from the double-click time. With
// 500 ms that gives 500 before the first tip, 5000 until it hides and 100 when moving from one
// visible tip to the next tool.
int Delay(const TooltipState& state, int which)
{
    const int base = static_cast<int>(GetDoubleClickTime());
    switch (which) {
    case TTDT_INITIAL:
        return state.initial >= 0 ? state.initial : base;
    case TTDT_AUTOPOP:
        return state.autoPop >= 0 ? state.autoPop : base * 10;
    default:
        return state.reshow >= 0 ? state.reshow : base / 5;
    }
}

bool SameTool(const Tool& tool, HWND window, UINT_PTR id) { return tool.window == window && tool.id == id; }

int FindTool(const TooltipState& state, HWND window, UINT_PTR id)
{
    for (std::size_t i = 0; i < state.tools.size(); ++i)
        if (SameTool(state.tools[i], window, id))
            return static_cast<int>(i);
    return -1;
}

// Clears all three text sources before setting one, so nothing of the former text survives. A null
// text leaves the tool with an empty one, for which Show displays nothing.
void StoreText(Tool& tool, LPWSTR text, HINSTANCE instance)
{
    tool.callback = text == LPSTR_TEXTCALLBACKW;
    tool.textId = 0;
    tool.text.clear();
    if (tool.callback)
        return;
    // A small integer in place of a pointer is a resource id. It must be recognised before text is
    // read as a string, since it is no valid address.
    if (text && IS_INTRESOURCE(text)) {
        tool.textId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(text));
        tool.instance = instance;
    } else if (text) {
        tool.text = text;
    }
}

// The screen rectangle a tool covers.
bool ToolScreenRect(const Tool& tool, RECT& rect)
{
    // Fails when the window is gone, so a tool whose window was destroyed is skipped in the search
    // instead of matching an old rectangle.
    if (tool.flags & TTF_IDISHWND) {
        HWND target = reinterpret_cast<HWND>(tool.id);
        return IsWindow(target) && GetWindowRect(target, &rect);
    }
    if (!IsWindow(tool.window))
        return false;
    rect = tool.rect;
    // A null target means the screen, and the 2 converts both corners of the rectangle as points.
    MapWindowPoints(tool.window, nullptr, reinterpret_cast<LPPOINT>(&rect), 2);
    return true;
}

// Where tools overlap, the one added first wins.
int ToolAt(const TooltipState& state, POINT screen)
{
    for (std::size_t i = 0; i < state.tools.size(); ++i) {
        RECT rect{};
        if (ToolScreenRect(state.tools[i], rect) && PtInRect(&rect, screen))
            return static_cast<int>(i);
    }
    return -1;
}

// Gets the tool's text from its resource, its stored string or, for a callback tool, its owner.
// The owner may answer in three ways: a resource id, a string pointer, or characters in szText.
// The tool isn't const because an answer can be kept in it.
std::wstring TextOf(HWND tooltip, Tool& tool)
{
    if (tool.textId) {
        wchar_t buffer[1024] = {};
        LoadString(tool.instance, tool.textId, buffer, 1024);
        return buffer;
    }
    if (!tool.callback)
        return tool.text;
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = tooltip;
    info.hdr.idFrom = tool.id;
    info.hdr.code = TTN_GETDISPINFOW;
    info.hinst = tool.instance;
    info.uFlags = tool.flags;
    info.lParam = tool.lParam;
    // SendMessage waits for the owner, so the pointers in its answer are read right after the
    // return and copied.
    SendMessage(tool.window, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&info));
    std::wstring text;
    if (info.lpszText && IS_INTRESOURCE(info.lpszText)) {
        wchar_t buffer[1024] = {};
        LoadString(info.hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info.lpszText)), buffer, 1024);
        text = buffer;
    } else if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACKW) {
        text = info.lpszText;
    } else {
        // The search stops at 80, the size of szText, so an answer that fills the array without a
        // terminator isn't read past its end.
        text.assign(info.szText, std::find(info.szText, info.szText + 80, L'\0'));
    }
    // The owner asks for its answer to be kept: the tool turns into one with a fixed text and the
    // owner isn't asked again.
    if (info.uFlags & 0x8000u /* TTF_DI_SETITEM */) {
        tool.text = text;
        tool.callback = false;
    }
    return text;
}

void NotifyOwner(HWND tooltip, const Tool& tool, UINT code)
{
    NMHDR header{tooltip, tool.id, code};
    SendMessage(tool.window, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&header));
}

// Stops both timers even when nothing is visible, which cancels a tip that is still waiting to
// appear. Callers that drop or change current do so after this call, because TTN_POP goes to the
// owner of the current tool.
void Hide(HWND tooltip, TooltipState& state)
{
    KillTimer(tooltip, kShowTimer);
    KillTimer(tooltip, kHideTimer);
    if (!state.shown)
        return;
    // Cleared before the window is hidden and the owner told, so a nested call from either returns
    // at once.
    state.shown = false;
    ShowWindow(tooltip, SW_HIDE);
    if (state.current >= 0 && state.current < static_cast<int>(state.tools.size()))
        NotifyOwner(tooltip, state.tools[static_cast<std::size_t>(state.current)], TTN_POP);
}

// A bold copy of the tip's font. It is created anew on each call and the caller must delete it.
HFONT TitleFont(const TooltipState& state)
{
    LOGFONTW logFont{};
    GetObjectW(FontOrDefault(state.font), sizeof logFont, &logFont);
    logFont.lfWeight = FW_BOLD;
    return CreateFontIndirectW(&logFont);
}

// The title line: its font's height, plus room for the icon.
int TitleHeight(const TooltipState& state)
{
    HFONT font = TitleFont(state);
    // With an icon the line is at least 16 high: a font height of 13 gives 16 + 2 = 18, without an
    // icon 13 + 2 = 15. Show and Paint both use this height, so the text begins where room was
    // made for it.
    const int height = std::max(LineHeight(font), state.titleIcon ? 16 : 0) + kPadding;
    DeleteObject(font);
    return height;
}

int TitleWidth(HWND tooltip, const TooltipState& state)
{
    HFONT font = TitleFont(state);
    HDC dc = GetDC(tooltip);
    const SIZE size = TextExtent(dc, font, state.title);
    ReleaseDC(tooltip, dc);
    DeleteObject(font);
    // A title 60 wide with an icon needs 60 + 16 + 2 = 78, the same offset that Paint leaves for
    // the icon.
    return size.cx + (state.titleIcon ? 16 + kPadding : 0);
}

// Displays the tip of the current tool: fetches the text, measures it, places the window, tells
// the owner and starts the hide timer. Killing the show timer first makes that timer fire once, as
// Windows timers otherwise repeat.
void Show(HWND tooltip, TooltipState& state)
{
    KillTimer(tooltip, kShowTimer);
    const bool track = state.tracking;
    // The timer may fire after the tool has gone or the tip was switched off, so the index is
    // checked again here.
    if (state.current < 0 || state.current >= static_cast<int>(state.tools.size()) || !state.active)
        return;
    Tool& tool = state.tools[static_cast<std::size_t>(state.current)];
    state.shownText = TextOf(tooltip, tool);
    // An empty text means no tip; an owner can decline this way.
    if (state.shownText.empty())
        return;
    HDC dc = GetDC(tooltip);
    // DT_CALCRECT draws nothing and only adjusts this rectangle. 10000 is simply wide enough for a
    // single line.
    RECT bounds{0, 0, state.maxWidth > 0 ? state.maxWidth : 10000, 0};
    HGDIOBJ old = SelectObject(dc, FontOrDefault(state.font));
    const UINT format = DT_CALCRECT | DT_NOPREFIX | (state.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
    DrawText(dc, state.shownText.c_str(), static_cast<int>(state.shownText.size()), &bounds, format);
    // The font must be out of the device context before the context is released.
    SelectObject(dc, old);
    ReleaseDC(tooltip, dc);
    const int titleHeight = state.title.empty() ? 0 : TitleHeight(state);
    const int titleWidth = state.title.empty() ? 0 : TitleWidth(tooltip, state);
    POINT at{};
    if (track) {
        at = state.trackAt;
    } else {
        GetCursorPos(&at);
        // Moves the tip below the pointer: with a cursor height of 32 it starts 32 / 2 + 4 = 20
        // lower.
        at.y += GetSystemMetrics(SM_CYCURSOR) / 2 + 4;
    }
    // The extra is the padding and a one pixel frame on both sides: a text 100 wide gives 100 + 4
    // + 2 = 106. Paint insets by kPadding + 1 = 3 on each side, the same 6 in total, so the two
    // must change together.
    const int width = std::max<int>(bounds.right - bounds.left, titleWidth) + 2 * kPadding + 2;
    const int height = bounds.bottom - bounds.top + titleHeight + 2 * kPadding + 2;
    // SWP_NOACTIVATE keeps the focus where it is; a tip that took it would interrupt typing.
    SetWindowPos(tooltip, HWND_TOPMOST, at.x, at.y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    state.shown = true;
    InvalidateRect(tooltip, nullptr, TRUE);
    NotifyOwner(tooltip, tool, TTN_SHOW);
    // A tracking tip stays until it is deactivated.
    if (!track)
        SetTimer(tooltip, kHideTimer, static_cast<UINT>(Delay(state, TTDT_AUTOPOP)), nullptr);
}

// A mouse message of a tool window, relayed or seen by the subclass.
void Relay(HWND tooltip, TooltipState& state, const MSG& msg)
{
    if (!state.active)
        return;
    switch (msg.message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE: {
        // The macros keep the sign, which matters on monitors left of or above the primary one.
        // WM_NCMOUSEMOVE already has screen coordinates, so only WM_MOUSEMOVE is converted below.
        POINT screen{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
        if (msg.message == WM_MOUSEMOVE && msg.hwnd)
            ClientToScreen(msg.hwnd, &screen);
        const int tool = ToolAt(state, screen);
        // Moving within the same tool changes nothing; otherwise each small movement would restart
        // the delay.
        if (tool == state.current)
            return;
        // Read before Hide clears it. It picks the shorter reshow delay when the mouse comes
        // straight from a visible tip.
        const bool wasShown = state.shown;
        Hide(tooltip, state);
        state.current = tool;
        if (tool >= 0)
            SetTimer(tooltip, kShowTimer, static_cast<UINT>(Delay(state, wasShown ? TTDT_RESHOW : TTDT_INITIAL)), nullptr);
        return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_MOUSELEAVE:
        // A click hides the tip but keeps current, so it doesn't reappear while the mouse stays on
        // the tool. Only leaving the window forgets the tool, and a return then starts afresh.
        Hide(tooltip, state);
        if (msg.message == WM_MOUSELEAVE)
            state.current = -1;
        return;
    default:
        return;
    }
}

LRESULT CALLBACK ToolSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Puts ToolSubclassProc in front of the target's window procedure. A window that already has the
// property is left alone: a second pass would store ToolSubclassProc as its own predecessor, and
// each message would call itself without end.
void Subclass(HWND tooltip, HWND target)
{
    if (!IsWindow(target) || GetProp(target, kSubclassProperty))
        return;
    // Both properties are set before the procedure is replaced, because ToolSubclassProc reads
    // them from its first message on.
    SetProp(target, kSubclassProperty, reinterpret_cast<HANDLE>(GetWindowLongPtr(target, GWLP_WNDPROC)));
    SetProp(target, L"Vorlane.TooltipWindow", tooltip);
    SetWindowLongPtr(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ToolSubclassProc));
}

// Shows mouse messages to the tooltip and then passes each message on to the window's former
// procedure, so the window behaves as before.
LRESULT CALLBACK ToolSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto original = reinterpret_cast<WNDPROC>(GetProp(window, kSubclassProperty));
    HWND tooltip = static_cast<HWND>(GetProp(window, L"Vorlane.TooltipWindow"));
    if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_MOUSELEAVE) {
        // The tooltip may be destroyed before the tool window; then messages are just passed on.
        if (TooltipState* state = IsWindow(tooltip) ? StateOf<TooltipState>(tooltip) : nullptr) {
            MSG msg{window, message, wParam, lParam, 0, {0, 0}};
            Relay(tooltip, *state, msg);
        }
    }
    // The last message of a window, so the properties are removed here. original was read at the
    // top and still serves for the call below.
    if (message == WM_NCDESTROY) {
        RemoveProp(window, kSubclassProperty);
        RemoveProp(window, L"Vorlane.TooltipWindow");
        if (original)
            SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    }
    return original ? CallWindowProc(original, window, message, wParam, lParam)
                    : DefWindowProc(window, message, wParam, lParam);
}

void Paint(HWND tooltip, const TooltipState& state, HDC dc)
{
    RECT client{};
    GetClientRect(tooltip, &client);
    const COLORREF back = state.background == 0xFFFFFFFFu ? GetSysColor(COLOR_INFOBK) : state.background;
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    // A brush from GetSysColorBrush belongs to the system and isn't deleted, unlike the ones
    // created here.
    FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
    SetTextColor(dc, state.textColor == 0xFFFFFFFFu ? GetSysColor(COLOR_INFOTEXT) : state.textColor);
    RECT text = client;
    // One pixel for the frame plus the padding, matching the size that Show computed.
    InflateRect(&text, -(kPadding + 1), -(kPadding + 1));
    if (!state.title.empty()) {
        RECT title = text;
        if (state.titleIcon) {
            // The icon as a small sign: blue for information, amber for a warning, red for an error.
            const COLORREF sign = state.titleIcon == TTI_WARNING ? RGB(230, 160, 0)
                                  : state.titleIcon == TTI_ERROR ? RGB(200, 40, 40) : RGB(30, 110, 200);
            HBRUSH signBrush = CreateSolidBrush(sign);
            RECT icon{title.left, title.top, title.left + 16, title.top + 16};
            FillRect(dc, &icon, signBrush);
            DeleteObject(signBrush);
            title.left += 16 + kPadding;
        }
        HFONT bold = TitleFont(state);
        DrawControlText(dc, bold, state.title, title, DT_NOPREFIX | DT_SINGLELINE, true);
        DeleteObject(bold);
        // Moves the text down by exactly the height that Show added for the title.
        text.top += TitleHeight(state);
    }
    DrawControlText(dc, state.font, state.shownText, text,
                    DT_NOPREFIX | (state.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE), true);
}

// Copies a tool into the caller's structure. The text is written only if lpszText points to a
// buffer, which must hold 80 characters: up to 79 of the text and the terminator. The owner isn't
// asked, so a callback tool gives an empty text.
bool FillInfo(const Tool& tool, TTTOOLINFOW* info)
{
    if (!info)
        return false;
    info->uFlags = tool.flags;
    info->hwnd = tool.window;
    info->uId = tool.id;
    info->rect = tool.rect;
    info->hinst = tool.instance;
    info->lParam = tool.lParam;
    if (info->lpszText && info->lpszText != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(info->lpszText)) {
        const std::size_t n = std::min<std::size_t>(tool.text.size(), 79);
        std::copy_n(tool.text.c_str(), n, info->lpszText);
        info->lpszText[n] = L'\0';
    }
    return true;
}

// Handles the messages that add, change, remove or look up tools. Those that name a tool find it
// by the hwnd and uId of the structure in lParam.
LRESULT ToolMessage(HWND tooltip, TooltipState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* info = reinterpret_cast<TTTOOLINFOW*>(lParam);
    switch (message) {
    case TTM_ADDTOOLW: {
        if (!info || (!info->hwnd && !(info->uFlags & TTF_IDISHWND)))
            return FALSE;
        Tool tool;
        tool.flags = info->uFlags;
        tool.window = info->hwnd;
        tool.id = info->uId;
        tool.rect = info->rect;
        tool.instance = info->hinst;
        // lParam is the later part of the structure; a caller that states a smaller cbSize may not
        // have it, so it is read only when the size covers it.
        tool.lParam = info->cbSize >= sizeof(TTTOOLINFOW) ? info->lParam : 0;
        StoreText(tool, info->lpszText, info->hinst);
        // Adding the same window and id again replaces the tool in place, so there are no
        // duplicates and current keeps pointing at the right entry.
        const int existing = FindTool(state, tool.window, tool.id);
        if (existing >= 0)
            state.tools[static_cast<std::size_t>(existing)] = tool;
        else
            state.tools.push_back(tool);
        if (tool.flags & TTF_SUBCLASS)
            Subclass(tooltip, (tool.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(tool.id) : tool.window);
        return TRUE;
    }
    case TTM_DELTOOLW:
        if (info) {
            const int index = FindTool(state, info->hwnd, info->uId);
            if (index >= 0) {
                // Hide comes before the erase, as it still needs the entry to send TTN_POP.
                if (index == state.current) {
                    Hide(tooltip, state);
                    state.current = -1;
                } else if (index < state.current) {
                    // Later entries move down by one: if current is 3 and tool 1 is removed, the
                    // same tool is now at 2.
                    --state.current;
                }
                state.tools.erase(state.tools.begin() + index);
            }
        }
        return 0;
    case TTM_NEWTOOLRECTW:
        if (info) {
            const int index = FindTool(state, info->hwnd, info->uId);
            if (index >= 0)
                state.tools[static_cast<std::size_t>(index)].rect = info->rect;
        }
        return 0;
    case TTM_GETTOOLINFOW: {
        const int index = info ? FindTool(state, info->hwnd, info->uId) : -1;
        return index >= 0 && FillInfo(state.tools[static_cast<std::size_t>(index)], info);
    }
    case TTM_SETTOOLINFOW:
    case TTM_UPDATETIPTEXTW: {
        const int index = info ? FindTool(state, info->hwnd, info->uId) : -1;
        if (index < 0)
            return 0;
        Tool& tool = state.tools[static_cast<std::size_t>(index)];
        // Only TTM_SETTOOLINFOW replaces flags, rectangle and lParam; both messages then store the
        // new text.
        if (message == TTM_SETTOOLINFOW) {
            tool.flags = info->uFlags;
            tool.rect = info->rect;
            tool.lParam = info->lParam;
        }
        StoreText(tool, info->lpszText, info->hinst);
        // A visible tip shows its own copy of the text, so that copy has to be fetched again
        // before repainting.
        if (index == state.current && state.shown) {
            state.shownText = TextOf(tooltip, tool);
            InvalidateRect(tooltip, nullptr, TRUE);
        }
        return 0;
    }
    case TTM_GETTEXTW: {
        const int index = info ? FindTool(state, info->hwnd, info->uId) : -1;
        if (index < 0 || !info->lpszText)
            return 0;
        const std::wstring text = TextOf(tooltip, state.tools[static_cast<std::size_t>(index)]);
        // wParam is the buffer size with the terminator, 0 meaning 80. For a text of 21 characters
        // and a size of 10, 9 are copied, the terminator follows and 9 is returned.
        const std::size_t room = wParam ? static_cast<std::size_t>(wParam) : 80;
        const std::size_t n = std::min(text.size(), room - 1);
        std::copy_n(text.c_str(), n, info->lpszText);
        info->lpszText[n] = L'\0';
        return static_cast<LRESULT>(n);
    }
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(state.tools.size());
    case TTM_ENUMTOOLSW:
        if (wParam >= state.tools.size())
            return FALSE;
        return FillInfo(state.tools[wParam], info);
    case TTM_GETCURRENTTOOLW:
        if (!state.shown || state.current < 0)
            return FALSE;
        // With a null structure the caller only asks whether a tip is showing.
        return info ? FillInfo(state.tools[static_cast<std::size_t>(state.current)], info) : TRUE;
    case TTM_HITTESTW: {
        auto* hit = reinterpret_cast<TTHITTESTINFOW*>(lParam);
        if (!hit)
            return FALSE;
        // The point comes in client coordinates of hit->hwnd, while ToolAt compares on the screen.
        POINT screen = hit->pt;
        ClientToScreen(hit->hwnd, &screen);
        const int index = ToolAt(state, screen);
        return index >= 0 && FillInfo(state.tools[static_cast<std::size_t>(index)], &hit->ti);
    }
    default:
        return DefWindowProc(tooltip, message, wParam, lParam);
    }
}

LRESULT CALLBACK TooltipProc(HWND tooltip, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The state can be null, for instance after WM_NCDESTROY has cleared it; such messages get the
    // default treatment.
    TooltipState* state = Enter<TooltipState>(tooltip, message);
    if (!state)
        return DefWindowProc(tooltip, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        // Nothing below may touch the state after this, and the cleared pointer keeps later
        // messages from finding it.
        delete state;
        SetStateOf(tooltip, nullptr);
        return DefWindowProc(tooltip, message, wParam, lParam);
    case WM_NCHITTEST:
        // Lets the mouse reach the windows of this thread beneath the tip, so the tip doesn't take
        // the mouse away from its own tool.
        return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_ERASEBKGND:
        // Claims the background as erased, because Paint fills the whole client area; erasing
        // first would only flicker.
        return 1;
    case WM_PAINT:
        return PaintControl(tooltip, [&](HDC dc) { Paint(tooltip, *state, dc); });
    case WM_SETFONT:
        state->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state->font);
    case WM_TIMER:
        if (wParam == kShowTimer) {
            Show(tooltip, *state);
        } else if (wParam == kHideTimer) {
            Hide(tooltip, *state);
        }
        return 0;
    case TTM_ACTIVATE:
        state->active = wParam != 0;
        if (!state->active) {
            // Also cancels a waiting show timer. current is cleared afterwards, so that TTN_POP
            // still reaches the right owner and the next mouse move starts anew.
            Hide(tooltip, *state);
            state->current = -1;
        }
        return 0;
    case TTM_RELAYEVENT:
        if (const auto* msg = reinterpret_cast<const MSG*>(lParam))
            Relay(tooltip, *state, *msg);
        return 0;
    case TTM_POP:
        Hide(tooltip, *state);
        return 0;
    case TTM_POPUP:
        // Without a tool under the mouse the first one is taken, as Show needs a current tool.
        if (state->current < 0 && !state->tools.empty())
            state->current = 0;
        Show(tooltip, *state);
        return 0;
    case TTM_SETDELAYTIME: {
        // The cast keeps the sign: 0xFFFF becomes -1, which brings back the delay derived from the
        // double-click time.
        const int value = static_cast<SHORT>(LOWORD(lParam));
        switch (wParam) {
        case TTDT_AUTOMATIC:
            // One value sets all three in the same proportions that Delay uses: 200 gives 200,
            // 2000 and 40.
            state->initial = value < 0 ? -1 : value;
            state->autoPop = value < 0 ? -1 : value * 10;
            state->reshow = value < 0 ? -1 : value / 5;
            break;
        case TTDT_INITIAL:
            state->initial = value;
            break;
        case TTDT_AUTOPOP:
            state->autoPop = value;
            break;
        case TTDT_RESHOW:
            state->reshow = value;
            break;
        default:
            break;
        }
        return 0;
    }
    case TTM_GETDELAYTIME:
        return Delay(*state, static_cast<int>(wParam));
    case TTM_SETMAXTIPWIDTH: {
        const int previous = state->maxWidth;
        state->maxWidth = static_cast<int>(lParam);
        return previous;
    }
    case TTM_GETMAXTIPWIDTH:
        return state->maxWidth;
    case TTM_SETTIPBKCOLOR:
        state->background = static_cast<COLORREF>(wParam);
        InvalidateRect(tooltip, nullptr, TRUE);
        return 0;
    case TTM_SETTIPTEXTCOLOR:
        state->textColor = static_cast<COLORREF>(wParam);
        InvalidateRect(tooltip, nullptr, TRUE);
        return 0;
    case TTM_GETTIPBKCOLOR:
        return state->background == 0xFFFFFFFFu ? GetSysColor(COLOR_INFOBK) : state->background;
    case TTM_GETTIPTEXTCOLOR:
        return state->textColor == 0xFFFFFFFFu ? GetSysColor(COLOR_INFOTEXT) : state->textColor;
    case TTM_UPDATE:
        if (state->shown)
            InvalidateRect(tooltip, nullptr, TRUE);
        return 0;
    case TTM_WINDOWFROMPOINT:
        return reinterpret_cast<LRESULT>(WindowFromPoint(*reinterpret_cast<const POINT*>(lParam)));
    case TTM_SETTITLEW:
        // A null pointer removes the title. The text is copied, so the caller's buffer can go.
        state->title = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        state->titleIcon = static_cast<int>(wParam);
        // The title changes the size, so a visible tip goes through Show again to be measured
        // anew; a repaint alone would keep the old size.
        if (state->shown)
            Show(tooltip, *state);
        return TRUE;
    case TTM_TRACKPOSITION:
        // The casts keep negative screen positions: a low word of 0xFFF6 is -10. The position is
        // stored even while hidden, for Show to use later.
        state->trackAt = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (state->shown && state->tracking)
            SetWindowPos(tooltip, HWND_TOPMOST, state->trackAt.x, state->trackAt.y, 0, 0,
                         SWP_NOACTIVATE | SWP_NOSIZE);
        return 0;
    case TTM_TRACKACTIVATE: {
        const auto* info = reinterpret_cast<const TTTOOLINFOW*>(lParam);
        const int index = info ? FindTool(*state, info->hwnd, info->uId) : -1;
        // Switching off comes before any check of the tool, so it works without a valid structure
        // too.
        if (!wParam) {
            if (state->tracking)
                Hide(tooltip, *state);
            state->tracking = false;
            return 0;
        }
        if (index < 0 || !(state->tools[static_cast<std::size_t>(index)].flags & TTF_TRACK))
            return 0;
        // Must be set before Show, which reads it to place the tip at trackAt and to leave out the
        // hide timer.
        state->tracking = true;
        state->current = index;
        Show(tooltip, *state);
        return 0;
    }
    case TTM_SETMARGIN:
    case TTM_GETMARGIN:
        return 0;
    default:
        if (message >= TTM_ADDTOOLW && message <= TTM_GETCURRENTTOOLW)
            return ToolMessage(tooltip, *state, message, wParam, lParam);
        return DefWindowProc(tooltip, message, wParam, lParam);
    }
}

} // namespace

ATOM RegisterTooltipClass()
{
    // CS_SAVEBITS lets the system keep the picture under the tip and put it back, which suits a
    // small window shown briefly.
    return RegisterControlClass(TOOLTIPS_CLASS, &TooltipProc, CS_SAVEBITS, IDC_ARROW);
}

} // namespace Ui::Controls
