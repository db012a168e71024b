#pragma once
// Security identifiers, access lists and security descriptors of files, over
// POSIX ACLs, and folder creation with security attributes.
//
// A trustee is resolved to a Linux account when an access list is built
// (accounts.h): a user, a group or the "other" class. Access rights map to
// rwx: GENERIC_ALL is rwx on folders and rw on files, GENERIC_READ r,
// GENERIC_WRITE w, GENERIC_EXECUTE x. Allowed rights of all entries for one
// account add up; denied rights are taken away. An entry for the object's
// owner sets the owner bits; other users and groups become named ACL entries,
// with the mask recomputed. Entries that objects and containers inherit also
// go into a folder's default ACL, and a folder's inheritable entries are
// merged into everything below it (symbolic links are not followed).

#include "platform/win32/types.h"

#include <string>

// Opaque; built and freed only through the functions below.
struct ACL;
using PACL = ACL*;
using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;

#define SECURITY_NULL_SID_AUTHORITY {{0, 0, 0, 0, 0, 0}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_CREATOR_SID_AUTHORITY {{0, 0, 0, 0, 0, 3}}
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}

#define SECURITY_WORLD_RID 0x00000000L
#define SECURITY_CREATOR_OWNER_RID 0x00000000L
#define SECURITY_CREATOR_GROUP_RID 0x00000001L
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012L
#define SECURITY_LOCAL_SERVICE_RID 0x00000013L
#define SECURITY_NETWORK_SERVICE_RID 0x00000014L
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L
#define DOMAIN_ALIAS_RID_USERS 0x00000221L
#define DOMAIN_ALIAS_RID_GUESTS 0x00000222L

#ifndef ERROR_NONE_MAPPED
#define ERROR_NONE_MAPPED 1332L
#endif
#ifndef ERROR_INVALID_SID
#define ERROR_INVALID_SID 1337L
#endif
#ifndef ERROR_INVALID_ACL
#define ERROR_INVALID_ACL 1336L
#endif
#ifndef ERROR_INVALID_SECURITY_DESCR
#define ERROR_INVALID_SECURITY_DESCR 1338L
#endif

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif

// An SID with up to eight sub-authorities; FreeSid releases it.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD subAuthority0,
                              DWORD subAuthority1, DWORD subAuthority2, DWORD subAuthority3, DWORD subAuthority4,
                              DWORD subAuthority5, DWORD subAuthority6, DWORD subAuthority7, PSID* sid);
PVOID FreeSid(PSID sid);
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID sid1, PSID sid2);

enum SE_OBJECT_TYPE {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
};

using SECURITY_INFORMATION = DWORD;
#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION 0x00000004L
#define SACL_SECURITY_INFORMATION 0x00000008L

enum ACCESS_MODE {
    NOT_USED_ACCESS = 0,
    GRANT_ACCESS = 1,
    SET_ACCESS = 2,
    DENY_ACCESS = 3,
    REVOKE_ACCESS = 4,
};

enum MULTIPLE_TRUSTEE_OPERATION {
    NO_MULTIPLE_TRUSTEE = 0,
    TRUSTEE_IS_IMPERSONATE = 1,
};

enum TRUSTEE_FORM {
    TRUSTEE_IS_SID = 0,
    TRUSTEE_IS_NAME = 1,
    TRUSTEE_BAD_FORM = 2,
};

enum TRUSTEE_TYPE {
    TRUSTEE_IS_UNKNOWN = 0,
    TRUSTEE_IS_USER = 1,
    TRUSTEE_IS_GROUP = 2,
    TRUSTEE_IS_DOMAIN = 3,
    TRUSTEE_IS_ALIAS = 4,
    TRUSTEE_IS_WELL_KNOWN_GROUP = 5,
};

struct TRUSTEE_W {
    TRUSTEE_W* pMultipleTrustee;
    MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
    TRUSTEE_FORM TrusteeForm;
    TRUSTEE_TYPE TrusteeType;
    // An account name, or with TRUSTEE_IS_SID the PSID itself.
    LPWSTR ptstrName;
};
using PTRUSTEE_W = TRUSTEE_W*;
using TRUSTEE = TRUSTEE_W;

