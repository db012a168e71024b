#pragma once
// A control that tells its parent where it stands, as a click there: a list
// that hosts meters and sliders selects the row under the control.

#include "platform/mfc/wnd.h"

// Posts WM_LBUTTONDOWN (no key flags) with the child's top-left corner in the
// parent's client coordinates; nothing without a parent.
void PostClickToParent(CWnd& child);
