// The recording workflow of the frame: starting, stopping, pausing and
// cancelling, the engine's and the countdown's notices, the clock, the
// hotkeys, the page switches, the free-space notices, lost audio and the
// device, camera and monitor selection.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/frame/frame_strings.h"
#include "recorder/app/frame/ovanta_tool_bar.h"
#include "recorder/app/dialogs/monitor_selector_dlg.h"
#include "recorder/upload/portable_upload_dlg.h"
#include "recorder/app/frame/start_recording_display.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/connection_status.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/xml/xml_parser.h"
#include "recorder/app/pages/page_factory.h"
#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "recording/audio/audio_controller.h"

#include "foundation/settings/display_information.h"
#include "foundation/settings/hotkey_setting.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/time_utils.h"
#include "platform/mfc/mfc.h"
#include "platform/ui/ui.h"
#include "platform/win32/power.h"
#include "platform/win32/resources.h"
#include "platform/win32/named_objects.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "platform/mfc/wait_cursor.h"
#include "platform/ui/menus.h"
#include "foundation/presentation/presentation.h"

#include <algorithm>

#include <mutex>

#include <log4cxx/logger.h>

namespace {

// Carries a recording from the start page through the countdown and the capture to the
// post-recording page. StartRecording readies the engine and switches pages, PrepareRecording puts
// up the countdown display, and the display's notices lead to BeginCapture, which starts the
// engine and the clock timer. Stops, cancels and errors end in ShowPage, which replaces the view
// and its slot. Elapsed time has two parts: recordedMilliseconds holds the finished stretches and
// recordingStartTick marks the running one. StartRecording resets the flags that steer the later
// steps before it changes the page.
log4cxx::LoggerPtr MainFrameWorkflowLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

// Any number other than the start and recording pages gives the post-recording slot, so callers
// must pass a valid page. The reference to the pointer lets ShowPage clear and refill the slot.
RecorderPageViewBase*& PageSlot(CMainFrame& frame, int page)
{
    return page == kStartPage ? frame.startPage : page == kRecordingPage ? frame.recordingPage : frame.postRecordingPage;
}

constexpr UINT kRecordingClockMs = 250;
constexpr DWORD kTestRecordingMs = 10000;
// 0x40000000 is 1,073,741,824. OnTimer asks for a rollover once the recording or the camera file
// is larger than this.
constexpr DWORD kSegmentLimit = 0x40000000;
// EnableHotkeys registers the keys under these ids and OnHotKey tells them apart by the same ids.
constexpr UINT kRecPauseHotkeyId = 1;
constexpr UINT kStopHotkeyId = 2;
// ES_CONTINUOUS makes the request last until the same thread makes another such call, so it has to
// be withdrawn with ES_CONTINUOUS alone when recording ends.
constexpr EXECUTION_STATE kRecordingExecutionState = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

#define IDS_NO_HOTKEY_RECPAUSE 173
#define IDS_NO_HOTKEY_STOP 174
#define IDS_NO_HOTKEY_CAPTION 199
#define IDS_ENGINE_ERROR 216
#define IDS_ONE_DISPLAY_TEXT 143
#define IDS_ONE_DISPLAY_CAPTION 141
#define IDS_SHUTDOWN_BLOCK 1159
#define IDS_TIP_PAUSED 20076
#define IDS_TIP_RECORDING 20077
#define IDS_STOP_HINT 20100

// The table is registered on the first call, before any LoadString needs it, and call_once makes
// concurrent first callers wait. Texts with %d or %s are format strings, so the argument passed by
// the caller must match.
CString WorkflowString(UINT id)
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_NO_HOTKEY_RECPAUSE,
             L"Unable to register the record/pause hotkey. Click the Hotkeys button in the toolbar to set another."},
            {IDS_NO_HOTKEY_STOP,
             L"Unable to register the stop hotkey. Click the Hotkeys button in the toolbar to set another."},
            {IDS_NO_HOTKEY_CAPTION, L"Unable to Register Hotkey"},
            {IDS_ENGINE_ERROR,
             L"Unable to start recording: The video or audio codecs used by this profile are not installed. "
             L"Please choose a different recording profile. BrsoError#:%d"},
            {IDS_ONE_DISPLAY_TEXT,
             L"To select a different display, make sure it is properly connected to your system."},
            {IDS_ONE_DISPLAY_CAPTION, L"Vorlane Ovanta Recorder has only detected one display"},
            {IDS_SHUTDOWN_BLOCK, L"Vorlane Ovanta is recording."},
            {IDS_TIP_PAUSED, L"Paused"},
            {IDS_TIP_RECORDING, L"Recording..."},
            {IDS_STOP_HINT, L"Press %s to stop recording."},
        });
    });
    CString text;
    text.LoadString(id);
    return text;
}

// Null when the application object does not implement the interface, so callers test the result.
IVorlaneRecorderApp* App() { return dynamic_cast<IVorlaneRecorderApp*>(AfxGetApp()); }

