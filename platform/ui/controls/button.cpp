// The "Button" control: push, default, check, three-state, radio, group box
// and owner-drawn buttons.
#include "platform/ui/controls/button_state.h"

namespace Ui::Controls {
namespace {

// An owner-drawn button is drawn at once, so that its parent gets ownerAction; a later WM_PAINT
// would report only ODA_DRAWENTIRE. The other types, and a hidden owner-drawn button, are just
// invalidated.
void Redraw(HWND window, ButtonState& state, UINT ownerAction)
{
    if (ButtonType(StyleOf(window)) == BS_OWNERDRAW && IsWindowVisible(window)) {
        // Owner-drawn buttons are told about the state change itself.
        if (HDC dc = GetDC(window)) {
            DrawOwnerButton(window, state, dc, ownerAction);
            ReleaseDC(window, dc);
        }
        return;
    }
    InvalidateRect(window, nullptr, FALSE);
}

void SetPushed(HWND window, ButtonState& state, bool pushed)
{
    // Makes repeated calls harmless: mouse moves and key repeat come here again and again, yet
    // BN_HILITE and BN_UNHILITE go out only on a real change.
    if (state.pushed == pushed)
        return;
    state.pushed = pushed;
    Redraw(window, state, ODA_SELECT);
    if (StyleOf(window) & BS_NOTIFY)
        NotifyParent(window, pushed ? BN_HILITE : BN_UNHILITE);
}

// Clears the other radio buttons of the window's group. With siblings A (WS_GROUP), B, C and D
// (WS_GROUP), a call for C walks back to A, then forward over A and B, skips C and stops at D.
// Without a WS_GROUP sibling before it, the group starts at the first sibling.
void UncheckGroupRadios(HWND window)
{
    HWND parent = GetParent(window);
    if (!parent)
        return;
    // The group runs from the previous WS_GROUP sibling (inclusive) to the next one.
    HWND first = window;
    while (!(StyleOf(first) & WS_GROUP)) {
        HWND previous = GetWindow(first, GW_HWNDPREV);
        if (!previous)
            break;
        first = previous;
    }
    for (HWND sibling = first; sibling; sibling = GetWindow(sibling, GW_HWNDNEXT)) {
        // The first sibling normally carries WS_GROUP itself, so it must not end the loop.
        if (sibling != first && (StyleOf(sibling) & WS_GROUP))
            break;
        if (sibling == window)
            continue;
        if (IsClass(sibling, WC_BUTTON) && IsRadioType(ButtonType(StyleOf(sibling))))
            SendMessage(sibling, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// Only the auto types change their own check; for the rest the parent decides on BN_CLICKED. The
// check is changed first, so a parent that asks with BM_GETCHECK during the notification gets the
// new value.
void Click(HWND window, ButtonState& state)
{
    const DWORD type = ButtonType(StyleOf(window));
    if (type == BS_AUTOCHECKBOX) {
        SendMessage(window, BM_SETCHECK, state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    } else if (type == BS_AUTO3STATE) {
        // Steps through unchecked, checked and indeterminate: 0, 1, 2, then (2 + 1) % 3 = 0 again.
        SendMessage(window, BM_SETCHECK, (state.check + 1) % 3, 0);
    } else if (type == BS_AUTORADIOBUTTON) {
        SendMessage(window, BM_SETCHECK, BST_CHECKED, 0);
        UncheckGroupRadios(window);
    }
    // Stays last, because a handler that destroys the window also frees state, through
    // WM_NCDESTROY.
    NotifyParent(window, BN_CLICKED);
}

// Tells the dialog manager how to treat the button. The default types are tested before
// IsPushType, so that they answer DLGC_DEFPUSHBUTTON; DLGC_UNDEFPUSHBUTTON marks a button that may
// become the default.
LRESULT DialogCode(HWND window)
{
    const DWORD style = StyleOf(window);
    const DWORD type = ButtonType(style);
    if (type == BS_GROUPBOX)
        return DLGC_STATIC;
    if (IsRadioType(type))
        return DLGC_BUTTON | DLGC_RADIOBUTTON;
    if (type == BS_DEFPUSHBUTTON || type == BS_DEFSPLITBUTTON || type == BS_DEFCOMMANDLINK)
        return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    // An owner-drawn button is no push button to the dialog manager: it keeps
    // its style when the default button moves.
    if (IsPushType(type))
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    return DLGC_BUTTON;
}

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ButtonState* state = Enter<ButtonState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    const DWORD type = ButtonType(StyleOf(window));
    switch (message) {
    case WM_NCDESTROY:
        delete state;
        // Cleared before DefWindowProc runs, so that no message sent from there picks up the
        // deleted state.
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_GETDLGCODE:
        return DialogCode(window);
    case WM_NCHITTEST:
        // Lets the mouse through to the sibling controls that the frame surrounds.
        if (type == BS_GROUPBOX)
            return HTTRANSPARENT;
        return DefWindowProc(window, message, wParam, lParam);
    case WM_ERASEBKGND:
        // Claims the erase as done: the paint functions fill the background themselves, and
        // erasing first would flicker.
        return 1;
    case WM_PAINT:
        return PaintControl(window, [&](HDC dc) { PaintButton(window, *state, dc); });
    case WM_SETTEXT:
    case WM_ENABLE: {
        // The default handling stores the new text or enabled state first; the repaint then reads
        // it.
        const LRESULT result = DefWindowProc(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, TRUE);
        return result;
    }
    case WM_UPDATEUISTATE: {
        const LRESULT result = DefWindowProc(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, FALSE);
        return result;
    }
    case WM_SETFONT:
        state->font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state->font);
    case WM_SETFOCUS:
        state->focused = true;
        Redraw(window, *state, ODA_FOCUS);
        NotifyDialogFocus(window);
        if (StyleOf(window) & BS_NOTIFY)
            NotifyParent(window, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        state->focused = false;
        // Forgets a held space bar, so that a key-up arriving after the focus has come back does
        // not click.
        state->spaceDown = false;
        // A press by mouse is left alone here; it ends with the button release or the loss of
        // capture.
        if (state->pushed && !state->tracking)
            SetPushed(window, *state, false);
        Redraw(window, *state, ODA_FOCUS);
        if (StyleOf(window) & BS_NOTIFY)
            NotifyParent(window, BN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDBLCLK:
        // For the types not listed, the second press of a double click counts as an ordinary
        // press, so a check box clicked twice quickly toggles twice.
        if (IsRadioType(type) || type == BS_OWNERDRAW || (StyleOf(window) & BS_NOTIFY)) {
            NotifyParent(window, BN_DOUBLECLICKED);
            return 0;
        }
        [[fallthrough]];
    case WM_LBUTTONDOWN:
        if (type == BS_GROUPBOX)
            return 0;
        SetFocus(window);
        // Capture keeps moves and the release coming here when the pointer leaves the window;
        // tracking marks the press as the mouse's.
        SetCapture(window);
        state->tracking = true;
        SetPushed(window, *state, true);
        return 0;
    case WM_MOUSEMOVE:
        if (state->tracking) {
            RECT client{};
            GetClientRect(window, &client);
            // Dragging off the button lets it up and dragging back presses it again. PtInRect
            // excludes the right and bottom edges: in a client area 75 wide, x = 74 is inside and
            // x = 75 is not.
            SetPushed(window, *state, PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE);
        }
        return 0;
    case WM_LBUTTONUP:
        if (state->tracking) {
            // Read before SetPushed clears it: only a release over the button clicks. Tracking
            // ends before ReleaseCapture, whose WM_CAPTURECHANGED would otherwise be handled as a
            // lost capture.
            const bool inside = state->pushed;
            state->tracking = false;
            ReleaseCapture();
            SetPushed(window, *state, false);
            if (inside)
                Click(window, *state);
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the capture: the press is dropped without a click.
        if (state->tracking && reinterpret_cast<HWND>(lParam) != window) {
            state->tracking = false;
            SetPushed(window, *state, false);
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE && type != BS_GROUPBOX) {
            state->spaceDown = true;
            SetPushed(window, *state, true);
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    case WM_KEYUP:
        if (wParam == VK_SPACE && state->spaceDown) {
            state->spaceDown = false;
            SetPushed(window, *state, false);
            Click(window, *state);
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    case BM_GETCHECK:
        return state->check;
    case BM_SETCHECK: {
        UINT check = static_cast<UINT>(wParam);
        // Out-of-range values become checked: 2 on a two-state button gives 1, and so does 7 on
        // any check or radio button, while a three-state one keeps 2.
        if (type != BS_3STATE && type != BS_AUTO3STATE && check == BST_INDETERMINATE)
            check = BST_CHECKED;
        if (check > BST_INDETERMINATE)
            check = BST_CHECKED;
        if (!IsCheckType(type) && !IsRadioType(type))
            return 0;
        if (state->check != check) {
            state->check = check;
            InvalidateRect(window, nullptr, FALSE);
        }
        if (IsRadioType(type)) {
            // A checked radio button is the group's tab stop.
            const DWORD style = StyleOf(window);
            // Runs even when the check is unchanged, so clearing an already clear radio button
            // still takes away its WS_TABSTOP.
            SetWindowLong(window, GWL_STYLE, static_cast<LONG>(check ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP)));
        }
        return 0;
    }
    case BM_GETSTATE:
        // The check value fills the low two bits, below the flags: checked, pushed and focused
        // gives 1 | 4 | 8 = 13.
        return state->check | (state->pushed ? BST_PUSHED : 0) | (state->focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
        SetPushed(window, *state, wParam != 0);
        return 0;
    case BM_SETSTYLE: {
        const DWORD style = StyleOf(window);
        // Replaces only the button styles in the low word; the window styles above them stay.
        // 0x50010000 with wParam 1 becomes 0x50010001.
        SetWindowLong(window, GWL_STYLE, static_cast<LONG>((style & 0xFFFF0000u) | LOWORD(wParam)));
        if (LOWORD(lParam))
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    }
    case BM_CLICK:
        if (IsEnabled(window) && type != BS_GROUPBOX) {
            // Goes through the mouse path, so focus and notifications come as for a real click.
            // The release tests pushed, not its position, so the zero lParam does not matter.
            SendMessage(window, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessage(window, WM_LBUTTONUP, 0, 0);
        }
        return 0;
    case BM_GETIMAGE:
        return reinterpret_cast<LRESULT>(state->image);
    case BM_SETIMAGE: {
        HANDLE old = state->image;
        state->image = reinterpret_cast<HANDLE>(lParam);
        InvalidateRect(window, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace

ATOM RegisterButtonClass()
{
    // Without CS_DBLCLKS no WM_LBUTTONDBLCLK would arrive. The redraw styles repaint the whole
    // button on resizing, as the caption and box are placed by the client size.
    return RegisterControlClass(WC_BUTTON, &ButtonProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, IDC_ARROW);
}

} // namespace Ui::Controls
