/*
 * Answers questions about files and folders, creates folder trees and unique names, and looks up
 * shell, temporary and module folders. EnsureFolderExists puts the user's consent in front of
 * CreateFolderTree, which builds missing parents by calling itself. Failures come back as false,
 * an empty string or the caller's default.
 */
#include "foundation/util/file_utils.h"

#include "foundation/util/file_strings.h"
#include "foundation/util/path_utils.h"

#include "platform/win32/app_name.h"
#include "platform/win32/errors.h"
#include "platform/win32/message_box_console.h"
#include "platform/win32/file_api.h"
#include "platform/win32/folders.h"
#include "platform/win32/handle.h"
#include "platform/win32/module.h"
#include "platform/win32/security.h"
#include "platform/win32/time.h"

namespace QVXUtl {

bool PathExists(const CString& path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

bool FolderExists(const CString& path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ULONGLONG GetFileSizeByName(const CString& path, ULONGLONG defaultSize)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(path, &data);
    if (find == INVALID_HANDLE_VALUE)
        return defaultSize;
    FindClose(find);
    // The high half is widened before the shift, which would otherwise overflow 32 bits. High 1
    // and low 5 give 4294967301.
    return static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool CreateFolderTree(const CString& path)
{
    if (path.IsEmpty())
        return true;
    const CString normal = NormalizeSeparators(path);
    if (normal == L"/" || FolderExists(normal))
        return true;
    // A name without a folder above it ("a") is created too, rather than
    // reported as made.
    const CString parent = GetParentFolder(normal);
    // Recursion goes up first, so "a/b/c" makes "a", then "a/b", then the whole path. It ends at
    // an existing folder, "/" or an empty parent. The parent's result can be ignored, because the
    // final CreateDirectoryW fails when the parent is missing.
    if (parent != normal)
        CreateFolderTree(parent);
    return CreateDirectoryW(normal, nullptr) != FALSE;
}

bool EnsureFolderExists(const CString& path, HWND owner, bool createWithoutAsking)
{
    if (FolderExists(path))
        return true;
    if (createWithoutAsking)
        return CreateFolderTree(path);

    const CString title = Win32::GetApplicationName();
    CString question;
    // The format is loaded by its id from the table that RegisterFileStrings fills.
    question.Format(IDS_FOLDER_CREATE_QUESTION, path.GetString());
    if (Win32::MessageBoxW(owner, question, title, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    if (CreateFolderTree(path))
        return true;
    CString failure;
    failure.Format(IDS_FOLDER_CREATE_FAILED, path.GetString());
    Win32::MessageBoxW(owner, failure, title, MB_OK | MB_ICONINFORMATION);
    return false;
}

bool CreateUniqueFileName(const CString& folder, const CString& prefix, const CString& extension, CString& result,
                          bool createFolder, bool makeFolder)
{
    const CString base = NormalizeSeparators(folder);
    // An existing folder is fine here. Only the last level is made, so a missing parent ends the
    // call with result untouched.
    if (createFolder && !CreateDirectoryW(base, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;

    DWORD counter = GetTickCount();
    CString counterText;
    counterText.Format(L"%lx", counter);
    // An empty folder gets no separator, since a leading "/" would turn a relative name into one
    // under the root.
    const CString separator = base.IsEmpty() || base[base.GetLength() - 1] == L'/' ? CString() : CString(L"/");
    const CString dot = extension.IsEmpty() || extension[0] == L'.' ? CString() : CString(L".");
    if (base.GetLength() + separator.GetLength() + prefix.GetLength() + counterText.GetLength() +
            extension.GetLength() > MAX_PATH - 1)
        return false;

    // Creating is itself the test for a free name. Checking first and creating afterwards would
    // let another process take the name in between.
    for (;;) {
        const CString candidate = base + separator + prefix + counterText + dot + extension;
        DWORD error;
        if (makeFolder) {
            if (CreateDirectoryW(candidate, nullptr)) {
                result = candidate;
                return true;
            }
            error = GetLastError();
        } else {
            HANDLE file = CreateFileW(candidate, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                // The empty file stays behind to hold the name; the caller opens it again by its
                // path.
                CloseHandle(file);
                result = candidate;
                return true;
            }
            error = GetLastError();
        }
        // CreateDirectoryW reports a taken name as ERROR_ALREADY_EXISTS, CreateFileW with
        // CREATE_NEW as ERROR_FILE_EXISTS. Other errors would not go away with another counter, so
        // they end the loop.
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            result.Empty();
            return false;
        }
        ++counter;
        counterText.Format(L"%lx", counter);
    }
}

CString GetSpecialFolderPath(int csidl)
{
    CString path;
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &items)) && items) {
        wchar_t buffer[MAX_PATH] = {};
        if (SHGetPathFromIDListW(items, buffer)) {
            path = buffer;
            AddTrailingBackslash(path);
        }
        // The shell allocated the item list, so its own allocator must free it, even when no path
        // could be made from it. The allocator is a counted reference and is released as well.
        IMalloc* allocator = nullptr;
        if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
            allocator->Free(items);
            allocator->Release();
        }
    }
    return path;
}

CString GetFolderPath(int csidl, DWORD flags)
{
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, flags, buffer)))
        return CString();
    return CString(buffer);
}

CString GetTempFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    // When the buffer is too small, GetTempPathW returns the size it needs, so a length of
    // MAX_PATH or more means no usable path was written.
    if (length == 0 || length >= MAX_PATH)
        return CString();
    return CString(buffer);
}

bool GetModuleFilePath(HMODULE module, CString* path)
{
    if (!path)
        return false;
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH);
    *path = CString(buffer, static_cast<int>(length < MAX_PATH ? length : MAX_PATH - 1));
    // A length of 0 means failure, and *path has already been set to an empty string.
    return length != 0;
}

bool GetModuleFolder(HMODULE module, CString& folder)
{
    CString path;
    // The result is not checked here; whether folder ends up empty decides the outcome.
    GetModuleFilePath(module, &path);
    folder = GetParentFolder(path);
    return !folder.IsEmpty();
}

} // namespace QVXUtl
