#pragma once
// A string of the resource module (else the program) by id.

#include "platform/win32/cstring.h"

// Empty when neither holds the string.
CString LoadResourceText(UINT id);
