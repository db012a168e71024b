/*
 * Turns Windows account names and SIDs into Linux user or group ids, or the class for others. A
 * name or SID is first compared with a small table of known accounts; for those, a registry value
 * may name the Linux account, and the table's default applies only without one. Other names depend
 * on the registry alone, while some SIDs carry the id in their text. Resolve makes the final
 * choice for names, and account is written only on success.
 */
#include "platform/win32/accounts.h"

#include "platform/win32/cstring.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Win32 {
namespace {

// One known account. The sid is compared exactly, while the names are compared without regard to
// case and may come with or without their domain.
struct WellKnownAccount {
    const wchar_t* sid;
    const wchar_t* name;  // "DOMAIN\name"
    const wchar_t* alias; // a second spelling of the name part, or null
    LinuxAccount::Class accountClass;
    const char* defaultLinuxName; // null: the current user
};

constexpr WellKnownAccount kWellKnown[] = {
    {L"S-1-5-20", L"NT AUTHORITY\\NetworkService", L"Network Service", LinuxAccount::Class::User, nullptr},
    {L"S-1-5-32-544", L"BUILTIN\\Administrators", nullptr, LinuxAccount::Class::Group, "root"},
    {L"S-1-5-32-546", L"BUILTIN\\Guests", nullptr, LinuxAccount::Class::Other, "other"},
};

bool SameName(const std::wstring& a, const wchar_t* b)
{
    return CString(a.c_str()).CompareNoCase(b) == 0;
}

// Returns a pointer into name itself, just after the last backslash: "BUILTIN\Guests" gives
// "Guests", and a name without a backslash comes back whole.
const wchar_t* NamePart(const wchar_t* name)
{
    const wchar_t* slash = nullptr;
    for (const wchar_t* p = name; *p; ++p)
        if (*p == L'\\')
            slash = p;
    return slash ? slash + 1 : name;
}

// Whether name (with or without its domain) names the account.
bool NamesAccount(const std::wstring& name, const WellKnownAccount& account)
{
    if (SameName(name, account.name) || SameName(name, NamePart(account.name)))
        return true;
    if (account.alias == nullptr)
        return false;
    // The domain with its backslash, so the first table entry also answers to "NT
    // AUTHORITY\Network Service" besides "Network Service".
    std::wstring domain(account.name, NamePart(account.name));
    return SameName(name, account.alias) || SameName(name, (domain + account.alias).c_str());
}

const WellKnownAccount* FindWellKnownByName(const std::wstring& name)
{
    for (const WellKnownAccount& account : kWellKnown)
        if (NamesAccount(name, account))
            return &account;
    return nullptr;
}

// The Linux name the registry maps the account to; false when no value does.
bool MappedLinuxName(const std::wstring& name, const WellKnownAccount* wellKnown, std::string& linuxName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAccountsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool found = false;
    std::vector<wchar_t> valueName(16384);
    std::vector<BYTE> data(4096);
    for (DWORD index = 0; !found; ++index) {
        // RegEnumValueW replaces both counts with the lengths it found, so they are set to the
        // full buffer sizes again for each value.
        DWORD nameChars = static_cast<DWORD>(valueName.size());
        DWORD dataBytes = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG rc = RegEnumValueW(key, index, valueName.data(), &nameChars, nullptr, &type, data.data(), &dataBytes);
        if (rc == ERROR_MORE_DATA)
            continue; // no account name is that long
        if (rc != ERROR_SUCCESS)
            break;
        std::wstring candidate(valueName.data(), nameChars);
        // A known account may be listed under any of its spellings; another name must match the
        // value's name in full. The first REG_SZ match ends the search.
        bool matches = wellKnown ? NamesAccount(candidate, *wellKnown) : SameName(candidate, name.c_str());
        if (!matches || type != REG_SZ)
            continue;
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), dataBytes / sizeof(wchar_t));
        // The stored length may include the terminating null, which would otherwise become part of
        // the Linux name.
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        linuxName = ToUtf8(text);
        found = true;
    }
    RegCloseKey(key);
    return found;
}

