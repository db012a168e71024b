/*
 * Copies, moves, renames, deletes, measures, lists and writes files and folders on top of the
 * Win32 and MFC-style calls. Most functions are independent and report failure by their return
 * value; those with a message id ask the user whether to retry. The folder walks recurse into real
 * subfolders and leave folder links unfollowed, so a link cannot lead them in circles. The checks
 * for a unique name or a writable folder can create a short-lived file, because existence alone
 * does not prove that writing works.
 */
#include "uploader/service/util/file_operations.h"

#include "foundation/util/file_utils.h"
#include "foundation/util/folder_copy.h"
#include "foundation/util/folder_size.h"
#include "foundation/util/path_utils.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_changes.h"
#include "platform/win32/folders.h"
#include "platform/win32/format.h"
#include "platform/win32/handle.h"
#include "platform/win32/message_box_console.h"
#include "platform/win32/path_api.h"
#include "platform/win32/shell.h"
#include "platform/win32/time.h"
#include "uploader/service/util/text_conversions.h"

#include <cwchar>
#include <string>

namespace QVXUtl {

namespace {

bool IsLinkOrDots(const CFileFind& find)
{
    return find.IsDots() || (find.GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Asks whether to try again; true for Retry.
bool AskRetry(UINT messageId, LPCWSTR path)
{
    CString text;
    AfxFormatString1(text, messageId, path);
    return Win32::MessageBoxW(nullptr, text, nullptr, MB_RETRYCANCEL) == IDRETRY;
}

// Carries both callables through the single context value of the folder copy. It holds pointers,
// so it is valid just while CopyFolderWithCallbacks is running.
struct CopyCallables {
    const CopyProgressCallable* progress;
    const CopyFilterCallable* filter;
};

void ForwardProgress(ULONGLONG done, ULONGLONG total, DWORD_PTR context, int* cancel)
{
    const auto* callables = reinterpret_cast<const CopyCallables*>(context);
    if (*callables->progress)
        (*callables->progress)(done, total, cancel);
}

// With an empty filter, *include keeps the value the copy routine put there.
void ForwardFilter(const wchar_t* path, int isFolder, DWORD_PTR context, int* include)
{
    const auto* callables = reinterpret_cast<const CopyCallables*>(context);
    if (*callables->filter)
        (*callables->filter)(path, isFolder, include);
}

// Moves the files one by one and recurses into subfolders, with "moved" shared by all levels.
// Progress is reported before and after each file: files of 10 and 20 bytes give 0, 10, 10, 30.
// One failure makes the result false, but the remaining entries are still tried.
bool MoveContents(const CString& source, const CString& target, bool overwrite, ULONGLONG& moved, ULONGLONG total,
                  const MoveProgressCallable& progress)
{
    if (!FolderExists(source))
        return false;
    EnsureFolderExists(target, nullptr, true);
    bool ok = true;
    CFileFind find;
    BOOL more = find.FindFile(QVXUtl::JoinPathComponent(source, L"*"));
    while (more) {
        // FindNextFile loads the current entry and tells whether another follows, so it has to run
        // before the entry is read, and "continue" cannot skip it.
        more = find.FindNextFile();
        if (find.IsDots())
            continue;
        const CString from = find.GetFilePath();
        const CString to = QVXUtl::JoinPathComponent(target, find.GetFileName());
        // A folder link moves as the link itself, never its target's files.
        if (find.IsDirectory() && !(find.GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (!MoveContents(from, to, overwrite, moved, total, progress))
                ok = false;
            continue;
        }
        if (progress)
            progress(moved, total, from, to);
        // Added whether or not the move below succeeds, so progress counts files handled rather
        // than files moved.
        moved += find.GetLength();
        const DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
        if (!MoveFileExW(from, to, flags))
            ok = false;
        if (progress)
            progress(moved, total, from, to);
    }
    find.Close();
    // RemoveDirectoryW refuses a folder that is not empty, so whatever could not be moved keeps
    // its source folder. The search is closed first because an open one can hold the directory.
    RemoveDirectoryW(source);
    return ok;
}

// A candidate of MakeUniqueFileName that does not exist: usable?
// 1 yes, 0 try the next, -1 stop.
int TestCandidate(const CString& candidate, int& denials)
{
    // CREATE_NEW fails on an existing file instead of opening it, so a name taken since the
    // caller's existence check leads to the next candidate and no foreign file is deleted.
    const HANDLE file = CreateFileW(candidate, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        DeleteFileW(candidate);
        return 1;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return 0;
    // The count runs across candidates: the first ten denials move on to another name, the
    // eleventh stops the search.
    if (error == ERROR_ACCESS_DENIED && ++denials <= 10)
        return 0;
    return -1;
}

// Creates and deletes a file in the folder; a file that cannot be deleted again also counts as
// failure.
bool TestWrite(const CString& folder)
{
    CString path;
    if (!CreateUniqueFileName(folder, L"_QVXTest", L".tst", path, false, false))
        return false;
    return DeleteFileW(path) != FALSE;
}

} // namespace

// A null or missing path on either side is no match. With both comparisons off, it is enough that
// both paths exist.
bool FilesMatch(LPCWSTR pathA, LPCWSTR pathB, bool compareSizes, bool compareTimes)
{
    WIN32_FIND_DATAW a{};
    WIN32_FIND_DATAW b{};
    const HANDLE findA = pathA ? FindFirstFileW(pathA, &a) : INVALID_HANDLE_VALUE;
    if (findA == INVALID_HANDLE_VALUE)
        return false;
    FindClose(findA);
    const HANDLE findB = pathB ? FindFirstFileW(pathB, &b) : INVALID_HANDLE_VALUE;
    if (findB == INVALID_HANDLE_VALUE)
        return false;
    FindClose(findB);
    // Both halves of the size count: 5 bytes and 4 GiB + 5 bytes share the low half and differ in
    // the high one.
    if (compareSizes && (a.nFileSizeHigh != b.nFileSizeHigh || a.nFileSizeLow != b.nFileSizeLow))
        return false;
    if (compareTimes && CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) != 0)
        return false;
    return true;
}

bool CopyFileIfChanged(LPCWSTR source, LPCWSTR target, bool clearReadOnly)
{
    if (!source || !target || !PathExists(source))
        return false;
    // CopyFileW carries the last write time over, so a repeated call finds a match here and leaves
    // the target untouched, attributes included.
    if (FilesMatch(target, source, true, true))
        return true;
    if (!CopyFileW(source, target, FALSE))
        return false;
    if (clearReadOnly) {
        // The copy also takes over the source's read-only attribute, so it can be cleared only
        // after copying.
        const DWORD attributes = GetFileAttributesW(target);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return false;
        SetFileAttributesW(target, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return true;
}

int CopyFolderWithCallbacks(const CString& source, const CString& target, bool recursive,
                            const CopyProgressCallable& progress, const CopyFilterCallable& filter,
                            bool allowNonEmptyTarget)
{
    CopyCallables callables{&progress, &filter};
    return CopyFolderWithProgress(source, target, recursive, ForwardProgress, reinterpret_cast<DWORD_PTR>(&callables),
                                  ForwardFilter, allowNonEmptyTarget);
}

bool MoveFileReplace(LPCWSTR source, LPCWSTR target)
{
    if (!source || !target)
        return false;
    // MOVEFILE_COPY_ALLOWED lets a file move to another volume, where the system copies it and
    // then deletes the source.
    return MoveFileExW(source, target, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// Repeats the move until it works or the user cancels. A missing source ends it without a
// question, since a retry would not help.
bool MoveFileWithRetry(LPCWSTR source, LPCWSTR target, UINT messageId)
{
    for (;;) {
        if (MoveFileReplace(source, target))
            return true;
        if (GetLastError() == ERROR_FILE_NOT_FOUND || !AskRetry(messageId, target))
            return false;
    }
}

bool MoveFolder(const CString& source, const CString& target, bool overwrite, const MoveProgressCallable& progress)
{
    // Measured before the first move, because the source shrinks as files leave it; progress gets
    // this fixed total.
    const ULONGLONG total = GetPathSize(source, true);
    ULONGLONG moved = 0;
    return MoveContents(source, target, overwrite, moved, total, progress);
}

bool RenameFolder(const CString& folder, const CString& newName)
{
    if (!FolderExists(folder))
        return false;
    CString source = folder;
    // Without this, a trailing separator could make the folder itself look like the parent of the
    // new name.
    RemoveTrailingBackslash(source);
    const CString target = CombinePath(GetParentFolder(source), newName);
    std::wstring from(source.GetString());
    // The shell reads these as lists of names ended by an extra null, hence the added characters.
    // Both strings must live until the operation returns.
    from.append(2, L'\0');
    std::wstring to(target.GetString());
    to.append(2, L'\0');
    // FOF_RENAMEONCOLLISION asks for another name when the target is taken, so success does not
    // prove that the folder is now called newName.
    SHFILEOPSTRUCTW operation{nullptr, FO_RENAME, from.c_str(), to.c_str(),
                              static_cast<FILEOP_FLAGS>(FOF_SILENT | FOF_RENAMEONCOLLISION), FALSE, nullptr, nullptr};
    int result = SHFileOperationW(&operation);
    // The shell's file operation has no rename of its own yet.
    if (result == ERROR_NOT_SUPPORTED)
        result = Win32::ShellRename(&operation);
    return result == 0;
}

HRESULT DeleteFileHr(LPCWSTR path)
{
    if (DeleteFileW(path))
        return S_OK;
    const DWORD error = GetLastError();
    // Values that are zero or negative as a LONG pass unchanged, as they already have HRESULT
    // form; a plain code such as 5 becomes 0x80070005.
    if (static_cast<LONG>(error) <= 0)
        return static_cast<HRESULT>(error);
    return HRESULT_FROM_WIN32(error);
}

bool DeleteFileWithRetry(LPCWSTR path, UINT messageId)
{
    for (;;) {
        if (DeleteFileW(path))
            return true;
        // The file being gone is the goal, so a missing one is success here, unlike in
        // MoveFileWithRetry.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;
        if (!AskRetry(messageId, path))
            return false;
    }
}

// Tries the plain name first and then numbers it from "counter" on: log.txt with counter 1 gives
// log.txt, log(1).txt, log(2).txt. With testByCreating, a free name must also pass TestCandidate;
// the probe file is deleted again, so the name is not reserved for the caller.
bool MakeUniqueFileName(LPCWSTR folder, LPCWSTR name, CString& path, int counter, bool testByCreating)
{
    if (!folder || !name)
        return false;
    CString base;
    CString extension;
    const CString fileName(name);
    // The last dot splits the name, so a.b.txt is numbered as a.b(1).txt.
    const int dot = fileName.ReverseFind(L'.');
    base = dot < 0 ? fileName : fileName.Left(dot);
    extension = dot < 0 ? CString() : fileName.Mid(dot + 1);

    int denials = 0;
    path.Format(L"%s/%s", folder, name);
    for (;;) {
        if (!PathFileExistsW(path)) {
            if (!testByCreating)
                return true;
            const int usable = TestCandidate(path, denials);
            if (usable > 0)
                return true;
            if (usable < 0)
                return false;
        }
        path.Format(L"%s/%s(%d).%s", folder, base.GetString(), counter, extension.GetString());
        ++counter;
    }
}

// Probes with the first unused name from 0 to 999. A failed creation gives false at once, and so
// does a folder in which all thousand names are taken.
bool CanCreateFileIn(const CString& folder, bool createFolder)
{
    if (createFolder ? !EnsureFolderExists(folder, nullptr, true) : !FolderExists(folder))
        return false;
    for (int n = 0; n < 1000; ++n) {
        CString number;
        number.Format(L"%d", n);
        const CString candidate = QVXUtl::JoinPathComponent(folder, number);
        if (PathExists(candidate))
            continue;
        // Stands for a file deleted on close: nothing stays behind.
        const HANDLE file = CreateFileW(candidate, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE,
                                        nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(file);
        DeleteFileW(candidate);
        return true;
    }
    return false;
}

// The folder is both input and output: on fallback it is replaced by the temp path, and that
// happens before the temp folder is tested, so it may have changed even when the result is false.
bool CanWriteToFolder(CString& folder, bool fallbackToTemp)
{
    if (!folder.IsEmpty() && FolderExists(folder) && TestWrite(folder))
        return true;
    if (!fallbackToTemp)
        return false;
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns 0 on failure and the needed length when the buffer is too small, so a
    // larger value means that temp holds no usable path.
    if (length == 0 || length > MAX_PATH)
        return false;
    folder = temp;
    AddTrailingBackslash(folder);
    if (!FolderExists(folder))
        return false;
    return TestWrite(folder);
}

ULONGLONG GetFolderSize(LPCWSTR folder, bool recursive)
{
    if (!folder || !*folder)
        return 0;
    CString root(folder);
    AddTrailingBackslash(root);
    ULONGLONG total = 0;
    CFileFind find;
    BOOL more = find.FindFile(root + L"*.*");
    while (more) {
        more = find.FindNextFile();
        // Both conditions are needed: a folder link is skipped, while a link to a file goes on and
        // adds its own listed length.
        if (IsLinkOrDots(find) && find.IsDirectory())
            continue;
        if (find.IsDirectory()) {
            if (recursive)
                total += GetFolderSize(find.GetFilePath(), true);
        } else {
            total += find.GetLength();
        }
    }
    return total;
}

// Adds full paths depth first. False means that the filter stopped the walk; it passes up through
// every level, and the files added so far stay in the array.
bool ListFiles(CString folder, CStringArray& files, ListFilesFilter filter, LPVOID context)
{
    AddTrailingBackslash(folder);
    CFileFind find;
    BOOL more = find.FindFile(folder + L"*.*");
    while (more) {
        more = find.FindNextFile();
        if (find.IsDots())
            continue;
        const CString path = folder + find.GetFileName();
        if (find.IsDirectory()) {
            if (find.GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT)
                continue;
            if (!ListFiles(path + L"/", files, filter, context))
                return false;
            continue;
        }
        if (!filter) {
            files.Add(path);
            continue;
        }
        // The filter gives two answers: its return value adds the file, goOn ends the walk. The
        // file is added first, so the one that stops the walk can still be listed.
        BOOL goOn = TRUE;
        if (filter(context, path, &goOn))
            files.Add(path);
        if (!goOn)
            return false;
    }
    return true;
}

bool WriteTextFile(LPCWSTR path, LPCWSTR text)
{
    try {
        CStdioFile file(path, CFile::modeCreate | CFile::modeWrite | CFile::typeText);
        // modeCreate has already emptied an existing file, so a null text leaves an empty file
        // behind.
        file.WriteString(text ? text : L"");
        file.Close();
        return true;
    } catch (CFileException* error) {
        error->Delete();
        return false;
    }
}

bool WriteUtf8TextFile(LPCWSTR path, LPCWSTR text, bool byteOrderMark, CString* error)
{
    try {
        CStdioFile file(path, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite | CFile::typeText);
        if (byteOrderMark)
            file.Write("\xEF\xBB\xBF", 3);
        const std::string bytes = ToUtf8String(CString(text ? text : L""));
        file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
        // Closed inside the try block, so an error while the last data is written out also reaches
        // the handler and gives false.
        file.Close();
        return true;
    } catch (CFileException* exception) {
        if (error) {
            wchar_t message[1025] = {};
            exception->GetErrorMessage(message, 1025);
            *error = message;
        }
        // MFC file exceptions are thrown as pointers, and the handler has to release them with
        // Delete.
        exception->Delete();
        return false;
    }
}

bool GetFileTimes(LPCWSTR path, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite)
{
    // The handle serves as a check that the file can be opened for reading; the times come from
    // the path. A file that another handle holds open for writing fails here, as only read sharing
    // is offered.
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const bool read = GetFileAttributesExW(path, GetFileExInfoStandard, &data) != FALSE;
    CloseHandle(file);
    if (!read)
        return false;
    if (creation)
        *creation = data.ftCreationTime;
    if (lastAccess)
        *lastAccess = data.ftLastAccessTime;
    if (lastWrite)
        *lastWrite = data.ftLastWriteTime;
    return true;
}

bool GetFileStatus(LPCWSTR path, CFileStatus& status)
{
    try {
        return CFile::GetStatus(path, status) != FALSE;
    } catch (...) {
        // An exception leaves all three times at the present moment; a plain FALSE from GetStatus
        // does not pass through here.
        const CTime now = CTime::GetCurrentTime();
        status.m_ctime = now;
        status.m_mtime = now;
        status.m_atime = now;
        return false;
    }
}

ULONGLONG TimeToFileTime(const CTime& time)
{
    SYSTEMTIME local{};
    FILETIME file{};
    if (!time.GetAsSystemTime(local) || !SystemTimeToFileTime(&local, &file))
        return 0;
    // The cast must come before the shift, or the high half would be lost in 32 bits. High 1 and
    // low 5 give 4294967301; a result of 0 stands for a failed conversion.
    return (static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
}

} // namespace QVXUtl