// Inheritance flags of an entry.
#define NO_INHERITANCE 0x0u
#define OBJECT_INHERIT_ACE 0x1u
#define CONTAINER_INHERIT_ACE 0x2u
#define NO_PROPAGATE_INHERIT_ACE 0x4u
#define INHERIT_ONLY_ACE 0x8u
#define SUB_CONTAINERS_AND_OBJECTS_INHERIT 0x3u

struct EXPLICIT_ACCESS_W {
    DWORD grfAccessPermissions;
    ACCESS_MODE grfAccessMode;
    DWORD grfInheritance;
    TRUSTEE_W Trustee;
};
using PEXPLICIT_ACCESS_W = EXPLICIT_ACCESS_W*;
using EXPLICIT_ACCESS = EXPLICIT_ACCESS_W;

// Absolute security descriptor; only the access list is kept.
struct SECURITY_DESCRIPTOR {
    DWORD Signature;
    BYTE Revision;
    BOOL DaclPresent;
    PACL Dacl;
};
using PSECURITY_DESCRIPTOR = void*;
#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl, BOOL daclDefaulted);

// Reads a file's or folder's access list (DACL_SECURITY_INFORMATION; owner,
// group and SACL come back null). *dacl points into *securityDescriptor, one
// block to release with LocalFree. The owner appears as "CREATOR OWNER"
// (S-1-3-0), the owning group as "CREATOR GROUP" (S-1-3-1), the other class
// as "Everyone" (S-1-1-0), named users as S-1-22-1-<uid> and named groups as
// S-1-22-2-<gid>. Default-ACL entries carry the inheritance flags 3, those
// only in the default ACL also INHERIT_ONLY_ACE. Errors: 2 for a missing
// object, 3 for a missing folder on the way, 5 access denied.
DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* securityDescriptor);

// Builds a new list (LocalFree) of oldAcl (may be null) and the entries.
// Trustees given by name or SID are resolved to Linux accounts; an unmapped
// one gives ERROR_NONE_MAPPED (1332). GRANT_ACCESS adds the rights to the
// trustee's allowing entry (one entry per trustee), SET_ACCESS replaces the
// trustee's entries, DENY_ACCESS adds a denying one, REVOKE_ACCESS removes
// them.
DWORD SetEntriesInAclW(ULONG countOfExplicitEntries, PEXPLICIT_ACCESS_W listOfExplicitEntries, PACL oldAcl,
                       PACL* newAcl);

// Writes the access list of a file or folder (DACL_SECURITY_INFORMATION):
// the object's permissions become what the list says; owner bits, group bits
// and other bits the list does not mention stay. A folder's inheritable
// entries for named users and groups are then merged into the objects below
// it, as far as they can take them; that part does not change the result.
// Errors as for GetNamedSecurityInfoW; 50 when the file system has no ACLs
// but the list needs named entries; 1336 for a null list.
DWORD SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID owner, PSID group, PACL dacl, PACL sacl);

inline DWORD GetNamedSecurityInfo(LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                                  SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group, PACL* dacl,
                                  PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor)
{
    return GetNamedSecurityInfoW(objectName, objectType, securityInfo, owner, group, dacl, sacl,
                                 securityDescriptor);
}
inline DWORD SetEntriesInAcl(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl)
{
    return SetEntriesInAclW(count, entries, oldAcl, newAcl);
}
inline DWORD SetNamedSecurityInfo(LPWSTR objectName, SE_OBJECT_TYPE objectType,
                                  SECURITY_INFORMATION securityInfo, PSID owner, PSID group, PACL dacl, PACL sacl)
{
    return SetNamedSecurityInfoW(objectName, objectType, securityInfo, owner, group, dacl, sacl);
}

// Creates one folder. With security attributes that carry a descriptor with
// an access list, the folder is made with mode 0700 and the list is applied
// on top: the owning group and the other class get only what the list gives
// them, named entries inherited from the parent's default ACL stay. If the
// list cannot be applied the folder is removed again. Without, mode 0777 less the
// umask. Errors: 183 when the name exists, 3 for a missing parent, 5 access
// denied, 112 disk full.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
inline BOOL CreateDirectory(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes)
{
    return CreateDirectoryW(pathName, securityAttributes);
}

namespace Win32 {
// "S-1-5-32-544" form of a valid SID; empty otherwise.
std::wstring SidToString(PSID sid);
// Number of entries of an access list (0 for null).
DWORD AclEntryCount(PACL acl);
} // namespace Win32
