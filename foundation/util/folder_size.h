#pragma once
// Folder trees: sizes, the root and free space of a path's file system,
// emptiness and containment. Walks do not descend through symbolic links to
// folders.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

namespace QVXUtl {

// Asked for each entry of a walk; *include is 1 on entry, set it to 0 to
// leave the entry (a folder with everything in it) out. context is the
// caller's value, passed through.
using PathFilterCallback = void (*)(const wchar_t* path, int isFolder, DWORD_PTR context, int* include);

// The size of a file, or the total of the files in a folder (with its
// sub-folders when recursive). 0 for a missing path.
ULONGLONG GetPathSize(const CString& path, bool recursive, PathFilterCallback filter, DWORD_PTR context);
ULONGLONG GetPathSize(const CString& path, bool recursive);

// Replaces an absolute path by its root: the mount point of its nearest
// existing ancestor ("/" or, say, "/media/usb"). False, path unchanged, for
// an empty or relative path.
bool GetPathRoot(CString& path);

// Bytes of the file system that holds path: used (total less free) when
// reportUsed, else free to the caller when reportAvailable, else all free.
// pathIsRoot takes the path as it is. 0 when there is no root or no figure.
ULONGLONG GetDiskSpace(const CString& path, bool reportUsed, bool reportAvailable, bool pathIsRoot);

// True for an existing folder that holds nothing.
bool IsFolderEmpty(const CString& path);

// True when path is folder or lies below it: both are made absolute,
// resolved and given a trailing "/", and folder must be a prefix of path.
// "/a" holds "/a/b" and "/a", not "/ab".
bool IsSubPath(const CString& path, const CString& folder);

} // namespace QVXUtl
