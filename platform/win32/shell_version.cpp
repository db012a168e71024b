/*
 * Answers the shell's version query with fixed numbers and registers that one function as
 * "DllGetVersion" for both shell modules.
 */
#include "platform/win32/shell_version.h"

#include "platform/win32/errors.h"
#include "platform/win32/module.h"

#include <mutex>

HRESULT ShellDllGetVersion(DLLVERSIONINFO* info)
{
    // The size is checked before any field is written, since a smaller structure would be overrun.
    if (!info || info->cbSize < sizeof(DLLVERSIONINFO))
        return E_INVALIDARG;
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 7601;
    info->dwPlatformID = DLLVER_PLATFORM_NT;
    return S_OK;
}

namespace Win32 {

void RegisterShellVersionExports()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterModuleExports(L"shlwapi", {{"DllGetVersion", reinterpret_cast<void*>(&ShellDllGetVersion)}});
        RegisterModuleExports(L"shell32", {{"DllGetVersion", reinterpret_cast<void*>(&ShellDllGetVersion)}});
    });
}

} // namespace Win32
