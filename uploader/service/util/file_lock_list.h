#pragma once
// A list of files held open for reading while writers are kept out.

#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"
#include "platform/win32/file_classes.h"

struct tagFILELOCKDATA {
    CString path;
    CStdioFile file;
    // The file's identity, so that two paths of one file find one entry.
    ULONGLONG device = 0;
    ULONGLONG inode = 0;
};

namespace QVXUtl {

class CFileLockList : public CArray<tagFILELOCKDATA*> {
public:
    CFileLockList() = default;
    ~CFileLockList() override;
    CFileLockList(const CFileLockList&) = delete;
    CFileLockList& operator=(const CFileLockList&) = delete;

    // false for a path that does not exist; true when it is locked already;
    // otherwise whether the file could be opened (read, writers denied).
    bool Lock(const CString& path);
    // Whether the list holds the same file (an existing path), or this exact
    // path (one that does not exist).
    bool IsLocked(const CString& path) const;
    // Closes and drops the first entry of the file; true when there was one.
    bool Unlock(const CString& path);
    bool UnlockAll();

private:
    INT_PTR Find(const CString& path) const;
};

} // namespace QVXUtl
