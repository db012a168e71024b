// The dialog item helpers.
#include "platform/ui/dialogs/dialog.h"

#include "platform/ui/controls/control_common.h"

#include <climits>
#include <cwctype>
#include <string>

// Reads and writes a dialog's controls by id. Each call looks the control up with GetDlgItem and
// then works on its text or sends it a message, so no handle is kept between calls. Numbers travel
// as text: they are formatted into the control and parsed back out of it. A missing control gives
// 0 or FALSE, except in CheckRadioButton, which skips it and still returns TRUE.
BOOL SetDlgItemText(HWND dialog, int id, LPCWSTR text)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowText(control, text) : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, LPWSTR text, int maxCount)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        if (text && maxCount > 0)
            text[0] = L'\0';
        return 0;
    }
    const int copied = GetWindowText(control, text, maxCount);
    return copied > 0 ? static_cast<UINT>(copied) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    // The same bits give different text: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when
    // not.
    const std::wstring text = isSigned ? std::to_wstring(static_cast<int>(value)) : std::to_wstring(value);
    return SetDlgItemText(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned)
{
    // Cleared before the first early return, so a caller can tell a failed read from a real 0.
    if (translated)
        *translated = FALSE;
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return 0;
    const std::wstring text = Ui::Controls::WindowText(control);
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    bool negative = false;
    if (isSigned && i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    const std::size_t digitsStart = i;
    unsigned long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - L'0');
        // Checked after each digit, so value is at most 4294967295 before the next multiplication
        // and cannot overflow, however long the text is.
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    // Fails when there are no digits or something follows the trailing blanks: "-" and "12a" give
    // 0, " 12 " gives 12.
    if (i == digitsStart || i != text.size())
        return 0;
    if (isSigned) {
        const long long signedValue = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
        // "-2147483648" still fits, "2147483648" does not.
        if (signedValue < INT_MIN || signedValue > INT_MAX)
            return 0;
        if (translated)
            *translated = TRUE;
        return static_cast<UINT>(static_cast<int>(signedValue));
    }
    if (translated)
        *translated = TRUE;
    return static_cast<UINT>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return FALSE;
    SendMessage(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<UINT>(SendMessage(control, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    // Both ends are included, and a check outside the range clears every button in it.
    for (int id = first; id <= last; ++id)
        if (HWND control = GetDlgItem(dialog, id))
            SendMessage(control, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessage(control, message, wParam, lParam) : 0;
}
