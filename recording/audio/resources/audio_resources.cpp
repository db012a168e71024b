/*
 * Supplies the text and the dialog template that the audio windows look up by resource number,
 * built in code. One function hands over the string table first and then creates the dialog
 * resource. Both steps sit behind a once flag, so callers need no agreed order: each calls it
 * before using the resources, and repeated calls do nothing.
 */
#include "recording/audio/resources/audio_resources.h"

#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/resources.h"

#include <mutex>

void RegisterAudioResources()
{
    static std::once_flag once;
    // A second thread arriving during the first call waits here until the registration is
    // complete, so no caller returns to a half-filled table.
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_AUDIO_TYPE_ANALOG, L"Analog"},
            {IDS_AUDIO_TYPE_AUX, L"Aux"},
            {IDS_AUDIO_TYPE_COMPACT_DISC, L"Compact Disc"},
            {IDS_AUDIO_TYPE_DIGITAL, L"Digital"},
            {IDS_AUDIO_TYPE_LINE_IN, L"Line In"},
            {IDS_AUDIO_TYPE_MICROPHONE, L"Microphone"},
            {IDS_AUDIO_TYPE_MICROPHONE_OUTPUT, L"Microphone Output"},
            {IDS_AUDIO_TYPE_PC_SPEAKER, L"PC Speaker"},
            {IDS_AUDIO_TYPE_STEREO_MIX, L"Stereo Mix"},
            {IDS_AUDIO_TYPE_SYNTH, L"Synth"},
            {IDS_AUDIO_TYPE_TELEPHONE, L"Telephone"},
            {IDS_AUDIO_TYPE_UNKNOWN, L"Unknown"},
            {IDS_AUDIO_TYPE_WAVE, L"Wave"},
            {IDS_AUDIO_TYPE_WAVE_OUT, L"Wave Out"},
            {IDS_AUDIO_NO_DEVICE, L"(none)"},
            {IDS_AUDIO_TOO_LOUD_TITLE, L"Audio level is too high"},
            {IDS_AUDIO_TOO_LOUD_AUTO_ADJUST, L"Lower the input level or enable the auto \r\nadjust option for better audio quality"},
            {IDS_AUDIO_TOO_LOUD, L"Lower the input level for better audio quality"},
        });
        // Static, so the template lasts until the program ends and not just for this call.
        // Positions are in dialog units and keep a margin of 7: the list ends at 7 + 303 = 310 and
        // the OK button at 260 + 50 = 310, in a width of 317.
        static const Ui::DialogResource dialog(
            IDD_AUDIO_AT_A_GLANCE,
            DIALOGEX(0, 0, 317, 210)
                .STYLE(WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS)
                .CAPTION(L"Select Audio Device")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"Select the audio device you want to record", -1, 7, 7, 303, 14),
                    CONTROL(L"", IDC_AUDIO_DEVICE_LIST, L"Static", SS_NOTIFY | WS_TABSTOP, 7, 21, 303, 163),
                    DEFPUSHBUTTON(L"OK", IDOK, 260, 190, 50, 14),
                    AUTOCHECKBOX(L"Record System Audio", IDC_RECORD_SYSTEM_AUDIO, 7, 194, 82, 10),
                    CONTROL(L"", IDC_SYSTEM_AUDIO_MONITOR, L"Static", SS_OWNERDRAW | SS_CENTERIMAGE, 89, 191, 26, 15),
                }));
    });
}
