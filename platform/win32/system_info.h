#pragma once
// The machine, the user, the environment and the Windows version this
// platform reports. The version is configured, not detected: 10.0 build 19045
// workstation unless VORLANE_WINDOWS_VERSION ("major.minor[.build]") or
// Win32::SetReportedWindowsVersion says otherwise.

#include "platform/win32/types.h"

#include <string>
#include <string_view>


#define MAX_COMPUTERNAME_LENGTH 15

using DWORDLONG = ULONGLONG;

// Computer and user names. On success *size becomes the length without the NUL
// (GetUserName: with it); a buffer too small fails with *size set to what is
// needed including the NUL: ERROR_BUFFER_OVERFLOW (GetComputerName),
// ERROR_MORE_DATA (GetComputerNameEx), ERROR_INSUFFICIENT_BUFFER (GetUserName).

// The host name up to its first ".", upper-cased and cut to
// MAX_COMPUTERNAME_LENGTH characters, as the NetBIOS name is.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
inline BOOL GetComputerName(LPWSTR buffer, LPDWORD size) { return GetComputerNameW(buffer, size); }

enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified,
};
// NetBIOS: as GetComputerName; DnsHostname: the host name up to its first ".";
// DnsDomain: what follows it; DnsFullyQualified: the whole host name.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);
inline BOOL GetComputerNameEx(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size)
{
    return GetComputerNameExW(format, buffer, size);
}

// The login name of the process's real user.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
inline BOOL GetUserName(LPWSTR buffer, LPDWORD size) { return GetUserNameW(buffer, size); }

#ifndef ERROR_NONE_MAPPED
#define ERROR_NONE_MAPPED 1332L
#endif

enum EXTENDED_NAME_FORMAT {
    NameUnknown = 0,
    NameFullyQualifiedDN = 1,
    NameSamCompatible = 2,
    NameDisplay = 3,
    NameUniqueId = 6,
    NameCanonical = 7,
    NameUserPrincipal = 8,
    NameCanonicalEx = 9,
    NameServicePrincipal = 10,
    NameDnsDomain = 12,
    NameGivenName = 13,
    NameSurname = 14,
};
// NameDisplay: the full name of the process's real user, the first
// comma-separated field of the account's GECOS entry. An empty one, and every
// other format (this machine is in no directory), fail with ERROR_NONE_MAPPED.
// *size as for GetComputerNameEx: ERROR_MORE_DATA with the size needed.
BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, PULONG size);
inline BOOLEAN GetUserNameEx(EXTENDED_NAME_FORMAT format, LPWSTR buffer, PULONG size)
{
    return GetUserNameExW(format, buffer, size);
}

// The process environment (names are case-sensitive, as on Linux).
// Found: the value's length without the NUL, or, when size is too small, the
// size needed including the NUL (buffer untouched). Missing: 0 and
// ERROR_ENVVAR_NOT_FOUND, except that ALLUSERSPROFILE, PROGRAMDATA, APPDATA,
// LOCALAPPDATA, USERPROFILE, HOMEPATH and USERNAME are answered from the known
// folders when the environment lacks them. An empty value gives 0 and ERROR_SUCCESS.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
inline DWORD GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    return GetEnvironmentVariableW(name, buffer, size);
}
// A null value removes the variable. Not safe against concurrent readers of
// the environment in other threads (the C library's rule).
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
inline BOOL SetEnvironmentVariable(LPCWSTR name, LPCWSTR value) { return SetEnvironmentVariableW(name, value); }
// Replaces each %NAME% by the variable's value; unknown names stay as written.
// Returns the characters needed including the NUL; the text is written only
// when it fits in size. 0 on bad arguments.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
inline DWORD ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size)
{
    return ExpandEnvironmentStringsW(source, destination, size);
}

// Windows version.
#define VER_PLATFORM_WIN32_NT 2

#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003

#define VER_SUITE_SINGLEUSERTS 0x00000100

#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080

#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
using OSVERSIONINFO = OSVERSIONINFOW;
using LPOSVERSIONINFO = OSVERSIONINFOW*;

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;
using OSVERSIONINFOEX = OSVERSIONINFOEXW;
using LPOSVERSIONINFOEX = OSVERSIONINFOEXW*;

// Low byte major, next byte minor, high word the build (bit 31 clear: NT).
DWORD GetVersion();

// Fills the structure whose dwOSVersionInfoSize is sizeof(OSVERSIONINFOW) or
// sizeof(OSVERSIONINFOEXW); any other size fails with ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExW(LPOSVERSIONINFOW info);
inline BOOL GetVersionExW(LPOSVERSIONINFOEXW info) { return GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(info)); }
inline BOOL GetVersionEx(LPOSVERSIONINFOW info) { return GetVersionExW(info); }
inline BOOL GetVersionEx(LPOSVERSIONINFOEXW info) { return GetVersionExW(info); }

// Sets the condition (VER_EQUAL ...) for the VER_* fields in typeMask.
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
#define VER_SET_CONDITION(mask, type, condition) ((mask) = VerSetConditionMask((mask), (type), (condition)))

// Compares the reported version with info on the fields of typeMask. Major,
// minor, service-pack major and minor compare as one version number: the most
// significant field that differs decides, under its own condition. Build,
// platform, suite and product type compare on their own. FALSE with
// ERROR_OLD_WIN_VERSION when the comparison fails, ERROR_BAD_ARGUMENTS when a
// field has no condition.
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask);
inline BOOL VerifyVersionInfo(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask)
{
    return VerifyVersionInfoW(info, typeMask, conditionMask);
}

namespace Win32 {

// The login name GetUserName reports, as UTF-8.
std::string UserName();
// The full name a GECOS field holds: its text up to the first comma.
std::string DisplayNameFromGecos(std::string_view gecos);

// The Windows version every query above reports, until reset.
void SetReportedWindowsVersion(DWORD major, DWORD minor, DWORD build, BYTE productType = VER_NT_WORKSTATION);
// Back to VORLANE_WINDOWS_VERSION, else 10.0.19045 workstation.
void ResetReportedWindowsVersion();

} // namespace Win32
