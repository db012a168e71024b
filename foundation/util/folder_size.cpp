/*
 * Measures folder trees and answers questions about where a path lies: its mount point, the space
 * there, whether a folder is empty and whether one path contains another. The walks list a folder
 * with FindFirstFileW and FindNextFileW, skip the dot entries and close the handle at the end.
 * GetDiskSpace finds the file system through GetPathRoot, which looks the resolved path up in the
 * mount table. IsSubPath compares resolved paths as text.
 */
#include "foundation/util/folder_size.h"

#include "foundation/util/folder_walk.h"
#include "foundation/util/path_utils.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace QVXUtl {
namespace {

using Walk::ChildPath;
using Walk::Included;
using Walk::IsDots;

ULONGLONG EntrySize(const WIN32_FIND_DATAW& data)
{
    // The shift binds tighter than the "|": high 1 and low 5 give 4294967296 + 5 = 4294967301.
    return static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// "\040" and the other octal escapes of a mount point in mountinfo.
std::string UnescapeMountPoint(const std::string& text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test makes sure three digits follow the backslash; anything else is copied as
        // it stands. "\040" is octal 40, which is 32, a space.
        if (text[i] == '\\' && i + 3 < text.size() && IsOctal(text[i + 1]) && IsOctal(text[i + 2]) &&
            IsOctal(text[i + 3])) {
            result += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
            // Skips the three digits; the loop's own increment passes the backslash.
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

bool Below(const std::string& path, const std::string& mount)
{
    // The root needs its own case: for "/home" the character after the prefix "/" is "h", so the
    // test below would fail.
    if (mount == "/")
        return true;
    // The prefix must end at a component border, so the mount "/media/usb" does not hold
    // "/media/usb2".
    return path.compare(0, mount.size(), mount) == 0 && (path.size() == mount.size() || path[mount.size()] == '/');
}

// The mount point holding an existing, resolved path.
std::string MountPointOf(const std::string& path)
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string best;
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        // Only the first five fields of a mountinfo line are needed; the fifth is the mount point,
        // with its spaces escaped so that it reads as one word.
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint))
            continue;
        const std::string point = UnescapeMountPoint(mountPoint);
        // Mounts nest, so the longest match is the one that holds the path: "/media/usb/x" lies
        // below both "/" and "/media/usb", and the latter wins.
        if (Below(path, point) && point.size() > best.size())
            best = point;
    }
    if (!best.empty())
        return best;
    // Without mountinfo: climb while the device stays the same.
    fs::path current = path;
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0)
        return "/";
    while (current != current.root_path()) {
        struct stat up {};
        const fs::path parent = current.parent_path();
        // A parent on another device means that current is the top folder of its file system.
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        current = parent;
    }
    return current.string();
}

// The path made absolute and resolved as far as it exists, without a final "/".
std::string Resolved(const CString& path)
{
    const std::string text = Win32::FileSystemPath(path.GetString());
    std::error_code ec;
    fs::path absolute = fs::absolute(text, ec);
    if (ec)
        absolute = text;
    // Links are resolved in the part that exists, and the rest is appended and normalised as text,
    // so a path not yet created can be compared too.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec)
        resolved = absolute.lexically_normal();
    std::string result = resolved.string();
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

} // namespace

// Sums one level and calls itself for each sub-folder, passing the filter and its context along.
ULONGLONG GetPathSize(const CString& path, bool recursive, PathFilterCallback filter, DWORD_PTR context)
{
    if (path.IsEmpty())
        return 0;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &attributes))
        return 0;
    // A path that is itself a file returns its size without the filter being asked.
    if (!(attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return static_cast<ULONGLONG>(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;

    const CString folder = NormalizeSeparators(path);
    ULONGLONG total = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(ChildPath(folder, L"*"), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (IsDots(data.cFileName))
            continue;
        const CString entry = ChildPath(folder, data.cFileName);
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Links to folders are ruled out before the filter is asked, so it does not see them.
            if (Included(filter, entry, 0, context))
                total += EntrySize(data);
        } else if (recursive && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            // Leaving a folder out skips the recursive call, so its contents are neither counted
            // nor shown to the filter.
            if (Included(filter, entry, 1, context))
                total += GetPathSize(entry, recursive, filter, context);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return total;
}

ULONGLONG GetPathSize(const CString& path, bool recursive) { return GetPathSize(path, recursive, nullptr, 0); }

bool GetPathRoot(CString& path)
{
    const CString normal = NormalizeSeparators(path);
    if (normal.IsEmpty() || normal[0] != L'/')
        return false;
    fs::path existing = fs::path(Win32::ToUtf8(normal.GetString())).lexically_normal();
    struct stat st {};
    // Climbs to the nearest ancestor that exists; the test for the root path ends the loop at the
    // latest there.
    while (::stat(existing.c_str(), &st) != 0 && existing != existing.root_path())
        existing = existing.parent_path();
    char resolved[PATH_MAX];
    // Links must be resolved first, because the target of a link can lie on another mount than the
    // link itself. If that fails, the unresolved path is used.
    const std::string real = ::realpath(existing.c_str(), resolved) ? std::string(resolved) : existing.string();
    path = Win32::FromUtf8(MountPointOf(real));
    return true;
}

ULONGLONG GetDiskSpace(const CString& path, bool reportUsed, bool reportAvailable, bool pathIsRoot)
{
    CString root = path;
    if (!pathIsRoot && !GetPathRoot(root))
        return 0;
    if (root.IsEmpty())
        return 0;
    ULARGE_INTEGER available, total, free;
    if (!GetDiskFreeSpaceExW(root, &available, &total, &free))
        return 0;
    // The used space wins when both flags are set.
    if (reportUsed)
        return total.QuadPart - free.QuadPart;
    // The available figure is what the caller may use, which can be less than all free space when
    // the file system keeps a reserve.
    return reportAvailable ? available.QuadPart : free.QuadPart;
}

bool IsFolderEmpty(const CString& path)
{
    if (path.IsEmpty())
        return false;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(ChildPath(NormalizeSeparators(path), L"*"), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool empty = true;
    do {
        if (!IsDots(data.cFileName)) {
            empty = false;
            break;
        }
    } while (FindNextFileW(find, &data));
    // The loop also ends when the listing fails, and then the folder is not known to be empty. The
    // error has to be read before FindClose, which could change it.
    if (empty && GetLastError() != ERROR_NO_MORE_FILES)
        empty = false;
    FindClose(find);
    return empty;
}

bool IsSubPath(const CString& path, const CString& folder)
{
    if (path.IsEmpty() || folder.IsEmpty())
        return false;
    std::string inner = Resolved(path);
    std::string outer = Resolved(folder);
    // Resolved leaves a final "/" only on the root itself, so the test avoids turning that into
    // "//".
    if (inner.back() != '/')
        inner += '/';
    if (outer.back() != '/')
        outer += '/';
    return inner.compare(0, outer.size(), outer) == 0;
}

} // namespace QVXUtl
