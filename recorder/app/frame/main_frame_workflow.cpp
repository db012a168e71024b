// The recording workflow of the frame: starting, stopping, pausing and
// cancelling, the engine's and the countdown's notices, the clock, the
// hotkeys, the page switches, the free-space notices, lost audio and the
// device, camera and monitor selection.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/pages/page_factory.h"
#include "recording/audio/audio_controller.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr Logger()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

RecorderPageViewBase*& PageSlot(CMainFrame& frame, int page)
{
    return page == kStartPage ? frame.startPage : page == kRecordingPage ? frame.recordingPage : frame.postRecordingPage;
}

} // namespace

BOOL CMainFrame::EnableHotkeys(BOOL, BOOL) { return TRUE; }

void CMainFrame::GetUserSystemAudio(bool*) {}

BOOL CMainFrame::StopRecording() { return FALSE; }

void CMainFrame::CancelRecording() {}

BOOL CMainFrame::TogglePauseResume() { return FALSE; }

bool CMainFrame::StartRecording(bool, const CString&, bool) { return false; }

void CMainFrame::ShowPage(int page, bool duringCreation, bool)
{
    if (page < kStartPage || page > kPostRecordingPage) {
        LOG4CXX_WARN(Logger(), "ShowPage(): no page " << page);
        return;
    }
    RecorderPageViewBase* old = CurrentPageView();
    if (old)
        old->LeavePage();
    currentPage = page;

    RecorderPageViewBase* view = CreateRecorderPage(page);
    if (view) {
        view->recordEngine = recordEngine;
        view->mainFrame = this;
        view->communicator = uploaderCommunicator;
        view->isTestRecording = isTestRecording;
        view->teamMatches = portableTeamMatches;
        if (page != kPostRecordingPage)
            view->gainSetting = &automaticGain;
        // The old page gives up the pane's id before the new one takes it.
        if (old)
            old->SetDlgCtrlID(0);
        CCreateContext context;
        if (!view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this, AFX_IDW_PANE_FIRST,
                          &context)) {
            LOG4CXX_ERROR(Logger(), "ShowPage(): page " << page << " could not be created");
            view = nullptr;   // a view that failed deleted itself
        }
    }
    SetActiveView(view);
    for (int other = kStartPage; other <= kPostRecordingPage; ++other)
        PageSlot(*this, other) = nullptr;
    PageSlot(*this, page) = view;
    if (old && old->m_hWnd)
        old->DestroyWindow();   // the view deletes itself
    RecalcLayout();
    if (view && !duringCreation)
        view->OnInitialUpdate();
}

void CMainFrame::SelectAudioDeviceByIndex(int index)
{
    selectedAudioDeviceIndex = index;
    selectedAudioDeviceName = audioController && index >= 0 ? audioController->GetDeviceName(index) : CString();
}

bool CMainFrame::ShowMonitorSelector(bool) { return false; }

void CMainFrame::SetPresentationTitle(CString) {}

void CMainFrame::SetPresentationDescription(CString) {}

bool CMainFrame::SelectAudioDevice(const CString&) { return false; }

void CMainFrame::SelectCamera(const CString& path) { selectedCameraPath = path; }

void CMainFrame::ApplySystemAudio(bool, const wchar_t*) {}

void CMainFrame::RestoreUserSystemAudio() {}

void CMainFrame::OnRecordingStarted() {}
void CMainFrame::OnRecordingStopping() {}
void CMainFrame::OnRecordingStopped() {}
void CMainFrame::OnRecordingPaused() {}
void CMainFrame::OnRecordingError(DWORD) {}
void CMainFrame::OnRecordingCancelRequested() {}

void CMainFrame::OnStartRecordingDisplayReady() {}
void CMainFrame::OnStartRecordingCountdownElapsed() {}

void CMainFrame::DeleteCountdownManager()
{
    // Nothing makes a countdown manager yet, so there is none to free.
    countdownManager = nullptr;
}

void CMainFrame::OnTimer(UINT_PTR id)
{
    if (id != kRecordingClockTimer)
        CFrameWnd::OnTimer(id);
}

void CMainFrame::OnHotKey(UINT, UINT, UINT) {}

LRESULT CMainFrame::OnRecordingSpaceInfoMessage(WPARAM usedMiB, LPARAM freeMiB)
{
    recordingSpaceUsedMiB = static_cast<int>(usedMiB);
    recordingSpaceFreeMiB = static_cast<int>(freeMiB);
    if (RecorderPageViewBase* page = CurrentPageView())
        page->OnRecordingSpaceInfo(recordingSpaceUsedMiB, recordingSpaceFreeMiB);
    return 0;
}

LRESULT CMainFrame::OnRecordingSpaceLow(WPARAM wParam, LPARAM lParam)
{
    if (RecorderPageViewBase* page = CurrentPageView())
        page->OnRecordingSpaceLow(wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnRecordingSpaceCritical(WPARAM wParam, LPARAM lParam)
{
    if (RecorderPageViewBase* page = CurrentPageView())
        page->OnRecordingSpaceCritical(wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnRecordingSpaceOk(WPARAM wParam, LPARAM lParam)
{
    if (RecorderPageViewBase* page = CurrentPageView())
        page->OnRecordingSpaceOk(wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnLostAudio(WPARAM, LPARAM) { return 0; }
