#include "recorder/app/frame/frame_strings.h"

#include "recorder/app/frame/main_frame.h"

#include "platform/win32/resources.h"

#include <mutex>

void RegisterFrameStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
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
        });
    });
}

namespace {
[[maybe_unused]] const bool g_registered = (RegisterFrameStrings(), true);
} // namespace

CString LoadFrameString(UINT id)
{
    RegisterFrameStrings();
    CString text;
    text.LoadString(id);
    return text;
}
