/*
 * Copies a folder's contents into an existing folder, reporting progress in bytes over the whole
 * tree. CopyFolderWithProgress checks both paths, measures the source and compares the total with
 * the available space before CopyFolderContents walks the tree recursively. The running byte count
 * is passed by reference through all levels, while each level keeps its own result. CopyFileExW
 * reports to CopyProgressRoutine, which adds the current file's bytes to that count for the
 * caller's callback.
 */
#include "foundation/util/folder_copy.h"

#include "foundation/util/file_utils.h"
#include "foundation/util/folder_walk.h"
#include "foundation/util/path_utils.h"

namespace QVXUtl {
namespace {

using Walk::ChildPath;
using Walk::Included;
using Walk::IsDots;

// A root (or an empty path) is refused as a whole.
bool IsBadPath(const CString& path)
{
    if (path.IsEmpty())
        return true;
    // GetPathRoot overwrites its argument, so it gets a copy. It returns false for a relative
    // path, which is therefore accepted here.
    CString root = path;
    if (!GetPathRoot(root))
        return false;
    CString normal = NormalizeSeparators(path);
    // Trailing separators go so that "/media/usb/" still equals the root "/media/usb"; a lone "/"
    // is kept.
    while (normal.GetLength() > 1 && normal[normal.GetLength() - 1] == L'/')
        normal.Delete(normal.GetLength() - 1);
    return normal == root;
}

} // namespace

DWORD CopyProgressRoutine(LARGE_INTEGER, LARGE_INTEGER totalBytesTransferred, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                          DWORD, HANDLE, HANDLE, LPVOID data)
{
    auto* record = static_cast<CopyProgressRecord*>(data);
    if (record && record->progress)
        record->progress(record->bytesDoneBefore + static_cast<ULONGLONG>(totalBytesTransferred.QuadPart),
                         record->bytesTotal, record->context, &record->cancel);
    // A cancel travels through record->cancel, the flag CopyFileExW was given, and not through
    // this return value.
    return PROGRESS_CONTINUE;
}

int CopyFolderContents(const CString& source, const CString& target, bool recursive, ULONGLONG& bytesDone,
                       ULONGLONG bytesTotal, CopyProgressCallback progress, DWORD_PTR context,
                       PathFilterCallback filter)
{
    const CString from = NormalizeSeparators(source);
    const CString to = NormalizeSeparators(target);
    int result = CopyFolderDone;
    int cancel = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(ChildPath(from, L"*"), &data);
    if (find == INVALID_HANDLE_VALUE)
        return CopyFolderDone;
    do {
        if (IsDots(data.cFileName))
            continue;
        const CString entry = ChildPath(from, data.cFileName);
        const CString entryTarget = ChildPath(to, data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Links to folders are passed over just as GetPathSize does, so the walk matches the
            // measured total.
            if (!recursive || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            if (!Included(filter, entry, 1, context))
                continue;
            int level;
            if (!EnsureFolderExists(entryTarget, nullptr, true))
                level = CopyFolderCreateFailed;
            else
                level = CopyFolderContents(entry, entryTarget, recursive, bytesDone, bytesTotal, progress, context,
                                           filter);
            if (level == CopyFolderCancelled) {
                // Setting the flag instead of returning lets the shared exit below close this
                // level's find handle first.
                cancel = 1;
            } else if (result == CopyFolderDone) {
                result = level;
            }
        } else {
            if (!Included(filter, entry, 0, context))
                continue;
            // After a failure this level copies no more files, but the loop goes on, so later
            // sub-folders are still walked. A sub-folder's failure counts too, since it becomes
            // this level's result.
            if (result == CopyFolderDone) {
                CopyProgressRecord record{bytesDone, bytesTotal, 0, progress, context};
                if (CopyFileExW(entry, entryTarget, CopyProgressRoutine, &record, &record.cancel,
                                COPY_FILE_FAIL_IF_EXISTS)) {
                    bytesDone += static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
                    // Reports the finished file with its full size added, which also covers an
                    // empty file. The callback can still cancel here, after the copy succeeded.
                    if (progress)
                        progress(bytesDone, bytesTotal, context, &record.cancel);
                } else {
                    result = CopyFolderFileFailed;
                }
                // Read after success and failure alike: a copy broken off by a cancel sets
                // CopyFolderFileFailed above, but the level then returns CopyFolderCancelled.
                cancel = record.cancel;
            }
        }
        if (cancel) {
            FindClose(find);
            return CopyFolderCancelled;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return result;
}

int CopyFolderWithProgress(const CString& source, const CString& target, bool recursive,
                           CopyProgressCallback progress, DWORD_PTR context, PathFilterCallback filter,
                           bool allowNonEmptyTarget)
{
    if (IsBadPath(source) || IsBadPath(target))
        return CopyFolderBadPath;
    const DWORD sourceAttributes = GetFileAttributesW(source);
    if (sourceAttributes == INVALID_FILE_ATTRIBUTES)
        return CopyFolderSourceMissing;
    if (!(sourceAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return CopyFolderSourceNotFolder;
    const DWORD targetAttributes = GetFileAttributesW(target);
    if (targetAttributes == INVALID_FILE_ATTRIBUTES)
        return CopyFolderTargetMissing;
    if (!(targetAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return CopyFolderTargetNotFolder;
    if (!allowNonEmptyTarget && !IsFolderEmpty(target))
        return CopyFolderTargetNotEmpty;
    if (IsSubPath(target, source))
        return CopyFolderTargetInsideSource;
    // The total uses the same filter and recursion as the copy, so left-out entries need no space.
    // The filter is thus asked in two walks and should answer the same both times.
    const ULONGLONG total = GetPathSize(source, recursive, filter, context);
    const ULONGLONG available = GetDiskSpace(target, false, true, false);
    if (available < total)
        return CopyFolderNoSpace;
    ULONGLONG bytesDone = 0;
    return CopyFolderContents(source, target, recursive, bytesDone, total, progress, context, filter);
}

} // namespace QVXUtl
