/*
 * Finds programs and folders by trying sources in a fixed order and taking the first that answers.
 * FindApplicationPath goes from the given path to three registry lookups and then, on request, to
 * folder listings; TryCommand turns each registry text into a path and tests it. The folder
 * getters ask the shell first and fall back to the registry or to the Windows folder. A missing
 * folder travels as an empty string, so callers test for that before they append a name. No result
 * is kept between calls.
 */
#include "uploader/service/util/program_locations.h"

#include "foundation/util/file_utils.h"
#include "foundation/util/path_utils.h"
#include "foundation/util/registry_utils.h"
#include "platform/win32/file_api.h"
#include "platform/win32/folders.h"
#include "platform/win32/process_info.h"
#include "platform/win32/registry.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace QVXUtl {

namespace {

constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const wchar_t* kNtCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A key that cannot be opened reads as an empty string, which lets callers chain fallbacks without
// error codes. A null valueName asks for the key's default value.
CString RegistryText(HKEY root, const CString& keyPath, LPCWSTR valueName)
{
    CRegistryKey key;
    if (key.Open(root, keyPath, KEY_READ) != ERROR_SUCCESS)
        return CString();
    return key.QueryStringValue(valueName);
}

// An empty folder stays empty; a separator added to it would turn "not found" into the root
// folder.
CString WithSlash(CString folder)
{
    if (!folder.IsEmpty())
        AddTrailingBackslash(folder);
    return folder;
}

bool HasFolder(const CString& path)
{
    return path.FindOneOf(L"/\\") >= 0;
}

// The program of a registry command: the quoted part, or up to the first
// blank (or the whole text when blanks count).
CString CommandProgram(const CString& command, bool stopAtBlank)
{
    if (command.IsEmpty())
        return command;
    if (command[0] == L'"') {
        // The search starts at 1 to pass the opening quote. For "ab" in quotes the closing one is
        // at 3, so Mid(1, 2) gives ab. Without a closing quote the rest of the text is taken.
        const int close = command.Find(L'"', 1);
        return close < 0 ? command.Mid(1) : command.Mid(1, close - 1);
    }
    if (!stopAtBlank)
        return command;
    // The command app.exe %1 gives app.exe. A leading blank gives an empty program, which
    // TryCommand rejects.
    const int blank = command.Find(L' ');
    return blank < 0 ? command : command.Left(blank);
}

// Expansion must come before the existence test, because a command may name its folder through a
// variable. path is assigned last, so a failed attempt leaves the caller's text alone for the next
// source.
bool TryCommand(const CString& command, bool stopAtBlank, CString& path)
{
    CString program = CommandProgram(command, stopAtBlank);
    if (program.IsEmpty())
        return false;
    ExpandEnvironmentVariables(program);
    if (!PathExists(program))
        return false;
    path = program;
    return true;
}

// The sub-folders of a folder in the order of the listing.
std::vector<CString> SubFolders(const CString& folder)
{
    std::vector<CString> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(WithSlash(folder) + L"*", &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already filled data with the first entry, so the body runs before
    // FindNextFileW is asked.
    do {
        // Without the checks for "." and ".." the two-level search would list the folder itself
        // and its parent again.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && std::wcscmp(data.cFileName, L".") != 0
            && std::wcscmp(data.cFileName, L"..") != 0)
            names.emplace_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// a is a slice without a terminator, hence the length; b is a whole NAME=value entry. The last
// test demands that the name in b ends there too: WIN does not match WINDIR=x, since b[3] is D.
bool NamesEqualNoCase(const wchar_t* a, std::size_t length, const wchar_t* b)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (!b[i] || std::towupper(a[i]) != std::towupper(b[i]))
            return false;
    }
    return b[length] == L'=' || b[length] == L'\0';
}

} // namespace

bool FindApplicationPath(const CString& name, CString& path, bool searchProgramFiles)
{
    if (name.IsEmpty())
        return false;
    // A bare name is not tested here, so a file of that name in the current folder does not end
    // the search.
    if (HasFolder(name) && PathExists(name)) {
        path = name;
        return true;
    }
    CString program = name;
    if (HasFolder(program))
        SplitPath(NormalizeSeparators(program), nullptr, &program);
    // With no file name left, the lookups below would test the folders themselves.
    if (program.IsEmpty())
        return false;

    // The first command whose program exists wins, in the order open, edit, App Paths. The shell
    // commands may carry arguments and are cut at a blank; the App Paths value is a plain path and
    // is not.
    const CString applications = L"Applications\\" + program + L"\\shell\\";
    if (TryCommand(RegistryText(HKEY_CLASSES_ROOT, applications + L"open\\command", nullptr), true, path)
        || TryCommand(RegistryText(HKEY_CLASSES_ROOT, applications + L"edit\\command", nullptr), true, path)
        || TryCommand(RegistryText(HKEY_LOCAL_MACHINE, CString(kCurrentVersionKey) + L"\\App Paths\\" + program,
                                   nullptr),
                      false, path))
        return true;
    if (!searchProgramFiles)
        return false;

    const CString programFiles = GetProgramFilesFolder();
    if (!programFiles.IsEmpty()) {
        // Each folder is searched to both levels before the next one, so a deep match in an early
        // folder wins over a shallow match in a later one. Files directly in Program Files are not
        // tested.
        for (const CString& d : SubFolders(programFiles)) {
            const CString inD = programFiles + d + L"/" + program;
            if (PathExists(inD)) {
                path = inD;
                return true;
            }
            for (const CString& e : SubFolders(programFiles + d)) {
                const CString inE = programFiles + d + L"/" + e + L"/" + program;
                if (PathExists(inE)) {
                    path = inE;
                    return true;
                }
            }
        }
    }
    // An empty folder would leave the bare program name to be tested. One check covers the three
    // folders, as the other two can be built from the Windows folder.
    if (!GetWindowsFolder().IsEmpty()) {
        for (const CString& folder : {GetWindowsFolder(), GetSystem32Folder(), GetSystemFolder()}) {
            if (PathExists(folder + program)) {
                path = folder + program;
                return true;
            }
        }
    }
    return false;
}

