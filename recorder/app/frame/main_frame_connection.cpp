// The frame's connection monitor and the presenter's sign-in state: the
// monitor thread, the sign-in and sign-out, the profile and folder
// selection, the choice of an upload profile, the hand-off of a
// presentation and the update commands.
#include "recorder/app/frame/main_frame.h"

#include "recorder/upload/pipe_cancel.h"

#include "platform/mfc/win_thread.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr Logger()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

constexpr DWORD kMonitorInterval = 60000;
// A stop that takes longer than this is worth a line in the log.
constexpr ULONGLONG kSlowStopMs = 1000;

} // namespace

void CMainFrame::GrantUploaderAccessToFiles() {}

bool CMainFrame::IsSignedIn() { return uploaderCommunicator->HasSession(); }

void CMainFrame::ResetProfileSelection() {}

void CMainFrame::ShowLoginDialog(CWnd*) {}

bool CMainFrame::CheckClientVersion() { return false; }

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

UINT CMainFrame::RunConnectionMonitor(LPVOID parameter)
{
    auto* frame = static_cast<CMainFrame*>(parameter);
    // The stop event also ends the pipe calls of this thread.
    SetUploaderPipeCancelEvent(frame->monitorStopEvent);
    const HANDLE events[3] = {frame->monitorStopEvent, frame->monitorWakeEvent, frame->monitorRefreshEvent};
    for (;;) {
        // No pipe traffic during a recording.
        if (frame->currentPage != kRecordingPage && WaitForSingleObject(frame->monitorStopEvent, 0) != WAIT_OBJECT_0)
            frame->uploaderCommunicator->IsUploaderAlive();
        ResetEvent(frame->monitorWakeEvent);
        ResetEvent(frame->monitorRefreshEvent);
        const DWORD result = WaitForMultipleObjects(3, events, FALSE, kMonitorInterval);
        if (result == WAIT_OBJECT_0 || result == WAIT_FAILED)
            break;
    }
    SetUploaderPipeCancelEvent(nullptr);
    return 0;
}

void CMainFrame::StopConnectionMonitor()
{
    if (!connectionMonitorThread)
        return;
    SetEvent(monitorStopEvent);
    // Joined, never abandoned: the thread reads this frame and the communicator.
    const ULONGLONG started = GetTickCount64();
    WaitForSingleObject(connectionMonitorThread->m_hThread, INFINITE);
    const ULONGLONG waited = GetTickCount64() - started;
    if (waited > kSlowStopMs)
        LOG4CXX_WARN(Logger(), "StopConnectionMonitor(): the connection monitor took " << waited << " ms to stop");
    delete connectionMonitorThread;
    connectionMonitorThread = nullptr;
}

void CMainFrame::RefreshEndpointAndWakeMonitor(bool refresh) { SetEvent(refresh ? monitorRefreshEvent : monitorWakeEvent); }

void CMainFrame::ApplySignedInPresenter(CCachedLogin&) {}

void CMainFrame::RefreshFrameUi() {}

bool CMainFrame::QueryUpdateAction() { return false; }

void CMainFrame::OnProfilesUpdated(void*, bool) {}

LRESULT CMainFrame::OnConnectionStateChanged(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnNewClientAvailable(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnFinishedUpdatingProfiles(WPARAM, LPARAM) { return 0; }

void CMainFrame::OnUpdate() {}

void CMainFrame::OnCheckForUpdates() {}
