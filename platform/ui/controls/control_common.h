#pragma once
// What the standard controls share (internal): their per-window state in the
// window's extra bytes, notifications to the parent, colours asked of the
// parent, keyboard cues, fonts and text.

#include "platform/gdi/gdi.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/controls/creation_hook.h"
#include "platform/ui/ui.h"

#include <string>

namespace Ui::Controls {

// Registers a standard control class: global, with room for one state pointer.
ATOM RegisterControlClass(const wchar_t* name, WNDPROC procedure, UINT style, LPCWSTR cursor,
                          HBRUSH background = nullptr);

// The state object a control keeps in its extra bytes (null before WM_NCCREATE).
template <typename T>
T* StateOf(HWND window)
{
    return reinterpret_cast<T*>(GetWindowLongPtr(window, 0));
}
void SetStateOf(HWND window, void* state);

// WM_COMMAND(id, code) to the parent; the parent's answer.
LRESULT NotifyParent(HWND control, WORD code);
// WM_NOTIFY with header filled from the control; the parent's answer.
LRESULT NotifyParent(HWND control, NMHDR& header, UINT code);

// The brush the parent answers to WM_CTLCOLOR* (message) for this control,
// with the DC's colours set; the system defaults when the parent gives none.
HBRUSH ControlColor(HWND control, HDC dc, UINT message);
// The system default of a WM_CTLCOLOR* message: colours set on dc, brush returned.
HBRUSH DefaultControlColor(HDC dc, UINT message);

// Keyboard cues of the control's window (WM_QUERYUISTATE).
bool FocusCuesHidden(HWND window);
bool AcceleratorCuesHidden(HWND window);

HFONT FontOrDefault(HFONT font);

// Puts text on the clipboard as CF_UNICODETEXT; nothing for an empty text.
void CopyToClipboard(HWND window, const std::wstring& text);

// Answers WM_PAINT: paints the update region through paint(dc) between
// BeginPaint and EndPaint.
template <class Painter>
LRESULT PaintControl(HWND window, Painter&& paint)
{
    PAINTSTRUCT ps{};
    if (HDC dc = BeginPaint(window, &ps))
        paint(dc);
    EndPaint(window, &ps);
    return 0;
}
std::wstring WindowText(HWND window);
int ControlId(HWND window);
bool IsEnabled(HWND window);
DWORD StyleOf(HWND window);
// Whether the window's class is name (any case).
bool IsClass(HWND window, const wchar_t* name);

// Text in a colour chosen by enabled: the DC's text colour, else the grey of
// a disabled control.
int DrawControlText(HDC dc, HFONT font, const std::wstring& text, RECT rect, UINT format, bool enabled);
SIZE TextExtent(HDC dc, HFONT font, const std::wstring& text);
// The font's line height in pixels.
int LineHeight(HFONT font);

// The dialog manager's part when a control takes the focus: the default push
// button's look follows it (dialogs/dialog_focus.cpp).
void NotifyDialogFocus(HWND control);

// Runs the creation hook on a window's first message and makes (or finds)
// its state; null when the message comes before WM_NCCREATE.
template <typename T>
T* Enter(HWND window, UINT message)
{
    if (message == WM_NCCREATE || message == WM_GETMINMAXINFO)
        RunCreationHook(window);
    T* state = StateOf<T>(window);
    if (!state && message == WM_NCCREATE) {
        state = new T;
        SetStateOf(window, state);
    }
    return state;
}

} // namespace Ui::Controls
