// The dialog manager's keyboard: Tab and group navigation, Enter and Esc,
// mnemonics, and the focus with the default push button's look.
#include "platform/ui/controls/control_common.h"
#include "platform/ui/dialogs/dialog_state.h"

#include <cwctype>
#include <vector>

namespace Ui::Dialogs {
namespace {

// Turns keyboard messages into focus moves and button presses. IsDialogMessage takes the messages
// of the dialog and its children, asks the target through WM_GETDLGCODE which key presses and
// characters it keeps, and offers the others to HandleKey or HandleMnemonic; what they do not
// consume is dispatched as usual. Searches run over a flat control list rebuilt each time, so the
// order of sibling windows decides the navigation order. The remembered focus and the default look
// live in the DialogState shared with the dialog procedure.
DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLong(window, GWL_STYLE)); }
DWORD ExStyleOf(HWND window) { return static_cast<DWORD>(GetWindowLong(window, GWL_EXSTYLE)); }

// The dialog's controls in order, descending into WS_EX_CONTROLPARENT children.
void Collect(HWND parent, std::vector<HWND>& out)
{
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // A container is replaced by its children and is not listed itself, so it can never be a
        // Tab stop.
        if (ExStyleOf(child) & WS_EX_CONTROLPARENT)
            Collect(child, out);
        else
            out.push_back(child);
    }
}

std::vector<HWND> Controls(HWND dialog)
{
    std::vector<HWND> controls;
    Collect(dialog, controls);
    return controls;
}

bool Usable(HWND window) { return IsWindowVisible(window) && IsWindowEnabled(window); }

UINT DialogCode(HWND window, const MSG* msg = nullptr)
{
    // With a message the control can answer for that very key; without one both parameters are 0
    // and it answers in general.
    return static_cast<UINT>(SendMessage(window, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg)));
}

bool IsPushButton(HWND window) { return (DialogCode(window) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0; }

// The control that has the focus, as the dialog sees it (a combo box's edit is the combo box).
HWND FocusedControl(HWND dialog)
{
    HWND focus = GetFocus();
    if (!focus || !IsChild(dialog, focus))
        return nullptr;
    // Climbs until the parent is the dialog or a WS_EX_CONTROLPARENT container. An edit inside a
    // combo box on such a page yields the combo box, not the page.
    for (HWND parent = GetParent(focus); parent && parent != dialog; parent = GetParent(parent)) {
        if (ExStyleOf(parent) & WS_EX_CONTROLPARENT)
            break;
        focus = parent;
    }
    return focus;
}

void ShowCues(HWND dialog, WORD elements)
{
    SendMessage(dialog, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, elements), 0);
}

// The character after a single '&' in text, or 0.
wchar_t Mnemonic(const std::wstring& text)
{
    // Stopping one short means a trailing '&' marks nothing. Both characters of "&&" are skipped,
    // so "Save && E&xit" gives 'x'.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != L'&')
            continue;
        if (text[i + 1] == L'&') {
            ++i;
            continue;
        }
        return text[i + 1];
    }
    return 0;
}

bool SameLetter(wchar_t a, wchar_t b)
{
    return std::towlower(static_cast<wint_t>(a)) == std::towlower(static_cast<wint_t>(b));
}

bool HandleMnemonic(HWND dialog, wchar_t ch)
{
    const std::vector<HWND> controls = Controls(dialog);
    if (controls.empty())
        return false;
    HWND focus = FocusedControl(dialog);
    // The search begins just after the focused control, so controls sharing a letter take turns.
    // With the focus at index 2 of 5 the order is 3, 4, 0, 1, 2; without a focus it starts at 0.
    std::size_t start = 0;
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i] == focus)
            start = i + 1;
    for (std::size_t k = 0; k < controls.size(); ++k) {
        HWND control = controls[(start + k) % controls.size()];
        if (!IsWindowVisible(control))
            continue;
        const UINT code = DialogCode(control);
        const bool isStatic = (code & DLGC_STATIC) != 0;
        // With SS_NOPREFIX an '&' is plain text, so such a label has no mnemonic.
        if (isStatic && Controls::IsClass(control, WC_STATIC) && (StyleOf(control) & SS_NOPREFIX))
            continue;
        // Only labels and buttons carry mnemonics; an '&' typed into an edit must not count as
        // one.
        if (!isStatic && !(code & DLGC_BUTTON))
            continue;
        const wchar_t letter = Mnemonic(Controls::WindowText(control));
        if (!letter || !SameLetter(letter, ch))
            continue;
        ShowCues(dialog, UISF_HIDEACCEL | UISF_HIDEFOCUS);
        if (isStatic) {
            // A label: the next control that can take the focus.
            const std::size_t at = (start + k) % controls.size();
            // Starts at 1 to pass over the label itself and wraps round at the end. The key counts
            // as handled even when no control can take the focus.
            for (std::size_t j = 1; j < controls.size(); ++j) {
                HWND next = controls[(at + j) % controls.size()];
                if (Usable(next) && !(DialogCode(next) & DLGC_STATIC)) {
                    FocusControl(dialog, next);
                    break;
                }
            }
            return true;
        }
        // A disabled button still uses up the key: it is not clicked, and the search does not move
        // on to another control with the same letter.
        if (!IsWindowEnabled(control))
            return true;
        // Push buttons are clicked without being given the focus here; check boxes and radio
        // buttons get it first.
        if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
            FocusControl(dialog, control);
        SendMessage(control, BM_CLICK, 0, 0);
        return true;
    }
    return false;
}

