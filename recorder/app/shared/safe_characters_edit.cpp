/*
 * Keeps control characters out of an edit control, however they get in. When the text changes, the
 * reflected EN_UPDATE leads to OnUpdate, which filters the whole text, writes it back, restores
 * the caret and shows a balloon. The reflected EN_KILLFOCUS takes the balloon down again. The
 * balloon's two strings are registered during static initialisation.
 */
#include "recorder/app/shared/safe_characters_edit.h"

#include "platform/mfc/message_map.h"
#include "platform/win32/resources.h"
#include "recording/message_balloon.h"
#include "recorder/app/shared/resource_text.h"

#include <log4cxx/logger.h>

#include <mutex>

namespace {

log4cxx::LoggerPtr SafeCharactersEditLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CSafeCharactersEdit");
    return logger;
}

bool IsControl(wchar_t ch) { return (ch >= 1 && ch <= 31) || ch == 127; }

constexpr UINT IDS_INVALID_CHARACTERS = 20082;
constexpr UINT IDS_INVALID_CHARACTERS_TEXT = 20083;

void RegisterStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_INVALID_CHARACTERS, L"Invalid Characters"},
            {IDS_INVALID_CHARACTERS_TEXT, L"The following characters are invalid: \r\n   \\ / : * ? \" < > | &"},
        });
    });
}

[[maybe_unused]] const bool g_registered = (RegisterStrings(), true);

} // namespace

BEGIN_MESSAGE_MAP(CSafeCharactersEdit, CEdit)
    ON_CONTROL_REFLECT(EN_UPDATE, &CSafeCharactersEdit::OnUpdate)
    ON_CONTROL_REFLECT(EN_KILLFOCUS, &CSafeCharactersEdit::OnKillFocus)
END_MESSAGE_MAP()

CString CSafeCharactersEdit::RemoveControlCharacters(const CString& text, int& removedAt)
{
    std::wstring kept;
    removedAt = -1;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t ch = text[i];
        // The position counts kept characters, so it is valid in the cleaned text: the last
        // removal in "x\r\ny\r\n" comes after "xy" and gives 2.
        if (IsControl(ch))
            removedAt = static_cast<int>(kept.size());
        else
            kept.push_back(ch);
    }
    return CString(kept.c_str());
}

void CSafeCharactersEdit::OnUpdate()
{
    CString text;
    GetWindowText(text);
    int removedAt = -1;
    const CString cleaned = RemoveControlCharacters(text, removedAt);
    // Clean text ends here without a write, which also stops the recursion should SetWindowText
    // raise another update.
    if (removedAt < 0)
        return;
    SetWindowText(cleaned);
    // SetWindowText resets the selection, so the caret is put back where the last character went.
    SetSel(removedAt, removedAt, TRUE);
    SendMessage(EM_SCROLLCARET);
    LOG4CXX_DEBUG(SafeCharactersEditLog(), "OnUpdate(): Removed control characters from the field");
    ShowOvantaMessageBalloon(m_hWnd, LoadResourceText(IDS_INVALID_CHARACTERS), LoadResourceText(IDS_INVALID_CHARACTERS_TEXT), false);
}

void CSafeCharactersEdit::OnKillFocus()
{
    if (IsOvantaMessageBalloonShown())
        CloseOvantaMessageBalloon();
}
