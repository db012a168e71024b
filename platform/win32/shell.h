#pragma once
// Shell file operations (copy, delete, the recycle bin) and shell folder
// locations as item lists with the shell's allocator.
//
// The recycle bin is the desktop trash, $XDG_DATA_HOME/Trash (by default
// ~/.local/share/Trash): the item goes to files/ and its original path and
// deletion time to info/<name>.trashinfo. An item on another file system than
// the trash is deleted outright, as on a drive without a recycle bin.

#include "platform/win32/types.h"

#include <functional>
#include <string>

using HWND = struct HWND__*;

#define FO_MOVE 0x0001u
#define FO_COPY 0x0002u
#define FO_DELETE 0x0003u
#define FO_RENAME 0x0004u

#define FOF_MULTIDESTFILES 0x0001u
#define FOF_CONFIRMMOUSE 0x0002u
#define FOF_SILENT 0x0004u
#define FOF_RENAMEONCOLLISION 0x0008u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_WANTMAPPINGHANDLE 0x0020u
#define FOF_ALLOWUNDO 0x0040u
#define FOF_FILESONLY 0x0080u
#define FOF_SIMPLEPROGRESS 0x0100u
#define FOF_NOCONFIRMMKDIR 0x0200u
#define FOF_NOERRORUI 0x0400u

// The destination lies inside the folder being copied.
#define DE_DESTSUBTREE 0x76

using FILEOP_FLAGS = WORD;

// pFrom and pTo are lists of paths, each ended by a NUL, the list by a
// second NUL.
struct SHFILEOPSTRUCTW {
    HWND hwnd;
    UINT wFunc;
    LPCWSTR pFrom;
    LPCWSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCWSTR lpszProgressTitle;
};
using LPSHFILEOPSTRUCTW = SHFILEOPSTRUCTW*;
using SHFILEOPSTRUCT = SHFILEOPSTRUCTW;
using LPSHFILEOPSTRUCT = SHFILEOPSTRUCTW*;

// FO_COPY: each source (file or folder with everything in it) goes to its
// own destination with FOF_MULTIDESTFILES (a folder merges into an existing
// one, a file lands inside a destination that is a folder), else into the
// one destination folder, which is made when missing. Existing files are
// replaced without asking; symbolic links are copied as links. Unless
// FOF_SILENT, the progress window of the window layer (when one is
// installed, Win32::SetShellCopyProgressWindow) shows the copy under
// lpszProgressTitle, owned by hwnd. A user's cancel (that window's Cancel, or
// Win32::SetShellCopyAbortHook) stops the copy at the next chunk, removes
// the partly copied file, sets fAnyOperationsAborted and returns 0.
// FO_DELETE: deletes each source, folders with their contents (symbolic
// links themselves, never their targets); with FOF_ALLOWUNDO to the recycle
// bin.
// Returns 0, or a Windows error code: 2 or 3 for a missing source,
// DE_DESTSUBTREE, ERROR_INVALID_PARAMETER for empty lists, ERROR_NOT_SUPPORTED
// for FO_MOVE and FO_RENAME, else the failing step's error.
int SHFileOperationW(LPSHFILEOPSTRUCTW operation);
inline int SHFileOperation(LPSHFILEOPSTRUCTW operation) { return SHFileOperationW(operation); }

// Item lists. Ours hold one item carrying a file-system path.
struct SHITEMID {
    USHORT cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

// The shell's allocator. The IUnknown members are those of a static object.
struct IMalloc {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void* Alloc(SIZE_T size) = 0;
    virtual void* Realloc(void* block, SIZE_T size) = 0;
    virtual void Free(void* block) = 0;
    virtual SIZE_T GetSize(void* block) = 0;
    virtual int DidAlloc(void* block) = 0;
    virtual void HeapMinimize() = 0;

protected:
    ~IMalloc() = default;
};
using LPMALLOC = IMalloc*;

HRESULT SHGetMalloc(IMalloc** allocator);

// The item list of a shell folder (platform/win32/folders.h), which is
// created when missing, as shell folders always exist on Windows. The list
// comes from the shell's allocator. E_INVALIDARG for an unknown CSIDL.
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, PIDLIST_ABSOLUTE* itemList);
// The path of an item list into a MAX_PATH buffer; FALSE for a list that
// carries no path.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE itemList, LPWSTR path);
inline BOOL SHGetPathFromIDList(PCIDLIST_ABSOLUTE itemList, LPWSTR path) { return SHGetPathFromIDListW(itemList, path); }

namespace Win32 {

// What an FO_COPY tells its progress window while it runs, on the thread
// that copies.
class ShellCopyProgress {
public:
    // The bytes of the whole operation, before the first file.
    virtual void SetTotal(ULONGLONG bytes) = 0;
    // The bytes copied so far.
    virtual void SetCopied(ULONGLONG bytes) = 0;
    // True once the user cancelled; the copy then stops.
    virtual bool Cancelled() = 0;

protected:
    ~ShellCopyProgress() = default;
};
// Runs copy, which reports to the progress it is given, while a window
// titled title and owned by owner (may be null) shows it; returns copy's
// result.
using ShellCopyProgressWindow = int (*)(HWND owner, const std::wstring& title,
                                        const std::function<int(ShellCopyProgress&)>& copy);
// Installs the progress window (the shell's window layer does when it is
// loaded); null shows nothing. Returns the one before.
ShellCopyProgressWindow SetShellCopyProgressWindow(ShellCopyProgressWindow window);

// Tests: called before each file an FO_COPY copies, with the file's source
// path; returning true is the user cancelling the progress window. Empty
// removes the hook.
void SetShellCopyAbortHook(std::function<bool(const std::wstring& source)> hook);

// The recycle bin's folder ($XDG_DATA_HOME/Trash).
std::string TrashFolder();

} // namespace Win32
