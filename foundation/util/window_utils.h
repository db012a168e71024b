#pragma once
// Window helpers: the select-all key of edit fields, moving child windows
// inside their parent, and bringing a window to the foreground.

#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"

// The window's class is "Edit" (ignoring case).
bool IsEditControl(HWND window);
// Ctrl+A on a key-down message selects the whole text of the edit field that
// has the focus.
void HandleSelectAllKey(const MSG* message);
// The child's window rectangle in the parent's client coordinates; all zero
// when either is missing.
RECT GetChildWindowRect(HWND parent, HWND child);
void MoveChildWindowBy(HWND parent, HWND child, int dy);
void AdjustChildWindowRect(HWND parent, HWND child, int dLeft, int dTop, int dRight, int dBottom);
// GetWindowTextLengthW, then GetWindowTextW into a buffer one longer.
CString GetWindowTextString(HWND window);

namespace QVXUtl {

// BringWindowToTop and SetForegroundWindow; true when it is then in front.
bool BringWindowToForeground(HWND window);
// As above, else once more with this thread's input attached to the
// foreground window's thread.
bool ForceForegroundWindow(HWND window);

} // namespace QVXUtl
