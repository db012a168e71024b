/*
 * Supplies the groundwork under the control procedures: class registration, the state pointer in
 * the window's extra bytes, requests sent to the parent, and text measuring and drawing.
 * Registration reserves the bytes that SetStateOf writes, so a class has to go through
 * RegisterControlClass before its windows can keep state. Notifications and colour requests are
 * synchronous sends, so the parent's code runs before they return. The text helpers put the DC's
 * font back before returning.
 */
#include "platform/ui/controls/control_common.h"

#include <cstring>

#include <cwctype>
#include <vector>

namespace Ui::Controls {

ATOM RegisterControlClass(const wchar_t* name, WNDPROC procedure, UINT style, LPCWSTR cursor, HBRUSH background)
{
    // Marked before the class exists, so no window of it can be created while IsHookAware still
    // denies its procedure.
    MarkHookAware(procedure);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style | CS_GLOBALCLASS;
    wc.lpfnWndProc = procedure;
    // Room for one pointer at index 0. Extra bytes start as zero, which is why StateOf reads null
    // until the state is set.
    wc.cbWndExtra = static_cast<int>(sizeof(LONG_PTR));
    wc.hCursor = cursor ? LoadCursor(nullptr, cursor) : nullptr;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    return RegisterSystemClass(wc);
}

void SetStateOf(HWND window, void* state) { SetWindowLongPtr(window, 0, reinterpret_cast<LONG_PTR>(state)); }

LRESULT NotifyParent(HWND control, WORD code)
{
    HWND parent = GetParent(control);
    if (!parent)
        return 0;
    return SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ControlId(control)), code),
                       reinterpret_cast<LPARAM>(control));
}

LRESULT NotifyParent(HWND control, NMHDR& header, UINT code)
{
    header.hwndFrom = control;
    header.idFrom = static_cast<UINT_PTR>(ControlId(control));
    header.code = code;
    HWND parent = GetParent(control);
    return parent ? SendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) : 0;
}

HBRUSH DefaultControlColor(HDC dc, UINT message)
{
    // Edits and list boxes get the window colour; every other message falls to the 3-D face
    // colour.
    const bool window = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_3DFACE));
    return GetSysColorBrush(window ? COLOR_WINDOW : COLOR_3DFACE);
}

HBRUSH ControlColor(HWND control, HDC dc, UINT message)
{
    HWND parent = GetParent(control);
    HBRUSH brush = nullptr;
    if (parent)
        brush = reinterpret_cast<HBRUSH>(
            SendMessage(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
    return brush ? brush : DefaultControlColor(dc, message);
}

bool FocusCuesHidden(HWND window) { return (SendMessage(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0; }

bool AcceleratorCuesHidden(HWND window) { return (SendMessage(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL) != 0; }

HFONT FontOrDefault(HFONT font) { return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

std::wstring WindowText(HWND window)
{
    const int length = GetWindowTextLength(window);
    // One more than the length, for the terminator; an empty text still gives a buffer of one
    // character.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowText(window, buffer.data(), length + 1);
    return std::wstring(buffer.data(), static_cast<std::size_t>(copied > 0 ? copied : 0));
}

int ControlId(HWND window) { return GetDlgCtrlID(window); }

bool IsEnabled(HWND window) { return IsWindowEnabled(window) != FALSE; }

DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLong(window, GWL_STYLE)); }

bool IsClass(HWND window, const wchar_t* name)
{
    wchar_t buffer[64] = {};
    if (!window || !GetClassName(window, buffer, 64))
        return false;
    std::size_t i = 0;
    for (; buffer[i] && name[i]; ++i)
        if (std::towlower(static_cast<wint_t>(buffer[i])) != std::towlower(static_cast<wint_t>(name[i])))
            return false;
    // The loop stops at the end of the shorter name, so equality here means both ended: "Edit"
    // against "EditBox" compares the terminator with 'B' and fails.
    return buffer[i] == name[i];
}

// rect is a copy: with DT_CALCRECT in format the caller gets the height back but not the adjusted
// rectangle.
int DrawControlText(HDC dc, HFONT font, const std::wstring& text, RECT rect, UINT format, bool enabled)
{
    HGDIOBJ old = SelectObject(dc, FontOrDefault(font));
    const int mode = SetBkMode(dc, TRANSPARENT);
    int height = 0;
    if (enabled) {
        height = DrawText(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
    } else {
        const COLORREF color = SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        height = DrawText(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
        SetTextColor(dc, color);
    }
    SetBkMode(dc, mode);
    SelectObject(dc, old);
    return height;
}

SIZE TextExtent(HDC dc, HFONT font, const std::wstring& text)
{
    HGDIOBJ old = SelectObject(dc, FontOrDefault(font));
    SIZE size{0, 0};
    GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    return size;
}

// Falls back to 13 without a screen DC or usable metrics, so the result is always positive.
int LineHeight(HFONT font)
{
    HDC dc = GetDC(nullptr);
    if (!dc)
        return 13;
    HGDIOBJ old = SelectObject(dc, FontOrDefault(font));
    TEXTMETRIC metrics{};
    GetTextMetrics(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return metrics.tmHeight > 0 ? metrics.tmHeight : 13;
}

void CopyToClipboard(HWND window, const std::wstring& text)
{
    if (text.empty() || !OpenClipboard(window))
        return;
    // Makes window the clipboard's owner and drops the old contents, which has to happen before
    // new data is set.
    EmptyClipboard();
    // Counts the terminator: "abc" needs four characters.
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* data = GlobalLock(block)) {
            std::memcpy(data, text.c_str(), bytes);
            GlobalUnlock(block);
            // Once this succeeds the system owns the block and it must not be freed; after a
            // failure it is still ours.
            if (!SetClipboardData(CF_UNICODETEXT, block))
                GlobalFree(block);
        } else {
            GlobalFree(block);
        }
    }
    CloseClipboard();
}

} // namespace Ui::Controls
