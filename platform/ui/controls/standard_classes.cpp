/*
 * Registers the standard control classes once as the program loads, and answers the
 * common-controls initialisers from that same result.
 */
#include "platform/ui/controls/standard_classes.h"

#include "platform/ui/controls/rebar.h"
#include "platform/ui/controls/toolbar.h"

namespace Ui::Controls {

bool RegisterStandardClasses()
{
    // A function-local static, so the load-time call and later ones share one run.
    static const bool registered = [] {
        bool ok = RegisterButtonClass() != 0;
        // The call stands before "&& ok", so one failure does not stop the rest.
        ok = RegisterStaticClass() != 0 && ok;
        ok = RegisterEditClass() != 0 && ok;
        ok = RegisterComboBoxClass() != 0 && ok;
        ok = RegisterTrackbarClass() != 0 && ok;
        ok = RegisterProgressClass() != 0 && ok;
        ok = RegisterTooltipClass() != 0 && ok;
        ok = RegisterToolbarClass() != 0 && ok;
        ok = RegisterRebarClass() != 0 && ok;
        return ok;
    }();
    return registered;
}

namespace {
// Registered as the library loads, so CreateWindowEx finds them by name.
const bool g_registered = RegisterStandardClasses();
} // namespace

} // namespace Ui::Controls

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init)
{
    // dwICC is not consulted.
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) && Ui::Controls::RegisterStandardClasses();
}

void InitCommonControls() { Ui::Controls::RegisterStandardClasses(); }
