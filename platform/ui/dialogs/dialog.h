#pragma once
// Dialogs: the dialog class "#32770", creation from templates (dialog units
// to pixels with the template font's base units), modal runs, the dialog
// manager's keyboard (IsDialogMessage: Tab, groups, Enter, Esc, mnemonics)
// and the dialog item helpers.
//
// Base units: for the standard dialog faces ("MS Shell Dlg", "MS Shell Dlg 2",
// "MS Sans Serif", "Microsoft Sans Serif", "Tahoma", "Segoe UI") at 8 points
// they are 6 x 13, as on Windows; other fonts are measured the Windows way
// (average width of the Latin letters, rounded, and the font height).
// Without DS_SETFONT they are those of GetDialogBaseUnits, 8 x 16.

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/ui_types.h"

// --- creation ------------------------------------------------------------------
// A modeless dialog: created, WM_INITDIALOG sent (a TRUE answer gives the
// focus to the first tab stop), shown when the template has WS_VISIBLE.
// Null when a control cannot be made (unless DS_NOFAILCREATE) or the
// template is missing (ERROR_RESOURCE_NAME_NOT_FOUND).
HWND CreateDialogIndirectParam(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent, DLGPROC procedure,
                               LPARAM initParam);
inline HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent, DLGPROC procedure,
                                       LPARAM initParam)
{
    return CreateDialogIndirectParam(instance, dialog, parent, procedure, initParam);
}
// The template is the RT_DIALOG resource name of instance (null: the program).
HWND CreateDialogParam(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM initParam);
inline HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure,
                               LPARAM initParam)
{
    return CreateDialogParam(instance, templateName, parent, procedure, initParam);
}
inline HWND CreateDialog(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure)
{
    return CreateDialogParam(instance, templateName, parent, procedure, 0);
}
inline HWND CreateDialogIndirect(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent, DLGPROC procedure)
{
    return CreateDialogIndirectParam(instance, dialog, parent, procedure, 0);
}

// A modal dialog: its owner (the top-level window of parent) is disabled
// while it runs; returns EndDialog's result, -1 when it could not be made or
// WM_QUIT ended the loop (WM_QUIT is posted again).
INT_PTR DialogBoxIndirectParam(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent, DLGPROC procedure,
                               LPARAM initParam);
inline INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent, DLGPROC procedure,
                                       LPARAM initParam)
{
    return DialogBoxIndirectParam(instance, dialog, parent, procedure, initParam);
}
INT_PTR DialogBoxParam(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM initParam);
inline INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure,
                               LPARAM initParam)
{
    return DialogBoxParam(instance, templateName, parent, procedure, initParam);
}
inline INT_PTR DialogBox(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure)
{
    return DialogBoxParam(instance, templateName, parent, procedure, 0);
}
inline INT_PTR DialogBoxIndirect(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent, DLGPROC procedure)
{
    return DialogBoxIndirectParam(instance, dialog, parent, procedure, 0);
}

// Ends a modal dialog's loop with result (a modeless one only records it).
// FALSE with ERROR_WINDOW_NOT_DIALOG for a window that is no dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);

// The dialog class's window procedure: calls the dialog procedure first and
// does the default dialog processing when it answers FALSE.
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProc(dialog, message, wParam, lParam);
}

// --- keyboard ------------------------------------------------------------------
// Handles msg when it is for dialog or one of its controls: navigation keys
// and mnemonics, everything else translated and dispatched. FALSE when the
// message is not the dialog's.
BOOL IsDialogMessage(HWND dialog, LPMSG msg);
inline BOOL IsDialogMessageW(HWND dialog, LPMSG msg) { return IsDialogMessage(dialog, msg); }
// The next (or previous) visible, enabled WS_TABSTOP control, wrapping; the
// first one for a null control.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// The next (or previous) visible, enabled control of control's WS_GROUP group, wrapping.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

// --- units -------------------------------------------------------------------------
// MAKELONG(8, 16): the base units of dialogs without a font of their own.
LONG GetDialogBaseUnits();
// Dialog units to pixels with the dialog's base units.
BOOL MapDialogRect(HWND dialog, LPRECT rect);

namespace Ui {
// The base units a dialog with that font gets (see above).
SIZE DialogBaseUnits(const wchar_t* typeface, int pointSize, int weight = 400, bool italic = false);
} // namespace Ui

// --- items -------------------------------------------------------------------------
BOOL SetDlgItemText(HWND dialog, int id, LPCWSTR text);
inline BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) { return SetDlgItemText(dialog, id, text); }
UINT GetDlgItemText(HWND dialog, int id, LPWSTR text, int maxCount);
inline UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount)
{
    return GetDlgItemText(dialog, id, text, maxCount);
}
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// translated receives whether the text was a number (in range).
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks check and unchecks the other buttons first..last.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendDlgItemMessage(dialog, id, message, wParam, lParam);
}
