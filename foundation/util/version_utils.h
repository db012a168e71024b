#pragma once
// The Windows version this platform reports, as the codes the programs test.

#include "platform/win32/types.h"

namespace QVXUtl {

// 0 unknown, 1 Win32s, 2 NT before 4, 3 Windows 95 (and other 9x), 4 98,
// 5 Me, 6 NT 4, 7 2000, 8 XP, 9 5.2, 10 Vista, 11 Windows 7, 12 Windows 8,
// 13 Windows 8.1, 14 Windows 10 or later, 15 another newer version.
enum OSVersionCode {
    OSVersionUnknown = 0,
    OSVersionWin32s = 1,
    OSVersionNtBefore4 = 2,
    OSVersionWin95 = 3,
    OSVersionWin98 = 4,
    OSVersionWinMe = 5,
    OSVersionNt4 = 6,
    OSVersionWin2000 = 7,
    OSVersionWinXp = 8,
    OSVersionWin52 = 9,
    OSVersionVista = 10,
    OSVersionWin7 = 11,
    OSVersionWin8 = 12,
    OSVersionWin81 = 13,
    OSVersionWin10 = 14,
    OSVersionNewer = 15,
};

int GetOSVersion();

// Keeps the code GetOSVersion gave when it was made.
class COSVersion {
public:
    COSVersion();
    int GetVersionCode() const { return m_version; }

private:
    int m_version;
};

// Version major.minor with service pack spMajor compared as one number (equal).
bool IsWindowsVersionEqual(WORD major, WORD minor, WORD spMajor);

} // namespace QVXUtl

// The reported version is at least major.minor with service pack spMajor.
bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD spMajor);

// An NT workstation of major version 6 or later.
bool IsVistaOrLaterWorkstation();
