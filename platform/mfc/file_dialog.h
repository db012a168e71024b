#pragma once
// CFileDialog: the open or save dialog over GetOpenFileNameW and
// GetSaveFileNameW. OnFileNameOK sees each confirmed name and may refuse it
// (TRUE), which keeps the dialog open.

#include "platform/mfc/dialog.h"
#include "platform/shell/file_dialog.h"
#include "platform/win32/cstring.h"

#include <vector>

class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)
public:
    // filter: "Text (*.txt)|*.txt||" with "|" between the parts. The size and
    // Vista-style arguments are accepted; the dialog is the same.
    explicit CFileDialog(BOOL openFileDialog, LPCTSTR defaultExtension = nullptr, LPCTSTR fileName = nullptr,
                         DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR filter = nullptr,
                         CWnd* parentWnd = nullptr, DWORD size = 0, BOOL vistaStyle = TRUE);
    ~CFileDialog() override;

    // IDOK or IDCANCEL.
    INT_PTR DoModal() override;

    CString GetPathName() const;
    CString GetFileName() const;
    // The name without its extension.
    CString GetFileTitle() const;
    // Without the dot.
    CString GetFileExt() const;

    OPENFILENAMEW m_ofn{};
    BOOL m_bOpenFileDialog;

protected:
    // TRUE refuses the name in m_ofn.lpstrFile.
    virtual BOOL OnFileNameOK();

private:
    static UINT_PTR Hook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    std::vector<wchar_t> m_file;
    std::vector<wchar_t> m_fileTitle;
    std::wstring m_filter;
    std::wstring m_defaultExtension;
};
