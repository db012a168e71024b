#pragma once
// Files over POSIX: attributes, handles for reading and writing, delete, copy,
// move, folder listings and free disk space.
//
// Paths are UTF-8 file names; "\" counts as "/". Errors follow one mapping:
// a missing file 2, a missing folder on the way 3, access denied 5, an
// existing file 80 (183 where Windows says so: MoveFile), a full disk 112.
//
// Handles from CreateFileW and FindFirstFileW live in the kernel-object table
// (platform/win32/handle.h); CloseHandle closes a file, FindClose a listing.
//
// Sharing: a handle opened with share mode 0 holds an exclusive advisory lock
// on the file, any other share mode a shared one. The locks belong to the
// open file description (F_OFD_SETLK), so they hold between processes and
// between two handles of one process; a conflicting CreateFileW fails with
// ERROR_SHARING_VIOLATION (32). Other code that opens the file without this
// layer is not stopped. An exclusive lock needs a descriptor open for writing
// and a shared one a descriptor open for reading; the descriptor is opened
// for both when the file allows it. Otherwise the handle holds the weaker
// lock: a read-only exclusive handle of a file the caller may not write holds
// a shared lock, a write-only shared handle of a file it may not read none.

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#include <string>

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define COPY_FILE_FAIL_IF_EXISTS 0x00000001u

#define PROGRESS_CONTINUE 0u
#define PROGRESS_CANCEL 1u
#define PROGRESS_STOP 2u
#define PROGRESS_QUIET 3u
#define CALLBACK_CHUNK_FINISHED 0x00000000u
#define CALLBACK_STREAM_SWITCH 0x00000001u

#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_REQUEST_ABORTED
#define ERROR_REQUEST_ABORTED 1235L
#endif

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

// Only synchronous I/O is supported: every OVERLAPPED pointer must be null.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// Attributes: FILE_ATTRIBUTE_DIRECTORY for folders, READONLY for files nobody
// may write, NORMAL for other files. A symbolic link reports its target's
// attributes (a dangling one those of a file) plus REPARSE_POINT.
DWORD GetFileAttributesW(LPCWSTR fileName);
inline DWORD GetFileAttributes(LPCWSTR fileName) { return GetFileAttributesW(fileName); }

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard };

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;      // the inode's change time
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;          // 0 for folders
    DWORD nFileSizeLow;
};
using LPWIN32_FILE_ATTRIBUTE_DATA = WIN32_FILE_ATTRIBUTE_DATA*;

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information);
inline BOOL GetFileAttributesEx(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information)
{
    return GetFileAttributesExW(fileName, level, information);
}

// CREATE_NEW (80 when the name exists), CREATE_ALWAYS (truncates an existing
// file only once the lock is held; the last error is then 183) and
// OPEN_EXISTING (2 or 3 when missing). A folder gives 5. New files get
// 0666 less the umask. Attributes and flags are accepted and ignored; security
// attributes are ignored. INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
inline HANDLE CreateFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                         LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                         DWORD flagsAndAttributes, HANDLE templateFile)
{
    return CreateFileW(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}

// Reads up to the count or the end of the file (TRUE with 0 bytes at the end).
// 5 without GENERIC_READ.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
// Writes all bytes or fails (112 when the disk is full; *bytesWritten tells how
// many went out). 5 without GENERIC_WRITE.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);

// Writes a file's data to the disk (5 without GENERIC_WRITE). Pipe handles
// (named_pipe.h) answer for themselves.
BOOL FlushFileBuffers(HANDLE file);

// Moves by a signed distance from FILE_BEGIN, FILE_CURRENT or FILE_END;
// ERROR_NEGATIVE_SEEK for a position before the start.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);

// The low 32 bits of the size (the high ones into *sizeHigh when given);
// INVALID_FILE_SIZE with the error set on failure.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);

// Removes a file or a symbolic link; a folder gives 5.
BOOL DeleteFileW(LPCWSTR fileName);
inline BOOL DeleteFile(LPCWSTR fileName) { return DeleteFileW(fileName); }

// Called after each chunk of a copy (CALLBACK_CHUNK_FINISHED) and once before
// the first (CALLBACK_STREAM_SWITCH). PROGRESS_CANCEL and PROGRESS_STOP end
// the copy, PROGRESS_QUIET stops the calls.
using LPPROGRESS_ROUTINE = DWORD (*)(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                                     LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred,
                                     DWORD streamNumber, DWORD callbackReason, HANDLE sourceFile,
                                     HANDLE destinationFile, LPVOID data);

// Copies one regular file and its modification time; a new target takes the
// source's permission bits less the umask. Otherwise the target is replaced,
// unless COPY_FILE_FAIL_IF_EXISTS: then 80 when it exists. The progress
// routine gets no file handles (both are null). A target that is the
// source, or is held exclusively, gives 32 and is left alone. *cancel is read
// before and after every chunk; a cancel (flag or progress result) ends the
// copy with ERROR_REQUEST_ABORTED (1235). A cancelled or failed copy removes
// the partial target.
BOOL CopyFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, LPPROGRESS_ROUTINE progressRoutine,
                 LPVOID data, LPBOOL cancel, DWORD copyFlags);
