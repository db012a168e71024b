/*
 * Thin forwarding layer in which the methods hold no state and add no checks, so results and
 * failure codes are those of the QVXUtl functions. Flags that callers cannot choose are fixed
 * here.
 */
#include "foundation/settings/ovanta_folder_utl.h"

ULONGLONG COvantaFolderUtl::GetDiskSpace(LPCWSTR path, bool reportUsed, bool reportAvailable)
{
    return QVXUtl::GetDiskSpace(path, reportUsed, reportAvailable, false);
}

ULONGLONG COvantaFolderUtl::GetFolderSize(LPCWSTR path, bool recursive)
{
    return QVXUtl::GetPathSize(path, recursive);
}

bool COvantaFolderUtl::IsFolderEmpty(LPCWSTR path) { return QVXUtl::IsFolderEmpty(path); }

// Despite its name, part is the outer folder: path "source/sub" with part "source" gives true.
// Swapping the arguments reverses the question.
bool COvantaFolderUtl::PathContains(LPCWSTR path, LPCWSTR part) { return QVXUtl::IsSubPath(path, part); }

int COvantaFolderUtl::CopyFolder(LPCWSTR source, LPCWSTR target, bool recursive,
                                 QVXUtl::CopyProgressCallback progress, DWORD_PTR context,
                                 QVXUtl::PathFilterCallback filter)
{
    return QVXUtl::CopyFolderWithProgress(source, target, recursive, progress, context, filter, false);
}

ULONGLONG COvantaFolderUtl::GetFolderSizeFiltered(LPCWSTR path, bool recursive, QVXUtl::PathFilterCallback filter,
                                                  DWORD_PTR context)
{
    return QVXUtl::GetPathSize(path, recursive, filter, context);
}
