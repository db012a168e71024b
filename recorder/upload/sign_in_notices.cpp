/*
 * Supplies two notices about a sign-in that cannot go ahead, together with their strings and
 * dialog templates. The templates are registered while the program's statics are initialised, so
 * that the dialogs can be created by id later. They leave icons and variable texts open, and each
 * dialog fills these in when it is initialised: one from a string id given by the caller, the
 * other from the communicator's last endpoint.
 */
#include "recorder/upload/sign_in_notices.h"

#include "recorder/upload/uploader_communicator_interface.h"
#include "recorder/app/shared/resource_text.h"

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/input.h"
#include "platform/ui/pictures.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/resources.h"

#include <log4cxx/logger.h>

#include <mutex>

namespace {

log4cxx::LoggerPtr SignInNoticesLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("recorder.upload.SignInNotices");
    return logger;
}

// The comma expression runs the registration and yields true, so initialising this constant is
// what triggers it.
[[maybe_unused]] const bool g_registered = (RegisterSignInNoticeResources(), true);

} // namespace

void RegisterSignInNoticeResources()
{
    // Further calls do nothing, so code that needs the resources earlier may call this itself.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_ERROR_COULD_NOT_CONNECT, L"ERROR - Could not connect to %s"},
            {IDS_LOGIN_NOT_AVAILABLE, L"Login is not available"},
            {IDS_UNABLE_TO_CONNECT, L"Unable to connect to the server."},
            {IDS_UPLOAD_NEEDS_CONNECTION,
             L"To upload your presentations, please make sure that your computer is online."},
        });
        // Static, so that the template lives on after the lambda returns. The empty texts 1149 and
        // 1154 are the title and body that OnInitDialog sets.
        static const Ui::DialogResource notAvailable(
            IDD_LOGIN_NOT_AVAILABLE,
            DIALOGEX(0, 0, 217, 75)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION)
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    DEFPUSHBUTTON(L"OK", IDOK, 160, 54, 50, 14),
                    LTEXT(L"", 1149, 58, 9, 152, 12),
                    LTEXT(L"", 1154, 58, 23, 152, 30),
                    ICON(0, IDC_NOTICE_ICON, 15, 9, 21, 20),
                }));
        static const Ui::DialogResource unable(
            IDD_UNABLE_LOGIN,
            DIALOGEX(0, 0, 278, 100)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                .CAPTION(L"Unable to Log In")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    DEFPUSHBUTTON(L"OK", IDOK, 221, 79, 50, 14),
                    LTEXT(L"Could not connect", 1010, 58, 59, 143, 16),
                    ICON(0, IDC_UNABLE_LOGIN_ICON, 16, 15, 20, 20),
                    LTEXT(L"You are currently offline.  Please check your connection and try again or record as a "
                          L"guest",
                          1142, 58, 15, 183, 17),
                }));
    });
}

CLoginNotAvailableDlg::CLoginNotAvailableDlg(int bodyStringId, CWnd* parent)
    : CDialog(IDD_LOGIN_NOT_AVAILABLE, parent), m_bodyStringId(bodyStringId)
{
    // Loaded without LR_SHARED, so the dialog owns the icon and the destructor has to destroy it.
    // A failed load is only logged, and the notice then appears without its icon.
    m_icon = static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(IDI_PROGRAM_ICON), IMAGE_ICON, 48, 48, 0));
    if (!m_icon)
        LOG4CXX_WARN(SignInNoticesLog(), "CLoginNotAvailableDlg(): the program's icon could not be loaded");
}

CLoginNotAvailableDlg::~CLoginNotAvailableDlg()
{
    if (m_icon)
        DestroyIcon(m_icon);
}

BOOL CLoginNotAvailableDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SendDlgItemMessage(IDC_NOTICE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(m_icon), 0);
    if (CWnd* title = GetDlgItem(1149)) {
        // Takes the control's own font and changes nothing but the weight, 700 being bold, so face
        // and size still follow the template. The new font is a member because the control merely
        // refers to it and it must outlive the control's use. If a step fails, the title keeps the
        // normal weight and still gets its text.
        LOGFONT font{};
        if (CFont* current = title->GetFont(); current && current->GetLogFont(&font)) {
            font.lfWeight = 700;
            if (m_titleFont.CreateFontIndirect(&font))
                title->SetFont(&m_titleFont);
        }
        title->SetWindowText(LoadResourceText(m_titleStringId));
    }
    if (CWnd* body = GetDlgItem(1154))
        body->SetWindowText(LoadResourceText(m_bodyStringId));
    return TRUE;
}

// The communicator may be null. The pointer is merely kept, so the object must still exist when
// the dialog opens.
CUnableLoginDlg::CUnableLoginDlg(CWnd* parent, IUploaderCommunicator* communicator)
    : CDialog(IDD_UNABLE_LOGIN, parent), m_communicator(communicator)
{
}

BOOL CUnableLoginDlg::OnInitDialog()
{
    // A shared system icon, which must not be destroyed; hence no clean-up here, unlike the other
    // notice.
    HANDLE exclamation = LoadImage(nullptr, IDI_EXCLAMATION, IMAGE_ICON, 32, 32, LR_SHARED);
    SendDlgItemMessage(IDC_UNABLE_LOGIN_ICON, STM_SETICON, reinterpret_cast<WPARAM>(exclamation), 0);
    if (CWnd* text = GetDlgItem(1010)) {
        CString message;
        message.Format(LoadResourceText(IDS_ERROR_COULD_NOT_CONNECT), static_cast<LPCTSTR>(
                                                                  m_communicator ? m_communicator->GetLastEndpoint()
                                                                                 : CString()));
        text->SetWindowText(message);
    }
    return CDialog::OnInitDialog();
}
