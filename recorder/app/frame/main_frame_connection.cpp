// The frame's connection monitor: the monitor thread, the connection state
// and the update commands.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/dialogs/about_dlg.h"
#include "recorder/app/dialogs/update_dlg.h"
#include "recorder/app/dialogs/update_download.h"
#include "recorder/app/frame/frame_strings.h"
#include "recorder/app/frame/ovanta_tool_bar.h"
#include "recorder/upload/pipe_cancel.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/connection_status.h"
#include "foundation/settings/usb_config.h"
#include "foundation/util/portavo_service.h"

#include "platform/mfc/win_thread.h"
#include "platform/win32/handle.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick_due.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <memory>
#include <vector>

namespace {

log4cxx::LoggerPtr MainFrameConnectionLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

constexpr DWORD kMonitorInterval = 60000;
constexpr DWORD kReconnectingInterval = 2000;
// A stop that takes longer than this is worth a line in the log.
constexpr ULONGLONG kSlowStopMs = 1000;
// The monitor's wait handles, in index order.
constexpr DWORD kStopIndex = 0;
constexpr DWORD kRefreshIndex = 2;

// Set until the first round of the process in which the uploader answered:
// that round has the uploader refresh its endpoints.
std::atomic<bool> g_firstRound{true};

// The index of the event that ended the wait, 3 once due passed, or
// WAIT_FAILED.
DWORD WaitForNextRound(const HANDLE (&events)[3], ULONGLONG due)
{
    std::vector<std::shared_ptr<Win32::KernelObject>> objects;
    for (HANDLE event : events) {
        std::shared_ptr<Win32::KernelObject> object = Win32::LookupHandle(event);
        if (!object)
            return WAIT_FAILED;
        objects.push_back(std::move(object));
    }
    objects.push_back(std::make_shared<Win32::TickDue>(due));
    const DWORD result = Win32::WaitForObjects(objects, false, INFINITE);
    return result == WAIT_FAILED ? result : result - WAIT_OBJECT_0;
}

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

void Post(const CMainFrame& frame, UINT message) { ::PostMessage(frame.m_hWnd, message, 0, 0); }

// The checks of one round on the start or post-recording page; false when
// the thread is to end. lastWait is how the last wait ended.
bool CheckConnection(CMainFrame& frame, DWORD lastWait, bool& versionChecked)
{
    CConnectionStatus& status = CConnectionStatus::Instance();
    IUploaderCommunicator& uploader = *frame.uploaderCommunicator;
    const HANDLE stop = frame.monitorStopEvent;

    // A portable copy of another team stays blocked for the process.
    if (IsPortableMode() && !frame.portableTeamMatches) {
        {
            CAutoLock lock(status.GetLock());
            status.StopMonitoring();
        }
        LOG4CXX_WARN(MainFrameConnectionLog(), "RunConnectionMonitor(): the portable copy belongs to another team; "
                               "the connection stays blocked");
        Post(frame, WM_CONNECTION_STATE_CHANGED);
        return false;
    }

    const int before = status.GetState();
    frame.RefreshEndpointAndWakeMonitor(false);
    // A call the stop cancelled is no answer: nothing is recorded of it.
    if (IsSet(stop))
        return false;
    if (uploader.IsUploaderAlive()) {
        if (lastWait == kRefreshIndex || g_firstRound.load())
            uploader.RefreshEndpoints();
        const bool alive = !IsSet(stop) && uploader.IsManagerAlive();
        if (IsSet(stop))
            return false;
        g_firstRound = false;
        status.AddCheckResult(alive);
    } else {
        if (IsSet(stop))
            return false;
        LOG4CXX_DEBUG(MainFrameConnectionLog(), "RunConnectionMonitor(): the uploader does not answer; starting its service");
        StartPortavoService(stop);
        if (IsSet(stop))
            return false;
        status.AddCheckResult(false);
    }

    const int after = status.GetState();
    if (after != before) {
        LOG4CXX_DEBUG(MainFrameConnectionLog(), "RunConnectionMonitor(): the connection state went from " << before << " to " << after);
        Post(frame, WM_CONNECTION_STATE_CHANGED);
    }
    if (!versionChecked && after == kConnectionOnline) {
        versionChecked = true;
        if (frame.QueryUpdateAction())
            Post(frame, WM_NEW_CLIENT_AVAILABLE);
    }
    if (!IsSet(stop)) {
        bool enabled = false;
        CString loginPage, landingPage;
        if (uploader.GetLoginType(enabled, loginPage, landingPage)) {
            EnterCriticalSection(&frame.loginTypeLock);
            frame.browserLoginEnabled = enabled;
            frame.loginPageUrl = loginPage;
            frame.landingPageUrl = landingPage;
            LeaveCriticalSection(&frame.loginTypeLock);
        }
    }
    return true;
}

} // namespace

