/*
 * Creates, reads, finds and deletes shell links, mainly those in the startup folders of the user
 * and of all users. FindStartupShortcut is the centre: it resolves each link in one folder,
 * compares its target with the wanted program and hands matches to a callback. The membership
 * tests call it without a callback; removal passes DeleteShortcutCallback and takes the outcome
 * from the status. A successful addition or deletion ends with a change notice to the shell. The
 * link functions create COM objects, so the calling thread needs COM initialised.
 */
#include "uploader/service/util/shortcuts.h"

#include "foundation/util/file_utils.h"
#include "foundation/util/path_utils.h"
#include "platform/com/activation.h"
#include "platform/shell/shell_links.h"
#include "platform/win32/file_api.h"
#include "platform/win32/folders.h"
#include "platform/win32/shell.h"
#include "platform/win32/shell_paths.h"
#include "uploader/service/util/file_operations.h"

#include <sys/stat.h>

namespace QVXUtl {

namespace {

int StartupFolderId(bool allUsers)
{
    return allUsers ? CSIDL_COMMON_STARTUP : CSIDL_STARTUP;
}

// ResolveShortcut reads targets in short form, so the wanted path is brought to that form for the
// text comparison in SameTarget. GetShortPathNameW gives 0 on failure and the needed size when the
// buffer is too small; in both cases the path is used as given.
CString ShortPath(LPCWSTR path)
{
    wchar_t buffer[4096] = {};
    const DWORD length = path ? GetShortPathNameW(path, buffer, 4096) : 0;
    return length > 0 && length < 4096 ? CString(buffer) : CString(path);
}

// The same file, or for paths that do not exist the same text.
bool SameTarget(const CString& a, const CString& b)
{
    struct stat first {};
    struct stat second {};
    if (::stat(Win32::FileSystemPath(std::wstring(a.GetString())).c_str(), &first) == 0
        && ::stat(Win32::FileSystemPath(std::wstring(b.GetString())).c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return a == b;
}

// A null pointer is accepted, so callers can release on each exit path, even when QueryInterface
// gave them nothing.
template <class T>
void Release(T*& pointer)
{
    if (pointer)
        pointer->Release();
    pointer = nullptr;
}

// The result steers FindStartupShortcut: 1 goes on to the next match, 0 stops it. Stopping at a
// failed deletion keeps that error in status, where a later success would overwrite it.
int DeleteShortcutCallback(LPCWSTR linkPath, bool allUsers, LONG* status)
{
    const HRESULT hr = DeleteFileHr(linkPath);
    if (status)
        *status = hr;
    if (SUCCEEDED(hr))
        NotifyStartupFolderChanged(allUsers);
    return SUCCEEDED(hr) ? 1 : 0;
}

} // namespace

HRESULT CreateShortcut(LPCWSTR linkPath, LPCWSTR target, LPCWSTR workingFolder, int showCommand, LPCWSTR description,
                       LPCWSTR arguments, WORD hotkey, LPCWSTR iconPath, int iconIndex)
{
    Win32::RegisterShellLinkClass();
    IShellLinkW* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr))
        return hr;
    link->SetPath(target);
    link->SetWorkingDirectory(workingFolder);
    link->SetShowCmd(showCommand);
    // Optional properties are set only when given; otherwise the new link keeps its defaults.
    if (description)
        link->SetDescription(description);
    if (arguments)
        link->SetArguments(arguments);
    if (LOWORD(hotkey) != 0)
        link->SetHotkey(hotkey);
    if (iconPath)
        link->SetIconLocation(iconPath, iconIndex);
    // The link object is written to disk through its IPersistFile interface, and hr from here on
    // reports that step.
    IPersistFile* file = nullptr;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr))
        hr = file->Save(linkPath, TRUE);
    Release(file);
    Release(link);
    return hr;
}