bool ParseId(const std::string& text, unsigned& id)
{
    // strtoul alone would accept leading blanks and a sign, so anything but digits is refused
    // first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    // errno shows an overflow. 4294967294 is the highest id taken; 4294967295 is refused because,
    // as an id, it is the -1 that system calls read as no id.
    if (errno != 0 || value > 0xFFFFFFFEul)
        return false;
    id = static_cast<unsigned>(value);
    return true;
}

bool LookupUser(const std::string& name, unsigned& uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) == 0 && result) {
        uid = result->pw_uid;
        return true;
    }
    // Numbers are tried only after the name lookup, so an account whose name is all digits wins
    // over the id it spells.
    return ParseId(name, uid);
}

bool LookupGroup(const std::string& name, unsigned& gid)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* result = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) == 0 && result) {
        gid = result->gr_gid;
        return true;
    }
    return ParseId(name, gid);
}

DWORD Resolve(LinuxAccount::Class accountClass, const std::string& linuxName, bool currentUser,
              LinuxAccount& account)
{
    // Checked before the class, so "other" in the registry works for user and group accounts too,
    // and hides a Linux account of that name.
    if (linuxName == "other") {
        account = {LinuxAccount::Class::Other, 0};
        return ERROR_SUCCESS;
    }
    // An account of class Other can be mapped to "other" and nothing else.
    if (accountClass == LinuxAccount::Class::Other)
        return ERROR_NONE_MAPPED;
    unsigned id = 0;
    // Uses the effective user of this process, and linuxName is not looked at.
    if (currentUser)
        id = ::geteuid();
    else if (accountClass == LinuxAccount::Class::User ? !LookupUser(linuxName, id) : !LookupGroup(linuxName, id))
        return ERROR_NONE_MAPPED;
    account = {accountClass, id};
    return ERROR_SUCCESS;
}

DWORD ResolveWellKnown(const WellKnownAccount& wellKnown, LinuxAccount& account)
{
    std::string linuxName;
    // A registry value is final: when its Linux name cannot be found, the lookup fails and does
    // not fall back to the default.
    if (MappedLinuxName(wellKnown.name, &wellKnown, linuxName))
        return Resolve(wellKnown.accountClass, linuxName, false, account);
    if (wellKnown.defaultLinuxName == nullptr)
        return Resolve(wellKnown.accountClass, std::string(), true, account);
    return Resolve(wellKnown.accountClass, wellKnown.defaultLinuxName, false, account);
}

} // namespace

DWORD LookupLinuxAccountByName(const std::wstring& windowsName, LinuxAccount& account)
{
    if (windowsName.empty())
        return ERROR_NONE_MAPPED;
    if (const WellKnownAccount* wellKnown = FindWellKnownByName(windowsName))
        return ResolveWellKnown(*wellKnown, account);
    std::string linuxName;
    if (!MappedLinuxName(windowsName, nullptr, linuxName))
        return ERROR_NONE_MAPPED;
    // Names outside the table are taken as users, so a registry value that names a group does not
    // resolve unless a user has that name too.
    return Resolve(LinuxAccount::Class::User, linuxName, false, account);
}

DWORD LookupLinuxAccountBySid(const std::wstring& sid, LinuxAccount& account)
{
    for (const WellKnownAccount& wellKnown : kWellKnown)
        if (sid == wellKnown.sid)
            return ResolveWellKnown(wellKnown, account);
    // Reads the id from the end of the SID: "S-1-22-1-1000" gives user 1000, without asking
    // whether that user exists. A prefix with nothing or more than digits after it is refused.
    auto direct = [&](const wchar_t* prefix, LinuxAccount::Class accountClass) {
        std::wstring p(prefix);
        if (sid.compare(0, p.size(), p) != 0)
            return false;
        unsigned id = 0;
        if (!ParseId(ToUtf8(sid.substr(p.size())), id))
            return false;
        account = {accountClass, id};
        return true;
    };
    if (direct(L"S-1-22-1-", LinuxAccount::Class::User) || direct(L"S-1-22-2-", LinuxAccount::Class::Group))
        return ERROR_SUCCESS;
    if (sid == L"S-1-1-0") {
        account = {LinuxAccount::Class::Other, 0};
        return ERROR_SUCCESS;
    }
    return ERROR_NONE_MAPPED;
}

} // namespace Win32
