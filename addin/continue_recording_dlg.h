#pragma once
// The question when a slide show ends while its recording runs: keep
// recording (IDOK) or stop (IDCANCEL), and whether to remember the answer.
// WM_CLOSE_CONTINUE_DIALOG closes it with kContinueDialogClosedByAddin.

#include "addin/resources/addin_resource_ids.h"

#include "platform/mfc/dialog.h"

namespace Addin {

class CContinueRecordingDlg : public CDialog {
public:
    enum { IDD = IDD_CONTINUE_RECORDING };

    explicit CContinueRecordingDlg(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // Check box 357 once the presenter answered; 0 otherwise.
    int rememberChoice = 0;

protected:
    int OnCreate(LPCREATESTRUCT create);
    LRESULT OnCloseFromAddin(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

} // namespace Addin
