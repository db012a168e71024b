#pragma once
// The shell's folder browser without a display: SHBrowseForFolderW runs the
// callback protocol on a hidden window of its own (BFFM_INITIALIZED, then a
// BFFM_SELCHANGED per item the user selects) and answers with the last
// selection when the user accepts and OK is enabled. What the user does is
// scripted by tests (Win32::ScriptFolderBrowser); without a script the user
// accepts the selection the callback made, or cancels when there is none.

#include "platform/ui/ui_types.h"
#include "platform/win32/shell.h"
#include "platform/win32/types.h"

#include <string>
#include <vector>

#define BIF_RETURNONLYFSDIRS 0x00000001u
#define BIF_DONTGOBELOWDOMAIN 0x00000002u
#define BIF_STATUSTEXT 0x00000004u
#define BIF_EDITBOX 0x00000010u
#define BIF_NEWDIALOGSTYLE 0x00000040u
#define BIF_USENEWUI (BIF_NEWDIALOGSTYLE | BIF_EDITBOX)

#define BFFM_INITIALIZED 1
#define BFFM_SELCHANGED 2
// Sent by the callback to the browser's window.
#define BFFM_ENABLEOK (0x0400 + 101)
#define BFFM_SETSELECTIONW (0x0400 + 103)

using BFFCALLBACK = int (*)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName; // MAX_PATH characters: the chosen item's name
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFOW = BROWSEINFOW*;

// The chosen item (free it with the shell's allocator), or null when the
// user cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info);
inline PIDLIST_ABSOLUTE SHBrowseForFolder(LPBROWSEINFOW info) { return SHBrowseForFolderW(info); }

namespace Win32 {

// What the user does in the next browser: selects these items in order (an
// empty text is a virtual folder that has no file-system path, as the
// Control Panel), then accepts or cancels.
struct FolderBrowserScript {
    std::vector<std::wstring> selections;
    bool accept = true;
};
void ScriptFolderBrowser(const FolderBrowserScript& script);

// What each browser saw, for tests.
struct FolderBrowserRecord {
    std::wstring title;
    UINT flags = 0;
    std::wstring initialSelection; // what BFFM_SETSELECTIONW selected first
    std::vector<bool> okEnabled;   // after each selection
    bool chosen = false;
};
std::vector<FolderBrowserRecord> RecordedFolderBrowsers();
void ClearRecordedFolderBrowsers();

} // namespace Win32