bool ExpandEnvironmentVariables(CString& text)
{
    LPWSTR block = GetEnvironmentStringsW();
    if (!block)
        return false;
    std::vector<const wchar_t*> entries;
    // The block is a run of NUL-terminated strings closed by an empty one. Entries that begin with
    // "=" have no name to refer to and are left out.
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
        if (*entry != L'=')
            entries.push_back(entry);

    const std::wstring source(text.GetString(), static_cast<std::size_t>(text.GetLength()));
    std::wstring out;
    std::size_t i = 0;
    while (i < source.size()) {
        const std::size_t open = source.find(L'%', i);
        if (open == std::wstring::npos) {
            out.append(source, i, std::wstring::npos);
            break;
        }
        out.append(source, i, open - i);
        const std::size_t close = source.find(L'%', open + 1);
        if (close == std::wstring::npos) {
            out.append(source, open, std::wstring::npos);
            break;
        }
        const wchar_t* name = source.c_str() + open + 1;
        // For %windir% at the start, open is 0 and close is 7, which gives a length of 6. For %%
        // it is 0, and no entry is tried.
        const std::size_t length = close - open - 1;
        const wchar_t* value = nullptr;
        for (const wchar_t* entry : entries) {
            if (length > 0 && NamesEqualNoCase(name, length, entry)) {
                value = entry[length] == L'=' ? entry + length + 1 : L"";
                break;
            }
        }
        if (value) {
            out += value;
            i = close + 1;
        } else {
            // Not a reference: keep the "%" and look again from the next one.
            out += L'%';
            // In "100% sure %windir%" the signs at 3 and 10 enclose an unknown name. Going on from
            // 4, not from 11, lets the sign at 10 open %windir%.
            i = open + 1;
        }
    }
    // The entries and value point into the block, so it can be freed only after the loop.
    FreeEnvironmentStringsW(block);
    text = CString(out.c_str(), static_cast<int>(out.size()));
    return true;
}

CString GetProgramFilesFolder()
{
    CString folder = GetFolderPath(CSIDL_PROGRAM_FILES, SHGFP_TYPE_CURRENT);
    if (folder.IsEmpty())
        folder = RegistryText(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ProgramFilesDir");
    return WithSlash(folder);
}

CString GetWindowsFolder()
{
    CString folder = GetFolderPath(CSIDL_WINDOWS, SHGFP_TYPE_CURRENT);
    if (folder.IsEmpty())
        folder = RegistryText(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"SystemRoot");
    if (folder.IsEmpty())
        folder = RegistryText(HKEY_LOCAL_MACHINE, kNtCurrentVersionKey, L"SystemRoot");
    return WithSlash(folder);
}

// The fallback builds on GetWindowsFolder, whose result already ends with a separator, so only the
// sub-folder name is added.
CString GetSystem32Folder()
{
    CString folder = GetFolderPath(CSIDL_SYSTEM, SHGFP_TYPE_CURRENT);
    if (folder.IsEmpty()) {
        const CString windows = GetWindowsFolder();
        if (windows.IsEmpty())
            return CString();
        folder = windows + L"System32";
    }
    return WithSlash(folder);
}

CString GetSystemFolder()
{
    const CString windows = GetWindowsFolder();
    return windows.IsEmpty() ? CString() : windows + L"System/";
}

// A name with a folder that does not exist is still tried whole below the program's folder. A
// match in the parent folder is returned with its "../" left in.
CString LocateFile(const CString& name)
{
    if (HasFolder(name) && PathExists(name))
        return name;
    CString folder;
    if (!GetModuleFolder(nullptr, folder))
        return CString();
    AddTrailingBackslash(folder);
    if (PathExists(folder + name))
        return folder + name;
    if (PathExists(folder + L"../" + name))
        return folder + L"../" + name;
    return CString();
}

} // namespace QVXUtl
