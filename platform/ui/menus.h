#pragma once
// Popup menus: items with texts, separators, grey, checked and radio-checked
// items and submenus (MF_POPUP, freed with their parent), made by code or
// loaded from an RT_MENU resource (resources/menu_template.h), shown at a
// point by TrackPopupMenu(Ex) in a modal loop of their own. Before it shows,
// the owner gets WM_INITMENUPOPUP (the menu, position 0, not a system menu)
// and may change the items. A submenu item of a shown menu is not chosen. The menu is
// a top-level popup window of class "#32768"; the test API's modal callback
// (Ui::Test::RunInNextModalLoop) receives it, and injected input chooses.

#include "platform/ui/ui_types.h"

#define MF_STRING 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_CHECKED 0x00000008u
#define MF_UNCHECKED 0x00000000u
#define MF_ENABLED 0x00000000u
#define MF_POPUP 0x00000010u
#define MF_SEPARATOR 0x00000800u
#define MFT_RADIOCHECK 0x00000200u
#define MF_BYCOMMAND 0x00000000u
#define MF_BYPOSITION 0x00000400u
#define MFS_GRAYED 0x00000003u
#define MFS_CHECKED MF_CHECKED

#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

#define POPUPMENU_CLASS L"#32768"

struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};
using LPTPMPARAMS = TPMPARAMS*;

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// flags: MF_STRING (text) or MF_SEPARATOR, with MF_GRAYED / MF_CHECKED;
// MF_POPUP makes id the submenu's HMENU, which the menu then owns.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
inline BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) { return AppendMenuW(menu, flags, id, text); }
// Replaces the item (by command or position) with the new flags, id and
// text; FALSE without the item.
BOOL ModifyMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCWSTR text);
inline BOOL ModifyMenu(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCWSTR text)
{
    return ModifyMenuW(menu, item, flags, id, text);
}
// The submenu at position, null when that item opens none.
HMENU GetSubMenu(HMENU menu, int position);
// Checks item check with a radio mark and clears the checks of the others in
// first..last (commands or positions); FALSE when check is not among them.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
// The menu resource name of instance (null: the program); null with
// ERROR_RESOURCE_NAME_NOT_FOUND. The caller destroys it.
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
inline HMENU LoadMenu(HINSTANCE instance, LPCWSTR name) { return LoadMenuW(instance, name); }
int GetMenuItemCount(HMENU menu);
// The command at position; (UINT)-1 for a submenu item or no item, 0 for a
// separator.
UINT GetMenuItemID(HMENU menu, int position);
// The item's MF_* flags; (UINT)-1 when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int size, UINT flags);
inline int GetMenuString(HMENU menu, UINT item, LPWSTR text, int size, UINT flags)
{
    return GetMenuStringW(menu, item, text, size, flags);
}
// The previous state (MF_GRAYED / MF_CHECKED), -1 without the item.
UINT EnableMenuItem(HMENU menu, UINT item, UINT enable);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);

// Shows the menu with its corner at (x, y) (TPM_RIGHTALIGN: its right edge)
// until an item is chosen or the menu is left (Escape, a click outside).
// With TPM_RETURNCMD the chosen item's id (0 when none); otherwise
// WM_COMMAND goes to owner and the result is whether an item was chosen.
// TPM_RIGHTBUTTON lets the right button choose too.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

// The window's system menu (restore, move, size, minimise, maximise, close),
// made on first use and freed with the window; revert TRUE puts it back to
// the default and answers null. A greyed or disabled SC_CLOSE makes
// DefWindowProc ignore SC_CLOSE, however it comes.
HMENU GetSystemMenu(HWND window, BOOL revert);
// Whether DefWindowProc carries out SC_CLOSE for the window now.
BOOL IsSystemCloseEnabled(HWND window);
