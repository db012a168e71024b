/*
 * Finds the program that opens http links by following the user's choice in the registry to a
 * class and its open command, and builds an argument list from such a command. The lookup returns
 * the program without arguments; CommandWithTarget keeps them.
 */
#include "foundation/util/default_browser.h"

#include "foundation/util/registry_utils.h"
#include "platform/win32/errors.h"
#include "platform/win32/path_api.h"
#include "platform/win32/process_info.h"
#include "platform/win32/registry.h"

namespace QVXUtl {

namespace {

constexpr const wchar_t* kUserChoiceKey =
    L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";

} // namespace

CString GetDefaultBrowserCommand()
{
    CString progId;
    {
        CRegistryKey userChoice;
        if (userChoice.Open(HKEY_CURRENT_USER, kUserChoiceKey, KEY_READ) == ERROR_SUCCESS)
            progId = userChoice.QueryStringValue(L"Progid");
    }
    CRegistryKey command;
    bool opened = false;
    if (!progId.IsEmpty())
        opened = command.Open(HKEY_CLASSES_ROOT, progId + L"\\shell\\open\\command", KEY_READ) == ERROR_SUCCESS;
    // The fallback depends on the key opening, not on its content: a chosen class with an empty
    // command gives an empty result.
    if (!opened && command.Open(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", KEY_READ) != ERROR_SUCCESS)
        return CString();

    CString result = command.QueryStringValue(nullptr);
    if (!result.IsEmpty()) {
        wchar_t buffer[MAX_PATH] = {};
        wcsncpy(buffer, result.GetString(), MAX_PATH - 1);
        PathRemoveArgsW(buffer);
        result = buffer;
    }
    return result;
}

std::vector<std::wstring> CommandWithTarget(const CString& command, const CString& target)
{
    std::wstring line = command.GetString();
    // The quoted form goes first, or the cut would leave an opening quote behind.
    size_t cut = line.find(L"\"%1\"");
    if (cut == std::wstring::npos)
        cut = line.find(L"%1");
    if (cut != std::wstring::npos)
        line.erase(cut);

    std::vector<std::wstring> result = Win32::SplitCommandLine(line);
    // A command of only "%1" leaves nothing to run.
    if (result.empty() || result[0].empty())
        return {};
    result.emplace_back(target.GetString());
    return result;
}

} // namespace QVXUtl
