#pragma once
// The rebar control "ReBarWindow32": a bar of bands standing left to right
// in one row, each band holding a child window at its minimum size. The bar
// is as high as its tallest band. Painting asks the parent first with
// NM_CUSTOMDRAW (CDDS_PREPAINT); commands and notifications of the bands'
// children go to the parent. A band's child keeps its owner, so a toolbar in
// a band still reports to the window that made it.

#include "platform/gdi/gdi_types.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/controls/toolbar.h"   // NMCUSTOMDRAW and its stages
#include "platform/ui/ui_types.h"

#define REBARCLASSNAMEW L"ReBarWindow32"
#define REBARCLASSNAME REBARCLASSNAMEW

// Window styles.
#define RBS_TOOLTIPS 0x00000100u
#define RBS_VARHEIGHT 0x00000200u
#define RBS_BANDBORDERS 0x00000400u
#define RBS_FIXEDORDER 0x00000800u

// Band styles.
#define RBBS_BREAK 0x00000001u
#define RBBS_FIXEDSIZE 0x00000002u
#define RBBS_CHILDEDGE 0x00000004u
#define RBBS_HIDDEN 0x00000008u
#define RBBS_NOGRIPPER 0x00000100u
#define RBBS_FIXEDBMP 0x00000020u
#define RBBS_GRIPPERALWAYS 0x00000080u

// REBARBANDINFO fields.
#define RBBIM_STYLE 0x00000001u
#define RBBIM_COLORS 0x00000002u
#define RBBIM_TEXT 0x00000004u
#define RBBIM_IMAGE 0x00000008u
#define RBBIM_CHILD 0x00000010u
#define RBBIM_CHILDSIZE 0x00000020u
#define RBBIM_SIZE 0x00000040u
#define RBBIM_BACKGROUND 0x00000080u
#define RBBIM_ID 0x00000100u
#define RBBIM_LPARAM 0x00000400u

// Messages.
#define RB_DELETEBAND (WM_USER + 2)
#define RB_GETRECT (WM_USER + 9)
#define RB_INSERTBANDW (WM_USER + 10)
#define RB_SETBANDINFOW (WM_USER + 11)
#define RB_GETBANDCOUNT (WM_USER + 12)
#define RB_GETROWCOUNT (WM_USER + 13)
#define RB_GETROWHEIGHT (WM_USER + 14)
#define RB_GETBARHEIGHT (WM_USER + 27)
#define RB_GETBANDINFOW (WM_USER + 28)
#define RB_INSERTBAND RB_INSERTBANDW
#define RB_SETBANDINFO RB_SETBANDINFOW
#define RB_GETBANDINFO RB_GETBANDINFOW

// The space between two bands with RBS_BANDBORDERS.
#define REBAR_BAND_BORDER 2

struct REBARBANDINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fStyle;
    COLORREF clrFore;
    COLORREF clrBack;
    LPWSTR lpText;
    UINT cch;
    int iImage;
    HWND hwndChild;
    UINT cxMinChild;
    UINT cyMinChild;
    UINT cx;
    HBITMAP hbmBack;
    UINT wID;
    UINT cyChild;
    UINT cyMaxChild;
    UINT cyIntegral;
    UINT cxIdeal;
    LPARAM lParam;
    UINT cxHeader;
};
using REBARBANDINFO = REBARBANDINFOW;
using LPREBARBANDINFOW = REBARBANDINFOW*;
using LPREBARBANDINFO = REBARBANDINFOW*;

namespace Ui::Controls {
ATOM RegisterRebarClass();
} // namespace Ui::Controls
