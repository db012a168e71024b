/*
 * Reads named strings and fixed version numbers from a version block the caller has loaded, and
 * asks a DLL for its own version through its export. The fixed numbers share one formatter,
 * Commas.
 */
#include "uploader/service/util/version_info.h"

#include "platform/win32/errors.h"
#include "platform/win32/module.h"
#include "platform/win32/shell_version.h"

namespace QVXUtl {

namespace {

CString Commas(DWORD most, DWORD least)
{
    CString text;
    // Each DWORD packs two 16-bit parts, the higher first: 0x000A0002 and 0x000005FE give
    // 10,2,0,1534.
    text.Format(L"%u,%u,%u,%u", most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF);
    return text;
}

} // namespace

CString GetCompanyName(const CFileVersionInfo& info)
{
    return info.GetStringValue(L"CompanyName");
}

CString GetFileVersion(const CFileVersionInfo& info)
{
    return info.GetStringValue(L"FileVersion");
}

CString GetLegalCopyright(const CFileVersionInfo& info)
{
    return info.GetStringValue(L"LegalCopyright");
}

CString GetProductName(const CFileVersionInfo& info)
{
    return info.GetStringValue(L"ProductName");
}

CString GetFileVersionCommas(const CFileVersionInfo& info)
{
    VS_FIXEDFILEINFO fixed{};
    if (!info.GetFixedFileInfo(fixed))
        return CString();
    return Commas(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
}

CString GetProductVersionCommas(const CFileVersionInfo& info)
{
    VS_FIXEDFILEINFO fixed{};
    if (!info.GetFixedFileInfo(fixed))
        return CString();
    return Commas(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
}

DWORD GetDllVersion(LPCWSTR dllName)
{
    Win32::RegisterShellVersionExports();
    HMODULE module = LoadLibraryW(dllName);
    if (!module)
        return 0;
    DWORD version = 0;
    if (const auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(GetProcAddress(module, "DllGetVersion"))) {
        DLLVERSIONINFO info{};
        // The size of DLLVERSIONINFO, five DWORDs; the called DLL reads it to learn which
        // structure it was given.
        info.cbSize = 20;
        // Version 6.0 becomes 0x00060000. On failure the 0 set above stays.
        if (SUCCEEDED(getVersion(&info)))
            version = ((info.dwMajorVersion & 0xFFFF) << 16) | (info.dwMinorVersion & 0xFFFF);
    }
    // Comes after the call, since getVersion points into the loaded module.
    FreeLibrary(module);
    return version;
}

} // namespace QVXUtl
