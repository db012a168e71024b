/*
 * Asks whether recording goes on and hands back two things: the code given to EndDialog and
 * rememberChoice. Both answers copy the check box before ending the dialog, while the control
 * still exists. A close from the add-in skips that copy, so rememberChoice keeps its initial 0.
 */
#include "addin/continue_recording_dlg.h"

#include "platform/mfc/win_app.h"
#include "platform/win32/resources.h"
#include "platform/ui/messages.h"
#include "platform/ui/pictures.h"
#include "platform/ui/styles.h"
#include "platform/ui/window_shape.h"
#include "platform/win32/resources.h"

namespace Addin {

BEGIN_MESSAGE_MAP(CContinueRecordingDlg, CDialog)
    ON_WM_CREATE()
    ON_MESSAGE(WM_CLOSE_CONTINUE_DIALOG, &CContinueRecordingDlg::OnCloseFromAddin)
END_MESSAGE_MAP()

CContinueRecordingDlg::CContinueRecordingDlg(CWnd* parent) : CDialog(IDD, parent) {}

// Returning -1 stops the window's creation. The layered style and its attributes are set together,
// since a layered window stays invisible until its attributes are given.
int CContinueRecordingDlg::OnCreate(LPCREATESTRUCT create)
{
    if (CDialog::OnCreate(create) == -1)
        return -1;
    // Layered but fully opaque.
    ModifyStyleEx(0, WS_EX_LAYERED);
    ::SetLayeredWindowAttributes(m_hWnd, 0, 255, LWA_ALPHA);
    return 0;
}

BOOL CContinueRecordingDlg::OnInitDialog()
{
    const BOOL result = CDialog::OnInitDialog();
    if (HICON icon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_ADDIN)))
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    return result;
}

void CContinueRecordingDlg::OnOK()
{
    rememberChoice = IsDlgButtonChecked(IDC_CONTINUE_REMEMBER) == BST_CHECKED ? 1 : 0;
    EndDialog(IDOK);
}

// Esc arrives here as well as the stop button, so a ticked box is remembered for both.
void CContinueRecordingDlg::OnCancel()
{
    rememberChoice = IsDlgButtonChecked(IDC_CONTINUE_REMEMBER) == BST_CHECKED ? 1 : 0;
    EndDialog(IDCANCEL);
}

LRESULT CContinueRecordingDlg::OnCloseFromAddin(WPARAM, LPARAM)
{
    EndDialog(kContinueDialogClosedByAddin);
    return 0;
}

} // namespace Addin
