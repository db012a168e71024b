/*
 * Declares the messages, styles and structures through which a parent talks to the list, under
 * their Win32 names. The one test for WC_LISTVIEW covers them all, so they are left out together
 * where that macro already exists. Requests travel as LVM_ messages with a pointer to a structure
 * in lParam, and answers to user input come back as notifications whose structures begin with an
 * NMHDR.
 */
#pragma once
// The list view control "SysListView32", in the report view the recorder
// uses: rows of one or more columns without a header, single selection,
// owner-drawn rows of a fixed height (asked of the parent with
// WM_MEASUREITEM, drawn by it with WM_DRAWITEM), a vertical scroll bar by
// whole rows, and the key notification LVN_KEYDOWN.

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/ui_types.h"

#ifndef WC_LISTVIEW
#define WC_LISTVIEW L"SysListView32"

#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
// The view is a number in two bits, not a set of flags: LVS_LIST equals LVS_REPORT |
// LVS_SMALLICON. Mask first, then compare.
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_OWNERDRAWFIXED 0x0400
#define LVS_NOCOLUMNHEADER 0x4000

#define ODT_LISTVIEW 102

#define LVM_FIRST 0x1000u
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SUBITEMHITTEST (LVM_FIRST + 57)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_INSERTITEM LVM_INSERTITEMW
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNW
#define LVM_GETITEMTEXT LVM_GETITEMTEXTW

#define LVIF_TEXT 0x0001u
#define LVIF_PARAM 0x0004u
#define LVIF_STATE 0x0008u
#define LVIS_FOCUSED 0x0001u
#define LVIS_SELECTED 0x0002u

#define LVNI_ALL 0x0000u
#define LVNI_FOCUSED 0x0001u
#define LVNI_SELECTED 0x0002u

#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3

#define LVHT_NOWHERE 0x0001u
#define LVHT_ONITEMLABEL 0x0004u
#define LVHT_ONITEM 0x000Eu
// Shares a bit with LVHT_ONITEM, so flags & LVHT_ONITEM is also nonzero above the list; iItem
// tells the two apart.
#define LVHT_ABOVE 0x0008u
#define LVHT_BELOW 0x0010u

#define LVCF_FMT 0x0001u
#define LVCF_WIDTH 0x0002u
#define LVCF_TEXT 0x0004u
#define LVCFMT_LEFT 0x0000

// Unsigned wraparound gives the codes of -100 and below, so LVN_KEYDOWN is -155 seen as signed.
#define LVN_FIRST (0u - 100u)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_KEYDOWN (LVN_FIRST - 55)

struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
using LVITEM = LVITEMW;

struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
};
using LVCOLUMN = LVCOLUMNW;

// pt is the input, in client coordinates; HitTest fills flags, iItem and iSubItem and leaves
// iGroup alone.
struct LVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
    int iGroup;
};

#pragma pack(push, 1)
// Packed, so flags follows wVKey directly; normal alignment would put two bytes between them.
struct NMLVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
};
#pragma pack(pop)

// For LVN_ITEMCHANGED the list leaves ptAction and lParam zero.
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
#endif

namespace Ui::Controls {
ATOM RegisterListViewClass();
} // namespace Ui::Controls
