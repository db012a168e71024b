#pragma once
// The recorder program's entry body.

#include "platform/win32/types.h"

// Runs the application object to its end; the process's exit code.
int RecorderWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
