// The frame's connection monitor: the monitor thread, the connection state
// and the update commands.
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

bool CMainFrame::CheckClientVersion() { return false; }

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

void CMainFrame::RefreshFrameUi() {}

bool CMainFrame::QueryUpdateAction() { return false; }

LRESULT CMainFrame::OnConnectionStateChanged(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnNewClientAvailable(WPARAM, LPARAM) { return 0; }

void CMainFrame::OnUpdate() {}

void CMainFrame::OnCheckForUpdates() {}
