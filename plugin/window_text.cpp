#include "plugin/window_text.h"

#include "plugin/plugin_strings.h"

namespace {
constexpr UINT kInvalidNameCharactersString = 10327;
} // namespace

CString InvalidNameCharacters()
{
    CString characters = PluginString(kInvalidNameCharactersString);
    if (characters.IsEmpty())
        characters = L"?*<>/|\"\n\r"; // the table's text, should a module lack it
    return characters + L"\\:&";
}

CString GetWindowTextString(CWnd* control)
{
    CString text;
    if (control && control->GetSafeHwnd())
        control->GetWindowText(text);
    return text;
}

BOOL IsWindowTextEmpty(CWnd* control)
{
    return GetWindowTextString(control).IsEmpty();
}

BOOL RemoveCharacter(CString& text, wchar_t c)
{
    return text.Remove(c) > 0;
}

BOOL RemoveInvalidNameCharacters(CString& text)
{
    if (AllowAnyTitleCharacters.load() != 0)
        return FALSE;
    const CString invalid = InvalidNameCharacters();
    BOOL removed = FALSE;
    for (int i = 0; i < invalid.GetLength(); ++i)
        removed |= RemoveCharacter(text, invalid[i]);
    return removed;
}

int ReplaceLinkPlaceholder(CStringA& text, const char* link)
{
    return text.Replace("<LINK>", link ? link : "");
}
