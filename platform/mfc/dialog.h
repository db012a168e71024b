#pragma once
// CDialog: a dialog from a template of the resource module (else the
// program), modal (DoModal) or modeless (Create). DoModal disables the parent
// (also one on another thread), runs the framework's modal loop, so that
// PreTranslateMessage sees every message, and returns the EndDialog result
// (-1 when the dialog could not be made or WM_QUIT ended the loop).
// OnInitDialog exchanges the data into the controls; OnOK exchanges them
// back and validates before ending with IDOK.

#include "platform/mfc/wnd.h"

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog();
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    explicit CDialog(LPCTSTR templateName, CWnd* parent = nullptr);

    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL Create(LPCTSTR templateName, CWnd* parent = nullptr);
    BOOL CreateIndirect(LPCDLGTEMPLATE dialog, CWnd* parent = nullptr);
    BOOL InitModalIndirect(LPCDLGTEMPLATE dialog, CWnd* parent = nullptr);

    virtual INT_PTR DoModal();
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* control);
    void SetDefID(UINT id);
    DWORD GetDefID() const;
    void MapDialogRect(LPRECT rect) const;

    BOOL PreTranslateMessage(MSG* msg) override;

    UINT m_nIDHelp = 0;
    LPCTSTR m_lpszTemplateName = nullptr;
    LPCDLGTEMPLATE m_lpDialogTemplate = nullptr;
    CWnd* m_pParentWnd = nullptr;

protected:
    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
    // The template to make, null when it is missing.
    LPCDLGTEMPLATE FindTemplate() const;

    DECLARE_MESSAGE_MAP()

private:
    bool m_modal = false;
    bool m_ended = false;
    INT_PTR m_nModalResult = -1;
};
