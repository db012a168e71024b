// The add-in's resource library: its string table, registered for this
// module when it loads. Its bitmaps, pictures and icon are embedded by the
// build; its dialog templates are in addin_dialog_templates.cpp.

#include "addin/resources/addin_resource_ids.h"

#include "platform/win32/module.h"
#include "platform/win32/resources.h"

namespace {

// Only the address is used. It lies inside this library, so ModuleFromAddress can find the module
// that holds the strings, which need not be the process's executable.
const int kModuleMarker = 0;

// The variable exists for its initializer, which runs the registration while the library's static
// objects are set up, without any exported function to call.
const bool kRegistered = [] {
    using namespace Addin;
    // Each text is found by its id, so the order of the entries is free, and adjacent literals
    // join into one text. The %1!d! in IDS_NO_SHOW_WINDOW is a FormatMessage insert, so that text
    // has to be formatted with one integer argument.
    Win32::RegisterStringTable(Win32::ModuleFromAddress(&kModuleMarker), {
        {IDS_TOOLBAR_NAME, L"Vorlane Ovanta Recorder"},
        {IDS_STOP_TAG, L"OvantaStop"},
        {IDS_RECORDER_BUSY, L"The recorder is recording. Stop the recording before you change when recording starts."},
        {IDS_SETTINGS_TOOLTIP, L"Recording settings"},
        {IDS_DIALOG_CAPTION, kAddinDialogTitle},
        {IDS_RECORD_TAG, L"OvantaRecord"},
        {IDS_SETTINGS_TAG, L"OvantaSettings"},
        {IDS_RECORD_TOOLTIP, L"Record the slide show"},
        {IDS_ADVISE_FAILED, L"The add-in cannot receive the presentation program's events."},
        {IDS_NO_SHOW_WINDOW, L"The slide show window cannot be found (%1!d!). No recording was started."},
        {IDS_NO_HOTKEY, L"None"},
        {IDS_RECORD_CAPTION, L"Record"},
        {IDS_STOP_CAPTION, L"Stop"},
        {IDS_SETTINGS_CAPTION, L"Settings"},
        {IDS_PROFILES_CAPTION, L"Profile"},
        {IDS_LOGIN_CAPTION, L"Log in"},
        {IDS_LOGOUT_CAPTION, L"Log out"},
        {IDS_LOGIN_TAG, L"OvantaLogin"},
        {IDS_LOGOUT_TAG, L"OvantaLogout"},
        {IDS_PROFILES_TAG, L"OvantaProfiles"},
        {IDS_PROFILES_TOOLTIP, L"The profile the recording is uploaded with"},
        {IDS_SAME_HOTKEYS, L"The Record / Pause hotkey and the Stop hotkey are the same. Choose another key or other "
                           L"modifiers for one of them."},
        {IDS_RECORD_HOTKEY_FAILED, L"The Record / Pause hotkey could not be set. Another program may be using it; "
                                   L"choose another combination."},
        {IDS_STOP_HOTKEY_FAILED, L"The Stop hotkey could not be set. Another program may be using it; choose another "
                                 L"combination."},
        {IDS_RECORD_TOOLTIP_AUTO_ON, L"Recording starts with the next slide show (click to turn off)"},
        {IDS_RECORD_TOOLTIP_AUTO_OFF, L"Click to record the next slide show"},
        {IDS_RECORDER_REFUSED, L"The recorder could not start a recording."},
        {IDS_PROFILE_PROMPT, L"Select a profile..."},
    });
    // Merely gives the constant a value; it does not report how the registration went.
    return true;
}();

} // namespace
