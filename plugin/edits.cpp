/*
 * Filters the text of edit controls as it changes and keeps a placeholder in an empty required
 * field. EN_CHANGE is reflected to OnChange, which reads the text and calls the virtual
 * FilterText, so the class of the control decides what is removed. Finish writes a changed text
 * back, and OnChange then restores the selection and shows the balloon. The required field also
 * keeps hasUserText, which its filter and focus handlers update and its colour handler reads.
 */
#include "plugin/edits.h"

#include "plugin/balloon_help.h"
#include "plugin/plugin_strings.h"
#include "plugin/window_text.h"

#include "platform/mfc/dc.h"
#include "platform/ui/input.h"
#include "platform/win32/cstring_format.h"

namespace {

constexpr UINT kRequiredString = 8009;
constexpr UINT kInvalidCharactersString = 8020;
constexpr UINT kInvalidCharacterEnteredString = 8024;
constexpr wchar_t kDelete = L'\x7F';

CString BalloonMessage()
{
    if (AllowAnyTitleCharacters.load() != 0)
        return PluginString(kInvalidCharacterEnteredString);
    CString message;
    message.Format(PluginString(kInvalidCharactersString).GetString(), InvalidNameCharacters().GetString());
    return message;
}

} // namespace

BEGIN_MESSAGE_MAP(COvantaEdit, CEdit)
    ON_CONTROL_REFLECT_EX(EN_CHANGE, &COvantaEdit::OnChange)
END_MESSAGE_MAP()

BOOL COvantaEdit::Finish(const CString& text, BOOL changed)
{
    // SetWindowText can raise EN_CHANGE again; that nested pass finds nothing left to remove and
    // writes nothing, so it ends there.
    if (changed)
        SetWindowText(text);
    return changed;
}

BOOL COvantaEdit::FilterText(CString& text, BOOL& invalidFound, BOOL changed)
{
    if (RemoveCharacter(text, kDelete)) {
        invalidFound = TRUE;
        changed = TRUE;
    }
    return Finish(text, changed);
}

BOOL COvantaEdit::OnChange()
{
    CString text;
    GetWindowText(text);
    int start = 0, end = 0;
    // Read before FilterText, because the write back resets the selection. With a slash typed
    // between a and b it reads 2, 2, and SetSel below makes it 1, 1.
    GetSel(start, end);
    BOOL invalidFound = FALSE;
    if (!FilterText(text, invalidFound, FALSE))
        return FALSE;
    SetSel(start - 1, end - 1);
    if (invalidFound)
        BalloonHelp::Instance()->ShowBeside(this, BalloonMessage());
    return FALSE; // the dialog sees the change too
}

BOOL COvantaFilterEdit::FilterAll(CString& text, BOOL& invalidFound, BOOL changed)
{
    if (RemoveCharacter(text, L'\r'))
        changed = TRUE;
    if (RemoveCharacter(text, L'\n'))
        changed = TRUE;
    if (RemoveInvalidNameCharacters(text)) {
        invalidFound = TRUE;
        changed = TRUE;
    }
    if (RemoveCharacter(text, kDelete)) {
        invalidFound = TRUE;
        changed = TRUE;
    }
    return changed;
}

BOOL COvantaFilterEdit::FilterText(CString& text, BOOL& invalidFound, BOOL changed)
{
    return Finish(text, FilterAll(text, invalidFound, changed));
}

BEGIN_MESSAGE_MAP(COvantaRequiredTextEdit, COvantaFilterEdit)
    ON_CONTROL_REFLECT_EX(EN_SETFOCUS, &COvantaRequiredTextEdit::OnSetFocus)
    ON_CONTROL_REFLECT_EX(EN_KILLFOCUS, &COvantaRequiredTextEdit::OnKillFocus)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

COvantaRequiredTextEdit::COvantaRequiredTextEdit() : m_whiteBrush(RGB(255, 255, 255)) {}

bool COvantaRequiredTextEdit::IsPlaceholder(const CString& text) const
{
    return text.CompareNoCase(PluginString(kRequiredString)) == 0;
}

BOOL COvantaRequiredTextEdit::FilterText(CString& text, BOOL& invalidFound, BOOL changed)
{
    // Worked out anew on each change, so a write by the program while the focus is elsewhere
    // clears the flag. It comes before the placeholder test, which returns early.
    hasUserText = !text.IsEmpty() && ::GetFocus() == m_hWnd;
    if (IsPlaceholder(text))
        return FALSE;
    return Finish(text, FilterAll(text, invalidFound, changed));
}

BOOL COvantaRequiredTextEdit::OnKillFocus()
{
    if (IsWindowTextEmpty(this)) {
        SetWindowText(PluginString(kRequiredString));
        hasUserText = false; // the placeholder is never the user's, whoever holds the focus meanwhile
    }
    return FALSE;
}

BOOL COvantaRequiredTextEdit::OnSetFocus()
{
    // The flag keeps a real text that reads the same as the placeholder from being emptied.
    if (IsPlaceholder(GetWindowTextString(this)) && !hasUserText)
        SetWindowText(L"");
    return FALSE;
}

HBRUSH COvantaRequiredTextEdit::CtlColor(CDC* dc, UINT)
{
    // The focus counts as well, because hasUserText is false while the field is empty.
    const bool black = hasUserText || ::GetFocus() == m_hWnd;
    dc->SetTextColor(black ? RGB(0, 0, 0) : RGB(127, 127, 127));
    dc->SetBkColor(RGB(255, 255, 255));
    return static_cast<HBRUSH>(m_whiteBrush.GetSafeHandle());
}
