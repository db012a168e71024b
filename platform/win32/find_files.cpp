// Folder listings: FindFirstFileW, FindNextFileW and FindClose.

#include "platform/win32/file_api.h"

#include "platform/win32/handle.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// The entries of one listing, read when it starts; their details are read as
// each one is handed out.
class FindObject : public Win32::KernelObject {
public:
    // The names are handed out in the order given here; Next joins each one to the folder.
    FindObject(std::string folder, std::vector<std::string> names)
        : m_folder(std::move(folder)), m_names(std::move(names))
    {
    }

    bool IsWaitable() const override { return false; }
    bool IsSignaled(DWORD) const override { return false; }

    // The next entry that still exists; false at the end.
    bool Next(WIN32_FIND_DATAW& data)
    {
        // Held while the index moves and the entry is looked up, so two threads sharing a handle
        // never get the same entry.
        std::lock_guard lock(m_mutex);
        while (m_next < m_names.size()) {
            // The index moves on before the lookup, so a name whose details cannot be read is
            // passed over and not tried again.
            const std::string& name = m_names[m_next++];
            Win32::Detail::FileInformation info;
            // The root already ends in the separator; the usual join would give "//name".
            const std::string path = m_folder == "/" ? "/" + name : m_folder + "/" + name;
            if (!Win32::Detail::QueryFileInformation(path, info))
                continue;
            Fill(name, info, data);
            return true;
        }
        return false;
    }

private:
    static void Fill(const std::string& name, const Win32::Detail::FileInformation& info, WIN32_FIND_DATAW& data)
    {
        // Clears what an earlier entry left in the caller's structure; fields not set below stay
        // zero.
        data = WIN32_FIND_DATAW{};
        data.dwFileAttributes = info.attributes;
        data.ftCreationTime = info.creationTime;
        data.ftLastAccessTime = info.lastAccessTime;
        data.ftLastWriteTime = info.lastWriteTime;
        // The size is split into two 32-bit halves: 5 GiB, 0x140000000, gives 1 here and
        // 0x40000000 in the low part.
        data.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(info.size);
        const std::wstring wide = Win32::WideFromUtf8(name);
        const std::size_t length = std::min<std::size_t>(wide.size(), MAX_PATH - 1);
        std::copy_n(wide.begin(), length, data.cFileName);
        data.cFileName[length] = L'\0';
    }

    std::mutex m_mutex;
    const std::string m_folder;
    const std::vector<std::string> m_names;
    // Index of the next name to try, guarded by m_mutex; equal to the number of names once the
    // listing is used up.
    std::size_t m_next = 0;
};

bool HasWildcards(const std::string& mask) { return mask.find_first_of("*?") != std::string::npos; }

// The mask as an fnmatch pattern: "*" and "?" keep their meaning, "[" none.
std::string MatchPattern(const std::string& mask)
{
    std::string pattern;
    for (char c : mask) {
        // "[x].*" becomes "\[x\].*", which matches "[x].dat"; unescaped, fnmatch would read the
        // brackets as a set holding the one character x.
        if (c == '[' || c == ']')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Every name in folder that mask matches, "." and ".." first, then in byte order.
bool ListFolder(const std::string& folder, const std::string& mask, std::vector<std::string>& names)
{
    DIR* dir = ::opendir(folder.c_str());
    // The caller turns errno into the Win32 error, so nothing that could change it may come before
    // this return.
    if (!dir)
        return false;
    // For fnmatch "*.*" needs a dot in the name and would miss "noext", while on Windows it means
    // every entry.
    const bool all = mask == "*" || mask == "*.*";
    const std::string pattern = MatchPattern(mask);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Without flags a wildcard also matches a leading dot, so "*.txt" finds a file named
        // ".txt".
        if (all || ::fnmatch(pattern.c_str(), name, 0) == 0)
            names.emplace_back(name);
    }
    ::closedir(dir);
    // readdir promises no order. The rank is needed because some characters sort before the dot in
    // byte order: "!a" would otherwise come ahead of ".".
    const auto rank = [](const std::string& name) { return name == "." ? 0 : name == ".." ? 1 : 2; };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const int ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    return true;
}

// A folder part that is missing, runs through a file or loops through links gives the path error,
// which callers can tell from a mask that matched nothing.
DWORD FolderError(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    default: return Win32::FileErrorFromErrno(err, std::string());
    }
}

} // namespace

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData)
{
    if (!fileName || !findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string pattern = Win32::FileSystemPath(fileName);
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
    const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (mask.empty()) {
        SetLastError(pattern.empty() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    std::vector<std::string> names;
    if (HasWildcards(mask)) {
        if (!ListFolder(folder, mask, names)) {
            SetLastError(FolderError(errno));
            return INVALID_HANDLE_VALUE;
        }
    } else {
        // A plain name needs no reading of the folder. The folder is still checked, so that a
        // missing folder gives the path error and a missing file in an existing folder the file
        // error from Next below.
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        names.push_back(mask);
    }

    auto find = std::make_shared<FindObject>(folder, std::move(names));
    // The first entry is fetched before a handle exists, so a failure leaves the caller nothing to
    // close. This also covers names that matched but were gone by now.
    if (!find->Next(*findData)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = Win32::InsertHandle(std::move(find));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData)
{
    auto find = Win32::LookupHandleAs<FindObject>(findFile);
    if (!find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Next writes to the structure only when it finds an entry, so at the end the caller's data
    // still holds the previous one.
    if (!find->Next(*findData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE findFile)
{
    // Refuses handles of other kinds, which CloseHandle would otherwise close.
    if (!Win32::LookupHandleAs<FindObject>(findFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(findFile);
}
