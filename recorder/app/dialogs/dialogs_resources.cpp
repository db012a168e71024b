/*
 * Registers the text and dialog layouts that the selectors and overlays look up by number, and
 * reads the strings back. Registration runs during static initialization and again on each string
 * lookup, but a once flag lets only the first call do the work. Strings go into a table under the
 * null module, while each layout registers through a static object.
 */
#include "recorder/app/dialogs/dialogs_resources.h"

#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"
#include "platform/win32/cstring.h"
#include "platform/win32/resources.h"

#include <mutex>

namespace {

// The comma expression turns a void call into an initializer, which runs the registration at load
// time.
[[maybe_unused]] const bool g_registered = (RegisterDialogsResources(), true);

} // namespace

void RegisterDialogsResources()
{
    // Local to the function, so it is usable even when another file's static initializer calls
    // first.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_SELECT_DISPLAY_TITLE, L"Click the display that you want to record"},
            {IDS_SELECT_CAMERA_TITLE, L"Click the camera that you want to record"},
            {IDS_DO_NOT_RECORD_CAMERA, L"Do not record camera"},
            {IDS_CAMERA_IN_USE_MARK, L"(In Use)"},
            {IDS_NO_PREVIEW_AVAILABLE, L"No preview available"},
            {IDS_SELECT_DISPLAY_TO_RECORD, L"Select a display to record"},
            {IDS_CAMERA_IN_USE_TEXT, L"The selected camera is being used by another application.  To select the "
                                     L"camera, please close the other application."},
            {IDS_CAMERA_IN_USE_CAPTION, L"Camera already in use."},
            {IDS_LOADING, L"Loading..."},
        });
        // Static, so that the templates outlive this lambda.
        static const Ui::DialogResource selection(
            IDD_SELECTION_DLG, DIALOGEX(0, 0, 565, 220)
                                   .STYLE(DS_SETFONT | DS_FIXEDSYS | DS_CENTER | DS_SETFOREGROUND | WS_POPUP)
                                   .FONT(8, L"MS Shell Dlg"));
        static const Ui::DialogResource background(
            IDD_SELECTOR_BACKGROUND, DIALOGEX(0, 0, 506, 147)
                                         .STYLE(DS_SETFONT | DS_FIXEDSYS | DS_CENTER | WS_POPUP | WS_VISIBLE)
                                         .EXSTYLE(WS_EX_LAYERED)
                                         .FONT(8, L"MS Shell Dlg"));
        static const Ui::DialogResource overlay(
            IDD_OVERLAY_SELECTED, DIALOGEX(0, 0, 239, 62)
                                      .STYLE(DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_SYSMENU)
                                      .FONT(8, L"MS Shell Dlg"));
        // Layered and transparent together let mouse clicks pass through to the windows below.
        static const Ui::DialogResource miniBox(
            IDD_SELECTED_MINI_BOX,
            DIALOGEX(0, 0, 219, 219)
                .STYLE(DS_SETFONT | DS_FIXEDSYS | DS_SETFOREGROUND | WS_POPUP)
                .EXSTYLE(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST)
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    CTEXT(L"Selected display", IDC_SELECTED_MINI_BOX_TEXT, 53, 92, 107, 30, SS_CENTERIMAGE),
                }));
    });
}

CString LoadDialogsString(UINT id)
{
    // Makes a lookup work even before g_registered has been initialized.
    RegisterDialogsResources();
    CString text;
    text.LoadString(id);
    return text;
}
