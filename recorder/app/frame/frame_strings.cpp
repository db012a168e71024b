/*
 * Pairs the ids of the frame's and toolbar's texts with their English wording and hands the table
 * to the Win32 layer, where CString::LoadString finds a text by its id. Registration is reached in
 * two ways: from a static initializer when the library loads, and from each LoadFrameString call.
 * Both go through one once flag, so the table is handed over a single time whichever comes first.
 */
#include "recorder/app/frame/frame_strings.h"

#include "recorder/app/frame/main_frame.h"

#include "platform/win32/resources.h"

#include <mutex>

void RegisterFrameStrings()
{
    // A function-local static is ready whenever the function is first entered, even from another
    // file's static initializer. A second thread arriving during registration waits in call_once
    // until the table is there.
    static std::once_flag once;
    std::call_once(once, [] {
        // An ampersand marks the access key of a label: "Uploa&d" answers to D and "U&pdate" to P,
        // so it must move with its letter when a text changes. The hotkeys hint holds two %s
        // places, record/pause first and stop second; whoever formats it must pass two strings in
        // that order.
        Win32::RegisterStringTable(nullptr, {
            {IDR_MAINFRAME, L"Vorlane Ovanta Recorder"},
            {IDS_NO_CAMERA_SELECTED, L"No camera selected"},
            {IDS_TIP_CAMERA, L"Select the camera you want to record"},
            {IDS_TIP_AUDIO, L"Select the audio device you want to record"},
            {IDS_LOG_OUT, L"&Log Out"},
            {IDS_HOTKEYS_HINT, L"&Hotkeys... (Rec/Pause: %s, Stop: %s)"},
            {IDS_TIP_HELP, L"Hel&p"},
            {IDS_TIP_UPLOAD_LIST, L"View presentations saved to the external device"},
            {IDS_TIP_UPDATE, L"A new version of the Vorlane Ovanta Recorder is available for download."},
            {IDS_LOG_IN, L"&Log In"},
            {IDS_TIP_UPLOAD_MEDIA, L"Select media to upload"},
            {IDS_BUTTON_UPLOAD_LIST, L"&Upload List"},
            {IDS_BUTTON_AUDIO, L"&Audio"},
            {IDS_BUTTON_SETTINGS, L"&Settings"},
            {IDS_BUTTON_CAMERA, L"&Camera"},
            {IDS_BUTTON_UPLOAD_MEDIA, L"Uploa&d"},
            {IDS_BUTTON_HELP, L"&Help"},
            {IDS_BUTTON_UPDATE, L"U&pdate"},
            {IDS_BUTTON_STATUS, L"&Status"},
            {IDS_TIP_STATUS, L"Click to refresh server connection status"},
            {IDS_TITLE_RECORDER, L"Vorlane Ovanta Recorder"},
            {IDS_TRAY_HIDE_RECORDER, L"Hide Recorder"},
            {IDS_TRAY_SHOW_RECORDER, L"Show Recorder"},
            {IDS_TRAY_RESUME, L"Resume"},
            {IDS_NO_CAMERAS_CAPTION, L"No cameras connected"},
            {IDS_NO_CAMERAS_TEXT, L"You have no cameras connected and available to record.  If you would like to "
                                  L"record a camera, please connect one."},
            {IDS_TITLE_PORTABLE, L"Vorlane Ovanta Portable Recorder"},
            {IDS_TITLE_PORTABLE_REVIEW, L"Vorlane Ovanta Portable Recorder Review"},
            {IDS_DELETE_PRESENTATION_CAPTION, L"Delete Presentation"},
            {IDS_DELETE_PRESENTATION_TEXT, L"Are you sure you want to permanently discard your changes to this "
                                           L"presentation?"},
            {IDS_TITLE_REVIEW, L"Vorlane Ovanta Recorder Review"},
            {IDS_TRAY_PAUSE, L"Pause"},
            {IDS_NOT_LOGGED_IN, L"Not Logged In"},
            {IDS_STILL_RECORDING_TEXT, L"Vorlane Ovanta Recorder is still recording. Do you want to continue "
                                       L"shutdown?"},
            {IDS_STILL_RECORDING_CAPTION, L"Recording In Progress"},
            {IDS_GUEST_SUFFIX, L" (Guest)"},
            {IDS_SELF_HOSTED, L"(Self-Hosted)"},
            {IDS_NO_AUDIO_DEVICE, L"(none)"},
            {IDS_TIP_PAUSED, L"Paused"},
            {IDS_TIP_RECORDING, L"Recording..."},
        });
    });
}

namespace {
// The comma expression runs the registration for its effect and yields true as the initial value;
// nothing reads the variable afterwards.
[[maybe_unused]] const bool g_registered = (RegisterFrameStrings(), true);
} // namespace

CString LoadFrameString(UINT id)
{
    // The order of static initializers across files is not fixed, so a text may be asked for
    // before g_registered is set up. Registering here as well makes the load independent of that
    // order.
    RegisterFrameStrings();
    CString text;
    // The result of LoadString is dropped, so a caller sees just the string and cannot tell a
    // failed load from an empty text.
    text.LoadString(id);
    return text;
}
