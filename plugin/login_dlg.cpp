/*
 * Signs the user in from a form: OnOK reads both fields and queues an Authenticate call with the
 * controller, then returns with the dialog still open. The result comes back later as
 * WM_PLUGIN_CALL_DONE, and OnCallDone either fills the metadata and ends the dialog with IDOK or
 * shows the string RefusalStringId picks, after which the user can try again. The same message
 * also delivers finished poll calls, which go back to the controller to decide on the next one.
 * Controller and host are plain pointers the dialog does not free.
 */
#include "plugin/login_dlg.h"

#include "plugin/call_thread.h"
#include "plugin/controller.h"
#include "plugin/ovanta_plugin_app.h"
#include "plugin/plugin_strings.h"
#include "plugin/redirect.h"
#include "plugin/resources/plugin_resources.h"
#include "plugin/window_text.h"

#include "platform/mfc/data_exchange.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/message_map_wm.h"

#include <log4cxx/logger.h>

#include <memory>

namespace YarbekPlugin {
namespace {

log4cxx::LoggerPtr LoginDlgLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("YarbekPlugin.LoginDlg");
    return logger;
}

// Null when there is no application object or it is of another type, since dynamic_cast turns both
// into null; the dialog then has no host.
IPluginHost* ApplicationHost()
{
    auto* app = dynamic_cast<CYarbekPluginApp*>(AfxGetApp());
    return app ? app->Host() : nullptr;
}

constexpr wchar_t kTutorialTarget[] = L"bsovantaplugtutorial";
constexpr wchar_t kTutorialProduct[] = L"brisoltstudio";

} // namespace

BEGIN_MESSAGE_MAP(CLoginDlg, CBaseDlgWithHeaderImg)
    ON_MESSAGE(WM_PLUGIN_CALL_DONE, &CLoginDlg::OnCallDone)
    ON_WM_CTLCOLOR()
    ON_COMMAND(IDC_LOGIN_TUTORIAL, &CLoginDlg::OnTutorial)
    ON_COMMAND(IDC_PLUGIN_CONNECTION_SCHEME, &CLoginDlg::OnConnectionScheme)
END_MESSAGE_MAP()

CLoginDlg::CLoginDlg(Controller* controller, CWnd* parent, IPluginHost* host)
    : CBaseDlgWithHeaderImg(IDD_PLUGIN_LOGIN, controller, parent), m_host(host ? host : ApplicationHost())
{
}

UINT CLoginDlg::RefusalStringId(int resultCode)
{
    // Unlisted codes read as wrong credentials, so 3 and 7 give the same text. 0 would land there
    // too, which is why OnCallDone tests for success first.
    switch (resultCode) {
    case 8:
        return IDS_ACCOUNT_LOCKED;
    case 12:
        return IDS_INVALID_ACCESS_LEVEL;
    case 13:
        return IDS_TOO_MANY_LOGIN_ATTEMPTS;
    case 999:
        return IDS_NO_CONNECTION;
    default:
        return IDS_INVALID_CREDENTIALS;
    }
}

void CLoginDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDlgWithHeaderImg::DoDataExchange(dx);
    DDX_Control(dx, IDOK, logInButton);
    DDX_Control(dx, IDCANCEL, cancelButton);
}

BOOL CLoginDlg::OnInitDialog()
{
    CBaseDlgWithHeaderImg::OnInitDialog();
    // SubclassDlgItem finds a control by its ID in the dialog's window, so this has to wait until
    // the controls exist.
    userNameEdit.SubclassDlgItem(IDC_LOGIN_USERNAME, this);
    passwordEdit.SubclassDlgItem(IDC_LOGIN_PASSWORD, this);
    tutorialLink.SetURL(CString());
    tutorialLink.SubclassDlgItem(IDC_LOGIN_TUTORIAL, this);
    return TRUE;
}

void CLoginDlg::ShowMessage(UINT stringId)
{
    MessageBox(PluginString(stringId), PluginString(IDS_PLUGIN_CAPTION), MB_OK);
}

// The base class's OnOK is not called, because it would close the dialog before the answer is in.
void CLoginDlg::OnOK()
{
    const CString userName = GetWindowTextString(&userNameEdit);
    CString password = GetWindowTextString(&passwordEdit);
    if (userName.IsEmpty() || password.IsEmpty()) {
        ShowMessage(IDS_CREDENTIALS_REQUIRED);
        return;
    }
    if (!m_controller) {
        LOG4CXX_ERROR(LoginDlgLog(), "OnOK(): no controller; the sign-in is not sent.");
        return;
    }
    // Stored before the answer is known, so it stays after a refusal until the next attempt
    // overwrites it.
    m_controller->MetaData().userName = userName;
    m_controller->QueueAuthenticate(userName, password, CString(), CString(), CString(), CString());
    password.Empty();
}

LRESULT CLoginDlg::OnCallDone(WPARAM wParam, LPARAM)
{
    // The message hands over ownership of the record; the unique_ptr frees it on every path,
    // including kinds that need no action.
    std::unique_ptr<IBaseCalls> record(reinterpret_cast<IBaseCalls*>(wParam));
    if (!record)
        return 0;
    switch (record->kind) {
    case CallAuthenticate: {
        auto& answer = static_cast<CallAuthenticateRecord&>(*record);
        // The password has served its call.
        answer.password.Empty();
        // The metadata is filled before EndDialog, so that whoever called DoModal finds it
        // complete when IDOK comes back.
        if (answer.result == 0) {
            if (m_controller)
                m_controller->MetaData().ReadHostMetadata(m_host, answer.displayName, answer.replyEmail);
            EndDialog(IDOK);
            break;
        }
        LOG4CXX_INFO(LoginDlgLog(), "OnCallDone(): the sign-in was refused with code " << answer.result);
        ShowMessage(RefusalStringId(answer.result));
        break;
    }
    case CallIsManagerAlive:
    case CallGetLastEndpoint:
        if (m_controller)
            m_controller->QueueNextPoll(*record);
        break;
    default:
        // Kind 7's user name goes with its record.
        break;
    }
    return 1;
}

HBRUSH CLoginDlg::OnCtlColor(CDC* dc, CWnd* control, UINT type)
{
    if (type != CTLCOLOR_STATIC)
        return CBaseDlgWithHeaderImg::OnCtlColor(dc, control, type);
    // A null control gives ID 0 and is treated as a static without a grey text background.
    const int id = control ? control->GetDlgCtrlID() : 0;
    if (id == IDC_LOGIN_USERNAME_LABEL || id == IDC_LOGIN_PASSWORD_LABEL)
        dc->SetBkColor(kDialogBackground);
    return static_cast<HBRUSH>(m_backgroundBrush.GetSafeHandle());
}

void CLoginDlg::OnTutorial()
{
    const QVXUtl::QVXVersion version(1, 0, 0);
    const QVXUrlInfo2 info(kTutorialProduct, QVXUtl::QVXLanguage::English, version, version, CString());
    OpenRedirect(kTutorialTarget, &info, TRUE);
}

} // namespace YarbekPlugin
