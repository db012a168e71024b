#pragma once
// Windows account names and SIDs mapped to Linux accounts.
//
// The machine key HKLM\SYSTEM\Accounts maps Windows account names (value
// names) to Linux names (REG_SZ data). The well-known accounts and their
// defaults when no value maps them:
//   "NT AUTHORITY\NetworkService" (S-1-5-20): a user, the uploader service's;
//       by default the current user;
//   "BUILTIN\Administrators" (S-1-5-32-544): a group, by default "root";
//   "BUILTIN\Guests" (S-1-5-32-546): the "other" class.
// The part after the backslash names the same account ("Administrators").
// Any other name mapped in the key is a Linux user. The Linux name "other"
// means the other class; a name may also be a numeric id. Names ignore case.
// S-1-22-1-<uid> and S-1-22-2-<gid> name a Linux user and group directly.

#include "platform/win32/types.h"

#include <string>

#ifndef ERROR_NONE_MAPPED
#define ERROR_NONE_MAPPED 1332L
#endif

namespace Win32 {

struct LinuxAccount {
    enum class Class { User, Group, Other };
    Class accountClass = Class::Other;
    unsigned id = 0; // uid or gid; 0 for the other class
};

// The registry key of the mapping below HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* kAccountsKey = L"SYSTEM\\Accounts";

// ERROR_SUCCESS, or ERROR_NONE_MAPPED for a name the mapping does not know or
// whose Linux name does not exist.
DWORD LookupLinuxAccountByName(const std::wstring& windowsName, LinuxAccount& account);
// sid in the "S-1-5-20" form.
DWORD LookupLinuxAccountBySid(const std::wstring& sid, LinuxAccount& account);

} // namespace Win32
