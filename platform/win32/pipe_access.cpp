/*
 * Translates between Windows access lists and Linux uids and gids, and decides whether a
 * connecting peer may use a pipe. PipeSecurity builds a list by adding one granting entry at a
 * time for a SID made from an id. In the other direction, an access list is probed for everyone,
 * the peer's user and each of its groups, and the answers fill a PipeAccessList that
 * PipeAccessAllows then judges. Both directions must build SIDs through MakeSid, or granted
 * entries would not be found again.
 */
#include "platform/win32/pipe_access.h"

#include "platform/win32/errors.h"
#include "platform/win32/format.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace Win32 {

namespace {

// These become the first number after S-1-22 and keep uid 1001 and gid 1001 apart as different
// trustees.
constexpr BYTE kUserSid = 1;
constexpr BYTE kGroupSid = 2;

// S-1-22-1-<uid>, S-1-22-2-<gid> or, with kind 0, S-1-1-0 (everyone).
PSID MakeSid(BYTE kind, DWORD id)
{
    // Stays null when the allocation fails, which callers test. A SID that is returned belongs to
    // the caller, who releases it with FreeSid.
    PSID sid = nullptr;
    if (kind == 0) {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid);
    } else {
        SID_IDENTIFIER_AUTHORITY unix = {{0, 0, 0, 0, 0, 22}};
        AllocateAndInitializeSid(&unix, 2, kind, id, 0, 0, 0, 0, 0, 0, &sid);
    }
    return sid;
}

// The entry holds the sid pointer itself, so the SID must outlive every use of the entry.
EXPLICIT_ACCESS_W EntryFor(PSID sid, ACCESS_MODE mode, DWORD rights)
{
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = mode;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return entry;
}

// The entry count after applying one entry for sid to acl; -1 when the
// trustee cannot be applied (an account nothing maps).
long CountAfter(PACL acl, PSID sid, ACCESS_MODE mode)
{
    EXPLICIT_ACCESS_W entry = EntryFor(sid, mode, GENERIC_READ);
    PACL probe = nullptr;
    // The merged list is a new allocation and acl stays unchanged, so each probe starts from the
    // same entries.
    if (SetEntriesInAclW(1, &entry, acl, &probe) != ERROR_SUCCESS)
        return -1;
    const long count = static_cast<long>(AclEntryCount(probe));
    LocalFree(probe);
    return count;
}

// Whether acl holds an allowing and a denying entry for one trustee: revoking
// removes only allowing entries; a denial merges into an existing one.
void Probe(PACL acl, BYTE kind, DWORD id, bool& allowed, bool& denied)
{
    allowed = denied = false;
    PSID sid = MakeSid(kind, id);
    if (sid == nullptr)
        return;
    // Take a list of 3 entries. If the trustee has only an allowing one, revoking leaves 2 and
    // denying makes 4: allowed. If it has only a denying one, both give 3: denied. With no entry,
    // 3 and 4 mean neither.
    const long count = static_cast<long>(AclEntryCount(acl));
    const long afterRevoke = CountAfter(acl, sid, REVOKE_ACCESS);
    const long afterDeny = CountAfter(acl, sid, DENY_ACCESS);
    // Without the ">= 0" test, a failed probe's -1 would be below count and pass for an allowing
    // entry.
    allowed = afterRevoke >= 0 && afterRevoke < count;
    denied = afterDeny >= 0 && afterDeny == count;
    FreeSid(sid);
}

bool Contains(const std::vector<unsigned>& ids, unsigned id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool ParseId(const std::string& text, unsigned& id)
{
    // strtoul would accept leading blanks, a sign or trailing text, so anything but digits is
    // turned away first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so an old value must not
    // linger.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    // The largest id taken is 4294967294; the next number would be (uid_t)-1, which calls such as
    // chown read as "no id".
    if (errno != 0 || value > 0xFFFFFFFEul)
        return false;
    id = static_cast<unsigned>(value);
    return true;
}

} // namespace

bool PipeAccessAllows(const PipeAccessList& list, uid_t serverUid, const PipePeer& peer)
{
    // Tested before the denials, so a list that denies everyone still admits root and the server's
    // account.
    if (peer.uid == 0 || peer.uid == serverUid)
        return true;
    auto inGroups = [&](const std::vector<gid_t>& groups) {
        // The primary group is checked separately because peer.groups holds the supplementary ones
        // and need not repeat it.
        if (Contains(groups, peer.gid))
            return true;
        for (gid_t g : peer.groups)
            if (Contains(groups, g))
                return true;
        return false;
    };
    if (list.everyoneDenied || Contains(list.deniedUsers, peer.uid) || inGroups(list.deniedGroups))
        return false;
    return list.everyone || Contains(list.users, peer.uid) || inGroups(list.groups);
}

