/*
 * Holds files open with writers denied and recognizes them by device and inode rather than by
 * spelling. Lock, IsLocked and Unlock all search through Find. The array stores plain pointers
 * that the list owns, so an entry must be closed, removed and deleted together.
 */
#include "uploader/service/util/file_lock_list.h"

#include "foundation/util/file_utils.h"
#include "platform/win32/file_api.h"

#include <sys/stat.h>

namespace {

bool Identity(const CString& path, ULONGLONG& device, ULONGLONG& inode)
{
    struct stat st {};
    if (::stat(Win32::FileSystemPath(std::wstring(path.GetString())).c_str(), &st) != 0)
        return false;
    device = static_cast<ULONGLONG>(st.st_dev);
    inode = static_cast<ULONGLONG>(st.st_ino);
    return true;
}

} // namespace

namespace QVXUtl {

CFileLockList::~CFileLockList()
{
    UnlockAll();
}

// A path that no longer exists has no identity to compare, so the stored text decides; a locked
// file that was since deleted can still be unlocked by its original path.
INT_PTR CFileLockList::Find(const CString& path) const
{
    ULONGLONG device = 0;
    ULONGLONG inode = 0;
    const bool exists = Identity(path, device, inode);
    for (INT_PTR i = 0; i < GetSize(); ++i) {
        const tagFILELOCKDATA* entry = GetAt(i);
        if (exists ? (entry->device == device && entry->inode == inode) : entry->path == path)
            return i;
    }
    return -1;
}

bool CFileLockList::Lock(const CString& path)
{
    if (!PathExists(path))
        return false;
    if (IsLocked(path))
        return true;
    auto* entry = new tagFILELOCKDATA;
    entry->path = path;
    // The entry joins the list once its file is open, so a failure here has just the entry to
    // delete.
    if (!Identity(path, entry->device, entry->inode)
        || !entry->file.Open(path, CFile::modeRead | CFile::shareDenyWrite)) {
        delete entry;
        return false;
    }
    Add(entry);
    return true;
}

bool CFileLockList::IsLocked(const CString& path) const
{
    return Find(path) >= 0;
}

bool CFileLockList::Unlock(const CString& path)
{
    const INT_PTR index = Find(path);
    if (index < 0)
        return false;
    tagFILELOCKDATA* entry = GetAt(index);
    entry->file.Close();
    RemoveAt(index);
    FreeExtra();
    delete entry;
    return true;
}

bool CFileLockList::UnlockAll()
{
    while (GetSize() > 0) {
        tagFILELOCKDATA* entry = GetAt(0);
        entry->file.Close();
        RemoveAt(0);
        delete entry;
    }
    return true;
}

} // namespace QVXUtl
