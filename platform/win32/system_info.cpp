/*
 * Answers the Windows queries for computer and user names, environment variables and the system
 * version from Linux sources. Names come from the host name and the passwd entry as UTF-8 and pass
 * through ReturnName, which applies the caller's buffer rules. Variables come from the process
 * environment, with known folders standing in for some Windows names it lacks. Every version query
 * starts at CurrentVersion, which prefers an override set at run time, then an environment
 * setting, then built-in defaults. The override is shared by all threads and guarded by
 * g_versionLock.
 */
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"

#include "platform/win32/errors.h"
#include "platform/win32/folders.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

std::string HostName()
{
    // Zero-filled and offered one byte short, so the text ends in a NUL even if gethostname cuts
    // it without one.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

std::string UpperAscii(std::string text)
{
    // Changes ASCII letters only, independent of the locale; the bytes of multi-byte UTF-8
    // characters pass through unchanged.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string NetBiosName()
{
    std::string host = HostName();
    // Keeps the first label: "build-01.lan" gives "BUILD-01" in the end. Without a dot, find
    // returns npos and the whole name stays.
    host = host.substr(0, host.find('.'));
    return UpperAscii(host.substr(0, MAX_COMPUTERNAME_LENGTH));
}

// Hands a name out under the Windows buffer rules of the name queries.
BOOL ReturnName(const std::string& utf8, LPWSTR buffer, LPDWORD size, DWORD tooSmallError, bool countNul)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring name = Win32::WideFromUtf8(utf8);
    // Sizes count wide characters, including the NUL. The name "PC" needs 3; on success *size
    // becomes 3 with countNul and 2 without.
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    // A null buffer is a size query: it fails with tooSmallError, like a short buffer, and *size
    // tells what to allocate.
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(tooSmallError);
        return FALSE;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = L'\0';
    *size = countNul ? needed : needed - 1;
    return TRUE;
}

// The environment's value of a wide name; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(LPCWSTR name)
{
    // An environment entry is stored as name=value, so a name containing "=" cannot be one.
    if (!name || !*name || std::wcschr(name, L'='))
        return std::nullopt;
    const char* value = std::getenv(Win32::ToUtf8(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The known folder that stands for a Windows variable a Linux environment
// lacks; nullopt for other names.
std::optional<std::string> KnownFolderVariable(LPCWSTR name)
{
    if (!name)
        return std::nullopt;
    // Names are matched exactly, case included. Several names share a folder, as USERPROFILE and
    // HOMEPATH do.
    static constexpr struct {
        const wchar_t* name;
        int csidl;
    } kFolders[] = {
        {L"ALLUSERSPROFILE", CSIDL_COMMON_APPDATA},
        {L"PROGRAMDATA", CSIDL_COMMON_APPDATA},
        {L"APPDATA", CSIDL_APPDATA},
        {L"LOCALAPPDATA", CSIDL_LOCAL_APPDATA},
        {L"USERPROFILE", CSIDL_PROFILE},
        {L"HOMEPATH", CSIDL_PROFILE},
    };
    if (std::wcscmp(name, L"USERNAME") == 0)
        return Win32::UserName();
    for (const auto& folder : kFolders) {
        if (std::wcscmp(name, folder.name) != 0)
            continue;
        wchar_t path[MAX_PATH] = {};
        // A folder that cannot be resolved makes the variable read as not set.
        if (FAILED(SHGetFolderPathW(nullptr, folder.csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
            return std::nullopt;
        return Win32::ToUtf8(path);
    }
    return std::nullopt;
}

// The defaults are what callers see when neither an override nor a valid environment setting
// exists: 10.0.19045, a workstation.
struct ReportedVersion {
    DWORD major = 10;
    DWORD minor = 0;
    DWORD build = 19045;
    BYTE productType = VER_NT_WORKSTATION;
};

std::mutex g_versionLock;
std::optional<ReportedVersion> g_versionOverride;

// "major.minor[.build]"; nullopt unless the whole text is that.
std::optional<ReportedVersion> ParseVersion(std::string_view text)
{
    DWORD parts[3] = {0, 0, 0};
    int count = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (count < 3) {
        // Takes digits only, with no leading space or sign, and reports a number too large for
        // DWORD as an error, which rejects the text.
        auto [next, ec] = std::from_chars(p, end, parts[count]);
        if (ec != std::errc())
            return std::nullopt;
        ++count;
        p = next;
        if (p == end)
            break;
        if (*p != '.')
            return std::nullopt;
        ++p;
    }
    // At least major and minor are required: "10" is rejected, while "10.0" is accepted with build
    // 0.
    if (p != end || count < 2)
        return std::nullopt;
    ReportedVersion version;
    version.major = parts[0];
    version.minor = parts[1];
    version.build = parts[2];
    return version;
}

ReportedVersion CurrentVersion()
{
    {
        // The value is copied out under the lock, which is released before the environment is
        // read.
        std::lock_guard lock(g_versionLock);
        if (g_versionOverride)
            return *g_versionOverride;
    }
    // Text that does not parse is ignored, and the defaults apply. A parsed version keeps the
    // default product type, as the text carries none.
    if (const char* env = std::getenv("VORLANE_WINDOWS_VERSION"); env && *env)
        if (auto parsed = ParseVersion(env))
            return *parsed;
    return ReportedVersion{};
}

OSVERSIONINFOEXW FullVersionInfo()
{
    const ReportedVersion version = CurrentVersion();
    // Zero-initialised, so the fields not set below, such as the service pack numbers, read as 0.
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = version.major;
    info.dwMinorVersion = version.minor;
    info.dwBuildNumber = version.build;
    info.dwPlatformId = VER_PLATFORM_WIN32_NT;
    info.wSuiteMask = VER_SUITE_SINGLEUSERTS;
    info.wProductType = version.productType;
    return info;
}

// Bit positions of the VER_* fields, three condition bits each.
int FieldIndex(DWORD field)
{
    // Maps a single-bit field to its bit number: 4 gives 2. The result is used as a shift count in
    // ConditionOf, so callers must pass one of the eight known bits.
    for (int i = 0; i < 8; ++i)
        if (field == (1u << i))
            return i;
    return -1;
}

BYTE ConditionOf(DWORDLONG mask, DWORD field)
{
    // Each field has three bits at three times its index. Field 4 has index 2, so its condition
    // lies in bits 6 to 8.
    return static_cast<BYTE>((mask >> (3 * FieldIndex(field))) & 7);
}

// The comparison under condition; nullopt for a condition that does not apply.
std::optional<bool> Compare(DWORD actual, DWORD wanted, BYTE condition)
{
    // VER_AND and VER_OR fall to the default, since they apply to suite masks and not to ordered
    // numbers.
    switch (condition) {
    case VER_EQUAL: return actual == wanted;
    case VER_GREATER: return actual > wanted;
    case VER_GREATER_EQUAL: return actual >= wanted;
    case VER_LESS: return actual < wanted;
    case VER_LESS_EQUAL: return actual <= wanted;
    default: return std::nullopt;
    }
}

} // namespace

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size)
{
    return ReturnName(NetBiosName(), buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size)
{
    const std::string host = HostName();
    const std::size_t dot = host.find('.');
    std::string name;
    switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS: name = NetBiosName(); break;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname: name = host.substr(0, dot); break;
    case ComputerNameDnsDomain:
    // The missing dot needs its own case: npos + 1 wraps to 0, and substr would then return the
    // whole host as the domain. A host without a domain gives an empty name, which is a success
    // with length 0.
    case ComputerNamePhysicalDnsDomain: name = dot == std::string::npos ? std::string() : host.substr(dot + 1); break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified: name = host; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    return ReturnName(name, buffer, size, ERROR_MORE_DATA, false);
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size)
{
    // Unlike the computer name queries, the returned size includes the NUL.
    return ReturnName(Win32::UserName(), buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, PULONG size)
{
    // Checked before the lookup, so a null size is reported as such even when no display name
    // exists.
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name;
    if (format == NameDisplay) {
        long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf may return -1 when the system sets no limit; a fixed size is used then.
        std::vector<char> storage(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r returns 0 with found left null when the user has no entry, so both are
        // tested. The strings of the entry lie in storage and must be copied while it exists.
        if (::getpwuid_r(::getuid(), &entry, storage.data(), storage.size(), &found) == 0 && found && found->pw_gecos)
            name = Win32::DisplayNameFromGecos(found->pw_gecos);
    }
    // Reached for every format other than NameDisplay, and for a user whose display name is empty.
    if (name.empty()) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    return ReturnName(name, buffer, size, ERROR_MORE_DATA, false) ? TRUE : FALSE;
}

// The Windows folder variables a Linux environment lacks are answered from
// the known folders below the root.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    // A variable really set in the environment wins over the known folder of the same name.
    std::optional<std::string> value = EnvironmentValue(name);
    if (!value)
        value = KnownFolderVariable(name);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::wstring wide = Win32::WideFromUtf8(*value);
    const DWORD length = static_cast<DWORD>(wide.size());
    // Here the result includes the NUL, while on success it does not. For "abc", a size of 3
    // returns 4 and writes nothing; a size of 4 returns 3.
    if (!buffer || size <= length)
        return length + 1;
    wide.copy(buffer, wide.size());
    buffer[length] = L'\0';
    // An empty value returns 0, just as a missing one does; the cleared last error lets the caller
    // tell them apart.
    if (length == 0)
        SetLastError(ERROR_SUCCESS);
    return length;
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value)
{
    if (!name || !*name || std::wcschr(name, L'=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string narrow = Win32::ToUtf8(name);
    // A null value removes the variable; otherwise the 1 makes setenv replace an existing value.
    const int rc = value ? ::setenv(narrow.c_str(), Win32::ToUtf8(value).c_str(), 1) : ::unsetenv(narrow.c_str());
    if (rc != 0) {
        SetLastError(Win32::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size)
{
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring out;
    const wchar_t* p = source;
    while (*p) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        const wchar_t* close = std::wcschr(p + 1, L'%');
        // A "%" without a partner is ordinary text, so the rest is copied as it stands.
        if (!close) {
            out += p;
            break;
        }
        const std::wstring name(p + 1, close);
        // With only B set, "%A%B%" first fails to find A and keeps "%A"; the second "%" then opens
        // B, whose value follows. An empty name, as in "%%", is never found, so both signs stay.
        if (auto value = EnvironmentValue(name.c_str())) {
            out += Win32::WideFromUtf8(*value);
            p = close + 1;
        } else {
            // Kept as written; the closing "%" may open the next name.
            out.append(p, close);
            p = close;
        }
    }
    // Returned whether or not the text was written. A result above size tells the caller that the
    // buffer was too small and left untouched.
    const DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (destination && size >= needed) {
        out.copy(destination, out.size());
        destination[out.size()] = L'\0';
    }
    return needed;
}

DWORD GetVersion()
{
    const ReportedVersion version = CurrentVersion();
    // Major goes in the lowest byte, minor in the next and build in the high word: 10.0.19045
    // gives 0x4A65000A. The mask 0x7FFF keeps the top bit clear.
    return (version.major & 0xFF) | ((version.minor & 0xFF) << 8) | ((version.build & 0x7FFF) << 16);
}

BOOL GetVersionExW(LPOSVERSIONINFOW info)
{
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = 0;
    // The size is the first member of both structures and is the only sign of which one the caller
    // passed, so it must be set before the call.
    std::memcpy(&size, info, sizeof size);
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    OSVERSIONINFOEXW full = FullVersionInfo();
    // Puts the caller's own size back, as the full structure carries the larger one, then copies
    // no more than that many bytes.
    full.dwOSVersionInfoSize = size;
    // The two structures share their leading fields; copy what the caller has.
    std::memcpy(static_cast<void*>(info), &full, size);
    return TRUE;
}

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition)
{
    for (int i = 0; i < 8; ++i) {
        if (typeMask & (1u << i)) {
            // Clears the old three bits first, so setting a field a second time replaces its
            // condition instead of mixing the two. A typeMask with several bits gives them all the
            // same condition.
            conditionMask &= ~(ULONGLONG{7} << (3 * i));
            conditionMask |= ULONGLONG{condition & 7u} << (3 * i);
        }
    }
    return conditionMask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask)
{
    constexpr DWORD kKnown = VER_MINORVERSION | VER_MAJORVERSION | VER_BUILDNUMBER | VER_PLATFORMID |
                             VER_SERVICEPACKMINOR | VER_SERVICEPACKMAJOR | VER_SUITENAME | VER_PRODUCT_TYPE;
    if (!info || typeMask == 0 || (typeMask & ~kKnown)) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    for (int i = 0; i < 8; ++i) {
        // Every requested field needs a condition; a zero means none was set for it.
        if ((typeMask & (1u << i)) && ConditionOf(conditionMask, 1u << i) == 0) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
    }
    const OSVERSIONINFOEXW actual = FullVersionInfo();
    bool satisfied = true;

    // Major, minor, service pack major, service pack minor: one version number.
    const struct {
        DWORD field;
        DWORD actual;
        DWORD wanted;
    } versionFields[] = {
        {VER_MAJORVERSION, actual.dwMajorVersion, info->dwMajorVersion},
        {VER_MINORVERSION, actual.dwMinorVersion, info->dwMinorVersion},
        {VER_SERVICEPACKMAJOR, actual.wServicePackMajor, info->wServicePackMajor},
        {VER_SERVICEPACKMINOR, actual.wServicePackMinor, info->wServicePackMinor},
    };
    // The first requested field that differs decides for the rest. For 10.0 against a wanted 6.1
    // with VER_GREATER_EQUAL, major 10 > 6 settles it; comparing the minors on their own, 0
    // against 1, would wrongly refuse.
    bool decided = false;
    for (const auto& f : versionFields) {
        if (!(typeMask & f.field) || f.actual == f.wanted)
            continue;
        const std::optional<bool> result = Compare(f.actual, f.wanted, ConditionOf(conditionMask, f.field));
        if (!result) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
        satisfied = *result;
        decided = true;
        break;
    }
    if (!decided) {
        // Equal on every field given: each condition must admit equality.
        for (const auto& f : versionFields) {
            if (!(typeMask & f.field))
                continue;
            // The values are equal here, so VER_GREATER and VER_LESS fail, while the conditions
            // that include equality pass.
            const std::optional<bool> result = Compare(f.actual, f.wanted, ConditionOf(conditionMask, f.field));
            if (!result) {
                SetLastError(ERROR_BAD_ARGUMENTS);
                return FALSE;
            }
            satisfied = satisfied && *result;
        }
    }

    const struct {
        DWORD field;
        DWORD actual;
        DWORD wanted;
    } otherFields[] = {
        {VER_BUILDNUMBER, actual.dwBuildNumber, info->dwBuildNumber},
        {VER_PLATFORMID, actual.dwPlatformId, info->dwPlatformId},
        {VER_PRODUCT_TYPE, actual.wProductType, info->wProductType},
    };
    // These fields stand outside the version order: each must hold by itself. A newer major does
    // not make up for a build that fails its condition.
    for (const auto& f : otherFields) {
        if (!(typeMask & f.field))
            continue;
        const std::optional<bool> result = Compare(f.actual, f.wanted, ConditionOf(conditionMask, f.field));
        if (!result) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
        satisfied = satisfied && *result;
    }
    if (typeMask & VER_SUITENAME) {
        const BYTE condition = ConditionOf(conditionMask, VER_SUITENAME);
        const WORD wanted = info->wSuiteMask;
        // VER_AND needs every wanted suite bit present; VER_OR needs at least one, so an empty
        // wanted mask passes the first and fails the second.
        if (condition == VER_AND)
            satisfied = satisfied && (actual.wSuiteMask & wanted) == wanted;
        else if (condition == VER_OR)
            satisfied = satisfied && (actual.wSuiteMask & wanted) != 0;
        else {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
    }
    if (!satisfied) {
        // Tells an unmet requirement apart from a malformed request, which gives
        // ERROR_BAD_ARGUMENTS.
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
}

namespace Win32 {

std::string DisplayNameFromGecos(std::string_view gecos)
{
    // The full name is the first comma-separated part: "Full Name,Room 5" gives "Full Name".
    // Without a comma the whole text is kept.
    return std::string(gecos.substr(0, gecos.find(',')));
}

std::string UserName()
{
    const uid_t uid = ::getuid();
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> storage(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An entry with an empty name is passed over like a missing one. The return copies the name
    // into a string before storage is freed.
    if (::getpwuid_r(uid, &entry, storage.data(), storage.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return found->pw_name;
    // A user without a passwd entry (containers): the login environment, else the uid.
    for (const char* variable : {"USER", "LOGNAME"})
        if (const char* value = std::getenv(variable); value && *value && !std::strchr(value, '/'))
            return value;
    // The last resort always gives a non-empty name, such as "user1000" for uid 1000.
    return "user" + std::to_string(uid);
}

void SetReportedWindowsVersion(DWORD major, DWORD minor, DWORD build, BYTE productType)
{
    std::lock_guard lock(g_versionLock);
    // Replaces the whole version at once under the lock, so a concurrent query sees either the old
    // or the new one, not a mixture.
    g_versionOverride = ReportedVersion{major, minor, build, productType};
}

void ResetReportedWindowsVersion()
{
    std::lock_guard lock(g_versionLock);
    // Later queries go back to the environment setting or the defaults.
    g_versionOverride.reset();
}

} // namespace Win32
