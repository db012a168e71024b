/*
 * Moves values between a dialog's controls and its variables, in the direction set by
 * m_bSaveAndValidate, and checks them on the way back. UpdateData creates the CDataExchange and
 * calls DoDataExchange, whose overrides call the DDX_ and DDV_ functions. The DDX_ functions
 * record the control they work on in that object, and a failed check acts on the last one
 * recorded, so a DDV_ call belongs right after the DDX_ call for its value. A refusal shows a
 * message and throws, and UpdateData turns that into FALSE.
 */
#include "platform/mfc/data_exchange.h"

#include "platform/mfc/win_app.h"
#include "platform/win32/format.h"
#include "platform/win32/resources.h"

#include <cstdint>
#include <cwctype>

namespace {

// The framework's prompt for id, else the built-in text.
CString Prompt(UINT id, const wchar_t* builtIn)
{
    CString text;
    if (!text.LoadString(id))
        text = builtIn;
    return text;
}

// Does not return: Fail throws at the end, and callers rely on that to skip the code after the
// call. The message has to come first for the same reason. The inserts replace %1 and %2 and stay
// null for prompts without them.
void Refuse(CDataExchange* dx, UINT id, const wchar_t* builtIn, LPCTSTR first = nullptr, LPCTSTR second = nullptr)
{
    CString message;
    const LPCTSTR inserts[2] = {first, second};
    AfxFormatStrings(message, Prompt(id, builtIn).GetString(), inserts, 2);
    AfxMessageBox(message.GetString(), MB_ICONEXCLAMATION, id);
    dx->Fail();
}

// Accepts a decimal number with an optional sign and white space around it: " -42 " skips the
// blank, notes the sign, collects 42 and gives -42. "12a" is refused, because the scan stops
// before the end of the text.
bool ParseInt(const CString& text, long long& value)
{
    const std::wstring s(text.GetString());
    std::size_t i = 0;
    while (i < s.size() && std::iswspace(static_cast<wint_t>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == L'-' || s[i] == L'+'))
        negative = s[i++] == L'-';
    // Marks where digits should start; if the scan gets no further, as with "" or "-", there is no
    // number.
    const std::size_t digits = i;
    value = 0;
    for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
        value = value * 10 + (s[i] - L'0');
        // Checked after each digit, so a long run of digits cannot overflow value. Callers narrow
        // the range to their own type.
        if (value > 0xFFFFFFFFll)
            return false;
    }
    while (i < s.size() && std::iswspace(static_cast<wint_t>(s[i])))
        ++i;
    if (i == digits || i != s.size())
        return false;
    if (negative)
        value = -value;
    return true;
}

// Rewriting the same text would reset the caret and could send a needless change notification.
void SetTextIfChanged(HWND control, const CString& value)
{
    CString current;
    CWnd::FromHandle(control)->GetWindowText(current);
    if (current != value)
        ::SetWindowText(control, value.GetString());
}

} // namespace

CDataExchange::CDataExchange(CWnd* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog)
{
}

HWND CDataExchange::PrepareCtrl(int id)
{
    HWND control = m_pDlgWnd ? ::GetDlgItem(m_pDlgWnd->m_hWnd, id) : nullptr;
    // Recorded even when the control is not found, so a later Fail does not focus an earlier one.
    m_hWndLastControl = control;
    m_bEditLastControl = FALSE;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id)
{
    HWND control = PrepareCtrl(id);
    // Has to follow PrepareCtrl, which clears the flag.
    m_bEditLastControl = TRUE;
    return control;
}

void CDataExchange::Fail()
{
    // Focus moves only when saving, to lead the user to the refused entry; in an edit control all
    // the text is selected, so typing replaces it.
    if (m_bSaveAndValidate && m_hWndLastControl && ::IsWindow(m_hWndLastControl)) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl)
            ::SendMessage(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    throw Afx::DataExchangeFailure{};
}

void CWnd::DoDataExchange(CDataExchange* /*dx*/) {}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    // Only a refused exchange ends here; other exceptions pass through. Variables stored before
    // the refusal keep their new values.
    try {
        DoDataExchange(&dx);
    } catch (const Afx::DataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    HWND control = dx->PrepareEditCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate)
        CWnd::FromHandle(control)->GetWindowText(value);
    else
        SetTextIfChanged(control, value);
}

void DDX_Text(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareEditCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate) {
        CString text;
        CWnd::FromHandle(control)->GetWindowText(text);
        long long parsed = 0;
        // ParseInt lets through up to 4294967295, so "3000000000" is stopped here by the int
        // range. Refuse throws, so value keeps its old number.
        if (!ParseInt(text, parsed) || parsed < INT32_MIN || parsed > INT32_MAX)
            Refuse(dx, AFX_IDP_PARSE_INT, L"Please enter an integer.");
        value = static_cast<int>(parsed);
    } else {
        CString text;
        text.Format(L"%d", value);
        SetTextIfChanged(control, text);
    }
}

