// Message boxes: a window with the text, an icon and the buttons of its type,
// run in a modal loop until a button is chosen.

#include "platform/ui/message_box.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/rect.h"
#include "platform/ui/input.h"
#include "platform/ui/message_box_internal.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/monitors.h"
#include "platform/ui/paint.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <log4cxx/logger.h>
#include <mutex>
#include <vector>

namespace {

log4cxx::LoggerPtr MessageBoxLog() { return log4cxx::Logger::getLogger("Ui.MessageBox"); }

// Atomic because boxes may run on any thread and read it there while another sets it.
std::atomic<bool> g_service{false};

constexpr wchar_t kClassName[] = L"VorlaneMessageBox";
// Pixels, all for the client area. The band is the strip along the bottom that holds the buttons;
// kMaxTextWidth is where the text wraps.
constexpr int kButtonWidth = 88, kButtonHeight = 26, kButtonGap = 10, kMargin = 24, kBandHeight = 49;
constexpr int kIconSize = 32, kMaxTextWidth = 420;

struct Button {
    int id;
    const wchar_t* label;
    RECT rect;
};

// What one open box needs. It lives on the stack of MessageBoxEx and the window reaches it through
// GWLP_USERDATA, so the pointer is valid just while that call runs.
struct Box {
    std::wstring text;
    UINT type = 0;
    std::vector<Button> buttons;
    int focus = 0;                  // index of the focused button
    int escape = 0;                 // answer for Escape and the close button; 0: none
    int answer = 0;
    RECT textRect{};
    RECT iconRect{};
};

HFONT MessageFont()
{
    // The function static is built once, even when boxes on several threads ask first, and is
    // shared afterwards. The negative height asks for a character height of 12 rather than a line
    // height.
    static HFONT font = [] {
        LOGFONTW lf{};
        lf.lfHeight = -12;
        lf.lfWeight = FW_NORMAL;
        std::wcscpy(lf.lfFaceName, L"Segoe UI");
        return Gdi::CreatePermanentFont(lf);
    }();
    return font;
}

const wchar_t* Label(int id)
{
    switch (id) {
    case IDOK: return L"OK";
    case IDCANCEL: return L"Cancel";
    case IDABORT: return L"&Abort";
    case IDRETRY: return L"&Retry";
    case IDIGNORE: return L"&Ignore";
    case IDYES: return L"&Yes";
    case IDNO: return L"&No";
    case IDTRYAGAIN: return L"&Try Again";
    case IDCONTINUE: return L"&Continue";
    case IDHELP: return L"Help";
    default: return L"";
    }
}

Box* BoxOf(HWND window) { return reinterpret_cast<Box*>(GetWindowLongPtr(window, GWLP_USERDATA)); }

// Choosing does not close the window. It stores the id, and the modal loop's condition in
// MessageBoxEx sees it and ends the loop. 0 is ignored, so Escape on a Yes/No box leaves it open.
void Answer(HWND window, Box& box, int id)
{
    if (id)
        box.answer = id;
    (void)window;
}

void DrawIcon(HDC dc, const RECT& r, UINT icon)
{
    int id = 32516;   // IDI_ASTERISK
    switch (icon) {
    case MB_ICONHAND: id = 32513; break;
    case MB_ICONQUESTION: id = 32514; break;
    case MB_ICONEXCLAMATION: id = 32515; break;
    default: break;
    }
    DrawIconEx(dc, r.left, r.top, Gdi::StandardIcon(id, r.right - r.left), 0, 0, 0, nullptr, DI_NORMAL);
}

void Paint(HWND window, Box& box)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    RECT top = client;
    top.bottom -= kBandHeight;
    RECT band = client;
    band.top = top.bottom;
    FillRect(dc, &top, GetSysColorBrush(COLOR_WINDOW));
    FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ oldFont = SelectObject(dc, MessageFont());
    if (box.type & MB_ICONMASK)
        DrawIcon(dc, box.iconRect, box.type & MB_ICONMASK);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    RECT text = box.textRect;
    DrawText(dc, box.text.c_str(), static_cast<int>(box.text.size()), &text, DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    // The UI state decides whether focus marks show. While they are hidden the mnemonic underlines
    // are left out too, though the letters still work in WM_CHAR.
    const bool hideFocus = (SendMessage(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        RECT r = box.buttons[i].rect;
        const bool focused = static_cast<int>(i) == box.focus;
        SetDCBrushColor(dc, GetSysColor(COLOR_3DLIGHT));
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        SetDCBrushColor(dc, focused ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_BTNSHADOW));
        FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        if (focused) {
            RECT inner = r;
            InflateRect(&inner, -1, -1);
            FrameRect(dc, &inner, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        }
        RECT label = r;
        DrawText(dc, box.buttons[i].label, -1, &label,
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE | (hideFocus ? DT_HIDEPREFIX : 0));
        if (focused && !hideFocus) {
            RECT f = r;
            InflateRect(&f, -4, -4);
            DrawFocusRect(dc, &f);
        }
    }
    SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages sent while CreateWindowEx runs arrive before the Box is attached, and those sent by
    // DestroyWindow after it is detached; both get the default handling.
    Box* box = BoxOf(window);
    if (!box)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_PAINT:
        Paint(window, *box);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_RETURN:
        case VK_SPACE:
            Answer(window, *box, box->buttons[static_cast<std::size_t>(box->focus)].id);
            return 0;
        case VK_ESCAPE:
            Answer(window, *box, box->escape);
            return 0;
        case VK_TAB:
        case VK_RIGHT:
        case VK_LEFT: {
            const int n = static_cast<int>(box->buttons.size());
            const bool back = wParam == VK_LEFT || (wParam == VK_TAB && (GetKeyState(VK_SHIFT) & 0x8000));
            // Adding n - 1 steps back without a negative remainder: with three buttons, back from
            // 0 gives (0 + 2) % 3 = 2, and forward from 2 gives 0.
            box->focus = (box->focus + (back ? n - 1 : 1)) % n;
            SendMessage(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        }
        default:
            return 0;
        }
    case WM_CHAR: {
        // A button's mnemonic letter chooses it.
        for (const Button& b : box->buttons) {
            // Labels without an ampersand, such as OK and Cancel, have no mnemonic and are passed
            // over. Case does not matter: y and Y both choose &Yes.
            const wchar_t* amp = std::wcschr(b.label, L'&');
            if (amp && std::towlower(amp[1]) == std::towlower(static_cast<wchar_t>(wParam))) {
                Answer(window, *box, b.id);
                return 0;
            }
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        for (const Button& b : box->buttons)
            if (PtInRect(&b.rect, p))
                Answer(window, *box, b.id);
        return 0;
    }
    case WM_CLOSE:
        Answer(window, *box, box->escape);
        return 0;
    // DefWindowProc has to store the new UI state first, because Paint asks for it again when the
    // box is redrawn.
    case WM_UPDATEUISTATE:
        DefWindowProc(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

void RegisterBoxClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Procedure;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        Ui::RegisterSystemClass(wc);
    });
}

int DefaultButton(UINT type, const int* ids, int count)
{
    // MB_DEFBUTTON2 is 0x100, which gives index 1. An index beyond the buttons falls back to the
    // first: MB_YESNO with MB_DEFBUTTON3 gives index 2 with two buttons, so Yes.
    const int index = static_cast<int>((type & MB_DEFMASK) >> 8);
    return ids[index < count ? index : 0];
}

// 0 means that Escape and the close button do nothing, as for Yes/No or Abort/Retry/Ignore. OK
// counts just when it is alone, so OK with Help gives 0 as well.
int EscapeAnswer(const int* ids, int count)
{
    for (int i = 0; i < count; ++i)
        if (ids[i] == IDCANCEL)
            return IDCANCEL;
    return count == 1 && ids[0] == IDOK ? IDOK : 0;
}

// Lays the box out and returns its client size.
SIZE Layout(Box& box)
{
    // No window exists yet, as its size depends on this result, so the text is measured on the
    // screen DC with the font Paint uses.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, MessageFont());
    RECT text{0, 0, kMaxTextWidth, 0};
    // DT_CALCRECT draws nothing and sets the rectangle to the wrapped text. The other flags must
    // match those in Paint, or the lines would break differently from the space reserved.
    DrawText(dc, box.text.c_str(), static_cast<int>(box.text.size()), &text,
             DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    const bool icon = (box.type & MB_ICONMASK) != 0;
    const int textLeft = kMargin + (icon ? kIconSize + 10 : 0);
    const int textHeight = std::max<int>(text.bottom - text.top, icon ? kIconSize : 0);
    // The gap after the last button is taken off: two buttons need 2 * 98 - 10 = 186, so a box
    // with them is at least 186 + 48 = 234 wide.
    const int buttonsWidth = static_cast<int>(box.buttons.size()) * (kButtonWidth + kButtonGap) - kButtonGap;
    const int width = std::max<int>(textLeft + (text.right - text.left) + kMargin, buttonsWidth + 2 * kMargin);
    const int top = kMargin + textHeight + kMargin;
    box.iconRect = RECT{kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize};
    // Text lower than the icon is centred beside it: 16 px of text starts at 24 + (32 - 16) / 2 =
    // 32. Taller text starts at the margin.
    const int textTop = kMargin + (icon && text.bottom - text.top < kIconSize ? (kIconSize - (text.bottom - text.top)) / 2 : 0);
    box.textRect = RECT{textLeft, textTop, textLeft + (text.right - text.left), textTop + (text.bottom - text.top)};
    int x = width - kMargin - buttonsWidth;
    const int y = top + (kBandHeight - kButtonHeight) / 2;
    for (Button& b : box.buttons) {
        b.rect = RECT{x, y, x + kButtonWidth, y + kButtonHeight};
        x += kButtonWidth + kButtonGap;
    }
    return SIZE{width, top + kBandHeight};
}

} // namespace

namespace Ui {

void SetServiceMode(bool service) { g_service = service; }
bool IsServiceMode() { return g_service.load(); }

int MessageBoxButtons(UINT type, int* ids)
{
    // The row is the type's low four bits, and 0 marks an unused place. The default-button index
    // and the movement of the focus follow this order.
    static const int table[7][3] = {{IDOK, 0, 0},        {IDOK, IDCANCEL, 0},   {IDABORT, IDRETRY, IDIGNORE},
                                    {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0},  {IDRETRY, IDCANCEL, 0},
                                    {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
    const UINT kind = type & MB_TYPEMASK;
    if (kind > 6 || !ids)
        return 0;
    int count = 0;
    for (int id : table[kind])
        if (id)
            ids[count++] = id;
    // Help comes last, so the other buttons keep their indexes. With a three-button type it is the
    // fourth, which is why ids needs room for four.
    if (type & MB_HELP)
        ids[count++] = IDHELP;
    return count;
}

} // namespace Ui

int MessageBoxEx(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD)
{
    int ids[4];
    const int count = Ui::MessageBoxButtons(type, ids);
    if (count == 0 || (owner && !IsWindow(owner))) {
        SetLastError(owner && !IsWindow(owner) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    Ui::Test::MessageBoxCall call;
    call.owner = owner;
    call.threadId = GetCurrentThreadId();
    call.text = text ? text : L"";
    call.caption = caption ? caption : L"Error";
    call.type = type;
    const int defaultAnswer = DefaultButton(type, ids, count);
    Ui::Detail::MessageBoxHandler handler = Ui::Detail::CurrentMessageBoxHandler();
    // Decided before any window is made: the call returns at once with the default button and
    // waits for nobody. The answer is still recorded.
    if (Ui::IsServiceMode() || (type & MB_SERVICE_NOTIFICATION) || !handler) {
        LOG4CXX_WARN(MessageBoxLog(), "MessageBoxEx(): " << (Ui::IsServiceMode() ? "service box" : "box with no one to answer")
                                                  << " \"" << Win32::ToUtf8(call.caption) << "\": "
                                                  << Win32::ToUtf8(call.text) << " (answers " << defaultAnswer << ")");
        call.answer = defaultAnswer;
        Ui::Detail::MessageBoxAnswered(call);
        return defaultAnswer;
    }

    RegisterBoxClass();
    Box box;
    box.text = call.text;
    box.type = type;
    for (int i = 0; i < count; ++i)
        box.buttons.push_back(Button{ids[i], Label(ids[i]), RECT{}});
    for (int i = 0; i < count; ++i)
        if (ids[i] == defaultAnswer)
            box.focus = i;
    box.escape = EscapeAnswer(ids, count);
    const SIZE client = Layout(box);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | ((type & (MB_TOPMOST | MB_SYSTEMMODAL)) ? WS_EX_TOPMOST : 0);
    RECT frame{0, 0, client.cx, client.cy};
    // Layout gives a client size, while CreateWindowEx wants the outer size with caption and
    // borders.
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT around;
    if (!owner || !GetWindowRect(Ui::TopLevelOf(owner), &around)) {
        MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
        GetMonitorInfo(MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &info);
        around = info.rcWork;
    }
    const int x = around.left + ((around.right - around.left) - width) / 2;
    const int y = around.top + ((around.bottom - around.top) - height) / 2;
    HWND topOwner = owner ? Ui::TopLevelOf(owner) : nullptr;
    HWND window = CreateWindowEx(exStyle, kClassName, call.caption.c_str(), style, x, y, width, height, topOwner,
                                 nullptr, nullptr, nullptr);
    if (!window)
        return 0;
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&box));
    ShowWindow(window, SW_SHOW);
    call.box = window;

    bool asked = false;
    // The condition may be tested many times, so asked keeps the handler to one call. A nonzero
    // reply ends the loop at once; 0 leaves the box to keys, mouse or WM_CLOSE. A window destroyed
    // by other means ends it too.
    const int loop = Ui::RunModalLoop(
        topOwner, window,
        [&] {
            if (!asked) {
                // Ask once the box is up and painted.
                asked = true;
                UpdateWindow(window);
                if (const int answer = handler(call))
                    box.answer = answer;
            }
            return box.answer != 0 || !IsWindow(window);
        });
    int answer = box.answer;
    // Nothing was chosen. A negative result means a quit ended the loop, so the box answers as for
    // Escape or, lacking that, with its default button; a window destroyed from outside gives 0.
    if (!answer)
        answer = loop < 0 ? (box.escape ? box.escape : defaultAnswer) : 0;
    if (IsWindow(window)) {
        // Detached first, so Procedure does not touch the Box while the window is being destroyed.
        SetWindowLongPtr(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    call.answer = answer;
    Ui::Detail::MessageBoxAnswered(call);
    return answer;
}

int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) { return MessageBoxEx(owner, text, caption, type, 0); }

BOOL MessageBeep(UINT) { return TRUE; }
