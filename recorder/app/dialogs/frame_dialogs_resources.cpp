/*
 * Registers the strings and dialog templates of three dialogs in code, under the numeric ids their
 * callers load them by. The work happens once per process, at whichever comes first: the static
 * initialiser below or an explicit call such as the one in LoadFrameDialogsString. The templates
 * hold default texts and controls for more than one state, which are switched once the dialog is
 * open.
 */
#include "recorder/app/dialogs/frame_dialogs_resources.h"

#include "recorder/app/pages/page_fields_helper.h"

#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"
#include "platform/win32/resources.h"

#include <mutex>

namespace {

// The comma expression drops the void result and leaves true to store, so the call runs during
// static initialisation. The once flag is constant-initialised and therefore ready even that
// early.
[[maybe_unused]] const bool g_registered = (RegisterFrameDialogsResources(), true);

constexpr DWORD kModalStyle = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;

} // namespace

void RegisterFrameDialogsResources()
{
    // A second thread waits here until the first has finished registering, so no caller returns to
    // a half-filled table.
    static std::once_flag once;
    std::call_once(once, [] {
        // The two first-time texts are RTF, where \fs counts half points: \fs30 is 15 pt, \fs36 is
        // 18 pt and \fs28 is 14 pt.
        Win32::RegisterStringTable(nullptr, {
            {IDS_PROFILE_REQUIRED_TEXT, L"You must choose a profile."},
            {IDS_PROFILE_REQUIRED_CAPTION, L"Profile Required"},
            {IDS_FIRST_TIME_CONNECTING,
             L"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}"
             L"\\pard\\qc\\f0\\fs30 Making initial connection to the server\\par}"},
            {IDS_FIRST_TIME_FAILED,
             L"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}"
             L"\\pard\\qc\\f0\\fs36 Could not connect to the server\\par"
             L"\\fs28 Make sure you're connected to the\\par network then try again.\\par"
             L" If you still can't connect then\\par contact your administrator.\\par}"},
            {IDS_LOST_AUDIO_DEVICE_LOST, L"Vorlane Ovanta Recorder has lost its connection to the microphone"},
        });
        // Static, so the object outlives this lambda. The message is the text for silence;
        // CLostAudioUIDlg replaces it when the device was lost.
        static const Ui::DialogResource lostAudio(
            IDD_LOST_AUDIO_UI,
            DIALOGEX(0, 0, 262, 115)
                .STYLE(kModalStyle)
                .CAPTION(L"Vorlane Ovanta Recorder")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    ICON(static_cast<WORD>(IDI_LOST_AUDIO), IDC_LOST_AUDIO_ICON, 12, 12, 21, 20),
                    LTEXT(L"Vorlane Ovanta Recorder has not received sound from your microphone for 45 seconds.",
                          IDC_LOST_AUDIO_MESSAGE, 44, 10, 210, 20),
                    LTEXT(L"Possible solutions:", IDC_LOST_AUDIO_SOLUTIONS_LABEL, 44, 36, 120, 8),
                    LTEXT(L"   \u2022 Check to see if your microphone is muted\r\n"
                          L"   \u2022 Check the microphone batteries\r\n"
                          L"   \u2022 Re-start Vorlane Ovanta Recorder",
                          IDC_LOST_AUDIO_SOLUTIONS, 44, 48, 210, 30),
                    AUTOCHECKBOX(L"Don't Show This Again", IDC_LOST_AUDIO_DONT_SHOW, 12, 96, 120, 10),
                    DEFPUSHBUTTON(L"Continue", IDOK, 205, 94, 50, 14),
                }));
        // Without a caption or system menu there is no close box. The failure text (y 96 to 168)
        // overlaps the spinner and the connecting text, so the two states must not be shown
        // together. The buttons span x 84 to 209, centred on 146.5, half of the width 293.
        static const Ui::DialogResource firstTime(
            IDD_FIRST_TIME_CONNECTION,
            DIALOGEX(0, 0, 293, 222)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_BORDER)
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"", IDC_FIRST_TIME_SPINNER, 134, 104, 25, 26),
                    CTEXT(L"Could not connect", IDC_FIRST_TIME_FAILED, 20, 96, 253, 72),
                    CONTROL(L"Try Again", IDC_FIRST_TIME_TRY_AGAIN, L"Button", BS_OWNERDRAW | WS_TABSTOP, 84, 180,
                            58, 18),
                    CONTROL(L"Exit", IDC_FIRST_TIME_EXIT, L"Button", BS_OWNERDRAW | WS_TABSTOP, 151, 180, 58, 18),
                    CTEXT(L"Making initial connection to the server", IDC_FIRST_TIME_CONNECTING, 20, 140, 253, 20),
                }));
        // The combo box height of 100 includes its dropped-down list, not just the closed field.
        static const Ui::DialogResource chooser(
            IDD_PORTABLE_CHOOSE_PROFILE,
            DIALOGEX(0, 0, 205, 75)
                .STYLE(kModalStyle)
                .CAPTION(L"Select Profile")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"Choose a profile for the recording(s).", IDC_STATIC, 7, 7, 191, 8),
                    LTEXT(L"Profile:", kIdProfileLabel, 7, 25, 30, 8),
                    COMBOBOX(kIdProfileCombo, 40, 23, 158, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                    DEFPUSHBUTTON(L"OK", IDOK, 94, 54, 50, 14),
                    PUSHBUTTON(L"Cancel", IDCANCEL, 148, 54, 50, 14),
                }));
    });
}

CString LoadFrameDialogsString(UINT id)
{
    // Makes the table available even to a caller that runs before this unit's static initialiser.
    RegisterFrameDialogsResources();
    CString text;
    text.LoadString(id);
    return text;
}
