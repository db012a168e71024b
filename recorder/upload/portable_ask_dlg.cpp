/*
 * Asks what to do with saved recordings and acts on the answer only after the question has closed.
 * The button handlers merely end the dialog with their own id; DoModal reads that id once the
 * modal loop is over, so the list or the results never open on top of the question. A caller has
 * to set sameTeam before DoModal, because OnInitDialog reads it to enable the button.
 */
#include "recorder/upload/portable_ask_dlg.h"

#include "recorder/upload/usb_upload_list.h"

#include "platform/mfc/data_exchange.h"
#include "platform/mfc/message_map.h"
#include "platform/ui/resources/dialog_statements.h"
#include "recorder/app/shared/main_frame_interface.h"

#include <log4cxx/logger.h>

#include <mutex>

namespace {

log4cxx::LoggerPtr PortableAskDlgLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CPortableAskToSubmitDlg");
    return logger;
}

// The comma expression runs the registration during static initialisation and yields true; the
// value itself is not used.
[[maybe_unused]] const bool g_registered = (RegisterPortableAskResources(), true);

} // namespace

void RegisterPortableAskResources()
{
    // The function is public and may be called again, but the template is registered a single time
    // and its static object lasts until exit.
    static std::once_flag once;
    std::call_once(once, [] {
        static const Ui::DialogResource dialog(
            IDD_PORTABLE_ASK_TO_SUBMIT,
            DIALOGEX(0, 0, 251, 66)
                .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                .CAPTION(L"Saved Presentations Found")
                .FONT(8, L"MS Shell Dlg")
                .Controls({
                    LTEXT(L"There are presentations saved on the external device. Would you like to view these "
                          L"presentations now?",
                          IDC_STATIC, 7, 7, 237, 26),
                    DEFPUSHBUTTON(L"&View Saved Presentations", IDC_VIEW_SAVED_PRESENTATIONS, 37, 45, 95, 14),
                    PUSHBUTTON(L"&Submit All", IDC_ASK_SUBMIT_ALL, 136, 45, 54, 14),
                    PUSHBUTTON(L"Cancel", IDCANCEL, 194, 45, 50, 14),
                }));
    });
}

BEGIN_MESSAGE_MAP(CPortableAskToSubmitDlg, CDialog)
    ON_BN_CLICKED(IDC_VIEW_SAVED_PRESENTATIONS, &CPortableAskToSubmitDlg::OnViewSavedPresentations)
    ON_BN_CLICKED(IDC_ASK_SUBMIT_ALL, &CPortableAskToSubmitDlg::OnSubmitAll)
END_MESSAGE_MAP()

CPortableAskToSubmitDlg::CPortableAskToSubmitDlg(IMainFrame* frame, CWnd* parent, CUsbUploadList* list)
    : CDialog(IDD_PORTABLE_ASK_TO_SUBMIT, parent), frame(frame), parent(parent), list(list)
{
}

void CPortableAskToSubmitDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ASK_SUBMIT_ALL, submitAllButton);
}

BOOL CPortableAskToSubmitDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // CDialog::OnInitDialog has run DoDataExchange by now, so the button is bound to its window.
    submitAllButton.EnableWindow(sameTeam);
    return TRUE;
}

void CPortableAskToSubmitDlg::OnViewSavedPresentations() { EndDialog(IDC_VIEW_SAVED_PRESENTATIONS); }

void CPortableAskToSubmitDlg::OnSubmitAll()
{
    // The button may be reached by its mnemonic while disabled.
    if (!sameTeam)
        return;
    EndDialog(IDC_ASK_SUBMIT_ALL);
}

INT_PTR CPortableAskToSubmitDlg::DoModal()
{
    const INT_PTR result = CDialog::DoModal();
    if (result == IDC_VIEW_SAVED_PRESENTATIONS) {
        frame->ShowPortableUploadDialog();
    } else if (result == IDC_ASK_SUBMIT_ALL) {
        CUsbUploadList& recordings = list ? *list : CUsbUploadList::GetInstance();
        // A failure is only logged. The caller still gets IDC_ASK_SUBMIT_ALL, which tells what was
        // chosen and not that every recording went through.
        if (!recordings.SubmitAll(frame))
            LOG4CXX_WARN(PortableAskDlgLog(), "DoModal(): not every saved presentation was submitted");
    }
    return result;
}
