#pragma once
// The dialog that shows "Preparing..." while the uploader reports its
// version and the sign-in method; it closes itself once the method is known.

#include "plugin/base_dlg.h"

#include "platform/win32/cstring.h"

class Controller;

namespace YarbekPlugin {

class CPreparingDlg : public CBaseDlgWithHeaderImg {
public:
    CPreparingDlg(Controller* controller, CWnd* parent);

    // Read by the controller once the dialog has ended.
    CString loginPage;
    CString landingPage;
    int loginType = 0; // 1 user name and password, 2 browser sign-in

protected:
    BOOL OnInitDialog() override;
    LRESULT OnCallDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnClosePreparing(WPARAM wParam, LPARAM lParam);
    // "Preparing..." on the dialog's own grey.
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT type);

    DECLARE_MESSAGE_MAP()
};

} // namespace YarbekPlugin
