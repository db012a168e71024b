/*
 * Carries out Windows file calls through POSIX and Linux ones. Paths become native strings, lstat
 * or stat looks at the entry, the change is tried, and errno is turned into a Windows error code.
 * The BOOL functions leave that code as the last error, while ShellRename returns it.
 * CompareFileTime stands apart and works on its arguments alone.
 */
#include "platform/win32/file_changes.h"

#include "platform/win32/errors.h"
#include "platform/win32/text.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Returns false, which converts to FALSE, so a BOOL function can record the error and leave in one
// statement.
bool Fail(int err, const std::string& path)
{
    SetLastError(Win32::FileErrorFromErrno(err, path));
    return false;
}

bool SyncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The paths of a double-NUL-terminated list.
std::vector<std::wstring> PathList(LPCWSTR list)
{
    std::vector<std::wstring> paths;
    // Each step passes one string and its NUL, and the empty string at the end stops the loop.
    // "a\0b\0\0" gives two paths, a null list none.
    for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1)
        paths.emplace_back(p);
    return paths;
}

} // namespace

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags)
{
    if (!existingFileName || !newFileName || (flags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string from = Win32::FileSystemPath(existingFileName);
    const std::string to = Win32::FileSystemPath(newFileName);
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0)
        return Fail(errno, from);
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    struct stat target {};
    const bool targetExists = ::lstat(to.c_str(), &target) == 0;
    // rename would accept a folder over an empty folder, so that case is refused before it is
    // tried.
    if (targetExists && replace && S_ISDIR(target.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Without the replace flag the kernel checks and renames in one step, leaving no gap in which
    // another process could create the target.
    const int result = replace ? ::rename(from.c_str(), to.c_str())
                               : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result == 0) {
        // source was read before the rename and still describes the moved entry. Opening something
        // like a FIFO for reading could block.
        if ((flags & MOVEFILE_WRITE_THROUGH) && S_ISREG(source.st_mode))
            SyncFile(to);
        return TRUE;
    }
    if (errno == EEXIST || errno == ENOTEMPTY) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // lstat has already found the source, so ENOENT is put down to the target, for example a
    // missing parent folder.
    if (errno != EXDEV)
        return Fail(errno, errno == ENOENT ? to : from);
    if (S_ISDIR(source.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED)) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    if (!CopyFileW(existingFileName, newFileName, replace ? FALSE : TRUE)) {
        if (GetLastError() == ERROR_FILE_EXISTS)
            SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // The flush comes before the unlink, so a failed flush leaves the source in place.
    if ((flags & MOVEFILE_WRITE_THROUGH) && !SyncFile(to))
        return Fail(errno, to);
    if (::unlink(from.c_str()) != 0)
        return Fail(errno, from);
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName)
{
    if (!pathName || !*pathName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string path = Win32::FileSystemPath(pathName);
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0)
        return Fail(errno, path);
    if (S_ISLNK(entry.st_mode)) {
        struct stat linked {};
        // A link counts as a folder only if it leads to one; a dangling link ends here with
        // ERROR_DIRECTORY.
        if (::stat(path.c_str(), &linked) != 0 || !S_ISDIR(linked.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        return ::unlink(path.c_str()) == 0 ? TRUE : Fail(errno, path);
    }
    if (!S_ISDIR(entry.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (::rmdir(path.c_str()) == 0)
        return TRUE;
    if (errno == ENOTEMPTY || errno == EEXIST) {
        SetLastError(ERROR_DIR_NOT_EMPTY);
        return FALSE;
    }
    return Fail(errno, path);
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes)
{
    const std::string path = Win32::FileSystemPath(fileName ? fileName : L"");
    struct stat entry {};
    if (::stat(path.c_str(), &entry) != 0)
        return Fail(errno, path);
    mode_t mode = entry.st_mode & 07777;
    // Clearing gives back the owner's bit alone: 0664 becomes 0444 when set, then 0644 when
    // cleared.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(0222);
    else
        mode |= S_IWUSR;
    // With the bits already right, chmod is skipped and cannot fail for a caller who does not own
    // the file.
    if (mode != (entry.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0)
        return Fail(errno, path);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* first, const FILETIME* second)
{
    const ULONGLONG a = (static_cast<ULONGLONG>(first->dwHighDateTime) << 32) | first->dwLowDateTime;
    const ULONGLONG b = (static_cast<ULONGLONG>(second->dwHighDateTime) << 32) | second->dwLowDateTime;
    return a < b ? -1 : (a > b ? 1 : 0);
}

namespace Win32 {

int ShellRename(LPSHFILEOPSTRUCTW operation)
{
    if (!operation)
        return ERROR_INVALID_PARAMETER;
    const std::vector<std::wstring> sources = PathList(operation->pFrom);
    const std::vector<std::wstring> targets = PathList(operation->pTo);
    if (sources.size() != 1 || targets.size() != 1)
        return ERROR_INVALID_PARAMETER;
    const std::string from = FileSystemPath(sources[0]);
    struct stat entry {};
    if (::lstat(from.c_str(), &entry) != 0)
        return static_cast<int>(FileErrorFromErrno(errno, from));
    const std::string target = FileSystemPath(targets[0]);
    // The first pass tries the plain name, later ones the numbered names. The rename itself is the
    // test, so a name taken in the meantime just leads to the next number.
    for (int copy = 1;; ++copy) {
        std::string to = target;
        if (copy > 1)
            to += " (" + std::to_string(copy) + ")";
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EEXIST)
            return static_cast<int>(FileErrorFromErrno(errno, to));
        if (!(operation->fFlags & FOF_RENAMEONCOLLISION))
            return ERROR_ALREADY_EXISTS;
        // The last name tried ends in " (10000)".
        if (copy > 9999)
            return ERROR_ALREADY_EXISTS;
    }
}

} // namespace Win32
