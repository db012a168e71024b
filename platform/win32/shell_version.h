#pragma once
// The version export of the shell's DLLs: once registered,
// "Shlwapi.dll" and "Shell32.dll" are pseudo-modules (platform/win32/module.h)
// whose "DllGetVersion" reports version 6.0, build 7601.

#include "platform/win32/types.h"

struct DLLVERSIONINFO {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};

#define DLLVER_PLATFORM_WINDOWS 0x00000001u
#define DLLVER_PLATFORM_NT 0x00000002u

using DLLGETVERSIONPROC = HRESULT (*)(DLLVERSIONINFO* info);

// E_INVALIDARG unless info->cbSize is at least sizeof(DLLVERSIONINFO).
HRESULT ShellDllGetVersion(DLLVERSIONINFO* info);

namespace Win32 {
// Registers the two pseudo-modules; later calls do nothing. Callers that
// load them call it first.
void RegisterShellVersionExports();
} // namespace Win32
