#pragma once
// Path strings. "/" is the separator; a "\" in a path built the Windows way
// reads as "/" and comes out as "/". None of these touches the disk.
// The bool results tell whether the path is shorter than MAX_PATH (260).

#include "platform/win32/cstring.h"

namespace QVXUtl {

// Appends "/" unless the path ends with one (an empty path becomes "/").
bool AddTrailingBackslash(CString& path);
// Removes one final "/".
bool RemoveTrailingBackslash(CString& path);
// Strips every leading "/" from name, gives the path a trailing "/" and
// appends the name.
bool AppendPathComponent(CString& path, const CString& name);
// AppendPathComponent on a copy of path.
CString JoinPathComponent(CString path, const CString& name);

// The folder with one trailing "/" removed, "/", then the name.
CString CombinePath(const CString& folder, const CString& name);
// CombinePath of folder and name, ".", extension (given without its dot).
CString BuildFilePath(const CString& folder, const CString& name, const CString& extension);

// Splits at the last "/": the folder keeps it, the name is the rest. Without
// one the folder is empty and the name the whole path. Null outputs are skipped.
void SplitPath(const CString& path, CString* folder, CString* name);
// The folder part of SplitPath, with its trailing "/".
CString GetFolderOfPath(const CString& path);

// The text before the last "/" after trailing white space is removed; a path
// that ends with "/" gives the parent of what precedes it. Without a "/" the
// whole trimmed path. The parent of "/x" (and of "/") is "/".
CString GetParentFolder(const CString& path);

// Replaces the file name's text after its last "." (or appends "." when it has
// none) by extension, given without its dot.
void ChangeFileExtension(CString& path, const CString& extension);

// The text with every "\" made "/".
CString NormalizeSeparators(const CString& path);

} // namespace QVXUtl
