#pragma once
// Shell path services: cleaning up a file name, the short (canonical) form
// of a path, and change notifications.

#include "platform/win32/types.h"

#include <string>
#include <vector>

#define PCS_REPLACEDCHAR 0x00000001
#define PCS_REMOVEDCHAR 0x00000002
#define PCS_TRUNCATED 0x00000004
#define PCS_PATHTOOLONG 0x00000008
#define PCS_FATAL static_cast<int>(0x80000000u)

// Makes fileName (a MAX_PATH buffer) a usable file name in directory: the
// characters \ / : * ? " < > | become "-", control characters and trailing
// dots and blanks go, and the name is cut so that directory + "/" + name
// fits in MAX_PATH. Returns the PCS_* bits of what changed; PCS_FATAL |
// PCS_PATHTOOLONG when the directory leaves no room, PCS_FATAL for a null
// buffer or a name that is empty afterwards.
int PathCleanupSpec(LPCWSTR directory, LPWSTR fileName);

// The canonical absolute path of an existing file or folder (links and "."
// and ".." resolved): there are no 8.3 names here, and two paths of the same
// file have the same short form. The characters written without the NUL, or
// the size needed with it when the buffer is too small; 0 with the error
// (2 or 3) when the path does not exist.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength);
inline DWORD GetShortPathName(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength)
{
    return GetShortPathNameW(longPath, shortPath, bufferLength);
}

#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNE_UPDATEITEM 0x00002000L
#define SHCNE_ASSOCCHANGED 0x08000000L
#define SHCNF_IDLIST 0x0000u
#define SHCNF_PATHW 0x0005u
#define SHCNF_FLUSH 0x1000u

// Nothing watches the shell's folders here: the notice is only recorded.
void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);

namespace Win32 {

struct ShellNotification {
    LONG eventId = 0;
    UINT flags = 0;
    std::wstring path; // of the first item, when it names one
};
// The notices sent so far in this process, for tests.
std::vector<ShellNotification> RecordedShellNotifications();
void ClearRecordedShellNotifications();

} // namespace Win32
