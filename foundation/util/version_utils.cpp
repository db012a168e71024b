/*
 * Turns the Windows version numbers into one code and answers comparisons against a given version.
 * GetVersionExW supplies the numbers for the older systems, while VerifyVersionInfoW gives only a
 * yes or no and settles the versions 10 and 6.3. GetOSVersion mixes both, so the order of its
 * tests decides the result. A COSVersion object calls it once, when constructed, and later changes
 * do not reach it.
 */
#include "foundation/util/version_utils.h"

#include "platform/win32/system_info.h"

namespace {

bool VerifyVersion(WORD major, WORD minor, WORD spMajor, BYTE condition)
{
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = spMajor;
    ULONGLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, condition);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, condition);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, condition);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

} // namespace

bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD spMajor)
{
    return VerifyVersion(major, minor, spMajor, VER_GREATER_EQUAL);
}

bool IsVistaOrLaterWorkstation()
{
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) {
        // The basic structure carries no product type.
        return false;
    }
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.wProductType == VER_NT_WORKSTATION &&
           info.dwMajorVersion > 5;
}

namespace QVXUtl {

bool IsWindowsVersionEqual(WORD major, WORD minor, WORD spMajor)
{
    return VerifyVersion(major, minor, spMajor, VER_EQUAL);
}

int GetOSVersion()
{
    const DWORD version = GetVersion();
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // The high bit of GetVersion marks the systems not based on NT, and the low byte holds the
    // major version.
    if (version & 0x80000000u) {
        if ((version & 0xFF) < 4)
            return OSVersionWin32s;
        if (!GetVersionExW(&info))
            return OSVersionUnknown;
        if (info.dwMajorVersion != 4)
            return OSVersionWin95;
        if (info.dwMinorVersion == 10)
            return OSVersionWin98;
        if (info.dwMinorVersion == 90)
            return OSVersionWinMe;
        return OSVersionWin95;
    }
    if (!GetVersionExW(&info))
        return OSVersionUnknown;
    if (info.dwMajorVersion == 4)
        return OSVersionNt4;
    if (info.dwMajorVersion == 5)
        return info.dwMinorVersion == 0 ? OSVersionWin2000 : info.dwMinorVersion == 1 ? OSVersionWinXp : OSVersionWin52;
    if (info.dwMajorVersion == 6 && info.dwMinorVersion == 0)
        return OSVersionVista;
    if (info.dwMajorVersion == 6 && info.dwMinorVersion == 1)
        return OSVersionWin7;
    // Tested as a lower bound, so 11.2 also ends here, while 7.0 falls through to the last line.
    if (IsWindowsVersionOrGreater(10, 0, 0))
        return OSVersionWin10;
    if (IsWindowsVersionEqual(6, 3, 0))
        return OSVersionWin81;
    if (info.dwMajorVersion == 6)
        return info.dwMinorVersion == 2 ? OSVersionWin8 : OSVersionNewer;
    if (info.dwMajorVersion < 6)
        return OSVersionNtBefore4;
    return OSVersionNewer;
}

COSVersion::COSVersion() : m_version(GetOSVersion()) {}

} // namespace QVXUtl
