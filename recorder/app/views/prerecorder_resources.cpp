/*
 * Builds the start page's string table and dialog template in code and registers both, so no
 * compiled resource script is needed for them here. Registration runs from a static initializer or
 * from the first string lookup, whichever comes first, and a once flag makes later calls do
 * nothing. String lookups trigger registration themselves, while code that opens the dialog by its
 * id relies on it having run already.
 */
#include "recorder/app/views/prerecorder_resources.h"

#include "recorder/app/pages/page_fields_helper.h"

#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"
#include "platform/win32/resources.h"

#include <mutex>

namespace {

// The comma operator drops the void result and yields true, which lets a namespace-scope variable
// run the registration during static initialization.
[[maybe_unused]] const bool g_registered = (RegisterPrerecorderResources(), true);

// The user picks from the list and can't type. The height of 100 given to these combo boxes
// includes the opened list, which is why the profile box at y 32 can overlap the title label at y
// 50.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;

} // namespace

void RegisterPrerecorderResources()
{
    // Has a constexpr constructor, so it is ready even when another file's static initializer
    // calls in first.
    static std::once_flag once;
    // Concurrent callers wait here until the first one finishes. If the lambda throws, the flag
    // stays unset and the next call tries again. Nothing inside may call LoadPrerecorderString, as
    // that would re-enter the same flag.
    std::call_once(once, [] {
        // The 2 GB and 600 MB limits are only wording here; editing them changes no check. In the
        // template below, profile and presenter share one spot, with presenter hidden at first.
        // Each label directly precedes its field because a label's access key moves focus to the
        // next control. Margins are 7 units: the right-hand groups end at 204 + 189 = 393 of 400.
        Win32::RegisterStringTable(nullptr, {
            {IDS_AUDIO_INPUT_LEVEL, L"Audio Input Level"},
            {IDS_RECORDING_PREVIEW, L"Recording Preview"},
            {IDS_TIP_SELECT_DISPLAY, L"Select the display you want to record"},
            {IDS_PRESENTATION_DETAILS, L"Presentation Details"},
            {IDS_LOW_SPACE_WARNING,
             L"You have less than 2 GBs of space available for recording. Depending on the length and content of "
             L"your presentation, it is possible that you will run out of space and lose part of your recording. "
             L"You may want to remove unused files to provide additional space before recording."},
            {IDS_LOW_DISK_SPACE, L"Low Disk Space"},
            {IDS_TOO_LITTLE_SPACE,
             L"The amount of free space on your drive is too low for recording a presentation. Vorlane Ovanta "
             L"Recorder cannot start recording until you have at least 600 MB free on the drive."},
            {IDS_TIP_RECORD, L"Start recording"},
            {IDS_TIP_TEST, L"Make a 10-second test recording to verify audio and video"},
            {IDS_TIP_ENABLE_AUTO_ADJUST, L"Enable auto adjust"},
            {IDS_TIP_DISABLE_AUTO_ADJUST, L"Disable auto adjust"},
        });
        // Left: the details; right: the picture to record over the audio
        // level, with Test and Record in the band below it.
        static const Ui::DialogResource page(
            IDD_PRERECORDER_VIEW,
            DIALOGEX(0, 0, 400, 214)
                .STYLE(DS_SETFONT | DS_FIXEDSYS | DS_CONTROL | WS_CHILD)
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    CONTROL(L"", IDC_DETAILS_GROUP, WC_STATIC, SS_OWNERDRAW, 7, 7, 190, 200),
                    LTEXT(L"&Profile", kIdProfileLabel, 17, 22, 80, 8),
                    COMBOBOX(kIdProfileCombo, 17, 32, 170, 100, kList),
                    LTEXT(L"&Presenter", kIdPresenterLabel, 17, 22, 80, 8, NOT(WS_VISIBLE)),
                    EDITTEXT(kIdPresenterEdit, 17, 32, 170, 14, ES_AUTOHSCROLL | NOT(WS_VISIBLE)),
                    LTEXT(L"&Title", kIdTitleLabel, 17, 50, 80, 8),
                    EDITTEXT(kIdTitleEdit, 17, 60, 170, 14, ES_AUTOHSCROLL),
                    LTEXT(L"D&escription", kIdDescriptionLabel, 17, 78, 80, 8),
                    EDITTEXT(kIdDescriptionEdit, 17, 88, 170, 70,
                             ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | NOT(ES_AUTOHSCROLL)),
                    LTEXT(L"Folder:", kIdFolderLabel, 17, 166, 44, 8),
                    COMBOBOX(kIdFolderCombo, 62, 164, 125, 100, kList),
                    LTEXT(L"Captioning:", kIdCaptioningLabel, 17, 184, 44, 8),
                    COMBOBOX(kIdCaptioningCombo, 62, 182, 125, 100, kList),
                    CONTROL(L"", IDC_PREVIEW_GROUP, WC_STATIC, SS_OWNERDRAW, 204, 7, 189, 120),
                    CONTROL(L"Monitor Selector", IDC_MONITOR_SELECTOR, WC_BUTTON, BS_OWNERDRAW | WS_TABSTOP, 212, 21,
                            173, 100),
                    CONTROL(L"", IDC_AUDIO_GROUP, WC_STATIC, SS_OWNERDRAW, 204, 132, 189, 44),
                    CONTROL(L"", IDC_MICROPHONE_PICTURE, WC_STATIC, SS_BITMAP | SS_CENTERIMAGE, 211, 146, 14, 24),
                    CONTROL(L"&Automatic Gain Control", IDC_GAIN_BUTTON, WC_BUTTON,
                            BS_OWNERDRAW | WS_TABSTOP | NOT(WS_VISIBLE), 209, 147, 20, 22),
                    LTEXT(L"", IDC_LEVEL_METER_PLACE, 230, 146, 140, 8, NOT(WS_VISIBLE)),
                    CONTROL(L"&Volume", IDC_VOLUME_SLIDER, TRACKBAR_CLASS, TBS_NOTICKS | TBS_BOTH | WS_TABSTOP, 228,
                            157, 142, 14),
                    CONTROL(L"Test", IDC_TEST_BUTTON, WC_BUTTON, BS_OWNERDRAW | WS_TABSTOP, 232, 186, 60, 20),
                    CONTROL(L"Record", IDC_RECORD_BUTTON, WC_BUTTON, BS_OWNERDRAW | WS_TABSTOP, 294, 186, 76, 20),
                }));
    });
}

CString LoadPrerecorderString(UINT id)
{
    // Covers calls made from another file's static initializer, before g_registered is set.
    RegisterPrerecorderResources();
    CString text;
    text.LoadString(id);
    return text;
}
