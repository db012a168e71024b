/*
 * Registers the recording page's strings and dialog template from code, so that they can be loaded
 * by id. Registration is reached in two ways, from a static initialiser at load time and from code
 * that needs the resources, and a once flag lets just one call do the work. The string loader
 * takes the same route before it looks anything up.
 */
#include "recorder/app/views/persistent_recorder_resources.h"

#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"
#include "platform/win32/resources.h"

#include <mutex>

namespace {

// The comma operator turns the void call into a value for the initialiser, so the registration
// runs while the program's statics are set up.
[[maybe_unused]] const bool g_registered = (RegisterPersistentRecorderResources(), true);

// Without SS_CENTERIMAGE a static control would take the size of its bitmap and lose the size the
// template gives it.
constexpr DWORD kPicture = SS_BITMAP | SS_CENTERIMAGE;

} // namespace

void RegisterPersistentRecorderResources()
{
    // Other threads that arrive during the first run wait until it has finished, so none goes on
    // with half the resources.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_STOPPED, L"Stopped"},
            {IDS_RESUME, L"Resume"},
            {IDS_PAUSE, L"Pause"},
            {IDS_TITLE_PAUSED, L"[%s] Paused"},
            {IDS_TITLE_RECORDING, L"[%s] Recording..."},
            {IDS_CANNOT_PAUSE_DURING_TEST, L"Cannot pause during test"},
            {IDS_STOP, L"Stop"},
            {IDS_VOLUME, L"Volume"},
            {IDS_GB_FREE, L"%.2f GB free"},
            {IDS_DEVICE_UNAVAILABLE, L"Device unavailable"},
        });
        // The elapsed time with Pause and Stop over its lower part, then the
        // level, the volume and the free space.
        static const Ui::DialogResource page(
            IDD_PERSISTENT_RECORDER_VIEW,
            DIALOGEX(0, 0, 220, 126)
                .STYLE(DS_SETFONT | DS_FIXEDSYS | DS_CONTROL | WS_CHILD)
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    CONTROL(L"00:00:00", IDC_ELAPSED_TIME, WC_STATIC, SS_OWNERDRAW, 7, 7, 206, 76),
                    CONTROL(L"Pause", IDC_PAUSE_BUTTON, WC_BUTTON, BS_OWNERDRAW | WS_TABSTOP | WS_DISABLED, 78, 56,
                            32, 18),
                    CONTROL(L"Stop", IDC_STOP_BUTTON, WC_BUTTON, BS_OWNERDRAW | WS_TABSTOP | WS_DISABLED, 110, 56, 32,
                            18),
                    LTEXT(L"", IDC_RECORDING_METER_PLACE, 30, 89, 180, 7, NOT(WS_VISIBLE)),
                    CONTROL(L"", IDC_RECORDING_MICROPHONE, WC_STATIC, kPicture, 9, 88, 16, 22),
                    CONTROL(L"", IDC_MICROPHONE_GAIN_ON, WC_STATIC, kPicture | NOT(WS_VISIBLE), 9, 88, 16, 22),
                    CONTROL(L"", IDC_MICROPHONE_GAIN_OFF, WC_STATIC, kPicture | NOT(WS_VISIBLE), 9, 88, 16, 22),
                    CONTROL(L"", IDC_RECORDING_SLIDER, TRACKBAR_CLASS, TBS_NOTICKS | TBS_BOTH | WS_TABSTOP, 28, 97,
                            184, 13),
                    CONTROL(L"", IDC_DRIVE_PICTURE, WC_STATIC, kPicture, 9, 112, 16, 10),
                    CONTROL(L"", IDC_REMOVABLE_DRIVE_PICTURE, WC_STATIC, kPicture | NOT(WS_VISIBLE), 9, 112, 16, 10),
                    LTEXT(L"", IDC_FREE_SPACE_PLACE, 30, 114, 90, 6),
                    LTEXT(L"Calculating...", IDC_FREE_SPACE_TEXT, 126, 112, 88, 10, {}, WS_EX_TRANSPARENT),
                }));
    });
}

CString LoadPersistentRecorderString(UINT id)
{
    // Covers a call from another file's static initialiser, which may run before the one for
    // g_registered.
    RegisterPersistentRecorderResources();
    CString text;
    text.LoadString(id);
    return text;
}
