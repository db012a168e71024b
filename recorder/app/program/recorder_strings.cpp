/*
 * Registers the recorder's texts under their numeric ids through a once flag, so concurrent first
 * callers wait until the table is in place.
 */
#include "recorder/app/program/recorder_strings.h"

#include "platform/win32/resources.h"

#include <mutex>

void RegisterRecorderAppStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_RECORDER_TITLE, L"Vorlane Ovanta Recorder"},
            {IDS_SELECT_A_PROFILE_NAME, L"Select a profile..."},
            {IDS_COM_INIT_FAILED, L"Could not initialize COM dll"},
            {IDS_AUDIO_NONE, L"(none)"},
        });
    });
}
