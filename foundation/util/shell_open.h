#pragma once
// Opening a file or URL through the shell, and a URL in the default browser.

#include "platform/win32/cstring.h"

namespace QVXUtl {

// ShellExecuteW of the file with the default verb, owned by the framework
// thread's main window. False when that fails; with reportErrors, after box
// 10334 with the shell's code.
bool ShellOpen(const CString& file, bool show, bool reportErrors = true);
// A default browser that needs a direct start (its program is iexplore.exe,
// or firefox.exe for a file: URL) is started with the URL as its one
// argument; otherwise, or when that fails, ShellOpen reporting errors.
bool OpenUrlInBrowser(const CString& url);

} // namespace QVXUtl
