// The dialog class "#32770" and its default processing.
#include "platform/ui/controls/control_common.h"
#include "platform/ui/dialogs/dialog_pending.h"
#include "platform/ui/dialogs/dialog_state.h"

#include <map>
#include <mutex>

namespace Ui::Dialogs {
namespace {

// Keeps the state of each dialog window and gives dialogs their default behaviour. DefDlgProc
// offers a message to the dialog's own procedure first and runs DefaultProcessing when that
// answers 0; WM_NCDESTROY goes through both. A pending state enters the table during window
// creation and leaves it at WM_NCDESTROY. The mutex guards the table, not the fields of a state,
// and callers get shared pointers, so a state in use outlives its removal.
struct StateTable {
    std::mutex mutex;
    std::map<HWND, std::shared_ptr<DialogState>> dialogs;
};

StateTable& Table()
{
    static StateTable* table = new StateTable; // outlives every window
    return *table;
}

// For these messages the procedure's return value is itself the result, such as a brush; for
// others a nonzero answer only says that DWLP_MSGRESULT holds it.
bool AnswersDirectly(UINT message)
{
    return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) || message == WM_COMPAREITEM ||
           message == WM_INITDIALOG || message == 0x002E /* WM_VKEYTOITEM */ ||
           message == 0x002F /* WM_CHARTOITEM */ || message == 0x0037 /* WM_QUERYDRAGICON */;
}

bool IsOwnChild(HWND dialog, HWND window) { return window && (window == dialog || IsChild(dialog, window)); }

void RestoreFocus(HWND dialog, DialogState& state)
{
    HWND target = state.savedFocus;
    // The remembered control may have been destroyed, moved out of the dialog or disabled since;
    // then the first usable Tab stop takes its place.
    if (!target || !IsWindow(target) || !IsChild(dialog, target) || !IsWindowEnabled(target))
        target = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (target)
        FocusControl(dialog, target);
    else if (GetFocus() != dialog)
        SetFocus(dialog); // no control takes it: the dialog keeps the keys (Escape, Enter)
}

LRESULT DefaultProcessing(HWND dialog, DialogState* state, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return 0;
    case WM_SETFONT:
        if (state)
            state->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state ? state->font : nullptr);
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        // Closing only posts a Cancel command; the window is not destroyed here. A disabled Cancel
        // button blocks the close, while a missing one does not.
        if (!cancel || IsWindowEnabled(cancel))
            PostMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // Sent to the dialog rather than computed here, so its own procedure can choose the
        // background brush.
        auto brush = reinterpret_cast<HBRUSH>(SendMessage(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
        if (!brush)
            brush = GetSysColorBrush(COLOR_3DFACE);
        RECT client{};
        GetClientRect(dialog, &client);
        FillRect(dc, &client, brush);
        return 1;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(Controls::DefaultControlColor(reinterpret_cast<HDC>(wParam), message));
    case DM_GETDEFID:
        // The id is reported only while its control exists; otherwise the answer is 0 and carries
        // no DC_HASDEFID.
        if (state && state->defaultId && GetDlgItem(dialog, state->defaultId))
            return MAKELRESULT(static_cast<WORD>(state->defaultId), DC_HASDEFID);
        return 0;
    case DM_SETDEFID:
        if (state) {
            state->defaultId = static_cast<int>(wParam);
            UpdateDefaultLook(dialog, GetFocus());
        }
        return TRUE;
    case DM_REPOSITION:
        return 0;
    case WM_NEXTDLGCTL: {
        // A nonzero low word of lParam means wParam is a window handle; otherwise wParam is a
        // direction, with nonzero meaning the previous control.
        HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                     : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
        if (target)
            FocusControl(dialog, target);
        return 0;
    }
    case WM_ACTIVATE:
        if (state) {
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                // Focus on the dialog itself is not recorded, so the control remembered earlier
                // stays in place.
                if (IsOwnChild(dialog, focus) && focus != dialog)
                    state->savedFocus = focus;
            } else {
                RestoreFocus(dialog, *state);
            }
        }
        return 0;
    case WM_SETFOCUS:
        if (state)
            RestoreFocus(dialog, *state);
        return 0;
    case WM_NCDESTROY:
        if (state && state->ownsFont && state->font)
            DeleteObject(state->font);
        // Removes only the table's reference; DefDlgProc still holds its own, so state stays valid
        // until that call returns.
        ForgetState(dialog);
        return DefWindowProc(dialog, message, wParam, lParam);
    default:
        return DefWindowProc(dialog, message, wParam, lParam);
    }
}

LRESULT CALLBACK DialogClassProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProc(dialog, message, wParam, lParam);
}

} // namespace

std::shared_ptr<DialogState> StateOf(HWND dialog)
{
    if (!dialog)
        return nullptr;
    StateTable& t = Table();
    std::lock_guard lock(t.mutex);
    const auto found = t.dialogs.find(dialog);
    return found == t.dialogs.end() ? nullptr : found->second;
}

std::shared_ptr<DialogState> CreateState(HWND dialog)
{
    auto state = TakePending();
    if (!state)
        state = std::make_shared<DialogState>();
    StateTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto& slot = t.dialogs[dialog];
    // An entry that already exists is kept, so a repeated call returns the same state.
    if (!slot)
        slot = state;
    return slot;
}

void ForgetState(HWND dialog)
{
    StateTable& t = Table();
    std::lock_guard lock(t.mutex);
    t.dialogs.erase(dialog);
}

ATOM RegisterDialogClass()
{
    // The static initialiser runs once, even with several threads, and later calls return the same
    // atom.
    static const ATOM atom = [] {
        MarkHookAware(&DialogClassProc);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_GLOBALCLASS;
        wc.lpfnWndProc = &DialogClassProc;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = WC_DIALOG_CLASS;
        return RegisterSystemClass(wc);
    }();
    return atom;
}

namespace {
// Registers the class during static initialisation, without waiting for an explicit call.
const ATOM g_dialogClass = RegisterDialogClass();
} // namespace

} // namespace Ui::Dialogs

LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    using namespace Ui::Dialogs;
    // A window with a sizing frame can get WM_GETMINMAXINFO before WM_NCCREATE, so either may be
    // the first message.
    if (message == WM_NCCREATE || message == WM_GETMINMAXINFO)
        Ui::RunCreationHook(dialog);
    // This reference is held for the whole call because the procedure may destroy the dialog,
    // which erases the table entry.
    std::shared_ptr<DialogState> state = StateOf(dialog);
    if (!state && (message == WM_NCCREATE || message == WM_GETMINMAXINFO) && HasPending())
        state = CreateState(dialog);
    if (state && state->procedure && message == WM_NCDESTROY) {
        // The dialog procedure sees it, but the cleanup always happens.
        state->procedure(dialog, message, wParam, lParam);
    } else if (state && state->procedure) {
        // Cleared first, so a procedure that answers nonzero without setting a result returns 0
        // and not the value of an earlier message.
        SetWindowLongPtr(dialog, DWLP_MSGRESULT, 0);
        const INT_PTR answer = state->procedure(dialog, message, wParam, lParam);
        if (answer) {
            if (AnswersDirectly(message))
                return answer;
            return IsWindow(dialog) ? GetWindowLongPtr(dialog, DWLP_MSGRESULT) : 0;
        }
        // A procedure may destroy the dialog and still answer 0; default processing must not run
        // on a dead window.
        if (!IsWindow(dialog))
            return 0;
    }
    return DefaultProcessing(dialog, state.get(), message, wParam, lParam);
}