void FireStatusChanged()
{
    if (IVorlaneRecorderApp* app = App())
        app->FireRecorderStatusChanged();
}

// Null unless the recording page fills its slot, which is why the engine notices test it before
// they touch the page.
IRecordingPage* RecordingPageOf(CMainFrame& frame) { return dynamic_cast<IRecordingPage*>(frame.recordingPage); }

// Holds the recursive recording mutex for a scope.
class RecordingLock {
public:
    explicit RecordingLock(HANDLE mutex) : m_mutex(mutex)
    {
        // A null handle means the scope runs without a lock. Otherwise the wait has no time limit,
        // and the same thread must release the mutex as often as it took it.
        if (m_mutex)
            ::WaitForSingleObject(m_mutex, INFINITE);
    }
    ~RecordingLock()
    {
        if (m_mutex)
            ::ReleaseMutex(m_mutex);
    }
    // A copy would release the mutex a second time, so copying is ruled out.
    RecordingLock(const RecordingLock&) = delete;
    RecordingLock& operator=(const RecordingLock&) = delete;

private:
    HANDLE m_mutex;
};

// Reached from StartRecordingWorker and again from OnRecordingStarted, so the page can be told
// more than once for one recording.
void EnterRecordingState(CMainFrame& frame)
{
    if (IRecordingPage* page = RecordingPageOf(frame)) {
        page->EnterRecordingState();
        page->SetPauseButtonState(1);
    }
}

// The capture itself, once the countdown is over or skipped.
void StartRecordingWorker(CMainFrame& frame, bool bringPowerPointForward)
{
    EnterRecordingState(frame);
    {
        RecordingLock lock(frame.recordingMutex);
        // The type must match the one PrepareRecording gave to Prepare.
        frame.recordEngine->Start(frame.isTestRecording ? RecordingType(1) : RecordingType(0));
        if (bringPowerPointForward) {
            if (HWND presentation = frame.recordEngine->GetPptActivePresentationHwnd()) {
                CString title;
                frame.GetWindowText(title);
                LOG4CXX_INFO(MainFrameWorkflowLog(), "StartRecordingWorker(): Calling setForegroundWindow() to '"
                                           << Win32::ToUtf8(title) << "'");
                ::SetForegroundWindow(presentation);
            }
        }
    }
    // Sent after the lock's scope has closed, so this hold on the mutex does not last through the
    // notice.
    FireStatusChanged();
}

void BeginCapture(CMainFrame& frame, bool bringPowerPointForward)
{
    StartRecordingWorker(frame, bringPowerPointForward);
    // Replaces the tick set in StartRecording, which was taken before the countdown. Without this,
    // a countdown of 5000 ms would show as five recorded seconds.
    frame.recordingStartTick = ::GetTickCount();
    frame.SetTimer(kRecordingClockTimer, kRecordingClockMs, nullptr);
}

void PrepareRecording(CMainFrame& frame)
{
    // An existing manager means a recording is already being prepared; a second one would leak the
    // first and prepare the engine twice.
    if (frame.countdownManager)
        return;
    frame.countdownManager = new CStartRecordingDisplayManager(frame.recordEngine->GetPreparedFlag(), &frame);
    CString hint;
    // A test recording gets no stop hint, since OnTimer ends it after kTestRecordingMs. The hint
    // also stays empty when the stop key's display text is "None"; a text of F8 gives "Press F8 to
    // stop recording."
    if (!frame.isTestRecording) {
        HotkeySetting stop;
        CUserInfo(frame.recordEngine->GetPresenterName()).GetHotkey(L"Stop", stop);
        const CString keys = stop.GetDisplayText();
        if (keys != L"None")
            hint.Format(WorkflowString(IDS_STOP_HINT).GetString(), keys.GetString());
    }
    // The display is already up when the engine is told to prepare.
    frame.countdownManager->Show(hint);
    RecordingLock lock(frame.recordingMutex);
    frame.recordEngine->Prepare(frame.isTestRecording ? RecordingType(1) : RecordingType(0),
                                frame.editingSavedPresentation);
}

// The recovery sets of the recording that just left the pages: those of the
// screen files its presentation lists. Other recordings' sets and the list
// file stay, and the files themselves are the presentation's to keep or
// delete.
void DeleteDepartingRecoverySets(CMainFrame& frame)
{
    std::vector<CString> screenFiles;
    // Either pointer may be null. From the others only screen files with a path count, so a
    // presentation without any leaves the recovery sets untouched.
    for (const CPresentation* presentation : {frame.currentPresentation, frame.testPresentation}) {
        if (!presentation)
            continue;
        for (const PresentationFile& file : presentation->files)
            if (file.type == kFileTypeScreen && !file.path.empty())
                screenFiles.push_back(Win32::FromUtf8(file.path));
    }
    if (screenFiles.empty())
        return;
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    checker.DeleteRecordingSets(screenFiles, true);
}

