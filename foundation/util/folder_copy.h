#pragma once
// Copying a folder tree file by file with progress, a filter and a cancel flag.

#include "foundation/util/folder_size.h"

#include "platform/win32/cstring.h"
#include "platform/win32/file_api.h"
#include "platform/win32/types.h"

namespace QVXUtl {

// Called with the bytes copied so far and the total; setting *cancel to a
// non-zero value cancels the copy.
using CopyProgressCallback = void (*)(ULONGLONG bytesDone, ULONGLONG bytesTotal, DWORD_PTR context, int* cancel);

// Results of CopyFolderWithProgress and CopyFolderContents.
enum CopyFolderResult {
    CopyFolderDone = 0,                 // also when there was nothing to copy
    CopyFolderTargetNotEmpty = 1,
    CopyFolderNoLibrary = 2,            // never: the copy functions are linked
    CopyFolderFileFailed = 3,           // a file exists in the target, or its copy failed
    CopyFolderCreateFailed = 4,         // a target sub-folder could not be made
    CopyFolderNoSpace = 5,              // less space available on the target than the total
    CopyFolderTargetInsideSource = 10,
    CopyFolderSourceMissing = 11,
    CopyFolderSourceNotFolder = 12,
    CopyFolderTargetMissing = 13,
    CopyFolderTargetNotFolder = 14,
    CopyFolderBadPath = 15,             // empty, or a root
    CopyFolderNoCopyFunction = 16,      // never: the copy functions are linked
    CopyFolderCancelled = 17,
};

// Shared by one file copy and CopyProgressRoutine.
struct CopyProgressRecord {
    ULONGLONG bytesDoneBefore;
    ULONGLONG bytesTotal;
    int cancel;
    CopyProgressCallback progress;
    DWORD_PTR context;
};

// Checks the folders and the space, then copies the source's files (and
// sub-folders when recursive) into the existing target. Existing files are
// not replaced (3).
int CopyFolderWithProgress(const CString& source, const CString& target, bool recursive,
                           CopyProgressCallback progress, DWORD_PTR context, PathFilterCallback filter,
                           bool allowNonEmptyTarget);

// One level of the copy; bytesDone is shared by the whole walk. The result is
// the level's first non-zero result (its later files are then not copied);
// a cancel stops the whole walk with 17.
int CopyFolderContents(const CString& source, const CString& target, bool recursive, ULONGLONG& bytesDone,
                       ULONGLONG bytesTotal, CopyProgressCallback progress, DWORD_PTR context,
                       PathFilterCallback filter);

// Forwards CopyFileExW's progress to the record's callback; always continues.
DWORD CopyProgressRoutine(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred, LARGE_INTEGER streamSize,
                          LARGE_INTEGER streamBytesTransferred, DWORD streamNumber, DWORD callbackReason,
                          HANDLE sourceFile, HANDLE destinationFile, LPVOID data);

} // namespace QVXUtl