void DDX_Text(CDataExchange* dx, int id, UINT& value)
{
    HWND control = dx->PrepareEditCtrl(id);
    if (!control)
        return;
    if (dx->m_bSaveAndValidate) {
        CString text;
        CWnd::FromHandle(control)->GetWindowText(text);
        long long parsed = 0;
        // "-1" parses as a number but is refused here; "3000000000", too big for the int version,
        // is accepted.
        if (!ParseInt(text, parsed) || parsed < 0 || parsed > 0xFFFFFFFFll)
            Refuse(dx, AFX_IDP_PARSE_INT, L"Please enter an integer.");
        value = static_cast<UINT>(parsed);
    } else {
        CString text;
        text.Format(L"%u", value);
        SetTextIfChanged(control, text);
    }
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // The states are 0 unchecked, 1 checked and 2 indeterminate; when loading, a value outside
    // them shows as unchecked.
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessage(control, BM_GETCHECK, 0, 0));
    else
        ::SendMessage(control, BM_SETCHECK, static_cast<WPARAM>(value < 0 || value > 2 ? 0 : value), 0);
}

void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // Stays -1 if no button in the group is checked.
    if (dx->m_bSaveAndValidate)
        value = -1;
    int index = 0;
    // The group: this button and the radio buttons after it up to the next WS_GROUP.
    for (HWND button = control; button; button = ::GetWindow(button, GW_HWNDNEXT), ++index) {
        // The first button normally carries WS_GROUP itself, so it is exempt; otherwise the loop
        // would end at once.
        if (button != control && (::GetWindowLong(button, GWL_STYLE) & WS_GROUP))
            break;
        if (!(::SendMessage(button, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
            continue;
        if (dx->m_bSaveAndValidate) {
            if (::SendMessage(button, BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = index;
        } else {
            ::SendMessage(button, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

void DDX_CBString(CDataExchange* dx, int id, CString& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    if ((::GetWindowLong(control, GWL_STYLE) & 0x3) == CBS_DROPDOWN)
        dx->m_bEditLastControl = TRUE;
    if (dx->m_bSaveAndValidate) {
        // The text shown or typed wins; the selected list item is asked for only when the window
        // text is empty. With no selection either, value ends up empty.
        if (::GetWindowTextLength(control) > 0) {
            CWnd::FromHandle(control)->GetWindowText(value);
            return;
        }
        const int selected = static_cast<int>(::SendMessage(control, CB_GETCURSEL, 0, 0));
        value.Empty();
        if (selected != CB_ERR) {
            const int length = static_cast<int>(::SendMessage(control, CB_GETLBTEXTLEN, selected, 0));
            if (length > 0) {
                ::SendMessage(control, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(value.GetBuffer(length)));
                value.ReleaseBuffer(length);
            }
        }
        return;
    }
    // Searches the whole list for an item that begins with value, ignoring case, so "Rec" can
    // select "Record". Only without a match is the text set directly.
    if (::SendMessage(control, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString())) ==
        CB_ERR)
        SetTextIfChanged(control, value);   // a drop-down list ignores it
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // No selection is -1 both ways: CB_GETCURSEL returns it as CB_ERR, and CB_SETCURSEL clears the
    // selection when given it.
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessage(control, CB_GETCURSEL, 0, 0));
    else
        ::SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_Slider(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // The slider limits a position to its range, so the range has to be set before the value is
    // loaded.
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessage(control, TBM_GETPOS, 0, 0));
    else
        ::SendMessage(control, TBM_SETPOS, TRUE, value);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    // Attaches once, in whichever direction comes first; later exchanges leave here and the last
    // recorded control stays as it was.
    if (control.m_hWnd)
        return;
    HWND window = dx->PrepareCtrl(id);
    if (window)
        control.SubclassWindow(window);
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int count)
{
    // When loading, the edit control is told to stop typing at count characters. The limit does
    // not shorten text set by the program, so the length is checked again when saving.
    if (!dx->m_bSaveAndValidate) {
        if (dx->m_hWndLastControl && dx->m_bEditLastControl)
            ::SendMessage(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
        return;
    }
    if (value.GetLength() <= count)
        return;
    CString number;
    number.Format(L"%d", count);
    Refuse(dx, AFX_IDP_PARSE_STRING_SIZE, L"Please enter no more than %1 characters.", number.GetString());
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum)
{
    // Both ends are allowed: with 1 to 10, 10 passes and 11 is refused. By then the DDX_ call has
    // already stored the value, so a refused number remains in the variable.
    if (!dx->m_bSaveAndValidate || (value >= minimum && value <= maximum))
        return;
    CString low, high;
    low.Format(L"%d", minimum);
    high.Format(L"%d", maximum);
    Refuse(dx, AFX_IDP_PARSE_INT_RANGE, L"Please enter an integer between %1 and %2.", low.GetString(), high.GetString());
}