void Press(HWND dialog, int id, HWND button)
{
    // Only a button that exists can block the command. With no such control the WM_COMMAND still
    // goes out with a null handle, so Escape reaches a dialog that has no Cancel button.
    if (button && !IsWindowEnabled(button)) {
        MessageBeep(0);
        return;
    }
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

bool HandleKey(HWND dialog, MSG* msg)
{
    // Asks the window that received the key, which may be the edit inside a combo box, while the
    // moves below start from the control as the dialog sees it.
    const UINT code = DialogCode(msg->hwnd, msg);
    if (code & DLGC_WANTALLKEYS)
        return false;
    HWND focus = FocusedControl(dialog);
    switch (msg->wParam) {
    case VK_TAB: {
        if (code & DLGC_WANTTAB)
            return false;
        HWND next = GetNextDlgTabItem(dialog, focus, GetKeyState(VK_SHIFT) < 0);
        ShowCues(dialog, UISF_HIDEFOCUS);
        if (next)
            FocusControl(dialog, next);
        return true;
    }
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
        if (code & DLGC_WANTARROWS)
            return false;
        HWND next = GetNextDlgGroupItem(dialog, focus, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
        ShowCues(dialog, UISF_HIDEFOCUS);
        if (next && next != focus) {
            FocusControl(dialog, next);
            const UINT nextCode = DialogCode(next);
            // Arrow keys also select an automatic radio button, while other controls only receive
            // the focus.
            if ((nextCode & DLGC_RADIOBUTTON) && (StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                SendMessage(next, BM_CLICK, 0, 0);
        }
        return true;
    }
    case VK_RETURN: {
        // A focused button with the default look wins over the dialog's default id, so Enter
        // presses the button the user is on.
        if (focus && (DialogCode(focus) & DLGC_DEFPUSHBUTTON)) {
            Press(dialog, GetDlgCtrlID(focus), focus);
            return true;
        }
        const LRESULT defaultId = SendMessage(dialog, DM_GETDEFID, 0, 0);
        // Without a default id the command falls back to IDOK, whether or not a control with that
        // id exists.
        const int id = HIWORD(defaultId) == DC_HASDEFID ? LOWORD(defaultId) : IDOK;
        Press(dialog, id, GetDlgItem(dialog, id));
        return true;
    }
    case VK_ESCAPE:
        Press(dialog, IDCANCEL, GetDlgItem(dialog, IDCANCEL));
        return true;
    default:
        return false;
    }
}

} // namespace

HWND DialogOf(HWND window)
{
    for (HWND h = window; h; h = GetParent(h)) {
        if (StateOf(h))
            return h;
        // GetParent returns the owner of a popup window, so the climb ends at the first window
        // that is not a child; otherwise a dialog's owner could be taken for its container.
        if (!(StyleOf(h) & WS_CHILD))
            break;
    }
    return nullptr;
}

void FocusControl(HWND dialog, HWND control)
{
    if (!control)
        return;
    if (DialogCode(control) & DLGC_HASSETSEL)
        SendMessage(control, EM_SETSEL, 0, -1);
    SetFocus(control);
    // SetFocus runs message handlers that may destroy the dialog, so the state is looked up only
    // afterwards and may be null.
    if (auto state = StateOf(dialog))
        state->savedFocus = control;
}

HWND DefaultButton(HWND dialog)
{
    const LRESULT id = SendMessage(dialog, DM_GETDEFID, 0, 0);
    return HIWORD(id) == DC_HASDEFID ? GetDlgItem(dialog, LOWORD(id)) : nullptr;
}

void UpdateDefaultLook(HWND dialog, HWND focus)
{
    auto state = StateOf(dialog);
    if (!state)
        return;
    // The default id supplies the first choice and a focused push button overrides it. With OK as
    // default, focusing Cancel moves the look to Cancel, and focusing an edit brings it back to
    // OK.
    HWND wanted = state->defaultId ? GetDlgItem(dialog, state->defaultId) : nullptr;
    if (focus && IsChild(dialog, focus) && IsPushButton(focus))
        wanted = focus;
    if (wanted && !IsPushButton(wanted))
        wanted = nullptr;
    for (HWND control : Controls(dialog)) {
        const UINT code = DialogCode(control);
        if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
            continue;
        const bool lookDefault = (code & DLGC_DEFPUSHBUTTON) != 0;
        // BM_SETSTYLE replaces the low style word, so only the type bits are changed and flags
        // such as the text alignment survive. Buttons that already look right get no message and
        // no redraw.
        const WORD low = LOWORD(StyleOf(control));
        if (control == wanted && !lookDefault)
            SendMessage(control, BM_SETSTYLE, (low & ~static_cast<WORD>(BS_TYPEMASK)) | BS_DEFPUSHBUTTON, TRUE);
        else if (control != wanted && lookDefault)
            SendMessage(control, BM_SETSTYLE, (low & ~static_cast<WORD>(BS_TYPEMASK)) | BS_PUSHBUTTON, TRUE);
    }
    state->defaultLook = wanted;
}

} // namespace Ui::Dialogs

namespace Ui::Controls {

void NotifyDialogFocus(HWND control)
{
    // The search starts at the parent, so a control that is itself a dialog reports to the one
    // around it.
    HWND dialog = Ui::Dialogs::DialogOf(GetParent(control));
    if (!dialog)
        return;
    if (auto state = Ui::Dialogs::StateOf(dialog))
        state->savedFocus = control;
    Ui::Dialogs::UpdateDefaultLook(dialog, control);
}

} // namespace Ui::Controls

using namespace Ui::Dialogs;

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    const std::vector<HWND> controls = Controls(dialog);
    const int count = static_cast<int>(controls.size());
    if (count == 0)
        return nullptr;
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (controls[static_cast<std::size_t>(i)] == control)
            at = i;
    const int step = previous ? -1 : 1;
    // A control that is not in the list, null included, starts the search at the first control, or
    // at the last when going backwards.
    int i = at < 0 ? (previous ? count - 1 : 0) : at + step;
    for (int k = 0; k < count; ++k, i += step) {
        // Wraps in both directions: with 5 controls, -1 becomes 4 and 5 becomes 0. The starting
        // control is tried last.
        i = (i % count + count) % count;
        HWND candidate = controls[static_cast<std::size_t>(i)];
        if (Usable(candidate) && (StyleOf(candidate) & WS_TABSTOP))
            return candidate;
    }
    // With no usable stop the caller gets its own argument back, which is null if it passed null.
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    const std::vector<HWND> controls = Controls(dialog);
    const int count = static_cast<int>(controls.size());
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (controls[static_cast<std::size_t>(i)] == control)
            at = i;
    if (at < 0)
        return GetNextDlgTabItem(dialog, nullptr, previous);
    int first = at;
    // A group runs from the nearest WS_GROUP control at or before this one up to the control
    // before the next WS_GROUP.
    while (first > 0 && !(StyleOf(controls[static_cast<std::size_t>(first)]) & WS_GROUP))
        --first;
    int last = at;
    while (last + 1 < count && !(StyleOf(controls[static_cast<std::size_t>(last + 1)]) & WS_GROUP))
        ++last;
    const int size = last - first + 1;
    for (int k = 1; k < size; ++k) {
        // Adding size keeps the index from going negative: in a group of 3 at index 4, stepping
        // back from 4 gives offset -1, then 2, so index 6.
        const int offset = ((at - first) + (previous ? -k : k)) % size;
        HWND candidate = controls[static_cast<std::size_t>(first + (offset + size) % size)];
        if (Usable(candidate))
            return candidate;
    }
    return control;
}

