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

#include <atomic>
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
// How long a stop waits for the thread before leaving it to end on its own.
constexpr DWORD kStopWaitMs = 1000;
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

void Post(const ConnectionMonitorRun& run, UINT message) { ::PostMessage(run.frameWindow, message, 0, 0); }

void RefreshEndpointAndWake(ConnectionMonitorRun& run, bool refresh)
{
    const CString endpoint = run.uploader->GetLastEndpoint();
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
        Post(run, WM_CONNECTION_STATE_CHANGED);
    }
    SetEvent(refresh ? run.refreshEvent : run.wakeEvent);
}

bool QueryUpdate(ConnectionMonitorRun& run)
{
    // The pipe call runs outside the lock; only the pair's update is under it.
    bool recommended = false;
    CString url;
    const bool answered = run.uploader->GetUpdateActionForClient(recommended, url);
    CAutoLock lock(run.updateLock);
    if (!answered)
        return run.updateAvailable;
    run.updateAvailable = recommended;
    run.updateDownloadUrl = recommended ? url : CString();
    return recommended;
}

// The checks of one round on the start or post-recording page; false when
// the thread is to end. lastWait is how the last wait ended. No call of the
// communicator starts once the stop is set.
bool CheckConnection(ConnectionMonitorRun& run, DWORD lastWait, bool& versionChecked)
{
    CConnectionStatus& status = CConnectionStatus::Instance();
    IUploaderCommunicator& uploader = *run.uploader;
    const HANDLE stop = run.stopEvent;

    // A portable copy of another team stays blocked for the process.
    if (IsPortableMode() && !run.portableTeamMatches) {
        {
            CAutoLock lock(status.GetLock());
            status.StopMonitoring();
        }
        LOG4CXX_WARN(MainFrameConnectionLog(), "RunConnectionMonitor(): the portable copy belongs to another team; "
                               "the connection stays blocked");
        Post(run, WM_CONNECTION_STATE_CHANGED);
        return false;
    }

    const int before = status.GetState();
    if (IsSet(stop))
        return false;
    RefreshEndpointAndWake(run, false);
    // A call the stop cancelled is no answer: nothing is recorded of it.
    if (IsSet(stop))
        return false;
    if (uploader.IsUploaderAlive()) {
        if (IsSet(stop))
            return false;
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
        Post(run, WM_CONNECTION_STATE_CHANGED);
    }
    if (!versionChecked && after == kConnectionOnline && !IsSet(stop)) {
        versionChecked = true;
        if (QueryUpdate(run))
            Post(run, WM_NEW_CLIENT_AVAILABLE);
    }
    if (!IsSet(stop)) {
        bool enabled = false;
        CString loginPage, landingPage;
        if (uploader.GetLoginType(enabled, loginPage, landingPage)) {
            EnterCriticalSection(&run.loginTypeLock);
            run.browserLoginEnabled = enabled;
            run.loginPageUrl = loginPage;
            run.landingPageUrl = landingPage;
            LeaveCriticalSection(&run.loginTypeLock);
        }
    }
    return true;
}

} // namespace

ConnectionMonitorRun::ConnectionMonitorRun()
    : stopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      wakeEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      refreshEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr))
{
    InitializeCriticalSection(&loginTypeLock);
}

ConnectionMonitorRun::~ConnectionMonitorRun()
{
    for (HANDLE event : {stopEvent, wakeEvent, refreshEvent})
        if (event)
            CloseHandle(event);
    DeleteCriticalSection(&loginTypeLock);
}

UINT CMainFrame::RunConnectionMonitor(LPVOID parameter)
{
    std::shared_ptr<ConnectionMonitorRun> run;
    {
        std::unique_ptr<std::shared_ptr<ConnectionMonitorRun>> held(
            static_cast<std::shared_ptr<ConnectionMonitorRun>*>(parameter));
        run = std::move(*held);
    }
    // The stop event also ends the pipe calls and service-start pauses of
    // this thread.
    SetUploaderPipeCancelEvent(run->stopEvent);
    const HANDLE events[3] = {run->stopEvent, run->wakeEvent, run->refreshEvent};
    DWORD lastWait = 0;
    bool versionChecked = false;
    for (;;) {
        run->idleEvent.ResetEvent();
        // No pipe traffic during a recording.
        const int page = run->page;
        if ((page == kStartPage || page == kPostRecordingPage) && !CheckConnection(*run, lastWait, versionChecked))
            break;
        ResetEvent(run->wakeEvent);
        ResetEvent(run->refreshEvent);
        const DWORD interval =
            CConnectionStatus::Instance().IsReconnecting() ? kReconnectingInterval : kMonitorInterval;
        const ULONGLONG due = GetTickCount64() + interval;
        run->nextRoundTick = due;
        run->idleEvent.SetEvent();
        lastWait = WaitForNextRound(events, due);
        if (lastWait == kStopIndex || lastWait == WAIT_FAILED)
            break;
    }
    run->nextRoundTick = 0;
    SetUploaderPipeCancelEvent(nullptr);
    // A frame that gave up waiting left this thread its framework object.
    if (run->ending.exchange(ConnectionMonitorRun::kEnded) == ConnectionMonitorRun::kAbandoned) {
        LOG4CXX_INFO(MainFrameConnectionLog(), "RunConnectionMonitor(): the connection monitor ended after its stop was given up");
        if (CWinThread* self = AfxGetThread())
            self->m_bAutoDelete = TRUE;
    }
    return 0;
}

void CMainFrame::StopConnectionMonitor()
{
    if (!connectionMonitorThread)
        return;
    SetEvent(monitorStopEvent);
    CWinThread* thread = connectionMonitorThread;
    connectionMonitorThread = nullptr;
    if (WaitForSingleObject(thread->m_hThread, kStopWaitMs) != WAIT_OBJECT_0) {
        // The thread holds monitorRun and touches nothing else of the frame;
        // it deletes its framework object when it ends.
        if (monitorRun->ending.exchange(ConnectionMonitorRun::kAbandoned) != ConnectionMonitorRun::kEnded) {
            LOG4CXX_WARN(MainFrameConnectionLog(), "StopConnectionMonitor(): the connection monitor did not stop within "
                                                       << kStopWaitMs << " ms; it is left to end on its own");
            return;
        }
        // Past its last step: only the framework's own end remains.
        WaitForSingleObject(thread->m_hThread, INFINITE);
    }
    delete thread;
}

void CMainFrame::RefreshEndpointAndWakeMonitor(bool refresh) { RefreshEndpointAndWake(*monitorRun, refresh); }

void CMainFrame::RefreshFrameUi()
{
    SetFrameTitle();   // the title is built anew
    RebuildToolBar(currentPage);
    EnableHotkeys(TRUE, TRUE);
}

bool CMainFrame::QueryUpdateAction() { return QueryUpdate(*monitorRun); }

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
