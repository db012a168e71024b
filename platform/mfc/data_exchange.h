#pragma once
// Dialog data exchange and validation. DoDataExchange runs the DDX_ and DDV_
// calls in order, loading the controls (m_bSaveAndValidate FALSE) or reading
// and checking them (TRUE). A failed check explains itself in a message box,
// puts the focus on the control and ends the exchange: UpdateData returns FALSE.

#include "platform/mfc/wnd.h"
#include "platform/win32/cstring.h"

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate);

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    // The control of the last DDX call, which DDV calls check.
    HWND m_hWndLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;

    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Focuses the last control and ends the exchange (never returns).
    [[noreturn]] void Fail();
};

namespace Afx {
// What Fail throws; UpdateData catches it.
struct DataExchangeFailure {};
} // namespace Afx

void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// value: the index of the checked button of the group starting at id, -1 for none.
void DDX_Radio(CDataExchange* dx, int id, int& value);
// A combo box's text: saving reads the edit (or the selected item of a
// drop-down list); loading selects the first item that starts with value,
// else sets the edit's text.
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_Slider(CDataExchange* dx, int id, int& value);
// Subclasses the control into control the first time.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// Loading limits the edit to count characters; saving refuses a longer
// value with "Please enter no more than <count> characters.".
void DDV_MaxChars(CDataExchange* dx, const CString& value, int count);
void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum);
