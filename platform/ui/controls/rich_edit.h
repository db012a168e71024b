#pragma once
// The rich edit "RichEdit50W", as the read-only display the dialogs use: RTF
// or plain text set with EM_SETTEXTEX, HYPERLINK fields and detected web
// addresses as links (EN_LINK to the parent), EM_GETTEXTRANGE and WM_COPY.
// EM_SETBKGNDCOLOR (wParam 0: the COLORREF in lParam; otherwise the parent's
// static colour again) sets the background and answers the previous one.
// LoadLibrary(L"msftedit.dll") finds it as a pseudo-module.

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/ui_types.h"

#define MSFTEDIT_CLASS L"RichEdit50W"

#ifndef EM_SETTEXTEX
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_GETEVENTMASK (WM_USER + 59)
#define EM_GETTEXTRANGE (WM_USER + 75)
#define EM_SETOPTIONS (WM_USER + 77)
#define EM_GETOPTIONS (WM_USER + 78)
#define EM_AUTOURLDETECT (WM_USER + 91)
#define EM_SETTEXTEX (WM_USER + 97)
#define EM_EXSETSEL (WM_USER + 55)
#define EM_EXGETSEL (WM_USER + 52)
#define EM_SETBKGNDCOLOR (WM_USER + 67)

#define EN_LINK 0x070B

#define ENM_SELCHANGE 0x00080000u
#define ENM_PROTECTED 0x00200000u
#define ENM_LINK 0x04000000u

#define ECOOP_SET 0x0001
#define ECOOP_OR 0x0002
#define ECOOP_AND 0x0003
#define ECOOP_XOR 0x0004
#define ECO_AUTOWORDSELECTION 0x00000001u
#define ECO_READONLY 0x00000800u
#define ECO_SAVESEL 0x00008000u
#define ECO_SELECTIONBAR 0x01000000u

#define ST_DEFAULT 0
#define ST_KEEPUNDO 1
#define ST_SELECTION 2
#define ST_NEWCHARS 4
#define ST_UNICODE 8

struct CHARRANGE {
    LONG cpMin;
    LONG cpMax;
};

struct TEXTRANGEW {
    CHARRANGE chrg;
    LPWSTR lpstrText;
};
using TEXTRANGE = TEXTRANGEW;

struct SETTEXTEX {
    DWORD flags;
    UINT codepage;
};

struct ENLINK {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    CHARRANGE chrg;
};
#endif

namespace Ui::Controls {

ATOM RegisterRichEditClass();

} // namespace Ui::Controls