// The recording page says where the frame goes so that it stays off the
// recorded display.
void PlaceOffRecordedDisplay(CMainFrame& frame, RecorderPageViewBase* view)
{
    IRecordingPage* page = dynamic_cast<IRecordingPage*>(view);
    // A view that failed to be created is null here and also ends up in this return, leaving the
    // frame where it is.
    if (!page)
        return;
    COvantaDisplayInformation displays;
    const RECT recorded = GetMonitorRectOrFirst(&displays, CUserInfo::GetPreferredDesktop());
    CRect window;
    frame.GetWindowRect(&window);
    // Both rectangles are in screen coordinates, and the answer must be too, because it goes
    // straight to MoveWindow for a top-level window.
    const RECT place = page->PlaceOffRecordedDisplay(recorded, window);
    // An empty place would leave no frame to see.
    if (place.right > place.left && place.bottom > place.top)
        frame.MoveWindow(&place, TRUE);
    else
        LOG4CXX_WARN(MainFrameWorkflowLog(), "ShowPage(): the recording page gave no place for the frame; it stays");
}

void ShowToolBar(CMainFrame& frame, bool show)
{
    // The recording page has no tool bar, so the pointer may be null.
    if (COvantaToolBar* bar = frame.GetToolBar(); bar && bar->m_hWnd)
        bar->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

} // namespace

// Registers or releases both global keys. One key that cannot be registered does not keep the
// other from being tried, and FALSE means at least one failed. Disabling returns TRUE in every
// case.
BOOL CMainFrame::EnableHotkeys(BOOL enable, BOOL showErrors)
{
    CUserInfo user(recordEngine->GetPresenterName());
    HotkeySetting recPause;
    HotkeySetting stop;
    user.GetHotkey(L"RecPause", recPause);
    user.GetHotkey(L"Stop", stop);
    recPause.identifier = kRecPauseHotkeyId;
    stop.identifier = kStopHotkeyId;
    if (enable) {
        // Earlier registrations are dropped first, so that enabling twice in a row does not
        // collide with the frame's own keys.
        recPause.Unregister();
        stop.Unregister();
    }
    BOOL result = TRUE;
    const std::pair<const HotkeySetting*, UINT> keys[] = {{&recPause, IDS_NO_HOTKEY_RECPAUSE},
                                                           {&stop, IDS_NO_HOTKEY_STOP}};
    for (const auto& [key, message] : keys) {
        if (!enable) {
            key->Unregister();
            continue;
        }
        if (key->Register())
            continue;
        // The caller learns of the failure even when the message box is held back by showErrors or
        // StillRunningAsCom.
        result = FALSE;
        if (showErrors && !StillRunningAsCom())
            MessageBox(WorkflowString(message), WorkflowString(IDS_NO_HOTKEY_CAPTION), MB_ICONEXCLAMATION);
    }
    return result;
}

void CMainFrame::GetUserSystemAudio(bool* enabled)
{
    // Left as it is when the presenter has no choice stored.
    if (enabled)
        CUserInfo(recordEngine->GetPresenterName()).GetSystemAudioEnabled(*enabled);
}

// There are two ways to end. Before the page has been in the recording state this cancels and
// returns to the start page; with the engine capturing or paused it stops, and OnRecordingStopping
// later changes the page. FALSE means neither applied. The keep-awake request is withdrawn in all
// cases.
BOOL CMainFrame::StopRecording()
{
    BOOL result = FALSE;
    {
        RecordingLock lock(recordingMutex);
        IRecordingPage* page = RecordingPageOf(*this);
        if (currentPage == kRecordingPage && page && !page->WasInRecordingState()) {
            CancelRecording();
            result = TRUE;
        } else if (recordEngine->IsCapturingOrPaused()) {
            // Set before the timer is killed, because a clock message already queued can still
            // arrive; OnTimer then returns without asking for a rollover.
            stopping = true;
            KillTimer(kRecordingClockTimer);
            // While paused, the last stretch has already been added by OnRecordingPaused and must
            // not count twice. With 4000 ms held, a start tick of 10000 and a current tick of
            // 13000, the result is 7000 when running and 4000 when paused.
            const DWORD recorded =
                recordedMilliseconds + (recordEngine->IsPaused() ? 0 : ::GetTickCount() - recordingStartTick);
            LOG4CXX_INFO(MainFrameWorkflowLog(), "StopRecording(): Stopping with " << recorded << " ms recorded");
            CWaitCursor wait;
            EnableHotkeys(FALSE, TRUE);
            ShowUI();
            if (page)
                page->SetRecordingState(4);
            recordEngine->Stop(StopReason(1));
            FireStatusChanged();
            result = TRUE;
        }
    }
    ::SetThreadExecutionState(ES_CONTINUOUS);
    return result;
}

