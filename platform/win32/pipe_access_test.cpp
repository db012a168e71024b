/*
 * Tests the access decision in two layers. The first tests hand PipeAccessAllows lists filled in
 * by hand, so only the policy is at work. The later ones start from real access lists, built by
 * PipeSecurity or directly through the security API, read them back with PipeAccessListFromAcl for
 * one peer and put the result to the same policy. A mismatch between how SIDs are written and how
 * they are probed would therefore show up there.
 */
#include "platform/win32/pipe_access.h"

#include "platform/win32/errors.h"
#include "platform/win32/format.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using Win32::PipeAccessList;
using Win32::PipePeer;

constexpr uid_t kServer = 990;

PipeAccessList Listed()
{
    PipeAccessList list;
    list.users = {1001};
    list.groups = {2001};
    return list;
}

TEST(PipeAccess, PolicyLetsInTheServiceRootAndListedAccountsOnly)
{
    struct Case {
        const char* who;
        PipePeer peer;
        bool allowed;
    };
    // Peers are written as pid, uid, gid and supplementary groups. The last one has uid 2001, a
    // number listed only as a group, so matching it as a user would be an error.
    const Case cases[] = {
        {"own account", {1, kServer, 5000, {}}, true},
        {"root", {1, 0, 0, {}}, true},
        {"listed user", {1, 1001, 5000, {}}, true},
        {"primary group listed", {1, 1500, 2001, {}}, true},
        {"supplementary group listed", {1, 1500, 5000, {7, 2001}}, true},
        {"any other account", {1, 1500, 5000, {7, 8}}, false},
        {"listed uid as a group id is not enough", {1, 2001, 5000, {}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Win32::PipeAccessAllows(Listed(), kServer, c.peer), c.allowed) << c.who;
}

TEST(PipeAccess, DenyingEntriesWinOverAllowingOnesButNotOverRootAndTheService)
{
    PipeAccessList list;
    list.everyone = true;
    // The first peer below gets in through everyone; the second differs only by the denied
    // supplementary group. The last two have that group as their primary one and still pass,
    // because their uids are accepted before denials are read.
    list.deniedGroups = {2001};
    EXPECT_TRUE(Win32::PipeAccessAllows(list, kServer, {1, 1500, 5000, {}}));
    EXPECT_FALSE(Win32::PipeAccessAllows(list, kServer, {1, 1500, 5000, {2001}}));
    EXPECT_TRUE(Win32::PipeAccessAllows(list, kServer, {1, 0, 2001, {}}));
    EXPECT_TRUE(Win32::PipeAccessAllows(list, kServer, {1, kServer, 2001, {}}));
}

// The attributes' access list, read back for one peer, gives the same answers.
TEST(PipeAccess, SecurityAttributesCarryTheListedAccounts)
{
    Win32::PipeSecurity security;
    ASSERT_EQ(security.AllowUser(1001), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(security.AllowGroup(2001), static_cast<DWORD>(ERROR_SUCCESS));
    // A number given as text: when no account bears the name "4242", it is taken as a uid, and no
    // such account has to exist.
    ASSERT_EQ(security.AllowUserName(L"4242"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(security.AllowUserName(L"no-such-user-here"), static_cast<DWORD>(ERROR_NONE_MAPPED));
    EXPECT_EQ(security.AllowGroupName(L"no-such-group-here"), static_cast<DWORD>(ERROR_NONE_MAPPED));
    EXPECT_EQ(security.AllowGroupName(L"root"), static_cast<DWORD>(ERROR_SUCCESS));

    // Fetched after the last Allow call, because each successful one replaces the access list and
    // points the descriptor at the new one.
    auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(security.Attributes()->lpSecurityDescriptor);
    ASSERT_NE(descriptor, nullptr);
    ASSERT_TRUE(descriptor->DaclPresent);
    struct Case {
        PipePeer peer;
        bool allowed;
    };
    // The fourth peer checks the entry for group "root": gid 0 lets it in, while uid 1500 keeps it
    // from passing as root. The fifth belongs to no listed group and must stay out.
    const Case cases[] = {
        {{1, 1001, 5000, {}}, true},
        {{1, 4242, 5000, {}}, true},
        {{1, 1500, 5000, {9, 2001}}, true},
        {{1, 1500, 0, {}}, true}, // group root
        {{1, 1500, 5000, {9}}, false},
    };
    for (const Case& c : cases) {
        // Each peer needs its own reading, since only the accounts of the peer passed in are
        // looked up.
        PipeAccessList list;
        ASSERT_EQ(Win32::PipeAccessListFromAcl(descriptor->Dacl, c.peer, list), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(Win32::PipeAccessAllows(list, kServer, c.peer), c.allowed) << c.peer.uid;
    }
}

TEST(PipeAccess, ReadsEveryoneAndDenyingEntriesOfAnAccessList)
{
    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    PSID user = nullptr;
    SID_IDENTIFIER_AUTHORITY unix = {{0, 0, 0, 0, 0, 22}};
    // The SID is spelled out as S-1-22-1-1700, the form MakeSid gives uid 1700, so the test also
    // pins that layout.
    ASSERT_TRUE(AllocateAndInitializeSid(&unix, 2, 1, 1700, 0, 0, 0, 0, 0, 0, &user));
    EXPLICIT_ACCESS_W entries[2]{};
    entries[0].grfAccessPermissions = GENERIC_READ | GENERIC_WRITE;
    entries[0].grfAccessMode = GRANT_ACCESS;
    entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[0].Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    // Copying carries over the rights and the trustee form; only the mode and the SID differ.
    entries[1] = entries[0];
    entries[1].grfAccessMode = DENY_ACCESS;
    entries[1].Trustee.ptstrName = static_cast<LPWSTR>(user);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(2, entries, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));

    PipeAccessList list;
    const PipePeer other{1, 1600, 5000, {}};
    ASSERT_EQ(Win32::PipeAccessListFromAcl(acl, other, list), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(Win32::PipeAccessAllows(list, kServer, other));
    // This peer matches both entries, the grant to everyone and the denial of uid 1700, and the
    // denial must win.
    const PipePeer denied{1, 1700, 5000, {}};
    ASSERT_EQ(Win32::PipeAccessListFromAcl(acl, denied, list), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Win32::PipeAccessAllows(list, kServer, denied));

    // A null list means no restriction, unlike a list without entries. It returns before any SID
    // is probed.
    ASSERT_EQ(Win32::PipeAccessListFromAcl(nullptr, other, list), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(list.everyone);
    LocalFree(acl);
    FreeSid(user);
    FreeSid(everyone);
}

} // namespace
