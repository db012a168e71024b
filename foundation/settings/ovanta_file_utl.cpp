/*
 * Carries out file and folder operations through the Win32 API and QVXUtl helpers, and reports
 * results as a bool or an error code. Two methods deal with access lists: one merges an entry into
 * an existing object's list, the other creates a folder with a fresh list of three entries. The
 * class holds no state, so its methods can be called in any order.
 */
#include "foundation/settings/ovanta_file_utl.h"

#include "foundation/util/file_utils.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/format.h"
#include "platform/win32/shell.h"

#include <cstdio>
#include <string>

namespace {

// Flushed at once, so the message is out before the caller goes on, even when standard output is
// buffered.
void PrintError(const char* step, DWORD code)
{
    std::printf("%s Error %u\n", step, static_cast<unsigned>(code));
    std::fflush(stdout);
}

// The three well-known SIDs of a folder with its own access list; freed on destruction.
struct FolderSids {
    PSID guests = nullptr;
    PSID networkService = nullptr;
    PSID administrators = nullptr;

    // The chain stops at the first failure and leaves the later pointers null. The second argument
    // counts the sub-authorities used: two for the built-in groups (domain and alias), one for the
    // network service.
    bool Allocate()
    {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        return AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS, 0, 0, 0, 0, 0, 0,
                                        &guests) &&
               AllocateAndInitializeSid(&nt, 1, SECURITY_NETWORK_SERVICE_RID, 0, 0, 0, 0, 0, 0, 0, &networkService) &&
               AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                        &administrators);
    }
    ~FolderSids()
    {
        FreeSid(guests);
        FreeSid(networkService);
        FreeSid(administrators);
    }
};

// The entry borrows the SID, which must stay allocated until SetEntriesInAclW has built the list.
// GENERIC_ALL works in both directions: under DENY_ACCESS it refuses everything, under SET_ACCESS
// it grants everything. Without inheritance the entry covers the folder itself and is not passed
// on to files made inside it.
EXPLICIT_ACCESS_W EntryForSid(ACCESS_MODE mode, PSID sid, TRUSTEE_TYPE type)
{
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = mode;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.pMultipleTrustee = nullptr;
    entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = type;
    // With TRUSTEE_IS_SID the name field carries the SID pointer, hence the cast.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return entry;
}

} // namespace

// Reads the current access list, merges one entry into it and writes the result back, so existing
// entries are kept as far as accessMode allows. Each step runs only if the one before it
// succeeded, and its error code is what the caller gets.
DWORD COvantaFileUtl::AddAccessEntry(LPCWSTR objectPath, LPCWSTR trustee, TRUSTEE_FORM trusteeForm,
                                     DWORD accessPermissions, ACCESS_MODE accessMode, DWORD inheritance)
{
    if (objectPath == nullptr)
        return ERROR_INVALID_PARAMETER;

    // oldAcl will point into the descriptor's memory. It is not freed by itself, and the
    // descriptor has to live until the merge is done.
    PACL oldAcl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD rc = GetNamedSecurityInfoW(objectPath, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldAcl,
                                     nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) {
        PrintError("GetNamedSecurityInfo", rc);
        return rc;
    }

    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = accessPermissions;
    entry.grfAccessMode = accessMode;
    entry.grfInheritance = inheritance;
    entry.Trustee.pMultipleTrustee = nullptr;
    entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entry.Trustee.TrusteeForm = trusteeForm;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entry.Trustee.ptstrName = const_cast<LPWSTR>(trustee);

    PACL newAcl = nullptr;
    rc = SetEntriesInAclW(1, &entry, oldAcl, &newAcl);
    if (rc != ERROR_SUCCESS) {
        PrintError("SetEntriesInAcl", rc);
    } else {
        // SetNamedSecurityInfoW takes a non-const path, so it gets a writable copy.
        std::wstring path(objectPath);
        rc = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, newAcl,
                                   nullptr);
        if (rc != ERROR_SUCCESS)
            PrintError("SetNamedSecurityInfo", rc);
    }
    // Reached after success and after failure of the later steps; newAcl is still null if the
    // merge failed.
    LocalFree(newAcl);
    LocalFree(descriptor);
    return rc;
}

bool COvantaFileUtl::CreateFolderWithAccess(LPCWSTR folderPath)
{
    if (folderPath == nullptr || *folderPath == L'\0')
        return false;
    FolderSids sids;
    if (!sids.Allocate())
        return false;
    // Guests are denied; the service account and the administrators get full access. The SIDs
    // belong to the local FolderSids, which outlives these entries.
    EXPLICIT_ACCESS_W entries[3] = {
        EntryForSid(DENY_ACCESS, sids.guests, TRUSTEE_IS_WELL_KNOWN_GROUP),
        EntryForSid(SET_ACCESS, sids.networkService, TRUSTEE_IS_USER),
        EntryForSid(SET_ACCESS, sids.administrators, TRUSTEE_IS_WELL_KNOWN_GROUP),
    };
    PACL acl = nullptr;
    // No old list is passed, so the new one consists of just these three entries.
    if (SetEntriesInAclW(3, entries, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR descriptor;
    bool created = false;
    // The descriptor stores a pointer to the list and no copy, so the list is freed only after
    // CreateDirectoryW. Handing the access list to the creation call means the folder does not
    // exist for a moment with default rights.
    if (InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
        SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
        created = CreateDirectoryW(folderPath, &attributes) != FALSE;
    }
    LocalFree(acl);
    return created;
}

// Folders count as well, since they have attributes too. A path whose attributes cannot be read is
// reported as absent.
bool COvantaFileUtl::FileExists(LPCWSTR path)
{
    return path != nullptr && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool COvantaFileUtl::GetModuleFolder(HMODULE module, CString& path) { return QVXUtl::GetModuleFolder(module, path); }

CString& COvantaFileUtl::GetSpecialFolderPath(CString& path, int csidl)
{
    // The result goes into the caller's string and the same string is returned, so the call can be
    // used inside an expression.
    path = QVXUtl::GetSpecialFolderPath(csidl);
    return path;
}

// Tries it out by creating a uniquely named file and deleting it again, which takes real rights
// into account. Both steps must succeed for a true result.
bool COvantaFileUtl::IsFolderWritable(LPCWSTR folderPath)
{
    CString probe;
    if (!QVXUtl::CreateUniqueFileName(folderPath, L"", L"tmp", probe, false, false))
        return false;
    return ::DeleteFileW(probe) != FALSE;
}

// Removes a single file; DeleteFileW does not remove folders, for which DeleteWithShell is there.
bool COvantaFileUtl::DeleteFile(LPCWSTR path)
{
    if (path == nullptr || *path == L'\0')
        return false;
    return ::DeleteFileW(path) != FALSE;
}

bool COvantaFileUtl::DeleteWithShell(LPCWSTR path, bool allowUndo)
{
    if (path == nullptr || *path == L'\0')
        return false;
    // The shell reads pFrom as a series of null-terminated paths closed by one more null. With a
    // single null it would read on past the end of the path.
    std::wstring list(path);
    list.append(2, L'\0'); // a list of one path
    SHFILEOPSTRUCTW operation{};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.c_str();
    operation.pTo = nullptr;
    // Runs without a progress window or a confirmation question; the undo flag is what sends the
    // item to the recycle bin.
    operation.fFlags = static_cast<FILEOP_FLAGS>(FOF_SILENT | FOF_NOCONFIRMATION | (allowUndo ? FOF_ALLOWUNDO : 0));
    return SHFileOperationW(&operation) == 0;
}
