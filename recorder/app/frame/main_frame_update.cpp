// The update offer of the frame.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/dialogs/update_dlg.h"

#include "foundation/settings/app_locations.h"

// Runs the modal update offer with the frame as parent, choosing title and message by portable
// mode, and returns the dialog's own result code.
int CMainFrame::RunUpdateDialog()
{
    const bool portable = IsPortableMode();
    CUpdateDlg dialog(LoadUpdateString(portable ? IDS_UPDATE_TITLE_PORTABLE : IDS_UPDATE_TITLE),
                      LoadUpdateString(portable ? IDS_UPDATE_MESSAGE_PORTABLE : IDS_UPDATE_MESSAGE), this);
    return static_cast<int>(dialog.DoModal());
}
