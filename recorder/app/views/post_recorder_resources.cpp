/*
 * Registers the page's texts and its dialog template with the resource layer and serves the texts
 * by number. Registration happens once, either while the program's static objects are set up or at
 * the first string request, whichever comes first. LoadPostRecorderString goes through the same
 * function, so a text can be asked for without any set-up call. The control and string numbers
 * come from the header and are shared with the page's playback and submit code.
 */
#include "recorder/app/views/post_recorder_resources.h"

#include "recorder/app/pages/page_fields_helper.h"

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"
#include "platform/win32/resources.h"

#include <mutex>

namespace {

// Runs the registration during static initialisation, so that the dialog template is there before
// the page is created. The comma expression turns the void call into a value that can initialise a
// constant.
[[maybe_unused]] const bool g_registered = (RegisterPostRecorderResources(), true);

// This is a constant expression, so it already has its value when the initialiser above runs the
// registration that uses it.
constexpr DWORD kOwnerDrawButton = BS_OWNERDRAW | WS_TABSTOP;

} // namespace

// May be called from several places and threads: the first call does the work, and calls made
// meanwhile wait until it is finished.
void RegisterPostRecorderResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The ampersand marks the access key of a button. The skip tips say 3 seconds while the
        // step itself is kSkipStep, so the two must be changed together. The 50% in the trim
        // question likewise matches the test in CheckTrim, and the %s in the submit error is
        // filled in by Submit.
        Win32::RegisterStringTable(nullptr, {
            {IDS_POST_DETAILS_TITLE, L"Presentation Details"},
            {IDS_POST_NO_CAMERA_SELECTED, L"No camera selected"},
            {IDS_POST_CLOSE, L"&Close"},
            {IDS_POST_TIP_TRIMMING, L"Access trimming tools"},
            {IDS_POST_TIP_END, L"Set presentation end"},
            {IDS_POST_TIP_RESET, L"Cancel trim"},
            {IDS_POST_TIP_START, L"Set presentation start"},
            {IDS_POST_TIP_PLAY, L"Play"},
            {IDS_POST_TIP_BACK, L"Skip back 3 seconds"},
            {IDS_POST_TIP_FORWARD, L"Skip forward 3 seconds"},
            {IDS_POST_TIP_PAUSE, L"Pause"},
            {IDS_POST_SAVE, L"&Save"},
            {IDS_POST_TIP_SUBMIT, L"Send your presentation to the server"},
            {IDS_POST_TIP_SAVE, L"Save your presentation to the external device"},
            {IDS_POST_TIP_DISCARD, L"Delete this presentation"},
            {IDS_POST_PARTIAL_TEXT, L"During your recording, you exceeded the available disk space.  This partial "
                                    L"recording ends at the time you ran out of disk space."},
            {IDS_POST_PARTIAL_CAPTION, L"Partial Recording"},
            {IDS_POST_SUBMIT, L"&Submit"},
            {IDS_POST_COPYING_TO_PORTABLE, L"Copying presentation files to the portable device."},
            {IDS_POST_DRIVE_REMOVED, L"The mobile storage device has been removed.  Please reconnect the device."},
            {IDS_POST_DELETE_CAPTION, L"Delete Presentation"},
            {IDS_POST_DELETE_TEXT, L"Are you sure you want to permanently discard your changes to this "
                                   L"presentation?"},
            {IDS_POST_TRIM_OVER_HALF, L"You trimmed over 50% of your presentation. You will permanently lose the "
                                      L"trimmed portion. Are you sure you want to continue?"},
            {IDS_POST_PORTABLE_SAVE_FAILED_TEXT, L"Unable to copy all of the required files from the local machine "
                                                 L"to your mobile storage device."},
            {IDS_POST_PORTABLE_SAVE_FAILED_CAPTION, L"Save Unsuccessful"},
            {IDS_POST_TRIM_CUTS_ALL, L"The selected trim points will cut your whole presentation.  Please correct "
                                     L"the trim points or discard the presentation."},
            {IDS_POST_SUBMIT_FAILED, L"There is an error with this presentation and Vorlane Ovanta Recorder cannot "
                                     L"submit it to the server. You may be able to find the original recording "
                                     L"file(s) in %s."},
            {IDS_POST_NO_TIMELINE_TEXT, L"The recording's files could not be read, so it cannot be previewed or "
                                        L"submitted now. The files stay where they are and are offered again the "
                                        L"next time the recorder starts."},
            {IDS_POST_NO_TIMELINE_CAPTION, L"Recording Not Available"},
        });
        // Static, so the template object lives on after the lambda returns. Positions are in
        // dialog units. The start, reset and end buttons begin at 7, 29 and 51 and are 18 wide, so
        // they end at 69, inside the trimming button's 7 to 71; they start hidden because only one
        // set is shown at a time. The profile and presenter rows also share one place, with the
        // profile row hidden at first. Submit and Discard carry IDOK and IDCANCEL, the numbers a
        // dialog also sends for Enter and Escape.
        static const Ui::DialogResource page(
            IDD_POST_RECORDER,
            DIALOGEX(0, 0, kPostRecorderWidthDlu, kPostRecorderHeightDlu)
                .STYLE(DS_SETFONT | DS_FIXEDSYS | DS_CONTROL | WS_CHILD | WS_CLIPCHILDREN)
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    CONTROL(L"", IDC_POST_PREVIEW, L"Static", SS_BLACKRECT | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                            kPostRecorderWidthDlu, 157),
                    CONTROL(L"", IDC_POST_TRIM_PLACEHOLDER, TRACKBAR_CLASS, TBS_BOTH | TBS_NOTICKS, 7, 160, 306, 22),
                    CONTROL(L"Tri&mming", IDC_POST_TRIMMING, L"Button", kOwnerDrawButton | WS_DISABLED, 7, 186, 64,
                            18),
                    CONTROL(L"Start", IDC_POST_TRIM_START, L"Button", Ui::RcStyle(kOwnerDrawButton) | NOT(WS_VISIBLE), 7, 187, 18, 16),
                    CONTROL(L"Reset", IDC_POST_TRIM_RESET, L"Button", Ui::RcStyle(kOwnerDrawButton) | NOT(WS_VISIBLE), 29, 187, 18, 16),
                    CONTROL(L"End", IDC_POST_TRIM_END, L"Button", Ui::RcStyle(kOwnerDrawButton) | NOT(WS_VISIBLE), 51, 187, 18, 16),
                    CONTROL(L"Back", IDC_POST_SKIP_BACK, L"Button", kOwnerDrawButton, 127, 188, 18, 16),
                    CONTROL(L"Play", IDC_POST_PLAY_PAUSE, L"Button", kOwnerDrawButton, 150, 185, 21, 20),
                    CONTROL(L"Forward", IDC_POST_SKIP_FORWARD, L"Button", kOwnerDrawButton, 176, 188, 18, 16),
                    CONTROL(L"", IDC_POST_VOLUME_PICTURE, L"Static", SS_OWNERDRAW, 236, 186, 77, 16),
                    CONTROL(L"", IDC_POST_VOLUME_SLIDER, TRACKBAR_CLASS, TBS_BOTH | TBS_NOTICKS | WS_TABSTOP, 254,
                            188, 41, 12),
                    CONTROL(L"", IDC_POST_DETAILS_GROUP, L"Static", SS_OWNERDRAW, 7, 206, 306, 114),
                    LTEXT(L"&Profile:", kIdProfileLabel, 15, 230, 52, 8, NOT(WS_VISIBLE)),
                    COMBOBOX(kIdProfileCombo, 70, 228, 235, 80,
                             Ui::RcStyle(CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP) | NOT(WS_VISIBLE)),
                    LTEXT(L"&Presenter:", kIdPresenterLabel, 15, 230, 52, 8),
                    EDITTEXT(kIdPresenterEdit, 70, 228, 235, 13, ES_AUTOHSCROLL),
                    LTEXT(L"&Title:", kIdTitleLabel, 15, 246, 52, 8),
                    EDITTEXT(kIdTitleEdit, 70, 244, 235, 13, ES_AUTOHSCROLL),
                    LTEXT(L"D&escription:", kIdDescriptionLabel, 15, 262, 52, 8),
                    EDITTEXT(kIdDescriptionEdit, 70, 260, 235, 22, ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN |
                                                                       WS_VSCROLL),
                    LTEXT(L"Folder:", kIdFolderLabel, 15, 288, 52, 8),
                    COMBOBOX(kIdFolderCombo, 70, 286, 235, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                    LTEXT(L"Captioning:", kIdCaptioningLabel, 15, 304, 52, 8),
                    COMBOBOX(kIdCaptioningCombo, 70, 302, 235, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                    CONTROL(L"&Close", IDC_POST_CLOSE, L"Button", Ui::RcStyle(BS_PUSHBUTTON) | NOT(WS_VISIBLE), 131, 212, 58, 20),
                    CONTROL(L"&Submit", IDOK, L"Button", kOwnerDrawButton, 193, 324, 58, 20),
                    CONTROL(L"Disca&rd", IDCANCEL, L"Button", kOwnerDrawButton, 255, 324, 58, 20),
                }));
    });
}

// Looks the text up anew on each call and returns it by value, so the caller owns its copy.
CString LoadPostRecorderString(UINT id)
{
    // Another file's static initialiser may ask for a text before this file's own has run.
    // Registering here makes the order irrelevant; later calls cost only the once check.
    RegisterPostRecorderResources();
    CString text;
    text.LoadString(id);
    return text;
}
