/*
 * Runs account lookup, folder creation with a descriptor and changes to access lists against real
 * files under a temporary root. Results are mostly checked by reading the raw extended attributes
 * and mode bits, so the layer's reading side cannot cover up a mistake of its writing side. The
 * account mapping decides what a grant to the service turns into: mapped to another user it
 * becomes a named entry, unmapped it means the user running the tests and so the owner bits. Tests
 * that need a named entry therefore map the service first, and the others rely on no mapping being
 * carried over. The temporary root has to be on a file system with POSIX ACLs.
 */
#include "platform/win32/accounts.h"
#include "platform/win32/errors.h"
#include "platform/win32/format.h"
#include "platform/win32/regkey.h"
#include "platform/win32/security.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

// A user other than the one running the tests: "nobody", or "daemon" for nobody.
const bool kRunAsNobody = ::geteuid() == 65534;
// Must differ from the uid of the test process. A grant to the process's own user would go into
// the owner bits, and the checks on named users would find an empty map.
const unsigned kNobody = kRunAsNobody ? 1u : 65534u;
const wchar_t* const kNobodyName = kRunAsNobody ? L"daemon" : L"nobody";

// A POSIX ACL as the kernel stores it, read without the library under test.
struct PosixAcl {
    // Stays false when the attribute does not exist, which is the normal state of an object whose
    // rights fit in the mode bits.
    bool present = false;
    // Here -1 means the list has no such entry, while 0 is an entry without rights; the checks for
    // 0 depend on that difference.
    int owner = -1, owningGroup = -1, other = -1, mask = -1;
    std::map<unsigned, int> users, groups;
};

// The attribute is a 4-byte header followed by 8-byte entries: 16-bit tag, 16-bit rights, 32-bit
// id. A list of owner, one named user, owning group, mask and other thus takes 4 + 5 * 8 = 44
// bytes. The fields are copied as they are, which suits little-endian machines.
PosixAcl ReadXattrAcl(const fs::path& path, const char* name)
{
    PosixAcl acl;
    char buffer[4096];
    ssize_t size = ::getxattr(path.c_str(), name, buffer, sizeof buffer);
    // Covers both a failed call (-1) and a value shorter than the header. A list larger than the
    // buffer also fails and would look absent, but 4096 bytes hold 511 entries.
    if (size < 4)
        return acl;
    acl.present = true;
    // The bound stops before an incomplete last entry, so the copies below never go past the bytes
    // that were read.
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        std::uint16_t tag, perm;
        std::uint32_t id;
        std::memcpy(&tag, buffer + at, 2);
        std::memcpy(&perm, buffer + at + 2, 2);
        std::memcpy(&id, buffer + at + 4, 4);
        // The id only matters for named users and groups; for the other tags it is read and
        // ignored.
        switch (tag) {
        case 0x01: acl.owner = perm; break;
        case 0x02: acl.users[id] = perm; break;
        case 0x04: acl.owningGroup = perm; break;
        case 0x08: acl.groups[id] = perm; break;
        case 0x10: acl.mask = perm; break;
        case 0x20: acl.other = perm; break;
        }
    }
    return acl;
}

PosixAcl AccessAcl(const fs::path& path) { return ReadXattrAcl(path, "system.posix_acl_access"); }
PosixAcl DefaultAcl(const fs::path& path) { return ReadXattrAcl(path, "system.posix_acl_default"); }

mode_t Mode(const fs::path& path)
{
    // Zeroed so that a failed stat gives mode 0 instead of leftover stack contents.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits. While an
    // object has named entries, its group bits show the ACL mask and not the owning group's
    // rights.
    return st.st_mode & 07777;
}

// Writes to the registry key that the account lookup reads, replacing an earlier mapping of the
// same name. The ASSERT macros need a void function and leave only this helper, so after a failure
// here the calling test still runs on.
void MapAccount(const wchar_t* windowsName, const wchar_t* linuxName)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, Win32::kAccountsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(windowsName, linuxName), ERROR_SUCCESS);
}

fs::path MakeFolder(const char* name, mode_t mode = 0700)
{
    fs::path path = CurrentRoot() / name;
    // The umask cuts the mode of a newly made folder, so the exact mode is set by the chmod that
    // follows.
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
}

