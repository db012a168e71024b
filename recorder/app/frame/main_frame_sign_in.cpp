// The presenter's sign-in state: the sign-in and sign-out, the profile and
// folder selection, the choice of an upload profile, the hand-off of a
// presentation and the uploader's access to its files.
#include "recorder/app/frame/main_frame.h"

void CMainFrame::GrantUploaderAccessToFiles() {}

bool CMainFrame::IsSignedIn() { return uploaderCommunicator->HasSession(); }

void CMainFrame::ResetProfileSelection() {}

void CMainFrame::ShowLoginDialog(CWnd*) {}

void CMainFrame::SelectProfile(const CString& name)
{
    selectedProfileName = name;
    selectedProfileId = -1;
    for (INT_PTR i = 0; i < profileCache.GetSize(); ++i)
        if (profileCache[i].title == name) {
            selectedProfileId = profileCache[i].id;
            break;
        }
}

bool CMainFrame::SubmitPresentation(CPresentation*) { return false; }

bool CMainFrame::ChooseUploadProfile(int*, bool, bool, bool) { return false; }

void CMainFrame::Logout(CWnd*) {}

void CMainFrame::ShowEndpointUrlDialog() {}

void CMainFrame::ShowPortableUploadDialog() {}

void CMainFrame::SelectFolder(int index) { selectedFolderIndex = index; }

void CMainFrame::SetCaptioningOption(int option) { captioningOption = option; }

void CMainFrame::ApplySignedInPresenter(CCachedLogin&) {}

void CMainFrame::OnProfilesUpdated(void*, bool) {}

LRESULT CMainFrame::OnFinishedUpdatingProfiles(WPARAM, LPARAM) { return 0; }