DWORD PipeAccessListFromAcl(PACL acl, const PipePeer& peer, PipeAccessList& list)
{
    // Cleared first, so after an error the list names nobody and nothing remains from an earlier
    // peer. The filled list covers this peer's accounts only and must not be used to judge
    // another.
    list = PipeAccessList{};
    if (acl == nullptr) {
        list.everyone = true;
        return ERROR_SUCCESS;
    }
    PACL copy = nullptr;
    // Merging zero entries changes nothing; the call serves to have acl checked, and the copy is
    // dropped.
    const DWORD rc = SetEntriesInAclW(0, nullptr, acl, &copy);
    if (rc != ERROR_SUCCESS)
        return rc;
    LocalFree(copy);

    bool allowed = false, denied = false;
    Probe(acl, 0, 0, allowed, denied);
    list.everyone = allowed;
    list.everyoneDenied = denied;
    Probe(acl, kUserSid, peer.uid, allowed, denied);
    if (allowed)
        list.users.push_back(peer.uid);
    if (denied)
        list.deniedUsers.push_back(peer.uid);
    // Each group is probed once: gid 5000 with supplementary groups 7 and 5000 gives 5000 and 7.
    std::vector<gid_t> groups{peer.gid};
    for (gid_t g : peer.groups)
        if (!Contains(groups, g))
            groups.push_back(g);
    for (gid_t g : groups) {
        Probe(acl, kGroupSid, g, allowed, denied);
        if (allowed)
            list.groups.push_back(g);
        if (denied)
            list.deniedGroups.push_back(g);
    }
    return ERROR_SUCCESS;
}

PipeSecurity::PipeSecurity()
{
    SetEntriesInAclW(0, nullptr, nullptr, &m_acl);
    InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION);
    // The attributes point to the descriptor and the descriptor to the list, all held by this
    // object. A copy would point into the original, which is why copying is deleted.
    SetSecurityDescriptorDacl(&m_descriptor, TRUE, m_acl, FALSE);
    m_attributes.nLength = sizeof(m_attributes);
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
}

PipeSecurity::~PipeSecurity() { LocalFree(m_acl); }

DWORD PipeSecurity::Grant(BYTE kind, DWORD id)
{
    PSID sid = MakeSid(kind, id);
    if (sid == nullptr)
        return GetLastError();
    EXPLICIT_ACCESS_W entry = EntryFor(sid, GRANT_ACCESS, GENERIC_READ | GENERIC_WRITE);
    PACL acl = nullptr;
    const DWORD rc = SetEntriesInAclW(1, &entry, m_acl, &acl);
    FreeSid(sid);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The old list is released only once its replacement exists, so a failed grant keeps the
    // earlier ones. The descriptor stores just a pointer and must be set again, or it would refer
    // to freed memory.
    LocalFree(m_acl);
    m_acl = acl;
    SetSecurityDescriptorDacl(&m_descriptor, TRUE, m_acl, FALSE);
    return ERROR_SUCCESS;
}

DWORD PipeSecurity::AllowUser(uid_t uid) { return Grant(kUserSid, uid); }

DWORD PipeSecurity::AllowGroup(gid_t gid) { return Grant(kGroupSid, gid); }

DWORD PipeSecurity::AllowUserName(const std::wstring& nameOrUid)
{
    const std::string name = ToUtf8(nameOrUid);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwnam_r also returns 0 when no such user exists and then leaves result null, so both are
    // tested. Names come before numbers: an account called "1001" wins over uid 1001.
    if (!name.empty() && ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        return AllowUser(result->pw_uid);
    unsigned uid = 0;
    if (ParseId(name, uid))
        return AllowUser(uid);
    return ERROR_NONE_MAPPED;
}

// Digits have no special meaning here: "2001" is looked up as a group name, unlike the uid
// fallback in AllowUserName.
DWORD PipeSecurity::AllowGroupName(const std::wstring& name)
{
    const std::string text = ToUtf8(name);
    std::vector<char> buffer(16384);
    group entry{};
    group* result = nullptr;
    if (!text.empty() && ::getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        return AllowGroup(result->gr_gid);
    return ERROR_NONE_MAPPED;
}

} // namespace Win32
