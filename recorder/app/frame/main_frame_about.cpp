// The About box of the frame.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/dialogs/about_dlg.h"

void CMainFrame::OnRecorderAbout()
{
    CAboutDlg dialog(this, this);
    dialog.DoModal();
}
