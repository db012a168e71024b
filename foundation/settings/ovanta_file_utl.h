#pragma once
// The recorder's file operations behind an interface: existence, special and
// module folders, deletion, and access for the uploader service's account.

#include "platform/win32/cstring.h"
#include "platform/win32/security.h"
#include "platform/win32/types.h"

class IOvantaFileUtl {
public:
    virtual ~IOvantaFileUtl() = default;
    // Adds one entry to the access list of a file or folder; 0 or the first
    // failing step's Windows error code (87 for a null path). A failure's
    // message goes to the standard output.
    virtual DWORD AddAccessEntry(LPCWSTR objectPath, LPCWSTR trustee, TRUSTEE_FORM trusteeForm,
                                 DWORD accessPermissions, ACCESS_MODE accessMode, DWORD inheritance) = 0;
    // Creates the folder (not its parents) with its own access list: the
    // service account and the administrators get all rights, guests none.
    // False when it exists already or cannot be made.
    virtual bool CreateFolderWithAccess(LPCWSTR folderPath) = 0;
    virtual bool FileExists(LPCWSTR path) = 0;
    virtual bool GetModuleFolder(HMODULE module, CString& path) = 0;
    virtual CString& GetSpecialFolderPath(CString& path, int csidl) = 0;
    virtual bool IsFolderWritable(LPCWSTR folderPath) = 0;
    virtual bool DeleteFile(LPCWSTR path) = 0;
    // Deletes a file or a folder with its contents; with allowUndo into the
    // recycle bin.
    virtual bool DeleteWithShell(LPCWSTR path, bool allowUndo) = 0;
};

class COvantaFileUtl : public IOvantaFileUtl {
public:
    DWORD AddAccessEntry(LPCWSTR objectPath, LPCWSTR trustee, TRUSTEE_FORM trusteeForm, DWORD accessPermissions,
                         ACCESS_MODE accessMode, DWORD inheritance) override;
    bool CreateFolderWithAccess(LPCWSTR folderPath) override;
    bool FileExists(LPCWSTR path) override;
    bool GetModuleFolder(HMODULE module, CString& path) override;
    CString& GetSpecialFolderPath(CString& path, int csidl) override;
    bool IsFolderWritable(LPCWSTR folderPath) override;
    bool DeleteFile(LPCWSTR path) override;
    bool DeleteWithShell(LPCWSTR path, bool allowUndo) override;
};