// The sequence a caller uses to add one entry: read, merge, write.
DWORD Grant(const fs::path& path, const wchar_t* trustee, DWORD rights, DWORD inheritance,
            ACCESS_MODE mode = GRANT_ACCESS)
{
    std::wstring name = Win32::WideFromUtf8(path.string());
    PACL oldAcl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // On success oldAcl points into the block of sd. That block has to live until the merge is
    // done, and it is the only one of the two to be released.
    DWORD rc = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     &oldAcl, nullptr, &sd);
    if (rc != ERROR_SUCCESS)
        return rc;
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = mode;
    entry.grfInheritance = inheritance;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    // The structure wants a mutable pointer, hence the cast; the name itself is a constant.
    entry.Trustee.ptstrName = const_cast<LPWSTR>(trustee);
    PACL newAcl = nullptr;
    // Trustees are resolved in this step, so an unmapped name ends the sequence before anything is
    // written to the object.
    rc = SetEntriesInAclW(1, &entry, oldAcl, &newAcl);
    if (rc == ERROR_SUCCESS)
        rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, newAcl,
                                   nullptr);
    // The merged list is a block of its own, separate from sd. Both are released whether or not
    // the write worked, and rc keeps the first error.
    LocalFree(newAcl);
    LocalFree(sd);
    return rc;
}

// Without a mapping this account resolves to the effective user of the process; tests that need a
// different user call MapAccount with it first.
const wchar_t* const kService = L"NT AUTHORITY\\NetworkService";

// Checks the defaults that apply with no mapping: the service is the current user, the
// administrators' SID is group 0, and guests are the "other" class, found here with different
// letter case.
TEST(Accounts, WellKnownAccountsHaveTheirDefaults)
{
    Win32::LinuxAccount account;
    ASSERT_EQ(Win32::LookupLinuxAccountByName(kService, account), ERROR_SUCCESS);
    EXPECT_EQ(account.accountClass, Win32::LinuxAccount::Class::User);
    EXPECT_EQ(account.id, ::geteuid());

    ASSERT_EQ(Win32::LookupLinuxAccountBySid(L"S-1-5-32-544", account), ERROR_SUCCESS);
    EXPECT_EQ(account.accountClass, Win32::LinuxAccount::Class::Group);
    EXPECT_EQ(account.id, 0u);

    ASSERT_EQ(Win32::LookupLinuxAccountByName(L"builtin\\GUESTS", account), ERROR_SUCCESS);
    EXPECT_EQ(account.accountClass, Win32::LinuxAccount::Class::Other);
}

// One mapping stored in lower case has to answer four spellings: with and without the domain, and
// with a space inside the account name. The service's SID must lead to the same mapping.
TEST(Accounts, NamesIgnoreCaseAndMayOmitTheDomain)
{
    MapAccount(L"nt authority\\networkservice", kNobodyName);
    for (const wchar_t* name : {L"NT AUTHORITY\\NetworkService", L"NetworkService", L"NT AUTHORITY\\NETWORK SERVICE",
                                L"network service"}) {
        Win32::LinuxAccount account;
        ASSERT_EQ(Win32::LookupLinuxAccountByName(name, account), ERROR_SUCCESS) << Win32::ToUtf8(name);
        EXPECT_EQ(account.accountClass, Win32::LinuxAccount::Class::User);
        EXPECT_EQ(account.id, kNobody);
    }
    Win32::LinuxAccount bySid;
    ASSERT_EQ(Win32::LookupLinuxAccountBySid(L"S-1-5-20", bySid), ERROR_SUCCESS);
    EXPECT_EQ(bySid.id, kNobody);
}

// A mapping to a group that does not exist must fail and not fall back to the default group 0. An
// empty name and a SID without a mapping fail the same way, and a mapped account does not make
// other names of its domain valid.
TEST(Accounts, UnmappedNamesGiveNoneMapped)
{
    MapAccount(L"BUILTIN\\Administrators", L"no-such-group-here");
    MapAccount(L"SOMEDOMAIN\\someone", kNobodyName);
    Win32::LinuxAccount account;
    EXPECT_EQ(Win32::LookupLinuxAccountByName(L"SOMEDOMAIN\\nobody-else", account), ERROR_NONE_MAPPED);
    EXPECT_EQ(Win32::LookupLinuxAccountByName(L"Administrators", account), ERROR_NONE_MAPPED);
    EXPECT_EQ(Win32::LookupLinuxAccountByName(L"", account), ERROR_NONE_MAPPED);
    EXPECT_EQ(Win32::LookupLinuxAccountBySid(L"S-1-5-32-545", account), ERROR_NONE_MAPPED);
    ASSERT_EQ(Win32::LookupLinuxAccountByName(L"somedomain\\SOMEONE", account), ERROR_SUCCESS);
    EXPECT_EQ(account.id, kNobody);
}

