#pragma once
// The standard control classes, registered when the window layer loads:
// "Button", "Static", "Edit", "ComboBox" (with "ComboLBox"),
// "msctls_trackbar32", "msctls_progress32", "tooltips_class32". The
// dialog class "#32770" is registered by the dialogs.

#include "platform/ui/ui_types.h"

namespace Ui::Controls {

ATOM RegisterButtonClass();
ATOM RegisterStaticClass();
ATOM RegisterEditClass();
ATOM RegisterComboBoxClass();
ATOM RegisterTrackbarClass();
ATOM RegisterProgressClass();
ATOM RegisterTooltipClass();

// Registers every standard control class once; true when all are there.
bool RegisterStandardClasses();

} // namespace Ui::Controls

// Common-controls initialisation: the classes are always registered, so this
// only reports success.
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
#define ICC_WIN95_CLASSES 0x000000FFu
#define ICC_BAR_CLASSES 0x00000004u
#define ICC_TAB_CLASSES 0x00000008u
#define ICC_PROGRESS_CLASS 0x00000020u
#define ICC_STANDARD_CLASSES 0x00004000u
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
void InitCommonControls();
