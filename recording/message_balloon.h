#pragma once
// One warning balloon at a time next to a window, for 5000 ms.

#include "platform/win32/cstring.h"
#include "platform/ui/ui_types.h"

// False, and nothing is shown, while another balloon is open or when the
// balloon cannot be made. rightSide: at the owner's right end, else its left.
bool ShowOvantaMessageBalloon(HWND owner, const CString& title, const CString& text, bool rightSide);
// Whether a balloon is open, and closing it early.
bool IsOvantaMessageBalloonShown();
void CloseOvantaMessageBalloon();
