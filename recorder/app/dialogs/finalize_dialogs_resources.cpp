/*
 * Supplies the strings and three dialog layouts used when a recording is finished: a progress box
 * and two forms that ask for a title together with a presenter or a profile. Loading the program
 * registers them, and a string lookup repeats the call in case it comes earlier; a once flag makes
 * repeats harmless. The two forms share their size, style, prompt id and title ids, so code that
 * finds those controls by id can serve both.
 */
#include "recorder/app/dialogs/finalize_dialogs_resources.h"

#include "recorder/app/pages/page_fields_helper.h"

#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"
#include "platform/win32/resources.h"

#include <mutex>

namespace {

// Exists only for the side effect of its initializer.
[[maybe_unused]] const bool g_registered = (RegisterFinalizeDialogsResources(), true);

// WS_SYSMENU gives the two forms a close box in the caption; the progress dialog spells out its
// own style without it, so it offers none.
constexpr DWORD kModalStyle = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;

} // namespace

void RegisterFinalizeDialogsResources()
{
    // Concurrent callers wait here until the first has finished registering, so none goes on to a
    // half-filled table.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_FINALIZING_RECORDING, L"Finalizing the recording."},
            {IDS_ENTER_TITLE_PROMPT, L"Enter a title for this presentation."},
            {IDS_ENTER_A_TITLE, L"Please enter a title."},
            {IDS_TITLE_REQUIRED, L"Title Required"},
            {IDS_CHOOSE_A_PROFILE, L"You must choose a profile."},
            {IDS_ENTER_TITLE_CAPTION, L"Enter Title"},
            {IDS_PROFILE_REQUIRED, L"Profile Required"},
            {IDS_ENTER_A_PRESENTER, L"Please enter a presenter."},
            {IDS_PRESENTER_REQUIRED, L"Presenter Required"},
        });
        // The text control starts empty and there are no buttons, so both the message and the
        // closing are up to the code that shows the dialog.
        static const Ui::DialogResource finalize(
            IDD_FINALIZE_PROGRESS,
            DIALOGEX(0, 0, 220, 50)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_CAPTION)
                .CAPTION(L"Finalizing Presentation")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"", IDC_FINALIZE_PROGRESS_TEXT, 7, 7, 206, 10),
                    CONTROL(L"", IDC_FINALIZE_PROGRESS_BAR, PROGRESS_CLASS, WS_BORDER, 7, 24, 206, 12),
                }));
        // The fields and the Cancel button end at 50 + 183 = 183 + 50 = 233, which leaves the same
        // 7 unit margin in the 240 wide dialog as on the left.
        static const Ui::DialogResource presenterAndTitle(
            IDD_SET_PRESENTER_AND_TITLE,
            DIALOGEX(0, 0, 240, 90)
                .STYLE(kModalStyle)
                .CAPTION(L"Enter Presenter And Title")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"Enter a presenter and title for this presentation.", IDC_TITLE_DIALOG_PROMPT, 7, 7, 226,
                          10),
                    LTEXT(L"Presenter:", kIdPresenterLabel, 7, 26, 40, 8),
                    EDITTEXT(kIdPresenterEdit, 50, 24, 183, 14, ES_AUTOHSCROLL),
                    LTEXT(L"Title:", kIdTitleLabel, 7, 46, 40, 8),
                    EDITTEXT(kIdTitleEdit, 50, 44, 183, 14, ES_AUTOHSCROLL),
                    DEFPUSHBUTTON(L"OK", IDOK, 129, 69, 50, 14),
                    PUSHBUTTON(L"Cancel", IDCANCEL, 183, 69, 50, 14),
                }));
        // CBS_DROPDOWNLIST allows a choice from the list but no typing. The combo box height of 80
        // includes the opened list, which is why it overlaps the title row below.
        static const Ui::DialogResource profileAndTitle(
            IDD_SET_PROFILE_AND_TITLE,
            DIALOGEX(0, 0, 240, 90)
                .STYLE(kModalStyle)
                .CAPTION(L"Select Profile and Enter Title")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"Choose a profile and enter a title for this presentation.", IDC_TITLE_DIALOG_PROMPT, 7, 7,
                          226, 10),
                    LTEXT(L"Profile:", kIdProfileLabel, 7, 26, 40, 8),
                    COMBOBOX(kIdProfileCombo, 50, 24, 183, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                    LTEXT(L"Title:", kIdTitleLabel, 7, 46, 40, 8),
                    EDITTEXT(kIdTitleEdit, 50, 44, 183, 14, ES_AUTOHSCROLL),
                    DEFPUSHBUTTON(L"OK", IDOK, 129, 69, 50, 14),
                    PUSHBUTTON(L"Cancel", IDCANCEL, 183, 69, 50, 14),
                }));
    });
}

CString LoadFinalizeDialogsString(UINT id)
{
    // Called first so that the id is found even during another file's static initialization.
    RegisterFinalizeDialogsResources();
    CString text;
    text.LoadString(id);
    return text;
}
