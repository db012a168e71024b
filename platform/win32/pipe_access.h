#pragma once
// Who may connect to a named pipe: the peer's credentials, the access list in
// terms of Linux accounts, and security attributes that carry such a list to
// CreateNamedPipeW (named_pipe.h).
//
// Building the attributes of a pipe that the service's account, root, user
// "alice", uid 1001 and the members of group "staff" may use:
//
//   Win32::PipeSecurity security;
//   security.AllowUserName(L"alice");
//   security.AllowUser(1001);
//   security.AllowGroupName(L"staff");
//   HANDLE pipe = CreateNamedPipeW(name, ..., security.Attributes());

#include "platform/win32/security.h"
#include "platform/win32/types.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace Win32 {

// A connected process as the kernel reported it at connect time.
struct PipePeer {
    DWORD pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups
};

// The accounts an access list names, as far as they matter to one check.
struct PipeAccessList {
    bool everyone = false;           // an allowing entry for every account
    std::vector<uid_t> users;        // allowed users
    std::vector<gid_t> groups;       // allowed groups (primary or supplementary)
    bool everyoneDenied = false;
    std::vector<uid_t> deniedUsers;
    std::vector<gid_t> deniedGroups;
};

// The policy: root and the server's own account always; otherwise the peer
// needs an allowing entry (its user, its primary or a supplementary group, or
// everyone) and no denying one.
bool PipeAccessAllows(const PipeAccessList& list, uid_t serverUid, const PipePeer& peer);

// What acl says of the peer's user, its groups and everyone. A null acl lets
// everyone in. ERROR_INVALID_ACL for a list that is not one.
DWORD PipeAccessListFromAcl(PACL acl, const PipePeer& peer, PipeAccessList& list);

// Security attributes whose access list grants read and write to chosen
// accounts; without any, only the server's account and root may connect.
class PipeSecurity {
public:
    PipeSecurity();
    ~PipeSecurity();
    PipeSecurity(const PipeSecurity&) = delete;
    PipeSecurity& operator=(const PipeSecurity&) = delete;

    DWORD AllowUser(uid_t uid);
    DWORD AllowGroup(gid_t gid);
    // A user by name or by numeric uid; ERROR_NONE_MAPPED when unknown.
    DWORD AllowUserName(const std::wstring& nameOrUid);
    // A group by name; ERROR_NONE_MAPPED when unknown.
    DWORD AllowGroupName(const std::wstring& name);

    // Valid while this object lives; reflects every Allow call made so far.
    LPSECURITY_ATTRIBUTES Attributes() { return &m_attributes; }

private:
    DWORD Grant(BYTE kind, DWORD id);

    PACL m_acl = nullptr;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
};

} // namespace Win32
