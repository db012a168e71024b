#pragma once
// Texts the service prints to standard output: visible when it runs with
// /debug, lost when it runs as a service.

#include "platform/win32/cstring.h"

// Writes the text as UTF-8 and a line feed, and flushes.
void PrintConsoleLine(const CString& text);
