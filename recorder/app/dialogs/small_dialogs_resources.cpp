/*
 * Makes the strings and dialog templates of the small dialogs available by id at run time. A
 * static initialiser registers them at load, and RegisterSmallDialogsResources can be called again
 * from anywhere because a once flag lets its body run a single time. LoadSmallDialogsString
 * registers first and then looks the text up, so it does not depend on the order in which source
 * files are initialised. The templates are function-level statics and stay alive until the program
 * exits.
 */
#include "recorder/app/dialogs/small_dialogs_resources.h"

#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"
#include "platform/win32/resources.h"

#include <mutex>

namespace {

// The variable exists only for its initialiser: the comma expression calls the registration and
// yields true.
[[maybe_unused]] const bool g_registered = (RegisterSmallDialogsResources(), true);

// A constant expression, so it already has its value when the initialiser above runs the
// registration.
constexpr DWORD kModalStyle = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;

} // namespace

void RegisterSmallDialogsResources()
{
    static std::once_flag once;
    // Threads arriving during the first call wait until it finishes, so on return the resources
    // are there. If the body throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_HOTKEYS_EQUAL, L"Both hotkeys cannot be set to the same combination."},
            {IDS_HOTKEY_NONE, L"None"},
            {IDS_RECOVERING_RECORDING, L"Recovering recording..."},
            {IDS_PREPARING_TO_RECOVER, L"Preparing to recover recording..."},
            {IDS_CANNOT_REGISTER_RECPAUSE, L"Unable to register the Record/Pause hotkey."},
            {IDS_CANNOT_REGISTER_STOP, L"Unable to register the Stop hotkey."},
            {IDS_INVALID_HOTKEY, L"Invalid hotkey selection."},
        });
        // A static text's mnemonic moves the focus to the next control that takes it, so each
        // Ctrl, Shift and Alt label has to stand directly before its check box. The two groups
        // underline different letters (C, S, A and t, h, l) to keep the keys distinct. A combo
        // box's height of 120 includes its dropped-down list.
        static const Ui::DialogResource hotkeys(
            IDD_HOTKEY_DLG,
            DIALOGEX(0, 0, 260, 178)
                .STYLE(kModalStyle)
                .CAPTION(L"Settings")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    GROUPBOX(L"Account Settings", IDC_STATIC, 7, 7, 246, 30),
                    AUTOCHECKBOX(L"Keep me logged in (session limit: 14 days)", IDC_REMEMBER_ME, 15, 19, 200, 10),
                    GROUPBOX(L"Record/Pause hotkey", IDC_STATIC, 7, 43, 246, 48),
                    LTEXT(L"&Ctrl", IDC_STATIC, 15, 57, 20, 8),
                    AUTOCHECKBOX(L" +        CTRL", IDC_RECPAUSE_CTRL, 35, 56, 55, 10),
                    LTEXT(L"&Shift", IDC_STATIC, 92, 57, 22, 8),
                    AUTOCHECKBOX(L" +        SHIFT", IDC_RECPAUSE_SHIFT, 114, 56, 60, 10),
                    LTEXT(L"&Alt", IDC_STATIC, 176, 57, 16, 8),
                    AUTOCHECKBOX(L" +        ALT", IDC_RECPAUSE_ALT, 192, 56, 50, 10),
                    COMBOBOX(IDC_RECPAUSE_KEY, 15, 70, 80, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                    GROUPBOX(L"Stop hotkey", IDC_STATIC, 7, 97, 246, 48),
                    LTEXT(L"C&trl", IDC_STATIC, 15, 111, 20, 8),
                    AUTOCHECKBOX(L" +        CTRL", IDC_STOP_CTRL, 35, 110, 55, 10),
                    LTEXT(L"S&hift", IDC_STATIC, 92, 111, 22, 8),
                    AUTOCHECKBOX(L" +        SHIFT", IDC_STOP_SHIFT, 114, 110, 60, 10),
                    LTEXT(L"A&lt", IDC_STATIC, 176, 111, 16, 8),
                    AUTOCHECKBOX(L" +        ALT", IDC_STOP_ALT, 192, 110, 50, 10),
                    COMBOBOX(IDC_STOP_KEY, 15, 124, 80, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                    DEFPUSHBUTTON(L"&OK", IDOK, 149, 155, 50, 14),
                    PUSHBUTTON(L"Ca&ncel", IDCANCEL, 203, 155, 50, 14),
                }));
        // The warning icon and text start hidden and share the top row with the edit field, both
        // at y 7. Showing them therefore requires moving the other controls down.
        static const Ui::DialogResource endpoint(
            IDD_ENDPOINT_URL_DLG,
            DIALOGEX(0, 0, 260, 70)
                .STYLE(kModalStyle)
                .CAPTION(L"Endpoint Url")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    CONTROL(L"", IDC_ENDPOINT_WARNING_ICON, L"Static", SS_ICON | NOT(WS_VISIBLE), 7, 7, 21, 20),
                    LTEXT(L"Changing your endpoint will delete all uploading presentations",
                          IDC_ENDPOINT_WARNING_TEXT, 34, 11, 219, 16, NOT(WS_VISIBLE)),
                    EDITTEXT(IDC_ENDPOINT_URL, 7, 7, 246, 14, ES_AUTOHSCROLL),
                    AUTOCHECKBOX(L"&Ignore SSL errors", IDC_IGNORE_SSL_ERRORS, 7, 27, 120, 10),
                    DEFPUSHBUTTON(L"OK", IDOK, 149, 49, 50, 14),
                    PUSHBUTTON(L"Cancel", IDCANCEL, 203, 49, 50, 14),
                }));
        // Has no caption, and its text and labels are placeholders for what the box is constructed
        // with. The buttons start 4 dialog units apart (129 + 50 = 179, next at 183).
        static const Ui::DialogResource twoButtons(
            IDD_TWO_BUTTON_MESSAGE_BOX,
            DIALOGEX(0, 0, 240, 80)
                .STYLE(kModalStyle)
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"", IDC_MESSAGE_BOX_TEXT, 7, 7, 226, 44),
                    DEFPUSHBUTTON(L"OK", IDOK, 129, 59, 50, 14),
                    PUSHBUTTON(L"Cancel", IDCANCEL, 183, 59, 50, 14),
                }));
        // The middle button's id is 4, the value of IDRETRY, and that is also what the box returns
        // for it.
        static const Ui::DialogResource threeButtons(
            IDD_THREE_BUTTON_MESSAGE_BOX,
            DIALOGEX(0, 0, 260, 80)
                .STYLE(kModalStyle)
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"", IDC_MESSAGE_BOX_TEXT, 7, 7, 246, 44),
                    DEFPUSHBUTTON(L"OK", IDOK, 95, 59, 50, 14),
                    PUSHBUTTON(L"Retry", IDC_THIRD_BUTTON, 149, 59, 50, 14),
                    PUSHBUTTON(L"Cancel", IDCANCEL, 203, 59, 50, 14),
                }));
        // Leaves out WS_SYSMENU and has no buttons, so there is no close box to end a running
        // recovery with.
        static const Ui::DialogResource progress(
            IDD_PROGRESS_DIALOG,
            DIALOGEX(0, 0, 220, 50)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_CAPTION)
                .CAPTION(L"Recovering Recording")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"", IDC_PROGRESS_TEXT, 7, 7, 206, 10),
                    CONTROL(L"", IDC_PROGRESS_BAR, PROGRESS_CLASS, WS_BORDER, 7, 24, 206, 12),
                }));
    });
}

CString LoadSmallDialogsString(UINT id)
{
    // Covers callers that run before this file's own static initialiser.
    RegisterSmallDialogsResources();
    CString text;
    text.LoadString(id);
    return text;
}
