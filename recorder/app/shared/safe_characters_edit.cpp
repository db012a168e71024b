#include "recorder/app/shared/safe_characters_edit.h"

#include "platform/mfc/message_map.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr Logger()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CSafeCharactersEdit");
    return logger;
}

bool IsControl(wchar_t ch) { return (ch >= 1 && ch <= 31) || ch == 127; }

} // namespace

BEGIN_MESSAGE_MAP(CSafeCharactersEdit, CEdit)
    ON_CONTROL_REFLECT(EN_UPDATE, &CSafeCharactersEdit::OnUpdate)
END_MESSAGE_MAP()

CString CSafeCharactersEdit::RemoveControlCharacters(const CString& text, int& removedAt)
{
    std::wstring kept;
    removedAt = -1;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t ch = text[i];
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
    if (removedAt < 0)
        return;
    SetWindowText(cleaned);
    SetSel(removedAt, removedAt, TRUE);
    SendMessage(EM_SCROLLCARET);
    LOG4CXX_DEBUG(Logger(), "OnUpdate(): Removed control characters from the field");
}