void CMainFrame::CancelRecording()
{
    // ShowPage reads this flag on the way to the start page. With it set, the recovery sets and
    // the camera and display choices are kept.
    cancelling = true;
    KillTimer(kRecordingClockTimer);
    recordEngine->Stop(StopReason(3));
    DeleteCountdownManager();
    // Must come before ShowPage, which overwrites the saved rectangle with the frame's current one
    // when it goes to the start page.
    RestoreSavedWindowPosition();
    ShowPage(kStartPage, false, false);
}

// TRUE says only that the engine is not stopped. While it is neither capturing nor paused, as
// during preparation, the call changes nothing and still returns TRUE.
BOOL CMainFrame::TogglePauseResume()
{
    if (recordEngine->IsStopped())
        return FALSE;
    if (recordEngine->IsCapturingOrPaused()) {
        if (recordEngine->IsPaused())
            recordEngine->Resume();
        else
            recordEngine->Pause();
        FireStatusChanged();
    }
    return TRUE;
}

// True means the recording was set up, not that capture is running; that begins with the countdown
// display's notices. False comes back before the engine is touched, either off the start page or
// when the display choice was cancelled.
bool CMainFrame::StartRecording(bool test, const CString& profileName, bool byAutomation)
{
    if (currentPage != kStartPage)
        return false;
    COvantaDisplayInformation displays;
    std::vector<RECT> monitors;
    displays.GetMonitorRects(monitors);
    // -1 stands for no display chosen. With two displays and a preference of 1 the selector is
    // skipped, and with one display it is not needed.
    if (monitors.size() >= 2 && CUserInfo::GetPreferredDesktop() == -1 && !ShowMonitorSelector(false))
        return false;
    if (IStartPage* start = dynamic_cast<IStartPage*>(startPage))
        start->StopCameraPreview();
    // SelectCamera leaves the path empty when no device matches, and an empty path turns the
    // camera off here.
    recordEngine->SetCameraEnabled(!selectedCameraPath.IsEmpty());
    recordEngine->SetCameraDevice(selectedCameraPath);
    startedByAutomation = byAutomation;
    // Values left from the last recording would do harm: stopping would keep OnTimer from ever
    // advancing the clock, and cancelling would make ShowPage keep finished recovery sets.
    cancelling = false;
    stopping = false;
    if (currentPresentation) {
        if (startPage) {
            // The title and description are read from the start page's controls now, because
            // ShowPage destroys that page further down.
            startPage->GetDlgItemText(1030, currentPresentation->title);
            startPage->GetDlgItemText(1036, currentPresentation->description);
        }
        currentPresentation->EnsureTitle();
        currentPresentation->SetCreationDateNow();
    }
    pausedForDiskSpace = false;
    // Stays -1 when no cached title equals the name, and that value still goes to the engine and
    // the presentation. Among equal titles the first wins.
    int profileId = -1;
    for (INT_PTR i = 0; i < profileCache.GetSize(); ++i) {
        if (profileCache[i].title == profileName) {
            profileId = profileCache[i].id;
            break;
        }
    }
    recordEngine->SetProfileId(profileId);
    if (currentPresentation) {
        currentPresentation->profileId = profileId;
        currentPresentation->Save();
    }
    recordEngine->SetCaptureMonitor(CUserInfo::GetPreferredDesktop());
    // Has to be set before ShowPage, which copies it into the new view.
    isTestRecording = test;
    if (IStartPage* start = dynamic_cast<IStartPage*>(startPage))
        start->StopFirstMeter();
    ShowPage(kRecordingPage, false, false);
    recordingStartTick = ::GetTickCount();
    // Recording onto a presentation carries its clock on: a duration of 60000 starts the display
    // at one minute. A negative duration counts as zero, and a test recording starts at zero.
    recordedMilliseconds = test || !currentPresentation ? 0 : static_cast<DWORD>(std::max(0, currentPresentation->duration));
    if (IRecordingPage* page = RecordingPageOf(*this))
        page->SetElapsedTime(FormatDuration(static_cast<int>(recordedMilliseconds)));
    ::SetThreadExecutionState(kRecordingExecutionState);
    PrepareRecording(*this);
    uploadCommunicatorThread.QueueCheckAuthCode();
    uploadCommunicatorThread.QueueGetUserProfiles(&CMainFrame::OnProfilesUpdated, this);
    uploadCommunicatorThread.QueueRefreshEndpoints();
    return true;
}

