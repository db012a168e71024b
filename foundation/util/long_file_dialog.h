#pragma once
// The framework's file dialog with checks of the chosen name: path length,
// forbidden characters in the name, accepted extensions and a write test.
// Each refusal shows one box and keeps the dialog open.

#include "platform/mfc/file_dialog.h"

class CLongFileDialog : public CFileDialog {
    DECLARE_DYNAMIC(CLongFileDialog)
public:
    // maxPathLength 0 or less: no limit. acceptedExtensions: ".txt;.xml", empty: any.
    CLongFileDialog(BOOL openFileDialog, LPCTSTR defaultExtension, LPCTSTR fileName, DWORD flags, LPCTSTR filter,
                    CWnd* parentWnd, int maxPathLength, LPCTSTR acceptedExtensions);
    ~CLongFileDialog() override;

    // Restores the framework's resource module after the base dialog.
    INT_PTR DoModal() override;

    CString m_invalidCharacters;
    int m_maxPathLength;
    CString m_acceptedExtensions;
    bool m_writeTest = false;

protected:
    BOOL OnFileNameOK() override;

    DECLARE_MESSAGE_MAP()
};
