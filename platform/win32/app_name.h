#pragma once
// The application's name, the title of the boxes the utilities show: the name
// set by the application object, else string 57344 of the program, else the
// program's file name without its extension.

#include "platform/win32/cstring.h"

namespace Win32 {

// null or empty forgets the set name.
void SetApplicationName(LPCWSTR name);
CString GetApplicationName();

} // namespace Win32