// Takes the old page down and puts the new one up while both views exist for a time. The steps
// read the old currentPage first and the new one later, so their order matters. With
// duringCreation set, OnInitialUpdate and the tool bar's connection state are skipped. A page
// number out of range changes nothing.
void CMainFrame::ShowPage(int page, bool duringCreation, bool reopened)
{
    if (page < kStartPage || page > kPostRecordingPage) {
        LOG4CXX_WARN(MainFrameWorkflowLog(), "ShowPage(): no page " << page);
        return;
    }
    // A close that comes while the pages change (a page's teardown may
    // dispatch messages) waits until the switch is over.
    struct Switching {
        CMainFrame& frame;
        explicit Switching(CMainFrame& f) : frame(f) { ++frame.pageSwitches; }
        ~Switching()
        {
            // Counting lets switches nest: the deferred close runs only when the outermost one
            // ends.
            if (--frame.pageSwitches == 0)
                frame.RunDeferredClose();
        }
    } switching(*this);
    // Fetched before the slots are cleared, since the old view still has to be destroyed after
    // that.
    RecorderPageViewBase* old = CurrentPageView();
    // Nothing of the frame is drawn until the new page is laid out. Another
    // window may hold the lock; then the switch goes on unlocked.
    const bool updatesLocked = m_hWnd && ::LockWindowUpdate(m_hWnd);
    if (old)
        old->LeavePage();
    // Whatever way the recording page is left, the machine may sleep again.
    if (currentPage == kRecordingPage && page != kRecordingPage)
        ::SetThreadExecutionState(ES_CONTINUOUS);
    // The start and recording pages have a fixed-size frame; the post-recording branch gives back
    // the sizing border and the maximize box.
    ModifyStyle(WS_MAXIMIZE | WS_THICKFRAME | WS_MAXIMIZEBOX, 0);
    if (HMENU systemMenu = ::GetSystemMenu(m_hWnd, FALSE))
        ::EnableMenuItem(systemMenu, SC_CLOSE, MF_BYCOMMAND | (page == kRecordingPage ? MF_GRAYED : MF_ENABLED));
    if (page == kStartPage) {
        // Recovery sets go only when a real recording has been dealt with. After a test, a cancel
        // or an error, or while questions about earlier recordings are open, they stay, and so do
        // the camera and display choices.
        if (!isTestRecording && !cancelling && !needToAskAboutOrphanedRecordings &&
            !needToAskAboutUnrecoveredRecordings) {
            DeleteDepartingRecoverySets(*this);
            CUserInfo::SetCameraPath(L"");
            // Without a preferred display, the next StartRecording on a system with several
            // displays asks again.
            CUserInfo::SetPreferredDesktop(-1);
            // Reads the stored path back so that the frame's own camera path and name follow the
            // setting just cleared.
            SelectCamera(CUserInfo::GetCameraPath());
        }
        RebuildToolBar(kStartPage);
        ShowToolBar(*this, true);
        // Posted, not sent, because the start page's view is only created further down.
        PostMessage(WM_START_PAGE_CAMERA_PATH, 0, 0);
        GetWindowRect(&savedWindowRect);
    } else if (page == kRecordingPage) {
        // The pointer must become null along with the deletion, as the end of this method and
        // ShowToolBar test it.
        delete toolBar;
        toolBar = nullptr;
        ::ShutdownBlockReasonCreate(m_hWnd, WorkflowString(IDS_SHUTDOWN_BLOCK).GetString());
        // Saved before PlaceOffRecordedDisplay moves the frame, so that RestoreSavedWindowPosition
        // can undo the move.
        GetWindowRect(&savedWindowRect);
    } else {
        ModifyStyle(0, WS_THICKFRAME | WS_MAXIMIZEBOX);
        RebuildToolBar(kPostRecordingPage);
        ShowToolBar(*this, true);
    }
    if (currentPage == kRecordingPage && page != kRecordingPage)
        ::ShutdownBlockReasonDestroy(m_hWnd);
    // The tests above for leaving the recording page need the old value, so this assignment has to
    // stay below them.
    currentPage = page;

    RecorderPageViewBase* view = CreateRecorderPage(page);
    if (view) {
        // The members are filled in before Create, because creating the window already runs the
        // view's message handlers.
        view->recordEngine = recordEngine;
        view->mainFrame = this;
        view->communicator = uploaderCommunicator;
        view->isTestRecording = isTestRecording;
        view->teamMatches = portableTeamMatches;
        if (page != kPostRecordingPage)
            view->gainSetting = &automaticGain;
        else if (auto* review = dynamic_cast<IPostRecordingPage*>(view))
            review->SetReopened(reopened);
        // The old page gives up the pane's id before the new one takes it.
        if (old)
            old->SetDlgCtrlID(0);
        CCreateContext context;
        // The rectangle is empty because RecalcLayout finds the pane by AFX_IDW_PANE_FIRST and
        // sizes it.
        if (!view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this, AFX_IDW_PANE_FIRST,
                          &context)) {
            LOG4CXX_ERROR(MainFrameWorkflowLog(), "ShowPage(): page " << page << " could not be created");
            view = nullptr;   // a view that failed deleted itself
        }
    }
    // Moves the activation off the old view before that is destroyed; after a failed creation
    // there is no active view.
    SetActiveView(view);
    // Clearing all the slots first leaves at most one page pointer set, which the null tests in
    // the notices rely on.
    for (int other = kStartPage; other <= kPostRecordingPage; ++other)
        PageSlot(*this, other) = nullptr;
    PageSlot(*this, page) = view;
    if (old && old->m_hWnd)
        old->DestroyWindow();   // the view deletes itself
    if (page == kRecordingPage)
        PlaceOffRecordedDisplay(*this, view);
    if (view && !duringCreation)
        view->OnInitialUpdate();
    KeepWindowOnScreen();
    SetFrameTitle();
    RecalcLayout();
    if (updatesLocked)
        ::LockWindowUpdate(nullptr);
    if (page == kPostRecordingPage) {
        COvantaDisplayInformation displays;
        std::vector<RECT> monitors;
        displays.GetMonitorRects(monitors);
        // With several displays the frame may have been moved off the recorded one, so it returns
        // to the place saved on entry.
        if (monitors.size() >= 2)
            RestoreSavedWindowPosition();
        // A sign-in the server no longer takes is ended before the presenter uploads.
        if (CConnectionStatus::Instance().GetState() == 1 && IsSignedIn() &&
            !uploadCommunicatorThread.IsAuthCodeValid())
            Logout(this);
    }
    if (monitorRefreshEvent)
        ::SetEvent(monitorRefreshEvent);
    if (!duringCreation && page != kRecordingPage && toolBar && toolBar->m_hWnd)
        toolBar->ShowConnectionState(CConnectionStatus::Instance().GetState());
}

