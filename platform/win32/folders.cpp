/*
 * Maps the Windows ids of special folders to paths below Win32::Root() and creates the folders
 * when asked. SHGetFolderPathW finds the id in one table, builds the path and fills the caller's
 * buffer; SHGetSpecialFolderPathW wraps it and turns its HRESULT into a last error. GetTempPathW
 * starts from the local application data entry of the same table.
 */
#include "platform/win32/folders.h"
#include "platform/win32/text.h"

#include "platform/win32/errors.h"
#include "platform/win32/root.h"
#include "platform/win32/system_info.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct FolderEntry {
    int csidl;
    bool perUser;          // below <root>/users/<user>
    const char* relative;  // below the root or the user's profile
};

constexpr FolderEntry kFolders[] = {
    {CSIDL_PROFILE, true, ""},
    {CSIDL_APPDATA, true, "AppData/Roaming"},
    {CSIDL_LOCAL_APPDATA, true, "AppData/Local"},
    {CSIDL_PERSONAL, true, "Documents"},
    {CSIDL_MYVIDEO, true, "Videos"},
    {CSIDL_DESKTOPDIRECTORY, true, "Desktop"},
    {CSIDL_STARTUP, true, "AppData/Roaming/Start Menu/Programs/Startup"},
    {CSIDL_COMMON_APPDATA, false, "ProgramData"},
    {CSIDL_COMMON_STARTUP, false, "ProgramData/Start Menu/Programs/Startup"},
    {CSIDL_PROGRAM_FILES, false, "Program Files"},
    {CSIDL_PROGRAM_FILESX86, false, "Program Files (x86)"},
    {CSIDL_WINDOWS, false, "Windows"},
    {CSIDL_SYSTEM, false, "Windows/System32"},
};

const FolderEntry* FindFolder(int csidl)
{
    for (const FolderEntry& entry : kFolders)
        if (entry.csidl == csidl)
            return &entry;
    return nullptr;
}

// With root "/r" and user "u", "Documents" becomes "/r/users/u/Documents" and "ProgramData"
// becomes "/r/ProgramData".
fs::path FolderOf(const FolderEntry& entry)
{
    fs::path path = Win32::Root();
    if (entry.perUser)
        path /= fs::path("users") / Win32::UserName();
    if (*entry.relative)
        path /= entry.relative;
    // No trailing "/", whatever the root's spelling.
    std::string text = path.lexically_normal().string();
    // lexically_normal keeps a trailing separator, so it is cut here; the size check keeps a bare
    // "/" from becoming empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Creates dir and its parents; the Win32 error, or ERROR_SUCCESS.
DWORD CreateFolderTree(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return Win32::ErrorFromErrno(ec.value());
    // create_directories gives no error for a folder that already exists, so that counts as
    // success; this makes sure that dir is a folder.
    if (!fs::is_directory(dir, ec))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

} // namespace

HRESULT SHGetFolderPathW(void* /*owner*/, int csidl, HANDLE /*token*/, DWORD /*flags*/, LPWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    // Emptied first, so each failure below leaves an empty text. The buffer's size is not passed
    // in: it must hold MAX_PATH characters.
    path[0] = L'\0';
    // The flags share the integer with the id. They are masked for the lookup alone; csidl keeps
    // them for the create test below.
    const FolderEntry* entry = FindFolder(csidl & ~CSIDL_FLAG_MASK);
    if (!entry)
        return E_INVALIDARG;

    const fs::path folder = FolderOf(*entry);
    const std::wstring wide = Win32::WideFromUtf8(folder.native());
    // The terminator needs a place too, so MAX_PATH - 1 characters is the most that fits. Checked
    // before creating, so a path that is too long leaves no folders behind.
    if (wide.size() >= MAX_PATH)
        return E_FAIL;
    if (csidl & CSIDL_FLAG_CREATE) {
        if (DWORD error = CreateFolderTree(folder); error != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(error);
    }
    wide.copy(path, wide.size());
    path[wide.size()] = L'\0';
    return S_OK;
}

BOOL SHGetSpecialFolderPathW(void* owner, LPWSTR path, int csidl, BOOL create)
{
    if (create)
        csidl |= CSIDL_FLAG_CREATE;
    const HRESULT hr = SHGetFolderPathW(owner, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr)) {
        // E_FAIL stands for the length check above. Errors from creating the folder come wrapped
        // and are unwrapped: ERROR_PATH_NOT_FOUND, 3, arrives as 0x80070003 and is set as 3 again.
        SetLastError(hr == E_FAIL                             ? ERROR_FILENAME_EXCED_RANGE
                     : HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr)
                                                              : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer)
{
    // Used without a null check, so this id must stay in kFolders.
    const FolderEntry* local = FindFolder(CSIDL_LOCAL_APPDATA);
    const fs::path folder = FolderOf(*local) / "Temp";
    if (DWORD error = CreateFolderTree(folder); error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    // FolderOf gives no trailing separator; it is added here so that callers can append a file
    // name directly.
    const std::wstring wide = Win32::WideFromUtf8(folder.native()) + L'/';
    const DWORD length = static_cast<DWORD>(wide.size());
    // The result has two meanings. For a path of 20 characters, a buffer of 20 is left alone and
    // 21 is returned, the size needed with the terminator; a buffer of 21 is filled and 20 is
    // returned.
    if (!buffer || bufferLength <= length)
        return length + 1;
    wide.copy(buffer, wide.size());
    buffer[length] = L'\0';
    return length;
}