// An existing name gives 183 whether it is a folder or a file. A parent that is missing, or that
// is a file, gives 3.
TEST(CreateDirectory, MapsErrorsOfFolders)
{
    fs::path root = CurrentRoot();
    WriteFile(root / "file", "x");
    fs::create_directory(root / "there");
    struct Case {
        fs::path path;
        DWORD error;
    } cases[] = {
        {root / "there", ERROR_ALREADY_EXISTS},
        {root / "file", ERROR_ALREADY_EXISTS},
        {root / "missing" / "child", ERROR_PATH_NOT_FOUND},
        {root / "file" / "child", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Clears the error of the previous case. Neighbouring cases expect the same code, so a
        // stale value could otherwise pass the check.
        SetLastError(0);
        EXPECT_FALSE(CreateDirectoryW(Win32::WideFromUtf8(c.path.string()).c_str(), nullptr)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    EXPECT_TRUE(CreateDirectoryW(Win32::WideFromUtf8((root / "new").string()).c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(root / "new"));
    // A backslash has to act as a separator: this makes "back" inside the root and not a folder
    // with a backslash in its name.
    EXPECT_TRUE(CreateDirectoryW(Win32::WideFromUtf8((root.string() + "\\back")).c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(root / "back"));
}

TEST(CreateDirectory, ReadOnlyParentIsAccessDenied)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes everywhere";
    // Mode 0500 lets the owner list and enter the folder but not create anything in it.
    fs::path parent = MakeFolder("ro", 0500);
    EXPECT_FALSE(CreateDirectoryW(Win32::WideFromUtf8((parent / "x").string()).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Deny guests, allow the service and the administrators, as a folder with its own access list is made.
PACL BuildFolderAcl()
{
    // The caller releases the returned list with LocalFree. Trustees are resolved while it is
    // built, so any MapAccount call has to come before this function.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID guests = nullptr, service = nullptr, admins = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS, 0, 0, 0, 0, 0,
                                         0, &guests));
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_NETWORK_SERVICE_RID, 0, 0, 0, 0, 0, 0, 0, &service));
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    // The sub-authorities print in decimal: 0x20 is 32 and 0x220 is 544, which gives S-1-5-32-544.
    EXPECT_EQ(Win32::SidToString(admins), L"S-1-5-32-544");
    EXPECT_EQ(Win32::SidToString(service), L"S-1-5-20");
    EXPECT_EQ(Win32::SidToString(guests), L"S-1-5-32-546");
    EXPLICIT_ACCESS_W entries[3]{};
    PSID sids[3] = {guests, service, admins};
    ACCESS_MODE modes[3] = {DENY_ACCESS, GRANT_ACCESS, GRANT_ACCESS};
    // Entries, SIDs and modes go together by index: guests are denied, the service and the
    // administrators are granted.
    for (int i = 0; i < 3; ++i) {
        entries[i].grfAccessPermissions = GENERIC_ALL;
        entries[i].grfAccessMode = modes[i];
        entries[i].grfInheritance = NO_INHERITANCE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        // With TRUSTEE_IS_SID the name field carries the SID pointer itself and is not read as
        // text.
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    EXPECT_EQ(SetEntriesInAclW(3, entries, nullptr, &acl), ERROR_SUCCESS);
    // Three different trustees, so nothing is merged and the denying entry counts as well.
    EXPECT_EQ(Win32::AclEntryCount(acl), 3u);
    // The SIDs are gone before the list is used, so the list must not refer to them.
    for (PSID sid : sids)
        FreeSid(sid);
    return acl;
}

// Wraps the list in a descriptor on the stack and makes the folder with it. The list still belongs
// to the caller, who may pass it again and has to release it.
BOOL CreateWithAcl(const fs::path& path, PACL acl)
{
    SECURITY_DESCRIPTOR sd;
    EXPECT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    return CreateDirectoryW(Win32::WideFromUtf8(path.string()).c_str(), &sa);
}

TEST(CreateDirectory, DescriptorGivesServiceAndAdministratorsTheFolderOnly)
{
    MapAccount(kService, kNobodyName);
    PACL acl = BuildFolderAcl();
    fs::path folder = CurrentRoot() / "secured";
    ASSERT_TRUE(CreateWithAcl(folder, acl));
    PosixAcl access = AccessAcl(folder);
    ASSERT_TRUE(access.present);
    // The list has no entry for the owner here, so these rights come from the mode 0700 the folder
    // is made with.
    EXPECT_EQ(access.owner, 7);
    EXPECT_EQ(access.owningGroup, 0);
    EXPECT_EQ(access.other, 0);
    // GENERIC_ALL on a folder is rwx, hence 7 for the mapped service and for group 0. The guests'
    // denial keeps the "other" class at 0, and the mask is the union of the named entries and the
    // group bits.
    EXPECT_EQ(access.users, (std::map<unsigned, int>{{kNobody, 7}}));
    EXPECT_EQ(access.groups, (std::map<unsigned, int>{{0u, 7}}));
    EXPECT_EQ(access.mask, 7);
    // The entries carry NO_INHERITANCE, so nothing may reach the default ACL.
    EXPECT_FALSE(DefaultAcl(folder).present);

    EXPECT_FALSE(CreateWithAcl(folder, acl));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    LocalFree(acl);
}

// With no mapping the service is the user who owns the new folder. Its grant goes into the owner
// bits and no named user appears, while the administrators remain a named group.
TEST(CreateDirectory, ServiceAsTheOwnerUsesTheOwnerBits)
{
    PACL acl = BuildFolderAcl();
    fs::path folder = CurrentRoot() / "mine";
    ASSERT_TRUE(CreateWithAcl(folder, acl));
    PosixAcl access = AccessAcl(folder);
    EXPECT_EQ(access.owner, 7);
    EXPECT_TRUE(access.users.empty());
    EXPECT_EQ(access.groups, (std::map<unsigned, int>{{0u, 7}}));
    LocalFree(acl);
}

TEST(CreateDirectory, DescriptorKeepsInheritedEntriesButNotTheGroupBits)
{
    MapAccount(kService, kNobodyName);
    fs::path parent = MakeFolder("parent", 0755);
    ASSERT_EQ(Grant(parent, kService, GENERIC_READ, SUB_CONTAINERS_AND_OBJECTS_INHERIT), ERROR_SUCCESS);
    // Precondition for the check on the child: the default ACL takes 5 from the parent's mode
    // 0755, so a child would inherit group rights unless the creation removes them.
    ASSERT_EQ(DefaultAcl(parent).owningGroup, 5);
    // The list below then holds the owner and the administrators only.
    MapAccount(kService, Win32::WideFromUtf8(::getpwuid(::geteuid())->pw_name).c_str());
    PACL acl = BuildFolderAcl();
    fs::path folder = parent / "child";
    ASSERT_TRUE(CreateWithAcl(folder, acl));
    PosixAcl access = AccessAcl(folder);
    EXPECT_EQ(access.owningGroup, 0);
    EXPECT_EQ(access.other, 0);
    // The new list no longer names this user, so the 4 can only come from the parent's default
    // ACL.
    EXPECT_EQ(access.users, (std::map<unsigned, int>{{kNobody, 4}}));
    EXPECT_EQ(access.groups, (std::map<unsigned, int>{{0u, 7}}));
    EXPECT_EQ(DefaultAcl(folder).users, (std::map<unsigned, int>{{kNobody, 4}}));
    LocalFree(acl);
}

// The block is large enough for a descriptor but was never set up by InitializeSecurityDescriptor.
// It has to be refused before any folder is made.
TEST(CreateDirectory, RejectsAForeignDescriptor)
{
    DWORD garbage[16] = {};
    SECURITY_ATTRIBUTES sa{sizeof sa, garbage, FALSE};
    fs::path folder = CurrentRoot() / "never";
    EXPECT_FALSE(CreateDirectoryW(Win32::WideFromUtf8(folder.string()).c_str(), &sa));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
    EXPECT_FALSE(fs::exists(folder));
}

// Granting the same rights twice must leave one entry per list, not two. The folder starts as
// 0750, so the owning group stays 5, the service gets 7, and the mask is 7 | 5 = 7.
TEST(AccessGrant, TwoGrantsLeaveOneEntryInBothAcls)
{
    MapAccount(kService, kNobodyName);
    fs::path folder = MakeFolder("recordings", 0750);
    ASSERT_EQ(Grant(folder, kService, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT), ERROR_SUCCESS);
    ASSERT_EQ(Grant(folder, kService, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT), ERROR_SUCCESS);

    for (const PosixAcl& acl : {AccessAcl(folder), DefaultAcl(folder)}) {
        ASSERT_TRUE(acl.present);
        EXPECT_EQ(acl.users, (std::map<unsigned, int>{{kNobody, 7}}));
        EXPECT_TRUE(acl.groups.empty());
        EXPECT_EQ(acl.owner, 7);
        EXPECT_EQ(acl.owningGroup, 5);
        EXPECT_EQ(acl.other, 0);
        EXPECT_EQ(acl.mask, 7);
    }

    // Read back through the layer: one entry for the user, inherited by objects and containers.
    std::wstring name = Win32::WideFromUtf8(folder.string());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
              ERROR_SUCCESS);
    EXPECT_EQ(Win32::AclEntryCount(dacl), 4u); // owner, nobody, owning group, other
    LocalFree(sd);
}

// On a file GENERIC_ALL means rw, so the entry is 6 and not 7. The inheritance flags must not make
// the call fail, although only folders can have a default ACL.
TEST(AccessGrant, FilesGetReadWriteAndNoDefault)
{
    MapAccount(kService, kNobodyName);
    fs::path file = CurrentRoot() / "a.mp4";
    WriteFile(file, "data");
    ::chmod(file.c_str(), 0600);
    ASSERT_EQ(Grant(file, kService, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT), ERROR_SUCCESS);
    PosixAcl access = AccessAcl(file);
    EXPECT_EQ(access.users, (std::map<unsigned, int>{{kNobody, 6}}));
    EXPECT_EQ(access.mask, 6);
    EXPECT_EQ(access.owner, 6);
}

// The trustee is the owner, so only mode bits change: 0500 becomes 0700 on the folder and 0400
// becomes 0600 on the file. Neither object may gain an extended ACL, even though the entry was
// marked inheritable.
TEST(AccessGrant, OwnerTrusteeSetsTheOwnerBitsWithoutAnAcl)
{
    fs::path folder = MakeFolder("owned", 0500);
    fs::path file = CurrentRoot() / "owned.txt";
    WriteFile(file, "x");
    ::chmod(file.c_str(), 0400);
    ASSERT_EQ(Grant(folder, kService, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT), ERROR_SUCCESS);
    ASSERT_EQ(Grant(file, kService, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT), ERROR_SUCCESS);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_FALSE(AccessAcl(folder).present);
    EXPECT_FALSE(DefaultAcl(folder).present);
    EXPECT_FALSE(AccessAcl(file).present);
}

TEST(AccessGrant, FolderGrantPropagatesBelow)
{
    MapAccount(kService, kNobodyName);
    fs::path folder = MakeFolder("tree");
    fs::create_directories(folder / "sub" / "deeper");
    WriteFile(folder / "sub" / "clip.wmv", "v");
    WriteFile(folder / "top.xml", "x");
    // The link points to the root that holds the tree. Following it would put an entry on the
    // root, which the last check would see.
    fs::create_symlink(CurrentRoot(), folder / "link");
    ASSERT_EQ(Grant(folder, kService, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT), ERROR_SUCCESS);
    // Folders below get the entry in both lists, so that what is later created in them inherits it
    // too; files get it in the access list only, with rw.
    for (const fs::path& sub : {folder / "sub", folder / "sub" / "deeper"}) {
        EXPECT_EQ(AccessAcl(sub).users, (std::map<unsigned, int>{{kNobody, 7}})) << sub;
        EXPECT_EQ(DefaultAcl(sub).users, (std::map<unsigned, int>{{kNobody, 7}})) << sub;
    }
    for (const fs::path& file : {folder / "sub" / "clip.wmv", folder / "top.xml"})
        EXPECT_EQ(AccessAcl(file).users, (std::map<unsigned, int>{{kNobody, 6}})) << file;
    EXPECT_FALSE(AccessAcl(CurrentRoot()).present) << "the link was followed";
}

TEST(AccessGrant, NewFilesInheritTheDefault)
{
    MapAccount(kService, kNobodyName);
    fs::path folder = MakeFolder("inherits");
    ASSERT_EQ(Grant(folder, kService, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT), ERROR_SUCCESS);
    WriteFile(folder / "later.txt", "x");
    // No call of the layer follows the creation, so the kernel must have copied the entry from the
    // default ACL. Only its presence is checked, because the mode the file is created with can
    // still limit the effective rights through the mask.
    EXPECT_EQ(AccessAcl(folder / "later.txt").users.count(kNobody), 1u);
}

TEST(AccessGrant, ReportsMissingObjectsAndUnmappedTrustees)
{
    fs::path root = CurrentRoot();
    // A missing last component gives 2, a missing folder on the way gives 3.
    EXPECT_EQ(Grant(root / "absent", kService, GENERIC_ALL, 3), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Grant(root / "absent" / "deeper", kService, GENERIC_ALL, 3), ERROR_PATH_NOT_FOUND);
    fs::path folder = MakeFolder("f");
    EXPECT_EQ(Grant(folder, L"NOWHERE\\nobody-known", GENERIC_ALL, 3), ERROR_NONE_MAPPED);
    // The merge fails before the write, so the folder is left as it was.
    EXPECT_FALSE(AccessAcl(folder).present);
}

TEST(AccessGrant, DenyAndRevokeTakeRightsAway)
{
    MapAccount(kService, kNobodyName);
    fs::path folder = MakeFolder("modes", 0755);
    ASSERT_EQ(Grant(folder, kService, GENERIC_ALL, 0), ERROR_SUCCESS);
    ASSERT_EQ(Grant(folder, kService, GENERIC_WRITE, 0, DENY_ACCESS), ERROR_SUCCESS);
    // Allowed 7 less denied 2 leaves 5.
    EXPECT_EQ(AccessAcl(folder).users, (std::map<unsigned, int>{{kNobody, 5}}));
    // SET_ACCESS has to replace the allowing and the denying entry together, leaving read alone,
    // which is 4.
    ASSERT_EQ(Grant(folder, kService, GENERIC_READ, 0, SET_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(AccessAcl(folder).users, (std::map<unsigned, int>{{kNobody, 4}}));
    ASSERT_EQ(Grant(folder, kService, 0, 0, REVOKE_ACCESS), ERROR_SUCCESS);
    PosixAcl access = AccessAcl(folder);
    EXPECT_TRUE(access.users.empty());
    // With the last named entry gone the group bits show the owning group again, so the folder is
    // back at the mode it started with.
    EXPECT_EQ(Mode(folder), 0755u);
    // Guests are the "other" class, so the denial clears the last digit of the mode and needs no
    // named entry.
    ASSERT_EQ(Grant(folder, L"BUILTIN\\Guests", GENERIC_ALL, 0, DENY_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(Mode(folder), 0750u);
}

// Covers a null entry array with a count of 1, a SID that was never initialised, a null list to
// write, and a read without any place for its result. A failed merge must leave the output pointer
// null, so there is nothing to release.
TEST(AccessGrant, RejectsBadArguments)
{
    PACL acl = nullptr;
    EXPECT_EQ(SetEntriesInAclW(1, nullptr, nullptr, &acl), ERROR_INVALID_PARAMETER);
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessMode = GRANT_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    DWORD notASid[8] = {};
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(notASid);
    EXPECT_EQ(SetEntriesInAclW(1, &entry, nullptr, &acl), ERROR_INVALID_SID);
    EXPECT_EQ(acl, nullptr);
    std::wstring name = Win32::WideFromUtf8(CurrentRoot().string());
    EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr),
              ERROR_INVALID_ACL);
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sd, nullptr);
}

TEST(AccessGrant, NonOwnerCannotChangeTheList)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may change any list";
    // An ordinary user can read the list of the root folder but may not change it, so the error
    // comes from the write at the end of the sequence.
    EXPECT_EQ(Grant("/", kService, GENERIC_ALL, 0), ERROR_ACCESS_DENIED);
}

} // namespace