// Each output may be null and is then skipped; the icon needs both its path and its index. The
// first failure ends the reading, but outputs filled before it keep their new values.
HRESULT ResolveShortcut(LPCWSTR linkPath, CString* target, CString* workingFolder, int* showCommand,
                        CString* description, CString* arguments, WORD* hotkey, CString* iconPath, int* iconIndex)
{
    Win32::RegisterShellLinkClass();
    IShellLinkW* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr))
        return hr;
    IPersistFile* file = nullptr;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr))
        hr = file->Load(linkPath, STGM_READ);
    // The flags keep this silent and read-only: no dialog, no search for a moved target and no
    // rewriting of the link file.
    if (SUCCEEDED(hr))
        hr = link->Resolve(nullptr, SLR_NO_UI | SLR_NOUPDATE | SLR_NOSEARCH | SLR_NOTRACK);
    // One buffer serves the text properties in turn, so each is copied out before the next call
    // overwrites it.
    wchar_t buffer[MAX_PATH] = {};
    if (SUCCEEDED(hr) && target) {
        WIN32_FIND_DATAW data{};
        hr = link->GetPath(buffer, MAX_PATH, &data, SLGP_SHORTPATH);
        if (SUCCEEDED(hr))
            *target = buffer;
    }
    if (SUCCEEDED(hr) && workingFolder) {
        hr = link->GetWorkingDirectory(buffer, MAX_PATH);
        if (SUCCEEDED(hr))
            *workingFolder = buffer;
    }
    if (SUCCEEDED(hr) && description) {
        hr = link->GetDescription(buffer, MAX_PATH);
        if (SUCCEEDED(hr))
            *description = buffer;
    }
    if (SUCCEEDED(hr) && showCommand)
        hr = link->GetShowCmd(showCommand);
    if (SUCCEEDED(hr) && arguments) {
        hr = link->GetArguments(buffer, MAX_PATH);
        if (SUCCEEDED(hr))
            *arguments = buffer;
    }
    if (SUCCEEDED(hr) && hotkey)
        hr = link->GetHotkey(hotkey);
    if (SUCCEEDED(hr) && iconPath && iconIndex) {
        hr = link->GetIconLocation(buffer, MAX_PATH, iconIndex);
        if (SUCCEEDED(hr))
            *iconPath = buffer;
    }
    Release(file);
    Release(link);
    return hr;
}

HRESULT AddStartupShortcut(LPCWSTR target, LPCWSTR name, bool allUsers, int showCommand)
{
    // The folder is checked before anything is deleted, so an unknown startup folder leaves
    // existing shortcuts in place.
    const CString folder = GetSpecialFolderPath(StartupFolderId(allUsers));
    if (folder.IsEmpty())
        return E_FAIL;
    CString working;
    SplitPath(CString(target), &working, nullptr);
    const CString file = CString(name) + L".lnk";
    // false is the user's folder and true the common one. Clearing the name from both keeps the
    // program from being started twice after a change of scope.
    for (bool scope : {false, true}) {
        const CString other = GetSpecialFolderPath(StartupFolderId(scope));
        if (!other.IsEmpty())
            DeleteFileW(CombinePath(other, file));
    }
    const HRESULT hr = CreateShortcut(CombinePath(folder, file), target, working, showCommand, nullptr, nullptr, 0,
                                      nullptr, 0);
    if (SUCCEEDED(hr))
        NotifyStartupFolderChanged(allUsers);
    return hr;
}

bool FindStartupShortcut(LPCWSTR target, bool allUsers, StartupShortcutCallback callback, LONG* status)
{
    LONG word = 0;
    bool found = false;
    const CString wanted = ShortPath(target);
    const CString folder = GetSpecialFolderPath(StartupFolderId(allUsers));
    if (!folder.IsEmpty()) {
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW(CombinePath(folder, L"*.lnk"), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const CString link = CombinePath(folder, data.cFileName);
                CString linked;
                // A link that cannot be resolved is passed over like one with another target. In a
                // do loop, continue jumps to the condition, so FindNextFileW still advances.
                if (FAILED(ResolveShortcut(link, &linked, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr))
                    || !SameTarget(linked, wanted))
                    continue;
                // Set before the callback runs, so a match counts as found even when the callback
                // fails or stops the search.
                found = true;
                if (callback && callback(link, allUsers, &word) == 0)
                    break;
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    // word holds what the last callback stored, or 0 if none ran.
    if (status)
        *status = word;
    return found;
}

bool IsInStartupFolder(LPCWSTR target, bool allUsers)
{
    return FindStartupShortcut(target, allUsers, nullptr, nullptr);
}

bool IsInStartup(LPCWSTR target)
{
    return IsInStartupFolder(target, false) || IsInStartupFolder(target, true);
}

HRESULT RemoveFromStartupFolder(LPCWSTR target, bool allUsers)
{
    // S_OK remains when no shortcut matches, so removing a program that is not there counts as
    // success.
    LONG status = S_OK;
    FindStartupShortcut(target, allUsers, DeleteShortcutCallback, &status);
    return static_cast<HRESULT>(status);
}

HRESULT RemoveFromStartup(LPCWSTR target)
{
    // A failure in the user's folder is returned at once, and the common folder is then left
    // untouched.
    const HRESULT user = RemoveFromStartupFolder(target, false);
    if (FAILED(user))
        return user;
    return RemoveFromStartupFolder(target, true);
}

void NotifyStartupFolderChanged(bool allUsers)
{
    PIDLIST_ABSOLUTE list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, StartupFolderId(allUsers), &list)) || !list)
        return;
    // SHCNF_FLUSH makes the call wait until the notice is delivered, so the list can be freed
    // right after it. The shell allocated the list, hence the shell's allocator frees it.
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST | SHCNF_FLUSH, list, nullptr);
    IMalloc* allocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator)
        allocator->Free(list);
}

} // namespace QVXUtl
