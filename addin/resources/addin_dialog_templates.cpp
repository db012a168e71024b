// The add-in's three dialog templates, registered for the resource library
// when it loads: the continue-recording question, the record confirmation and
// the options.

#include "addin/resources/addin_resource_ids.h"

#include "platform/ui/resources/dialog_statements.h"

namespace {

using namespace Addin;

// DS_SETFONT together with DS_FIXEDSYS makes DS_SHELLFONT, which takes effect only with the
// typeface MS Shell Dlg. The FONT call of each template below therefore belongs to this style.
constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU;
// The user can pick an entry but not type one. The heights of 100 and 200 given to the combo boxes
// below include the dropped-down list, not just the closed field.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
// Without ticks, TBS_BOTH matters only for the thumb, which points to neither side.
constexpr DWORD kSlider = TBS_BOTH | TBS_NOTICKS | WS_TABSTOP;

// The auto-adjust button (hidden until automatic gain is available), the
// level meter's place and the volume slider, left to right from x.
Ui::DialogItem AutoAdjustButton(int x, int y)
{
    // Being owner-drawn, the button shows whatever the dialog paints on WM_DRAWITEM; the text here
    // is not drawn by the system but remains its window text. NOT takes away the visibility that a
    // control otherwise starts with.
    return CONTROL(L"Auto adjust", IDC_AUTO_ADJUST, WC_BUTTON, BS_OWNERDRAW | WS_TABSTOP | NOT(WS_VISIBLE), x, y, 30,
                   22);
}
// The templates are laid out for the hidden button. In the record confirmation it covers x 60 to
// 90, while this placeholder starts at 60 and the slider at 56, so showing the button calls for
// moving both.
Ui::DialogItem LevelPlaceholder(int x, int y, int cx) { return LTEXT(L"", IDC_LEVEL_PLACEHOLDER, x, y, cx, 8); }
// Callers start the slider 4 units left of the combo box above it and make it 8 wider: 56 to 233
// against 60 to 229 in the confirmation, 70 to 250 against 74 to 246 in the settings.
Ui::DialogItem VolumeSlider(int x, int y, int cx)
{
    return CONTROL(L"Volume", IDC_VOLUME_SLIDER, TRACKBAR_CLASS, kSlider, x, y, cx, 14);
}

// Escape and the title bar's close box also arrive as IDCANCEL, the id of Stop recording, while
// Enter presses the default button and keeps recording.
const Ui::DialogResource kContinueRecording(
    IDD_CONTINUE_RECORDING,
    DIALOGEX(0, 0, 222, 72)
        .STYLE(kDialogStyle)
        .CAPTION(kAddinDialogTitle)
        .FONT(8, L"MS Shell Dlg")
        .Controls({
            LTEXT(L"The slide show has ended and the recording is still running. Do you want to keep recording?",
                  IDC_STATIC, 7, 7, 208, 18),
            AUTOCHECKBOX(L"&Remember my answer", IDC_CONTINUE_REMEMBER, 7, 31, 208, 10),
            DEFPUSHBUTTON(L"&Keep recording", IDOK, 91, 51, 60, 14),
            PUSHBUTTON(L"&Stop recording", IDCANCEL, 155, 51, 60, 14),
        }));

// Neither button uses IDOK or IDCANCEL, so Escape and the close box, which send IDCANCEL, can be
// told apart from a click on Do not record. The microphone label has to stay directly before its
// combo box, because a label's access key moves the focus to the next control that can take it.
const Ui::DialogResource kRecordConfirmation(
    IDD_RECORD_CONFIRMATION,
    DIALOGEX(0, 0, 236, 148)
        .STYLE(kDialogStyle)
        .CAPTION(kAddinDialogTitle)
        .FONT(8, L"MS Shell Dlg")
        .Controls({
            LTEXT(L"A slide show is starting. Do you want to record it?", IDC_STATIC, 7, 7, 222, 8),
            LTEXT(L"&Microphone:", IDC_STATIC, 7, 26, 50, 8),
            COMBOBOX(IDC_AUDIO_DEVICE, 60, 24, 169, 100, kList),
            AutoAdjustButton(60, 42),
            LevelPlaceholder(60, 43, 169),
            VolumeSlider(56, 54, 177),
            AUTOCHECKBOX(L"Record the computer's &sound", IDC_CONFIRM_SYSTEM_AUDIO, 7, 78, 222, 10),
            AUTOCHECKBOX(L"&Ask me again when the next slide show begins", IDC_CONFIRM_AUTO_RECORD, 7, 92, 222, 10),
            DEFPUSHBUTTON(L"&Record", IDC_CONFIRM_RECORD, 115, 127, 54, 14),
            PUSHBUTTON(L"Do &not record", IDC_CONFIRM_DO_NOT_RECORD, 175, 127, 54, 14),
        }));

// WS_GROUP on Keep recording starts the set of three radio buttons in which checking one clears
// the others, so Ask and Stop recording must follow it directly. Their ids do not run in screen
// order: 371, 368, 370. The access keys are unique within the dialog, and a new control needs a
// letter that is still free.
const Ui::DialogResource kSettings(
    IDD_ADDIN_SETTINGS,
    DIALOGEX(0, 0, 260, 236)
        .STYLE(kDialogStyle)
        .CAPTION(kAddinDialogTitle)
        .FONT(8, L"MS Shell Dlg")
        .Controls({
            GROUPBOX(L"Hotkeys", IDC_STATIC, 7, 7, 246, 58),
            LTEXT(L"&Record / Pause:", IDC_STATIC, 14, 22, 58, 8),
            COMBOBOX(IDC_RECORD_KEY, 74, 20, 50, 200, kList),
            AUTOCHECKBOX(L"Ctrl", IDC_RECORD_CTRL, 132, 21, 32, 10),
            AUTOCHECKBOX(L"Shift", IDC_RECORD_SHIFT, 168, 21, 34, 10),
            AUTOCHECKBOX(L"Alt", IDC_RECORD_ALT, 206, 21, 30, 10),
            LTEXT(L"S&top:", IDC_STATIC, 14, 42, 58, 8),
            COMBOBOX(IDC_STOP_KEY, 74, 40, 50, 200, kList),
            AUTOCHECKBOX(L"Ctrl", IDC_STOP_CTRL, 132, 41, 32, 10),
            AUTOCHECKBOX(L"Shift", IDC_STOP_SHIFT, 168, 41, 34, 10),
            AUTOCHECKBOX(L"Alt", IDC_STOP_ALT, 206, 41, 30, 10),
            GROUPBOX(L"Audio", IDC_STATIC, 7, 70, 246, 78),
            LTEXT(L"&Microphone:", IDC_STATIC, 14, 84, 56, 8),
            COMBOBOX(IDC_AUDIO_DEVICE, 74, 82, 172, 100, kList),
            AutoAdjustButton(74, 100),
            LevelPlaceholder(74, 101, 172),
            VolumeSlider(70, 112, 180),
            AUTOCHECKBOX(L"Record the computer's s&ound", IDC_SETTINGS_SYSTEM_AUDIO, 14, 132, 232, 10),
            GROUPBOX(L"Slide shows", IDC_STATIC, 7, 153, 246, 56),
            AUTOCHECKBOX(L"Keep the Record setting &between sessions", IDC_SETTINGS_AUTO_RECORD, 14, 166, 232, 10),
            LTEXT(L"When a slide show ends while recording:", IDC_STATIC, 14, 181, 232, 8),
            AUTORADIOBUTTON(L"&Keep recording", IDC_END_KEEP, 14, 193, 68, 10, WS_GROUP),
            AUTORADIOBUTTON(L"&Ask", IDC_END_ASK, 86, 193, 44, 10),
            AUTORADIOBUTTON(L"Sto&p recording", IDC_END_STOP, 134, 193, 80, 10),
            DEFPUSHBUTTON(L"OK", IDOK, 146, 215, 50, 14),
            PUSHBUTTON(L"Cancel", IDCANCEL, 203, 215, 50, 14),
        }));

} // namespace