BOOL IsDialogMessage(HWND dialog, LPMSG msg)
{
    // FALSE leaves the message to the caller. From here on the result is TRUE, since the message
    // is either consumed or dispatched below, and dispatching it again would deliver it twice.
    if (!dialog || !msg || !msg->hwnd || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)))
        return FALSE;
    switch (msg->message) {
    case WM_KEYDOWN:
        if (HandleKey(dialog, msg))
            return TRUE;
        break;
    case WM_SYSKEYDOWN:
        if (msg->wParam == VK_MENU)
            ShowCues(dialog, UISF_HIDEACCEL | UISF_HIDEFOCUS);
        break;
    case WM_CHAR: {
        const UINT code = DialogCode(msg->hwnd, msg);
        // A plain letter works as a mnemonic only if the target does not want characters. Values
        // below 0x20, such as Tab and Enter, are left out.
        if (!(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) && msg->wParam >= 0x20 &&
            HandleMnemonic(dialog, static_cast<wchar_t>(msg->wParam)))
            return TRUE;
        break;
    }
    case WM_SYSCHAR:
        // Alt with a letter skips that question, so mnemonics also work while an edit has the
        // focus.
        if (HandleMnemonic(dialog, static_cast<wchar_t>(msg->wParam)))
            return TRUE;
        break;
    default:
        break;
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}
