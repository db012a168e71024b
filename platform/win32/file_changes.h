#pragma once
// File changes beside those of file_api.h: moving with flags, removing
// folders, setting attributes, comparing file times, and the shell's rename
// operation. Errors follow file_api.h's mapping.

#include "platform/win32/file_api.h"
#include "platform/win32/shell.h"
#include "platform/win32/types.h"

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

#ifndef FILE_FLAG_DELETE_ON_CLOSE
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#endif

// Renames a file or folder. An existing target is replaced only with
// MOVEFILE_REPLACE_EXISTING (a folder never: 5), else 183. Across file
// systems a file is copied and the source deleted when MOVEFILE_COPY_ALLOWED
// is given (ERROR_NOT_SAME_DEVICE otherwise, and always for a folder).
// MOVEFILE_WRITE_THROUGH returns once the data is on the disk.
// MOVEFILE_DELAY_UNTIL_REBOOT is not supported (ERROR_INVALID_PARAMETER).
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
inline BOOL MoveFileEx(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags)
{
    return MoveFileExW(existingFileName, newFileName, flags);
}

// Removes an empty folder (145 when it is not empty), or a symbolic link to
// a folder (the link only). ERROR_DIRECTORY for a file.
BOOL RemoveDirectoryW(LPCWSTR pathName);
inline BOOL RemoveDirectory(LPCWSTR pathName) { return RemoveDirectoryW(pathName); }

// Only FILE_ATTRIBUTE_READONLY counts: set, nobody may write the file;
// cleared, its owner may. Other attributes are accepted and ignored.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
inline BOOL SetFileAttributes(LPCWSTR fileName, DWORD attributes) { return SetFileAttributesW(fileName, attributes); }

// -1, 0 or 1 as the first time is earlier, equal or later.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);

namespace Win32 {

// SHFileOperationW's FO_RENAME: renames the single item of pFrom to the
// single path of pTo (in the same folder or not) without replacing
// anything; with FOF_RENAMEONCOLLISION a taken name becomes "<name> (2)",
// "<name> (3)"... 0, or 2/3 for a missing source, ERROR_ALREADY_EXISTS for
// a taken name without the flag, ERROR_INVALID_PARAMETER for empty or
// multiple lists.
int ShellRename(LPSHFILEOPSTRUCTW operation);

} // namespace Win32
