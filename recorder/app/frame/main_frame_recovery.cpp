// Recovery of interrupted recordings and the frame's first-activation
// offers.
#include "recorder/app/frame/main_frame.h"

void CMainFrame::OnActivate(UINT state, CWnd* other, BOOL minimised) { CFrameWnd::OnActivate(state, other, minimised); }

void CMainFrame::OfferRecovery() {}

UINT CMainFrame::RunRecoveryThread(LPVOID) { return 0; }

bool CMainFrame::RecoverFailedRecordings() { return false; }

LRESULT CMainFrame::OnRecoveryFinished(WPARAM, LPARAM) { return 0; }

void CMainFrame::OfferOrphanedRecording() {}

void CMainFrame::DiscardUnfinishedRecordings() {}

void CMainFrame::ResumeRecoveredRecording() {}

void CMainFrame::ShowPresentationTextOnStartPage() {}

bool CMainFrame::HasSavedPortablePresentations() { return false; }

bool CMainFrame::HasUnfinishedBusiness() { return needToAskAboutOrphanedRecordings || needToAskAboutUnrecoveredRecordings; }

void CMainFrame::DeleteDownloadedUpdater() {}
