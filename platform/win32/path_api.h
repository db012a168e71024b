#pragma once
// Path strings of the shell's path library. "\" counts as "/"; results use "/".
// Buffers hold MAX_PATH characters.

#include "platform/win32/types.h"

// TRUE when the file or folder exists.
BOOL PathFileExistsW(LPCWSTR path);
inline BOOL PathFileExists(LPCWSTR path) { return PathFileExistsW(path); }

// Replaces the extension of the last name in path (from its last "." on, or
// nothing when it has none) by extension, which brings its own ".". FALSE,
// with path unchanged, when the result would not fit in MAX_PATH.
BOOL PathRenameExtensionW(LPWSTR path, LPCWSTR extension);
inline BOOL PathRenameExtension(LPWSTR path, LPCWSTR extension) { return PathRenameExtensionW(path, extension); }

// Joins directory and file (an absolute file stands alone) and resolves "."
// and ".." lexically, without looking at the disk: "/a/exe/../../x" is "/x".
// ".." above "/" stays at "/"; above the start of a relative path it is kept.
// Repeated separators collapse; a final "/" is kept. Returns destination, or
// null (destination emptied) when both inputs are null or the result does
// not fit in MAX_PATH.
LPWSTR PathCombineW(LPWSTR destination, LPCWSTR directory, LPCWSTR file);
inline LPWSTR PathCombine(LPWSTR destination, LPCWSTR directory, LPCWSTR file)
{
    return PathCombineW(destination, directory, file);
}

// Cuts the arguments off a command line: after a quoted program path (kept
// with its quotes) or else at the first blank. The blank goes too.
void PathRemoveArgsW(LPWSTR path);
inline void PathRemoveArgs(LPWSTR path) { PathRemoveArgsW(path); }
