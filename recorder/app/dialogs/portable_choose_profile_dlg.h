#pragma once
// Lets the presenter pick the profile an upload goes to; every choice in the
// list is also selected in the frame.

#include "platform/mfc/mfc.h"

class IMainFrame;

class CPortableUploadChooseProfileDlg : public CDialog {
public:
    explicit CPortableUploadChooseProfileDlg(CWnd* parent = nullptr);

    CString chosenProfileName;
    IMainFrame* mainFrame = nullptr;
    CComboBox profileCombo;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnProfileSelChange();
    DECLARE_MESSAGE_MAP()
};
