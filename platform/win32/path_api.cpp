/*
 * Works on path strings in memory; only the existence check asks the file system. Functions that
 * change a path work on std::wstring copies, compare the finished length with MAX_PATH and write
 * the caller's buffer last, while the argument cutter shortens its buffer in place. Combining runs
 * in fixed stages: both inputs get forward slashes, are joined, and are then reduced part by part.
 * Failures are reported through SetLastError plus a FALSE or null return.
 */
#include "platform/win32/path_api.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Null becomes an empty string, so callers can treat a missing part and an empty one alike.
std::wstring Slashes(LPCWSTR text)
{
    std::wstring result = text ? text : L"";
    std::replace(result.begin(), result.end(), L'\\', L'/');
    return result;
}

std::wstring Canonical(const std::wstring& path)
{
    const bool absolute = !path.empty() && path.front() == L'/';
    const bool trailing = path.size() > 1 && path.back() == L'/';
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    // "<=" allows one last pass at start == size, which yields an empty part that is skipped;
    // substr accepts that position.
    while (start <= path.size()) {
        std::size_t end = path.find(L'/', start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".")
            continue;
        if (part == L"..") {
            // A kept ".." must not be popped by the next one, or "../../x" would shrink to "x".
            // For "exe/../../x" the first ".." removes "exe", the second finds nothing and stays:
            // "../x".
            if (!parts.empty() && parts.back() != L"..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::wstring result = absolute ? L"/" : L"";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += L'/';
        result += parts[i];
    }
    // Only a relative path can end up empty here, as "a/.." does; "." keeps it a usable name for
    // the current folder.
    if (result.empty())
        return L".";
    if (trailing && result.back() != L'/')
        result += L'/';
    return result;
}

} // namespace

BOOL PathFileExistsW(LPCWSTR path)
{
    return path && *path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

BOOL PathRenameExtensionW(LPWSTR path, LPCWSTR extension)
{
    if (!path || !extension) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring text = path;
    std::size_t nameStart = text.find_last_of(L"/\\");
    nameStart = nameStart == std::wstring::npos ? 0 : nameStart + 1;
    const std::size_t dot = text.rfind(L'.');
    // A dot before nameStart belongs to a folder. In "/a.b/c" the dot is at 2 and the name starts
    // at 5, so the extension is appended to the whole text.
    const std::size_t stem = dot != std::wstring::npos && dot >= nameStart ? dot : text.size();
    const std::wstring result = text.substr(0, stem) + extension;
    if (result.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::wcscpy(path, result.c_str());
    return TRUE;
}

LPWSTR PathCombineW(LPWSTR destination, LPCWSTR directory, LPCWSTR file)
{
    if (!destination) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!directory && !file) {
        destination[0] = L'\0';
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Both inputs are copied before the result is written, so destination may be the same buffer
    // as directory or file.
    const std::wstring dir = Slashes(directory);
    const std::wstring name = Slashes(file);
    std::wstring joined;
    if (name.empty())
        joined = dir;
    else if (dir.empty() || name.front() == L'/')
        joined = name;
    else
        joined = dir + L"/" + name;
    // Two empty inputs give an empty result, not the "." that Canonical would return.
    const std::wstring result = joined.empty() ? joined : Canonical(joined);
    if (result.size() >= MAX_PATH) {
        destination[0] = L'\0';
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    std::wcscpy(destination, result.c_str());
    return destination;
}

void PathRemoveArgsW(LPWSTR path)
{
    if (!path)
        return;
    wchar_t* cut = path;
    if (*cut == L'"') {
        ++cut;
        while (*cut && *cut != L'"')
            ++cut;
        if (*cut)
            ++cut;
    }
    // After a closing quote this normally stops at once on the blank behind it. With no closing
    // quote the scan above has already reached the end, and nothing is cut.
    while (*cut && *cut != L' ')
        ++cut;
    *cut = L'\0';
}
