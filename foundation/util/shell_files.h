#pragma once
// Copy and delete through the shell's file operation.

#include "platform/win32/cstring.h"

namespace QVXUtl {

// Copies source (file or folder) to target, replacing without asking and
// showing simple progress under title in a window owned by the calling
// framework thread's main window (none without one). False when the
// operation fails or the user cancelled it.
bool ShellCopyFiles(const CString& source, const CString& target, const CString& title);

// Deletes the file or folder silently, to the recycle bin when asked.
bool ShellDeleteFile(const CString& path, bool toRecycleBin);

} // namespace QVXUtl
