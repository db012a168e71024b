#pragma once
// Lets the user pick a folder with the shell's folder browser, into an edit
// control of a dialog or into a string of the caller; and the file-dialog
// structure sized for the running system.

#include "platform/mfc/object.h"
#include "platform/mfc/wnd.h"
#include "platform/shell/common_dialogs.h"
#include "platform/shell/folder_browser.h"
#include "platform/win32/cstring.h"

class CBrowseForFolder : public CObject {
public:
    // The initial folder is the control's text, else the user's documents
    // folder (created when missing).
    CBrowseForFolder(CWnd* parent, int editControlId, UINT titleId, UINT flags);
    // The initial folder is the string's text when a string is given.
    CBrowseForFolder(CWnd* parent, CString* result, UINT titleId, UINT flags);
    ~CBrowseForFolder() override;
    CBrowseForFolder(const CBrowseForFolder&) = delete;
    CBrowseForFolder& operator=(const CBrowseForFolder&) = delete;

    // IDOK when a folder with a file-system path was chosen (it then goes to
    // the control or the string), IDCANCEL otherwise.
    INT_PTR DoModal();
    CString GetFolder() const { return m_folder; }
    UINT GetFlags() const { return m_flags; }

private:
    static int BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);
    void AdjustFlags();

    CWnd* m_parent;
    UINT m_titleId;
    int m_editControlId;
    UINT m_flags;          // passed to the shell
    UINT m_requestedFlags; // as the caller asked
    CString* m_result;
    CString m_folder;
    HRESULT m_comInitialized;
};

namespace QVXUtl {
// A zero-filled OPENFILENAMEW of the size the running system takes, with the
// size in its first field; free it with std::free. Null when out of memory.
OPENFILENAMEW* AllocOpenFileName();
} // namespace QVXUtl
