/*
 * Lets callers hold folder operations through an abstract pointer, so another implementation can
 * stand in for the forwarding one. The concrete class has no data members, and paths go in as wide
 * strings. Filter and progress callbacks travel with an integer context that the caller fills,
 * typically with the address of its own result object.
 */
#pragma once
// The recorder's folder operations behind an interface: sizes, disk space,
// containment and the copy with progress.

#include "foundation/util/folder_copy.h"
#include "foundation/util/folder_size.h"

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

class IOvantaFolderUtl {
public:
    // Virtual so that an implementation owned through a pointer to this interface is destroyed
    // completely.
    virtual ~IOvantaFolderUtl() = default;
    virtual ULONGLONG GetDiskSpace(LPCWSTR path, bool reportUsed, bool reportAvailable) = 0;
    virtual ULONGLONG GetFolderSize(LPCWSTR path, bool recursive) = 0;
    virtual bool IsFolderEmpty(LPCWSTR path) = 0;
    virtual bool PathContains(LPCWSTR path, LPCWSTR part) = 0;
    // The result is one of the QVXUtl copy codes, such as CopyFolderDone or
    // CopyFolderTargetNotEmpty, and not a count of files.
    virtual int CopyFolder(LPCWSTR source, LPCWSTR target, bool recursive, QVXUtl::CopyProgressCallback progress,
                           DWORD_PTR context, QVXUtl::PathFilterCallback filter) = 0;
    virtual ULONGLONG GetFolderSizeFiltered(LPCWSTR path, bool recursive, QVXUtl::PathFilterCallback filter,
                                            DWORD_PTR context) = 0;
};

// Each operation forwards to its QVXUtl function.
class COvantaFolderUtl : public IOvantaFolderUtl {
public:
    ULONGLONG GetDiskSpace(LPCWSTR path, bool reportUsed, bool reportAvailable) override;
    ULONGLONG GetFolderSize(LPCWSTR path, bool recursive) override;
    bool IsFolderEmpty(LPCWSTR path) override;
    bool PathContains(LPCWSTR path, LPCWSTR part) override;
    int CopyFolder(LPCWSTR source, LPCWSTR target, bool recursive, QVXUtl::CopyProgressCallback progress,
                   DWORD_PTR context, QVXUtl::PathFilterCallback filter) override;
    ULONGLONG GetFolderSizeFiltered(LPCWSTR path, bool recursive, QVXUtl::PathFilterCallback filter,
                                    DWORD_PTR context) override;
};
