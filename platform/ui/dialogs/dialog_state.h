#pragma once
// What the dialog manager keeps per dialog window (internal).

#include "platform/ui/dialogs/dialog.h"

#include <memory>

namespace Ui::Dialogs {

struct DialogState {
    DLGPROC procedure = nullptr;
    HFONT font = nullptr;
    bool ownsFont = false;
    SIZE baseUnits{8, 16};
    int defaultId = IDOK;
    bool ended = false;
    INT_PTR result = 0;
    HWND savedFocus = nullptr;     // the control to give the focus back to
    HWND defaultLook = nullptr;    // the push button drawn as the default one
};

// The state of a dialog window, null for any other window.
std::shared_ptr<DialogState> StateOf(HWND dialog);
// Makes the state of a dialog being created; forgotten at WM_NCDESTROY.
std::shared_ptr<DialogState> CreateState(HWND dialog);
void ForgetState(HWND dialog);

// The dialog whose controls include window (itself when it is one), or null.
HWND DialogOf(HWND window);
// Gives the focus to a control the way the dialog manager does: an edit
// gets its whole text selected.
void FocusControl(HWND dialog, HWND control);
// Makes the look of the default push button follow the focus.
void UpdateDefaultLook(HWND dialog, HWND focus);
// The dialog's default push button (DM_GETDEFID), or null.
HWND DefaultButton(HWND dialog);

// Registers "#32770" (once).
ATOM RegisterDialogClass();

} // namespace Ui::Dialogs
