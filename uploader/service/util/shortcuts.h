#pragma once
// Shell links and the shortcuts of the Startup folders (the user's,
// CSIDL_STARTUP, or all users', CSIDL_COMMON_STARTUP). COM must be
// initialised on the calling thread; these functions do not do it. A
// shortcut belongs to a target when its target is the same file (the same
// text for a target that does not exist).

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

namespace QVXUtl {

// Saves a link: path, working folder and show command always; description
// and arguments when not null, the hotkey when its low word is not 0, the
// icon when its path is not null. The HRESULT of the creation, the
// IPersistFile query or the save.
HRESULT CreateShortcut(LPCWSTR linkPath, LPCWSTR target, LPCWSTR workingFolder, int showCommand, LPCWSTR description,
                       LPCWSTR arguments, WORD hotkey, LPCWSTR iconPath, int iconIndex);
// Loads and resolves a link and reads each value asked for (the target in
// its short form); stops at the first failing step and returns its HRESULT.
HRESULT ResolveShortcut(LPCWSTR linkPath, CString* target, CString* workingFolder, int* showCommand,
                        CString* description, CString* arguments, WORD* hotkey, CString* iconPath, int* iconIndex);

// Replaces any shortcut of that name in both Startup folders by one in the
// chosen folder; E_FAIL when that folder is unknown.
HRESULT AddStartupShortcut(LPCWSTR target, LPCWSTR name, bool allUsers, int showCommand);
// Called for each shortcut of the target found; return 0 to end the search.
using StartupShortcutCallback = int (*)(LPCWSTR linkPath, bool allUsers, LONG* status);
// true when the folder has a shortcut of the target. status receives the
// status word (0 unless the callback changed it).
bool FindStartupShortcut(LPCWSTR target, bool allUsers, StartupShortcutCallback callback, LONG* status);
bool IsInStartupFolder(LPCWSTR target, bool allUsers);
// The user's folder first, then all users'.
bool IsInStartup(LPCWSTR target);
// Deletes every shortcut of the target in the folder, telling the shell
// after each; S_OK or the HRESULT of the first deletion that failed.
HRESULT RemoveFromStartupFolder(LPCWSTR target, bool allUsers);
// The user's folder, then (when that worked) all users'.
HRESULT RemoveFromStartup(LPCWSTR target);
// Tells the shell that the Startup folder changed.
void NotifyStartupFolderChanged(bool allUsers);

} // namespace QVXUtl
