// Dialogs from templates: creation, modal runs and EndDialog.
#include "platform/ui/controls/control_common.h"
#include "platform/ui/dialogs/dialog_pending.h"
#include "platform/ui/dialogs/dialog_state.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <cwchar>
#include <cwctype>

namespace Ui::Dialogs {
namespace {

// The state waiting for the window this thread is about to create. CreateDialogIndirectParam fills
// it before CreateWindowEx and afterwards checks whether it was taken. Being per thread, it keeps
// dialogs created on two threads at once from getting each other's state.
thread_local std::shared_ptr<DialogState> t_pending;

// Compares whole names without regard to case; b must not be null. "Edit" equals "EDIT" but not
// "Edits", because both strings have to end at the same index.
bool SameName(const std::wstring& a, const wchar_t* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return i == a.size() && b[i] == 0;
}

HFONT CreateTemplateFont(const DLGTEMPLATE& dialog)
{
    LOGFONT font{};
    // A negative height asks for the character height rather than the cell height. At the fixed 96
    // dpi, 8 points give 8 * 96 / 72 = 10.67, rounded to -11.
    font.lfHeight = -MulDiv(dialog.pointSize, 96, 72);
    font.lfWeight = dialog.weight ? dialog.weight : FW_NORMAL;
    font.lfItalic = dialog.italic;
    font.lfCharSet = dialog.charSet;
    std::wstring face = dialog.typeface;
    if ((dialog.style & DS_FIXEDSYS) && SameName(face, L"MS Shell Dlg"))
        face = L"MS Shell Dlg 2";
    // The last element stays zero from the initialisation, so a longer face name is cut but still
    // terminated.
    std::wcsncpy(font.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirect(&font);
}

// Horizontal units are quarters of the base width, vertical ones eighths of the base height, and
// MulDiv rounds to nearest. With base units 6 x 13, a width of 50 gives 75 pixels and a height of
// 14 gives 22.75, so 23.
int Units(int value, LONG base, int divisor) { return MulDiv(value, static_cast<int>(base), divisor); }

void Center(HWND dialog, HWND owner)
{
    RECT window{};
    GetWindowRect(dialog, &window);
    HMONITOR monitor = MonitorFromWindow(owner ? owner : dialog, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfo(monitor, &info))
        return;
    const RECT& area = info.rcWork;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    // Centres in the work area of the owner's monitor, not over the owner itself. A 400 x 300
    // dialog in a work area of 1920 x 1040 at the origin goes to (760, 370).
    SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Makes the controls in template order. On false, the controls already made stay with the dialog;
// the caller destroys it and them together.
bool CreateItems(HWND dialog, HINSTANCE instance, const DLGTEMPLATE& dialogTemplate, DialogState& state)
{
    bool defaultFound = false;
    for (const DLGITEMTEMPLATE& item : dialogTemplate.items) {
        DWORD style = item.style | WS_CHILD;
        DWORD exStyle = item.exStyle | WS_EX_NOPARENTNOTIFY;
        // Dialogs give bordered edits the sunken client edge.
        if (SameName(item.windowClass, WC_EDIT) && (style & WS_BORDER)) {
            style &= ~WS_BORDER;
            exStyle |= WS_EX_CLIENTEDGE;
        }
        // A title given as a resource id starts as empty text, and the id is attached as a
        // property once the window exists. For a child window the menu argument carries the
        // control id; the cast through UINT keeps an id of -1 from being sign-extended to 64 bits.
        HWND control = CreateWindowEx(exStyle, item.windowClass.c_str(), item.textId ? L"" : item.text.c_str(), style,
                                      Units(item.x, state.baseUnits.cx, 4), Units(item.y, state.baseUnits.cy, 8),
                                      Units(item.cx, state.baseUnits.cx, 4), Units(item.cy, state.baseUnits.cy, 8),
                                      dialog, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(static_cast<UINT>(item.id))),
                                      instance, nullptr);
        if (!control) {
            if (dialogTemplate.style & DS_NOFAILCREATE)
                continue;
            return false;
        }
        if (item.textId)
            SetProp(control, L"Vorlane.ResourceId",
                    reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(item.textId)));
        if (state.font)
            SendMessage(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
        // Button types are values in the low style bits, not separate flags, hence the mask. The
        // first default push button wins; later ones do not change defaultId.
        if (!defaultFound && SameName(item.windowClass, WC_BUTTON) && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            state.defaultId = item.id;
            defaultFound = true;
        }
    }
    return true;
}

} // namespace

void SetPending(std::shared_ptr<DialogState> state) { t_pending = std::move(state); }

// Leaves the slot empty, so a second call returns null.
std::shared_ptr<DialogState> TakePending()
{
    std::shared_ptr<DialogState> state = std::move(t_pending);
    t_pending.reset();
    return state;
}

bool HasPending() { return t_pending != nullptr; }

} // namespace Ui::Dialogs

using namespace Ui::Dialogs;

// The font and base units come first because the window's size depends on them. The window is then
// created hidden, gets its state, font and controls, receives WM_INITDIALOG, and is shown last.
HWND CreateDialogIndirectParam(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent, DLGPROC procedure,
                               LPARAM initParam)
{
    if (!dialog) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RegisterDialogClass();
    auto state = std::make_shared<DialogState>();
    state->procedure = procedure;
    if ((dialog->style & DS_SETFONT) && !dialog->typeface.empty()) {
        state->font = CreateTemplateFont(*dialog);
        state->ownsFont = state->font != nullptr;
        state->baseUnits = Ui::DialogBaseUnits(dialog->typeface.c_str(), dialog->pointSize, dialog->weight,
                                               dialog->italic != 0);
    } else {
        const LONG units = GetDialogBaseUnits();
        state->baseUnits = SIZE{LOWORD(static_cast<DWORD>(units)), HIWORD(static_cast<DWORD>(units))};
    }

    // WS_VISIBLE is held back so that the dialog does not appear half built; the template's own
    // style is consulted again at the end.
    DWORD style = dialog->style & ~WS_VISIBLE;
    DWORD exStyle = dialog->exStyle;
    if (style & DS_MODALFRAME)
        exStyle |= WS_EX_DLGMODALFRAME;
    if (style & DS_CONTEXTHELP)
        exStyle |= WS_EX_CONTEXTHELP;
    if (style & DS_CONTROL) {
        style &= ~(WS_CAPTION | WS_SYSMENU);
        exStyle |= WS_EX_CONTROLPARENT;
    }
    // The template gives the client size, and AdjustWindowRectEx adds the frame. With base units 6
    // x 13, a size of 200 x 100 makes a client area of 300 x 163 pixels.
    RECT rect{0, 0, Units(dialog->cx, state->baseUnits.cx, 4), Units(dialog->cy, state->baseUnits.cy, 8)};
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    int x = Units(dialog->x, state->baseUnits.cx, 4);
    int y = Units(dialog->y, state->baseUnits.cy, 8);
    // A popup's position counts from the parent's client corner unless DS_ABSALIGN is set: with
    // that corner at x = 300 and a base width of 6, a template x of 10 lands at 315. A child's
    // position is already relative to its parent.
    if (!(style & WS_CHILD) && parent && !(style & DS_ABSALIGN)) {
        POINT origin{0, 0};
        ClientToScreen(parent, &origin);
        x += origin.x;
        y += origin.y;
    }
    const std::wstring className = dialog->windowClass.empty() ? std::wstring(WC_DIALOG_CLASS) : dialog->windowClass;
    SetPending(state);
    HWND window = CreateWindowEx(exStyle, className.c_str(), dialog->caption.c_str(), style, x, y,
                                 rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, instance,
                                 reinterpret_cast<LPVOID>(initParam));
    // This must be read before the slot is emptied below. Emptying it keeps an untaken state from
    // reaching the next window created on this thread.
    const bool taken = !HasPending();
    TakePending();
    if (!window) {
        // The font is deleted here only if the state was never taken; otherwise it is left to
        // whoever took the state, so that it is not deleted twice.
        if (!taken && state->ownsFont)
            DeleteObject(state->font);
        return nullptr;
    }
    // A class of its own that does not run through DefDlgProc's first message.
    if (!taken) {
        SetPending(state);
        CreateState(window);
    }
    // Holding the shared pointer keeps the state valid through the calls below, even if a handler
    // destroys the window.
    std::shared_ptr<DialogState> live = Ui::Dialogs::StateOf(window);
    if (!live)
        return nullptr;
    SetWindowLongPtr(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
    if (live->font)
        SendMessage(window, WM_SETFONT, reinterpret_cast<WPARAM>(live->font), FALSE);
    if (!CreateItems(window, instance, *dialog, *live)) {
        DestroyWindow(window);
        return nullptr;
    }
    if (style & DS_CENTER)
        Center(window, parent);
    HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
    const LRESULT focusFirst = SendMessage(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
    // The dialog procedure may have destroyed the window while handling WM_INITDIALOG.
    if (!IsWindow(window))
        return nullptr;
    if (focusFirst) {
        // Looked up again because the handler may have hidden, disabled or added controls since
        // the first search.
        first = GetNextDlgTabItem(window, nullptr, FALSE);
        if (first) {
            live->savedFocus = first;
            FocusControl(window, first);
        }
    }
    UpdateDefaultLook(window, GetFocus());
    // EndDialog called during WM_INITDIALOG sets ended, and such a dialog is not shown at all.
    if ((dialog->style & WS_VISIBLE) && !live->ended) {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
    }
    return window;
}

HWND CreateDialogParam(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM initParam)
{
    HRSRC found = FindResource(instance, templateName, RT_DIALOG);
    if (!found)
        return nullptr;
    return CreateDialogIndirectParam(instance, static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(instance, found))),
                                     parent, procedure, initParam);
}

INT_PTR DialogBoxIndirectParam(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent, DLGPROC procedure,
                               LPARAM initParam)
{
    HWND owner = parent ? Ui::TopLevelOf(parent) : nullptr;
    HWND window = CreateDialogIndirectParam(instance, dialog, owner, procedure, initParam);
    if (!window)
        return -1;
    // The result is read from this state after the loop, when the window may already be gone, so a
    // reference is held here and in the loop's end test.
    std::shared_ptr<DialogState> state = Ui::Dialogs::StateOf(window);
    if (!state)
        return -1;
    // If the dialog ended itself in WM_INITDIALOG, the loop is skipped and its result returned
    // directly.
    if (!state->ended) {
        // A modal dialog is shown even when its template lacks WS_VISIBLE; otherwise the user
        // would face a disabled owner and nothing to answer.
        if (!IsWindowVisible(window))
            ShowWindow(window, SW_SHOWNORMAL);
        const int loop = Ui::RunModalLoop(
            owner, window, [state, window] { return state->ended || !IsWindow(window); },
            [window](MSG& msg) { return IsDialogMessage(window, &msg) != FALSE; });
        // If the dialog had already ended when the loop stopped with -1, its own result still
        // counts.
        if (loop == -1 && !state->ended) {
            DestroyWindow(window);
            return -1;
        }
    }
    const INT_PTR result = state->result;
    // The owner is activated while the dialog still exists; destroying the active dialog first
    // would let the system pick another window. SetActiveWindow works only on windows of the
    // calling thread, hence the thread check.
    if (owner && IsWindow(owner) && GetWindowThreadProcessId(owner, nullptr) == GetCurrentThreadId())
        SetActiveWindow(owner);
    DestroyWindow(window);
    return result;
}

INT_PTR DialogBoxParam(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM initParam)
{
    HRSRC found = FindResource(instance, templateName, RT_DIALOG);
    if (!found)
        return -1;
    return DialogBoxIndirectParam(instance, static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(instance, found))),
                                  parent, procedure, initParam);
}

// Does not destroy the window: for a modal dialog, DialogBoxIndirectParam does that once its loop
// has returned. A second call before then replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    std::shared_ptr<DialogState> state = Ui::Dialogs::StateOf(dialog);
    if (!state) {
        SetLastError(ERROR_WINDOW_NOT_DIALOG);
        return FALSE;
    }
    state->ended = true;
    state->result = result;
    // Wakes the modal loop so that it sees the end.
    PostMessage(dialog, WM_NULL, 0, 0);
    return TRUE;
}