UINT CMainFrame::RunConnectionMonitor(LPVOID parameter)
{
    auto* frame = static_cast<CMainFrame*>(parameter);
    // The stop event also ends the pipe calls and service-start pauses of
    // this thread.
    SetUploaderPipeCancelEvent(frame->monitorStopEvent);
    const HANDLE events[3] = {frame->monitorStopEvent, frame->monitorWakeEvent, frame->monitorRefreshEvent};
    DWORD lastWait = 0;
    bool versionChecked = false;
    for (;;) {
        frame->monitorIdleEvent.ResetEvent();
        // No pipe traffic during a recording.
        const int page = frame->currentPage;
        if ((page == kStartPage || page == kPostRecordingPage) && !CheckConnection(*frame, lastWait, versionChecked))
            break;
        ResetEvent(frame->monitorWakeEvent);
        ResetEvent(frame->monitorRefreshEvent);
        const DWORD interval =
            CConnectionStatus::Instance().IsReconnecting() ? kReconnectingInterval : kMonitorInterval;
        const ULONGLONG due = GetTickCount64() + interval;
        frame->monitorNextRoundTick = due;
        frame->monitorIdleEvent.SetEvent();
        lastWait = WaitForNextRound(events, due);
        if (lastWait == kStopIndex || lastWait == WAIT_FAILED)
            break;
    }
    frame->monitorNextRoundTick = 0;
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
        LOG4CXX_WARN(MainFrameConnectionLog(), "StopConnectionMonitor(): the connection monitor took " << waited << " ms to stop");
    delete connectionMonitorThread;
    connectionMonitorThread = nullptr;
}

void CMainFrame::RefreshEndpointAndWakeMonitor(bool refresh)
{
    const CString endpoint = uploaderCommunicator->GetLastEndpoint();
    CConnectionStatus& status = CConnectionStatus::Instance();
    bool changed;
    {
        CAutoLock lock(status.GetLock());
        changed = status.GetEndpoint().CompareNoCase(endpoint) != 0;
        status.SetEndpoint(endpoint);
    }
    if (changed) {
        // The address itself stays out of the log: it may carry a user's credentials.
        LOG4CXX_DEBUG(MainFrameConnectionLog(), "RefreshEndpointAndWakeMonitor(): the uploader's endpoint changed"
                                    << (endpoint.IsEmpty() ? "; it has none" : ""));
        ::PostMessage(m_hWnd, WM_CONNECTION_STATE_CHANGED, 0, 0);
    }
    SetEvent(refresh ? monitorRefreshEvent : monitorWakeEvent);
}

void CMainFrame::RefreshFrameUi()
{
    SetFrameTitle();   // the title is built anew
    RebuildToolBar(currentPage);
    EnableHotkeys(TRUE, TRUE);
}

bool CMainFrame::QueryUpdateAction()
{
    // The pipe call runs outside the lock; only the pair's update is under it.
    bool recommended = false;
    CString url;
    const bool answered = uploaderCommunicator->GetUpdateActionForClient(recommended, url);
    CAutoLock lock(updateLock);
    if (!answered)
        return updateAvailable;
    updateAvailable = recommended;
    updateDownloadUrl = recommended ? url : CString();
    return recommended;
}

bool CMainFrame::CheckClientVersion()
{
    if (uploaderCommunicator->GetAvailableClientVersion() == GetLastSkippedVersion())
        return false;
    return QueryUpdateAction();
}

LRESULT CMainFrame::OnConnectionStateChanged(WPARAM, LPARAM)
{
    if ((currentPage == kStartPage || currentPage == kPostRecordingPage) && toolBar && toolBar->m_hWnd)
        toolBar->ShowConnectionState(CConnectionStatus::Instance().GetState());
    return 0;
}

LRESULT CMainFrame::OnNewClientAvailable(WPARAM, LPARAM)
{
    int index = 0;
    if (!toolBar || !toolBar->m_hWnd || currentPage != kStartPage || toolBar->FindUpdateButton(&index))
        return 0;
    toolBar->AddButton(0, IDS_BUTTON_UPDATE, IDS_TIP_UPDATE, ID_RECORDER_UPDATE, IDB_TOOLBAR_UPDATE);
    // The band takes the width of its new button.
    if (toolBar->mainBand.m_hWnd) {
        const CSize size = toolBar->mainBand.CalcFixedLayout(FALSE, TRUE);
        REBARBANDINFO band{};
        band.cbSize = sizeof band;
        band.fMask = RBBIM_CHILDSIZE;
        band.cxMinChild = static_cast<UINT>(size.cx);
        band.cyMinChild = static_cast<UINT>(size.cy);
        toolBar->GetReBarCtrl().SetBandInfo(0, &band);
    }
    RecalcLayout();
    return 0;
}

void CMainFrame::OnUpdate()
{
    const int choice = RunUpdateDialog();
    const CString available = uploaderCommunicator->GetAvailableClientVersion();
    if (choice == UPDATE_NOW) {
        CString url;
        {
            CAutoLock lock(updateLock);
            url = updateDownloadUrl;
        }
        if (!url.IsEmpty())
            CUpdateInstallerDownload(url, m_hWnd).Run();
        else
            OpenClientDownloadPage(uploaderCommunicator->GetLastEndpoint());
    } else if (choice == UPDATE_LATER_DONT_SHOW) {
        SetLastSkippedVersion(available);
    } else {
        SetLastSkippedVersion(L"");
    }
}

void CMainFrame::OnCheckForUpdates()
{
    SetLastSkippedVersion(L"");
    if (CConnectionStatus::Instance().GetState() != kConnectionOnline)
        ShowUpdateCheckOfflineMessage(m_hWnd);
    else if (CheckClientVersion())
        OnUpdate();
    else
        ShowUpToDateMessage(m_hWnd);
}