void CMainFrame::SelectAudioDeviceByIndex(int index)
{
    AudioDeviceRecord record;
    // Tested from left to right, so the controller is asked for a record only with an index in
    // range.
    if (!audioController || index < 0 || index >= audioController->GetDeviceCount() ||
        !audioController->GetAudioDevice(index, &record)) {
        // No device: the engine records none, and the last name stays.
        recordEngine->SetAudioCaptureDevice(-1);
        selectedAudioDeviceIndex = -1;
        return;
    }
    selectedAudioDeviceName = record.displayName;
    selectedAudioDeviceIndex = index;
    // The engine takes the wave-in id from the record, not the position in the list.
    recordEngine->SetAudioCaptureDevice(record.waveInId);
    CUserInfo(recordEngine->GetPresenterName()).SetAudioDevice(record.displayName, record.mixerIndex, record.lineId);
    if (IStartPage* start = dynamic_cast<IStartPage*>(startPage))
        start->ShowAudioDevice(index);
}

// False means the presenter cancelled. True also covers a single display, and a chosen display
// that vanished, where the old preference stays.
bool CMainFrame::ShowMonitorSelector(bool showSelectionBox)
{
    COvantaDisplayInformation displays;
    std::vector<RECT> monitors;
    displays.GetMonitorRects(monitors);
    if (monitors.size() <= 1) {
        MessageBox(WorkflowString(IDS_ONE_DISPLAY_TEXT), WorkflowString(IDS_ONE_DISPLAY_CAPTION), MB_ICONINFORMATION);
        return true;
    }
    // The modal loop still dispatches hotkeys, and the record key would start a recording from the
    // start page behind the dialog.
    EnableHotkeys(FALSE, TRUE);
    CMonitorSelectorDlg dialog(this, showSelectionBox, CUserInfo::GetPreferredDesktop());
    const bool ok = dialog.DoModal() == IDOK;
    if (ok) {
        // The chosen monitor may have gone while the dialog was closing.
        const int chosen = dialog.GetSelectedDisplayIndex();
        if (chosen >= 0) {
            CUserInfo::SetPreferredDesktop(chosen);
            if (IStartPage* start = dynamic_cast<IStartPage*>(startPage); start && startPage->m_hWnd)
                start->ShowSelectedDisplay();
        } else {
            LOG4CXX_WARN(MainFrameWorkflowLog(), "ShowMonitorSelector(): the chosen display went away; the preference stays");
        }
    }
    EnableHotkeys(TRUE, TRUE);
    return ok;
}

void CMainFrame::SetPresentationTitle(CString title)
{
    if (!currentPresentation)
        return;
    currentPresentation->title = title;
    // Runs after the assignment because the title passed in may be empty.
    currentPresentation->EnsureTitle();
}

void CMainFrame::SetPresentationDescription(CString description)
{
    if (currentPresentation)
        currentPresentation->description = description;
}

