#pragma once
// The sign-in dialog with user name and password: it hands both to the call
// thread, explains a refusal in a message box and, once signed in, fills the
// recording's metadata from the answer and the editor's production.

#include "plugin/base_dlg.h"
#include "plugin/edits.h"

#include "foundation/controls/hyperlink.h"
#include "platform/mfc/button.h"

class Controller;
struct IPluginHost;

namespace YarbekPlugin {

class CLoginDlg : public CBaseDlgWithHeaderImg {
public:
    // host answers the production's metadata; null: the plug-in
    // application's host, when there is one.
    CLoginDlg(Controller* controller, CWnd* parent, IPluginHost* host = nullptr);

    // The message box string of an Authenticate result code other than 0.
    static UINT RefusalStringId(int resultCode);

    COvantaEdit userNameEdit;
    COvantaEdit passwordEdit;
    CButton logInButton;
    CButton cancelButton;
    QVXCtrl::CHyperLink tutorialLink;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    LRESULT OnCallDone(WPARAM wParam, LPARAM lParam);
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT type);
    void OnTutorial();
    void OnConnectionScheme() {}

    DECLARE_MESSAGE_MAP()

private:
    void ShowMessage(UINT stringId);

    IPluginHost* m_host;
};

} // namespace YarbekPlugin
