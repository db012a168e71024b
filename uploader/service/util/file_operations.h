#pragma once
// File and folder operations of the maker's utility library that the shared
// foundation does not have: comparing and copying files, moves and deletes
// (two that ask the user to retry), free names, write tests, text files,
// file times, folder sizes and listings. Failures are false, 0, an empty
// string or an HRESULT; nothing throws for an ordinary failure.

#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"
#include "platform/win32/file_classes.h"
#include "platform/win32/types.h"

#include <functional>

namespace QVXUtl {

// Both files exist and, as asked, have equal sizes and last-write times.
bool FilesMatch(LPCWSTR pathA, LPCWSTR pathB, bool compareSizes, bool compareTimes);
// Copies unless the target already has the source's size and time; then,
// when asked, clears the target's read-only attribute.
bool CopyFileIfChanged(LPCWSTR source, LPCWSTR target, bool clearReadOnly);

// CopyFolderWithProgress with callables: each notification is passed on with
// its values (an empty callable is not called); the callable may set
// *cancel or *include as the copy's own callbacks would.
using CopyProgressCallable = std::function<void(ULONGLONG bytesDone, ULONGLONG bytesTotal, int* cancel)>;
using CopyFilterCallable = std::function<void(const wchar_t* path, int isFolder, int* include)>;
int CopyFolderWithCallbacks(const CString& source, const CString& target, bool recursive,
                            const CopyProgressCallable& progress, const CopyFilterCallable& filter,
                            bool allowNonEmptyTarget);

// MoveFileExW with copying allowed and replacing; false for a null path.
bool MoveFileReplace(LPCWSTR source, LPCWSTR target);
// Tries the move; while it fails for another reason than a missing source,
// shows string messageId (its insert %1 the target) with Retry and Cancel.
bool MoveFileWithRetry(LPCWSTR source, LPCWSTR target, UINT messageId);
// Moves the tree's files into target (made when missing), replacing files
// only with overwrite, and removes the emptied source folders. progress, when
// given, hears (bytes moved, total, source file, target file) before and
// after each file. true when every move worked.
using MoveProgressCallable =
    std::function<void(ULONGLONG bytesMoved, ULONGLONG bytesTotal, const CString& source, const CString& target)>;
bool MoveFolder(const CString& source, const CString& target, bool overwrite,
                const MoveProgressCallable& progress = nullptr);
// Renames the folder within its parent; a taken name gets " (2)" and so on.
bool RenameFolder(const CString& folder, const CString& newName);

// S_OK, or HRESULT_FROM_WIN32 of the error.
HRESULT DeleteFileHr(LPCWSTR path);
// As MoveFileWithRetry; a file that is not there counts as deleted.
bool DeleteFileWithRetry(LPCWSTR path, UINT messageId);

// The first free name of folder/name, then folder/base(counter).extension
// with the counter counting up. With testByCreating each free candidate is
// created and deleted again: an existing one moves on, access denied moves
// on at most 10 times, any other error ends the search. path holds the last
// candidate tried.
bool MakeUniqueFileName(LPCWSTR folder, LPCWSTR name, CString& path, int counter, bool testByCreating);
// Whether a new file can be created in the folder (made first, when asked);
// leaves nothing behind.
bool CanCreateFileIn(const CString& folder, bool createFolder);
// Whether a file can be written and deleted in the folder; with the
// fallback, when that fails, the temporary folder is tried and becomes the
// folder.
bool CanWriteToFolder(CString& folder, bool fallbackToTemp);

// The total size of the folder's files (and its sub-folders' with
// recursive); folder links are not followed.
ULONGLONG GetFolderSize(LPCWSTR folder, bool recursive);
// Asked for each file; return nonzero to list it, set *goOn to FALSE to stop.
using ListFilesFilter = int (*)(LPVOID context, LPCWSTR path, BOOL* goOn);
// Appends the full path of every file below the folder; false when a filter
// stopped the listing.
bool ListFiles(CString folder, CStringArray& files, ListFilesFilter filter, LPVOID context);

// Creates or truncates the file and writes the text (UTF-8).
bool WriteTextFile(LPCWSTR path, LPCWSTR text);
// The same with writers kept out while it writes and an optional UTF-8
// byte-order mark; on failure the error text (at most 1024 characters).
bool WriteUtf8TextFile(LPCWSTR path, LPCWSTR text, bool byteOrderMark, CString* error = nullptr);

// The three times of a file that can be opened for reading.
bool GetFileTimes(LPCWSTR path, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// CFile::GetStatus; false when it fails.
bool GetFileStatus(LPCWSTR path, CFileStatus& status);
// The time as local SYSTEMTIME taken for a FILETIME (no conversion to UTC).
ULONGLONG TimeToFileTime(const CTime& time);

} // namespace QVXUtl