// The position in audioDeviceNames is used as the controller's index, so both must keep the same
// order. True means the name was found; SelectAudioDeviceByIndex may still end with no device.
bool CMainFrame::SelectAudioDevice(const CString& name)
{
    if (currentPage != kStartPage)
        return false;
    for (INT_PTR i = 0; i < audioDeviceNames.GetSize(); ++i) {
        if (audioDeviceNames[i] == name) {
            SelectAudioDeviceByIndex(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

// An empty path and a path whose device is gone both end as no camera, and the cleared path is
// stored too, so a missing camera is forgotten.
void CMainFrame::SelectCamera(const CString& path)
{
    DunveyDsUtils::CSystemDevice device;
    if (!path.IsEmpty() && mediaSourceManager.FindVideoDeviceByPath(path, device)) {
        selectedCameraPath = path;
        selectedCameraName = device.m_strDisplayName;
    } else {
        selectedCameraPath.Empty();
        selectedCameraName = LoadFrameString(IDS_NO_CAMERA_SELECTED);
    }
    CUserInfo::SetCameraPath(selectedCameraPath);
    // The start page may be absent, as when ShowPage calls this before it has created the new
    // view.
    if (IStartPage* start = dynamic_cast<IStartPage*>(startPage); start && startPage->m_hWnd)
        start->SetCameraPath(selectedCameraPath);
}

void CMainFrame::ApplySystemAudio(bool enabled, const wchar_t* userName)
{
    recordEngine->SetSystemAudio(enabled);
    // None: the engine's presenter; an empty name: the entry without a user.
    const CString user = userName ? CString(userName) : recordEngine->GetPresenterName();
    CUserInfo(user).SetSystemAudioEnabled(enabled);
}

void CMainFrame::RestoreUserSystemAudio()
{
    // Starts from the default because GetUserSystemAudio leaves the value alone when the presenter
    // has none stored.
    bool enabled = defaultSystemAudio;
    GetUserSystemAudio(&enabled);
    ApplySystemAudio(enabled, nullptr);
}

void CMainFrame::OnRecordingStarted()
{
    AddTrayIcon();
    SetTrayTip(IDS_TIP_RECORDING);
    // Only the running stretch starts anew; recordedMilliseconds keeps what was recorded before.
    recordingStartTick = ::GetTickCount();
    EnterRecordingState(*this);
    if (!isTestRecording) {
        COvantaDisplayInformation displays;
        std::vector<RECT> monitors;
        displays.GetMonitorRects(monitors);
        // On a single display the frame cannot move out of the picture, so it is minimized, except
        // for a test.
        if (monitors.size() == 1)
            ShowWindow(SW_MINIMIZE);
    }
}

// Repeats the hotkey and timer steps of StopRecording, since a stop that did not pass through
// there has not done them.
void CMainFrame::OnRecordingStopping()
{
    EnableHotkeys(FALSE, TRUE);
    KillTimer(kRecordingClockTimer);
    RemoveTrayIcon();
    ShowPage(kPostRecordingPage, false, false);
    Invalidate();
}

void CMainFrame::OnRecordingStopped()
{
    // Arms the prompt again for the next recording, even if OnLostAudio had left it disarmed
    // during this one.
    if (lostAudio.enabled)
        lostAudio.promptArmed = true;
    if (auto* review = dynamic_cast<IPostRecordingPage*>(postRecordingPage);
        review && postRecordingPage->m_hWnd && postRecordingPage->IsWindowVisible())
        review->ReloadPreview();
}

void CMainFrame::OnRecordingPaused()
{
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // gives 512 ms.
    recordedMilliseconds += ::GetTickCount() - recordingStartTick;
    if (IRecordingPage* page = RecordingPageOf(*this)) {
        page->SetRecordingState(2);
        page->SetPauseButtonState(0);
    }
    SetTrayTip(IDS_TIP_PAUSED);
}

void CMainFrame::OnRecordingError(DWORD code)
{
    CString text;
    text.Format(WorkflowString(IDS_ENGINE_ERROR).GetString(), static_cast<int>(code));
    // The box is modal, so the cleanup below waits until it is closed while the frame's messages
    // are still handled.
    AfxMessageBox(text, MB_OK);
    if (IRecordingPage* page = RecordingPageOf(*this))
        page->SetRecordingState(4);
    EnableHotkeys(FALSE, TRUE);
    KillTimer(kRecordingClockTimer);
    RemoveTrayIcon();
    Invalidate();
    recordEngine->DeleteRecordingFiles();
    if (!isTestRecording && currentPresentation)
        currentPresentation->Reset();
    // The recording page has no way back of its own after a failure.
    DeleteCountdownManager();
    // Set before ShowPage for the same reason as in CancelRecording: the presenter finds the
    // earlier choices on the start page.
    cancelling = true;
    RestoreSavedWindowPosition();
    ShowPage(kStartPage, false, false);
}

void CMainFrame::OnRecordingCancelRequested() { CancelRecording(); }

void CMainFrame::OnStartRecordingDisplayReady()
{
    // A notice that arrives after a cancel finds the page or the manager gone and must not start a
    // capture.
    if (!recordingPage || !countdownManager)
        return;
    if (!startedByAutomation && !isTestRecording) {
        countdownManager->StartCountdown();
        return;
    }
    // Automated and test recordings skip the countdown; only the automated one brings the
    // presentation window forward.
    BeginCapture(*this, startedByAutomation);
    DeleteCountdownManager();
}

void CMainFrame::OnStartRecordingCountdownElapsed()
{
    DeleteCountdownManager();
    // The page is gone if the recording was cancelled meanwhile, and then nothing starts.
    if (recordingPage)
        BeginCapture(*this, false);
}

void CMainFrame::DeleteCountdownManager()
{
    delete countdownManager;
    // PrepareRecording returns early while the pointer is set, so leaving it would block the next
    // recording. Calling this without a manager does nothing.
    countdownManager = nullptr;
}

void CMainFrame::OnTimer(UINT_PTR id)
{
    if (id != kRecordingClockTimer) {
        CFrameWnd::OnTimer(id);
        return;
    }
    // Paused time is not shown: recordedMilliseconds already holds the last stretch, while the
    // start tick is stale.
    if (stopping || !recordEngine->IsCapturingOrPaused() || recordEngine->IsPaused())
        return;
    const DWORD elapsed = recordedMilliseconds + (::GetTickCount() - recordingStartTick);
    IRecordingPage* page = RecordingPageOf(*this);
    // The clock ticks about every 250 ms, so a test ends at the first tick past the limit: one at
    // exactly 10000 goes on, the next stops it.
    if (isTestRecording && elapsed > kTestRecordingMs) {
        KillTimer(kRecordingClockTimer);
        StopRecording();
        return;
    }
    if (page)
        page->SetElapsedTime(FormatDuration(static_cast<int>(elapsed)));
    if (recordEngine->GetRecordingSize() > kSegmentLimit || recordEngine->GetCameraFileSize() > kSegmentLimit)
        recordEngine->Rollover();
}

void CMainFrame::OnHotKey(UINT id, UINT, UINT)
{
    LOG4CXX_INFO(MainFrameWorkflowLog(), "OnHotkey(): Called with arguments (wparam: " << id << ")");
    // The record key pauses or resumes a capture and otherwise starts one only from the start
    // page; during the countdown it does nothing. The stop key during the countdown cancels
    // through StopRecording.
    if (id == kRecPauseHotkeyId) {
        if (recordEngine->IsCapturingOrPaused()) {
            LOG4CXX_INFO(MainFrameWorkflowLog(), "OnHotkey(): Calling TogglePauseResume");
            TogglePauseResume();
        } else if (currentPage == kStartPage) {
            LOG4CXX_INFO(MainFrameWorkflowLog(), "OnHotkey(): Calling StartRecording");
            StartRecording(false, selectedProfileName, false);
        }
    } else if (id == kStopHotkeyId) {
        LOG4CXX_INFO(MainFrameWorkflowLog(), "OnHotkey(): Calling StopRecording");
        StopRecording();
    }
}

LRESULT CMainFrame::OnRecordingSpaceInfoMessage(WPARAM usedMiB, LPARAM freeMiB)
{
    recordingSpaceUsedMiB = static_cast<int>(usedMiB);
    recordingSpaceFreeMiB = static_cast<int>(freeMiB);
    if (RecorderPageViewBase* page = CurrentPageView())
        page->OnRecordingSpaceInfo(recordingSpaceUsedMiB, recordingSpaceFreeMiB);
    // The dialog object can exist without a window, so the handle is tested as well.
    if (portableUploadDialog && portableUploadDialog->GetSafeHwnd())
        portableUploadDialog->UpdateFreeSpace(recordingSpaceUsedMiB, recordingSpaceFreeMiB);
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
    // The flag is set only for a pause made here, so a recording the presenter had already paused
    // is not marked as paused for disk space.
    if (currentPage == kRecordingPage && recordEngine->IsCapturing() && !recordEngine->IsPaused()) {
        recordEngine->Pause();
        pausedForDiskSpace = true;
    }
    if (RecorderPageViewBase* page = CurrentPageView())
        page->OnRecordingSpaceCritical(wParam, lParam);
    return 0;
}

// The frame does not resume the recording itself; the notice only goes to the current page.
LRESULT CMainFrame::OnRecordingSpaceOk(WPARAM wParam, LPARAM lParam)
{
    if (RecorderPageViewBase* page = CurrentPageView())
        page->OnRecordingSpaceOk(wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnLostAudio(WPARAM, LPARAM lParam)
{
    if (!recordEngine->IsCapturing() || !lostAudio.promptArmed)
        return 0;
    // One prompt at a time: a notice that comes while it is up finds it disarmed.
    lostAudio.promptArmed = false;
    bool doNotRemind = false;
    const bool ok = RunLostAudioDialog(lParam != 0, &doNotRemind);
    // Anything else leaves the prompt disarmed until OnRecordingStopped, so a dismissed reminder
    // stays quiet for the rest of the recording.
    if (ok && !doNotRemind && lostAudio.enabled)
        lostAudio.promptArmed = true;
    if (IRecordingPage* page = RecordingPageOf(*this); page && audioController)
        audioController->RestartSilenceTimers();
    // The prompt took the foreground from the presentation, and an automated recording needs it
    // back there.
    if (startedByAutomation) {
        if (HWND presentation = recordEngine->GetPptActivePresentationHwnd())
            ::SetForegroundWindow(presentation);
    }
    return 0;
}
