// The About box of the frame.
#include "recorder/app/frame/main_frame.h"

void CMainFrame::OnRecorderAbout() {}
