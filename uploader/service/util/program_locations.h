#pragma once
// Where programs are: an application's executable through the registry and
// the Program Files folder, the well-known Windows folders, files beside the
// program, and the expansion of environment references. Folders end with
// "/"; an empty string means not found.

#include "platform/win32/cstring.h"

namespace QVXUtl {

// A path that exists as given, else the registry's open and edit commands
// (HKCR\Applications\<name>), its App Paths entry, and, with
// searchProgramFiles, two levels of Program Files and the Windows folders.
// path is written only when the answer is true.
bool FindApplicationPath(const CString& name, CString& path, bool searchProgramFiles);
// Replaces every %NAME% of a variable of the environment (names compared
// ignoring case) in one pass from the left: a replaced value is not searched
// again, so a value that names itself cannot make the expansion endless.
// false, text unchanged, when the environment cannot be read.
bool ExpandEnvironmentVariables(CString& text);
CString GetProgramFilesFolder();
CString GetWindowsFolder();
CString GetSystem32Folder();
CString GetSystemFolder();
// A path with a folder that exists, else the name beside the program, else
// in the program's parent folder.
CString LocateFile(const CString& name);

} // namespace QVXUtl
