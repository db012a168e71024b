/*
 * Turns a proposed file name into one that fits a directory, resolves a path to its canonical
 * form, and keeps change notices in memory. The two path functions work on the caller's buffers
 * and report through their return values. The notices go into one process-wide list, and one mutex
 * covers adding, copying out and clearing.
 */
#include "platform/win32/shell_paths.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/shell.h"
#include "platform/win32/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<Win32::ShellNotification> g_notifications;

bool Invalid(wchar_t c)
{
    return c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>'
           || c == L'|';
}

} // namespace

int PathCleanupSpec(LPCWSTR directory, LPWSTR fileName)
{
    if (!fileName)
        return PCS_FATAL;
    const std::size_t directoryLength = directory ? std::wcslen(directory) : 0;
    // directory + "/" + at least one character + NUL
    if (directoryLength + 3 > MAX_PATH)
        return PCS_FATAL | PCS_PATHTOOLONG;

    int flags = 0;
    std::wstring name;
    // Stopping at MAX_PATH characters bounds the work yet still leaves an overlong name longer
    // than any possible room, so the cut below is noticed and flagged.
    for (const wchar_t* p = fileName; *p && name.size() < MAX_PATH; ++p) {
        if (*p < 0x20 || *p == 0x7F) {
            flags |= PCS_REMOVEDCHAR;
        } else if (Invalid(*p)) {
            name += L'-';
            flags |= PCS_REPLACEDCHAR;
        } else {
            name += *p;
        }
    }
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
        name.pop_back();
        flags |= PCS_REMOVEDCHAR;
    }
    // For "/tmp" this is 260 - 1 - 4 - 1 = 254. A null or empty directory needs no separator and
    // leaves 259.
    const std::size_t room = MAX_PATH - 1 - directoryLength - (directoryLength ? 1 : 0);
    if (name.size() > room) {
        name.resize(room);
        flags |= PCS_TRUNCATED;
    }
    // Returns before the write, so a name such as "..." stays in the buffer as it was.
    if (name.empty())
        return flags | PCS_FATAL;
    std::wmemcpy(fileName, name.c_str(), name.size() + 1);
    return flags;
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength)
{
    if (!longPath || !*longPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string path = Win32::FileSystemPath(longPath);
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        SetLastError(Win32::FileErrorFromErrno(errno, path));
        return 0;
    }
    const std::wstring canonical = Win32::WideFromUtf8(real);
    std::free(real);
    // This count includes the NUL, unlike the one returned on success, so a result above
    // bufferLength means nothing was written.
    if (!shortPath || bufferLength < canonical.size() + 1)
        return static_cast<DWORD>(canonical.size() + 1);
    std::wmemcpy(shortPath, canonical.c_str(), canonical.size() + 1);
    return static_cast<DWORD>(canonical.size());
}

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID)
{
    Win32::ShellNotification notice;
    notice.eventId = eventId;
    notice.flags = flags;
    if (item1) {
        // The low byte holds the item's type; masking drops SHCNF_FLUSH, so 0x1005 still counts as
        // SHCNF_PATHW.
        if ((flags & 0xFF) == SHCNF_PATHW) {
            notice.path = static_cast<const wchar_t*>(item1);
        } else if ((flags & 0xFF) == SHCNF_IDLIST) {
            wchar_t path[MAX_PATH] = {};
            if (SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(item1), path))
                notice.path = path;
        }
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    g_notifications.push_back(notice);
}

namespace Win32 {

std::vector<ShellNotification> RecordedShellNotifications()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_notifications;
}

void ClearRecordedShellNotifications()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_notifications.clear();
}

} // namespace Win32
