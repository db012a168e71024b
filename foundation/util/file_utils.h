#pragma once
// File and folder queries and changes: existence, sizes, folder trees, unique
// names, shell and module folders.

#include "platform/win32/cstring.h"
#include "platform/win32/shell.h"
#include "platform/win32/types.h"

namespace QVXUtl {

// True when the attributes of the path can be read.
bool PathExists(const CString& path);
// True when the path is a folder.
bool FolderExists(const CString& path);
// The size the folder listing reports for the path; the default when it
// finds nothing.
ULONGLONG GetFileSizeByName(const CString& path, ULONGLONG defaultSize);

// Creates the folder and its missing parents. True when it exists afterwards
// as far as the last CreateDirectoryW tells (an empty path, "/" and an
// existing folder are true at once).
bool CreateFolderTree(const CString& path);
// True when the folder exists; else, with createWithoutAsking, the result of
// CreateFolderTree. Otherwise the user is asked (Yes/No, titled with the
// application's name) and a Yes creates the tree; a tree that cannot be made
// is reported in a second box and gives false.
bool EnsureFolderExists(const CString& path, HWND owner, bool createWithoutAsking);

// Creates a new empty file (or, with makeFolder, a folder) named folder +
// "/" + prefix + a hexadecimal counter ("%lx", starting at the tick count) +
// "." + extension, stepping the counter past names that exist. createFolder
// first creates the folder itself (one level). False, with result empty, on
// other errors and when the name would pass 259 characters.
bool CreateUniqueFileName(const CString& folder, const CString& prefix, const CString& extension, CString& result,
                          bool createFolder, bool makeFolder);

// A shell folder with a trailing "/" (created when missing); empty on failure.
CString GetSpecialFolderPath(int csidl);
// A shell folder without trailing "/"; csidl may carry CSIDL_FLAG_CREATE,
// flags are SHGFP_TYPE_*. Empty on failure.
CString GetFolderPath(int csidl, DWORD flags);
// The temporary folder, ending with "/"; empty on failure.
CString GetTempFolder();
// The module's file (null: the program). False when path is null or the
// name cannot be read.
bool GetModuleFilePath(HMODULE module, CString* path);
// The folder of the module's file; true when it is not empty.
bool GetModuleFolder(HMODULE module, CString& folder);

} // namespace QVXUtl
