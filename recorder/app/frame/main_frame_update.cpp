// The update offer of the frame.
#include "recorder/app/frame/main_frame.h"

int CMainFrame::RunUpdateDialog()
{
    // No update dialog is built: the offer counts as "later".
    return 2;
}