inline BOOL CopyFileEx(LPCWSTR existingFileName, LPCWSTR newFileName, LPPROGRESS_ROUTINE progressRoutine,
                       LPVOID data, LPBOOL cancel, DWORD copyFlags)
{
    return CopyFileExW(existingFileName, newFileName, progressRoutine, data, cancel, copyFlags);
}
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
inline BOOL CopyFile(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists)
{
    return CopyFileW(existingFileName, newFileName, failIfExists);
}

// Renames a file or folder; never replaces an existing target (183). A file
// moves to another file system by copy and delete; a folder cannot
// (ERROR_NOT_SAME_DEVICE).
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
inline BOOL MoveFile(LPCWSTR existingFileName, LPCWSTR newFileName) { return MoveFileW(existingFileName, newFileName); }

// The figures of the file system that holds the existing path (statvfs).
// Null outputs are skipped.
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);
inline BOOL GetDiskFreeSpaceEx(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                               PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes)
{
    return GetDiskFreeSpaceExW(directoryName, freeBytesAvailableToCaller, totalNumberOfBytes,
                               totalNumberOfFreeBytes);
}

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u
// DRIVE_NO_ROOT_DIR for a path that is no existing folder (a stick that is
// gone may leave its mount folder behind: callers ask for a folder on it),
// else DRIVE_FIXED; a null or empty path asks for the current folder.
UINT GetDriveTypeW(LPCWSTR rootPathName);
inline UINT GetDriveType(LPCWSTR rootPathName) { return GetDriveTypeW(rootPathName); }

// Folder listings (find_files.cpp). The pattern is a folder and a mask; "*"
// and "*.*" match every entry, "." and ".." included; other masks match with
// "*" and "?" exactly (case-sensitive); a mask without wildcards names one
// entry. Entries come in byte order of their names, "." and ".." first.
// Failure: 3 for a missing folder, 2 when nothing matches. FindNextFileW
// ends with ERROR_NO_MORE_FILES (18).
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using WIN32_FIND_DATA = WIN32_FIND_DATAW;
using LPWIN32_FIND_DATA = WIN32_FIND_DATAW*;

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
inline HANDLE FindFirstFile(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) { return FindFirstFileW(fileName, findData); }
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
inline BOOL FindNextFile(HANDLE findFile, LPWIN32_FIND_DATAW findData) { return FindNextFileW(findFile, findData); }
BOOL FindClose(HANDLE findFile);

namespace Win32 {

// A Windows-style path as a file-system path: UTF-8, "\" turned into "/".
std::string FileSystemPath(LPCWSTR path);
std::string FileSystemPath(const std::wstring& path);

// The Windows error for errno after an operation on path: ENOENT is 2 when
// the folder above path exists, else 3.
DWORD FileErrorFromErrno(int err, const std::string& path);

namespace Testing {
// From now on files (not pipes or consoles) take at most bytes more through
// WriteFile; the write that would pass the limit writes up to it and fails
// with ERROR_DISK_FULL, as on a full disk. Negative: no limit (the default).
void SetDiskFullAfter(long long bytes);
} // namespace Testing

namespace Detail {
// What GetFileAttributesExW and the folder listings report of one entry.
struct FileInformation {
    DWORD attributes = 0;
    ULONGLONG size = 0;
    FILETIME creationTime{};
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
};
// Reads the entry at path (a symbolic link as its target, marked as a
// reparse point). false with errno set when it does not exist.
bool QueryFileInformation(const std::string& path, FileInformation& info);
} // namespace Detail

} // namespace Win32
