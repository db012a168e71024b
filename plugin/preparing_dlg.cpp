/*
 * Queues two calls on the controller and waits in a modal dialog for their records, which arrive
 * as window messages. The sign-in record fills the public members first; a posted message then
 * ends the dialog with IDOK, so the values are ready when DoModal returns.
 */
#include "plugin/preparing_dlg.h"

#include "plugin/call_thread.h"
#include "plugin/controller.h"
#include "plugin/resources/plugin_resources.h"

#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/message_map_wm.h"

#include <memory>

namespace YarbekPlugin {

BEGIN_MESSAGE_MAP(CPreparingDlg, CBaseDlgWithHeaderImg)
    ON_MESSAGE(WM_PLUGIN_CALL_DONE, &CPreparingDlg::OnCallDone)
    ON_MESSAGE(WM_PLUGIN_CLOSE_PREPARING, &CPreparingDlg::OnClosePreparing)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CPreparingDlg::CPreparingDlg(Controller* controller, CWnd* parent)
    : CBaseDlgWithHeaderImg(IDD_PLUGIN_PREPARING, controller, parent)
{
}

BOOL CPreparingDlg::OnInitDialog()
{
    CBaseDlgWithHeaderImg::OnInitDialog();
    // Without a controller nothing is queued, and the dialog stays open until a message ends it.
    if (m_controller) {
        m_controller->QueueCall(std::make_unique<CallGetAvailableClientVersionRecord>());
        m_controller->QueueCall(std::make_unique<CallGetLoginTypeRecord>());
    }
    return TRUE;
}

LRESULT CPreparingDlg::OnCallDone(WPARAM wParam, LPARAM)
{
    // The message hands over ownership, so the record is freed on each path, also for kinds that
    // are otherwise ignored.
    std::unique_ptr<IBaseCalls> record(reinterpret_cast<IBaseCalls*>(wParam));
    if (!record)
        return 0;
    if (record->kind == CallGetLoginType) {
        const auto& answer = static_cast<const CallGetLoginTypeRecord&>(*record);
        loginPage = answer.loginPage;
        landingPage = answer.landingPage;
        loginType = answer.formSignIn ? 1 : 2;
        PostMessage(WM_PLUGIN_CLOSE_PREPARING, 0, 0);
    }
    return 1;
}

LRESULT CPreparingDlg::OnClosePreparing(WPARAM, LPARAM)
{
    EndDialog(IDOK);
    return 0;
}

HBRUSH CPreparingDlg::OnCtlColor(CDC* dc, CWnd*, UINT)
{
    dc->SetBkColor(kDialogBackground);
    // The dialog keeps ownership of the brush; the system only borrows the handle.
    return static_cast<HBRUSH>(m_backgroundBrush.GetSafeHandle());
}

} // namespace YarbekPlugin
