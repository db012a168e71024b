#pragma once
// A minimal "ListBox" control: a single-selection list of texts, one line
// each, that tells its parent of selection changes and double clicks
// (LBN_SELCHANGE and LBN_DBLCLK in WM_COMMAND, with LBS_NOTIFY).

#include "platform/ui/ui_types.h"

#define WC_LISTBOX L"ListBox"

#define LBS_NOTIFY 0x0001L

#define LB_ADDSTRING 0x0180u
#define LB_RESETCONTENT 0x0184u
#define LB_SETCURSEL 0x0186u
#define LB_GETCURSEL 0x0188u
#define LB_GETTEXT 0x0189u
#define LB_GETTEXTLEN 0x018Au
#define LB_GETCOUNT 0x018Bu
#define LB_GETITEMHEIGHT 0x01A1u

#define LB_OKAY 0
#define LB_ERR (-1)

#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2

namespace Ui::Controls {
// Registered as the library loads; again safe.
ATOM RegisterListBoxClass();
} // namespace Ui::Controls
