// Prepare, start, pause, resume, stop, cancel and rollover, with the waits
// that keep the user-interface thread's messages flowing.

#include "recording/engine/record_engine.h"

#include "foundation/settings/display_information.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/settings/app_locations.h"
#include "foundation/util/version_utils.h"
#include "foundation/xml/xml_parser.h"
#include "platform/ui/ui.h"
#include "platform/vfw/avifile.h"
#include "platform/win32/file_api.h"
#include "platform/win32/sync.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "platform/win32/tick_due.h"
#include "platform/win32/time.h"
#include "recording/engine/capture_engine.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "recording/engine/recording_profile.h"
#include "recording/powerpoint/powerpoint_events_handler.h"

#include <algorithm>
#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr RecordEngineControlLog() { return log4cxx::Logger::getLogger("CRecordEngine"); }

// Limits the waits for a state in Start, Pause and Resume, and the waits for a running capture
// action in Stop and Rollover.
constexpr DWORD kStateWaitMs = 10000;
// How long Prepare waits for the attach thread to reach the presentation
// program before it prepares without slide events.
constexpr DWORD kPowerPointAttachWaitMs = 10000;
// Counts from the last sign of progress, not from the start of the wait, so a long rendering is
// not cut off.
constexpr DWORD kRenderStallMs = 60000;
// The longest sleep before the capture is asked again, so a change is noticed even if nothing
// signals it.
constexpr DWORD kPollMs = 250;
// What a dead or missing capture answers: it reaches no state.
constexpr DWORD kNoCapture = 0;

// A test that rolls over is still a test: it gets no slide file and no entry in the recovery list.
bool IsTest(RecordingType type) { return type == kRecordingTest || type == kRecordingTestRollover; }

} // namespace

// --- Waits ----------------------------------------------------------------

void CRecordEngine::PumpMessages()
{
    // Empties the calling thread's queue. The handlers dispatched here may call back into the
    // engine, so a caller must not hold m_captureLock, which the size reads take.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Held back for the thread's own loop, posted again when the wait ends.
            m_quitSeen = true;
            m_quitCode = static_cast<int>(msg.wParam);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

namespace {

// Posts a WM_QUIT that a wait held back.
struct QuitKeeper {
    // Refers to the engine's members, so the destructor sees what PumpMessages stored, whichever
    // way the wait returns. If a dispatched handler starts a wait of its own, the inner keeper
    // posts the quit, the outer pump takes it off again and the outer keeper posts it at the end.
    bool& seen;
    int& code;
    ~QuitKeeper()
    {
        if (seen) {
            // Cleared before posting, so that one quit is not posted again by a later keeper.
            seen = false;
            PostQuitMessage(code);
        }
    }
};

} // namespace

// Returns true once the live capture reports the state, and false when there is no capture or the
// limit has passed. The event merely wakes the wait; the answer comes from asking the capture.
bool CRecordEngine::WaitForState(DWORD state, DWORD limitMs)
{
    QuitKeeper keeper{m_quitSeen, m_quitCode};
    // A state already reached returns here without dispatching any messages.
    if (CaptureEngine().BrsoGetCaptureState(Live()) == state)
        return true;
    const DWORD start = GetTickCount();
    for (;;) {
        // A capture that is gone would otherwise use up the whole limit, 10 s for the callers
        // here.
        if (CaptureEngine().BrsoGetCaptureState(Live()) == kNoCapture)
            return false;
        MsgWaitForMultipleObjects(1, &m_stateChange, FALSE, kPollMs, QS_ALLINPUT);
        if (CaptureEngine().BrsoGetCaptureState(Live()) == state)
            return true;
        PumpMessages();
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 0x200, or 512 ms. The test follows the dispatching, so a slow
        // handler can stretch the wait beyond the limit.
        if (GetTickCount() - start >= limitMs)
            return false;
    }
}

// Waits until the live capture has no action running. False means that the limit passed first;
// Stop and Rollover go on either way.
bool CRecordEngine::WaitForCaptureAction(DWORD limitMs)
{
    QuitKeeper keeper{m_quitSeen, m_quitCode};
    const DWORD start = GetTickCount();
    while (CaptureEngine().BrsoCaptureActionIsRunning(Live())) {
        MsgWaitForMultipleObjects(1, &m_stateChange, FALSE, kPollMs, QS_ALLINPUT);
        PumpMessages();
        if (GetTickCount() - start >= limitMs)
            return false;
    }
    return true;
}

// Without limit while the capture renders on; a minute with neither the
// stopped state nor progress ends the wait.
bool CRecordEngine::WaitForStopped(HBRSOCAPTURE capture)
{
    QuitKeeper keeper{m_quitSeen, m_quitCode};
    const CaptureEngineCalls& brso = CaptureEngine();
    DWORD lastState = brso.BrsoGetCaptureState(capture);
    DWORD lastPercent = brso.BrsoGetRenderingPercentComplete(capture);
    DWORD since = GetTickCount();
    while (lastState != kCaptureStopped) {
        // A capture that dies while it is waited for ends the wait without a stopped state.
        if (lastState == kNoCapture)
            return false;
        MsgWaitForMultipleObjects(1, &m_stateChange, FALSE, kPollMs, QS_ALLINPUT);
        PumpMessages();
        const DWORD state = brso.BrsoGetCaptureState(capture);
        const DWORD percent = brso.BrsoGetRenderingPercentComplete(capture);
        // Either value moving restarts the minute: if the percentage goes from 40 to 41 after 59
        // s, the capture has another 60 s.
        if (state != lastState || percent != lastPercent) {
            lastState = state;
            lastPercent = percent;
            since = GetTickCount();
        } else if (GetTickCount() - since >= kRenderStallMs) {
            LOG4CXX_ERROR(RecordEngineControlLog(), "Stop(): The capture has not stopped for " << kRenderStallMs / 1000
                                     << " s (state " << state << ", " << percent
                                     << "%); its files are handed over when it stops");
            return false;
        }
    }
    return true;
}

bool CRecordEngine::WaitForPowerPointAttached()
{
    QuitKeeper keeper{m_quitSeen, m_quitCode};
    // A due time on the tick count, so that manual ticks move it too.
    const HANDLE due =
        Win32::InsertHandle(std::make_shared<Win32::TickDue>(GetTickCount64() + kPowerPointAttachWaitMs));
    // The order gives the results their meaning: index 0 is the attachment, index 1 the due time,
    // and the index after them waiting input. If both handles are signalled, the lower index wins
    // and the attachment counts.
    const HANDLE handles[2] = {m_pptAttached, due};
    bool attached = false;
    for (;;) {
        // With no timeout, the flag matters: it lets the wait return for input that is already in
        // the queue, even if an earlier peek has seen it.
        const DWORD result = MsgWaitForMultipleObjectsEx(2, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0) {
            attached = true;
            break;
        }
        // The due time and a failed wait both end here, with attached still false.
        if (result != WAIT_OBJECT_0 + 2)
            break;
        PumpMessages();
    }
    // The handle belongs to this wait, and all exits from the loop lead through this line.
    CloseHandle(due);
    return attached;
}

// Waits without a limit, waking at least every 100 ms to dispatch messages, until m_stopEvent is
// signalled.
void CRecordEngine::WaitForStopEvent()
{
    QuitKeeper keeper{m_quitSeen, m_quitCode};
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(1, &m_stopEvent, FALSE, 100, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0)
            return;
        // A failed wait returns at once, so carrying on would spin without ever seeing the event.
        if (result == WAIT_FAILED) {
            LOG4CXX_ERROR(RecordEngineControlLog(), "Stop(): The wait for the stop event failed");
            return;
        }
        PumpMessages();
    }
}

// --- Prepare ----------------------------------------------------------------

bool CRecordEngine::Prepare(RecordingType type, bool keepThumbnail)
{
    // Comes before the camera, since opening the camera changes the sound source of the live
    // capture, which PrepareRecording creates for a new recording.
    if (!PrepareRecording(type, keepThumbnail)) {
        LOG4CXX_ERROR(RecordEngineControlLog(), "Prepare(): The recording could not be prepared");
        return false;
    }
    // A camera kept across a rollover is still in m_camera and is not opened a second time.
    if (!m_camera && m_cameraEnabled && !PrepareToStartCamera()) {
        if (!AskToRecordWithoutCamera()) {
            ForEachListener(false, [](IEngineListener* l) { l->OnRecordingCancelRequested(); });
            return false;
        }
        // Stays off for the segments that follow, so a rollover does not put the question again.
        m_cameraEnabled = false;
        // PrepareRecording left the microphone out because the camera was enabled, and the attempt
        // to open the camera turned the sound source off. Without this call the recording would
        // have no microphone.
        ApplyMicrophone();
    }
    m_prepared = true;
    return true;
}

void CRecordEngine::ApplyMicrophone()
{
    const CaptureEngineCalls& brso = CaptureEngine();
    const int device = m_microphone.load();
    // A device of -1 stands for no microphone; other values are passed on as the device number.
    if (device == -1) {
        brso.BrsoSetAudioSource(Live(), 0);
    } else {
        brso.BrsoSetAudioSource(Live(), 1);
        brso.BrsoSetAudioCaptureDevice(Live(), static_cast<UINT>(device));
    }
}

bool CRecordEngine::PrepareRecording(RecordingType type, bool keepThumbnail)
{
    const CaptureEngineCalls& brso = CaptureEngine();
    // These two types begin a new recording. The rollover types keep the earlier captures, which
    // may still be rendering, and use the one that Rollover has just appended.
    if (type == kRecordingNormal || type == kRecordingTest) {
        m_recordingSets.clear();
        DestroyCaptures();
        AppendCapture(brso.BrsoCreateCaptureW());
        if (!Live())
            LOG4CXX_ERROR(RecordEngineControlLog(), "PrepareRecording(): The capture engine gave no capture");
    }
    if (type == kRecordingNormal && !keepThumbnail)
        DeleteThumbnail();
    m_test = IsTest(type);
    AVIFileInit();

    bool attachOver = true;
    if (CreatePPTObjects() && m_pptThread && !WaitForPowerPointAttached()) {
        // The program is still starting for the attach thread: Connect would
        // start it again here, waiting for the first start without messages.
        LOG4CXX_WARN(RecordEngineControlLog(), "PrepareRecording(): PowerPoint did not start within "
                                                   << kPowerPointAttachWaitMs / 1000
                                                   << " s; the recording has no slide events");
        attachOver = false;
    }
    // Without the program the recording simply has no slide events.
    m_pptHandler.reset();
    // The reset above ends the old handler first; assignment alone would build the new one while
    // the old one still existed.
    m_pptHandler = std::make_unique<CPowerPointEventsHandler>();
    if (attachOver && !m_pptHandler->Connect(this))
        LOG4CXX_DEBUG(RecordEngineControlLog(), "PrepareRecording(): No slide events from PowerPoint");

    HBRSOCAPTURE live = Live();
    // The callbacks get this engine as their context, so it must outlive their use by the capture.
    brso.BrsoSetCompressedVideoCallback(live, &CRecordEngine::OnCompressedFrame, this);
    brso.BrsoSetStateChangeCallback(live, &CRecordEngine::OnStateChange, this);
    brso.BrsoSetVideoCallback(live, &CRecordEngine::OnVideoFrame, 1, this);
    brso.BrsoSetErrorCallback(live, &CRecordEngine::OnErrorVideoCallback, this);
    brso.BrsoSetAudioCallback(live, &CRecordEngine::OnAudioCallback, this);

    if (!brso.BrsoSetStartPaused(live, type == kRecordingRolloverPaused)) {
        LogError(brso.BrsoGetLastError(live), "BrsoSetStartPaused");
        return false;
    }
    brso.BrsoSetAudioBufferSize(live, 100);
    if (!brso.BrsoSetCaptureLayeredWindows(live, 1)) {
        LogError(brso.BrsoGetLastError(live), "BrsoSetCaptureLayeredWindows");
        return false;
    }
    if (!brso.BrsoSetOutput(live, 1)) {
        LogError(brso.BrsoGetLastError(live), "BrsoSetOutput");
        return false;
    }
    {
        std::unique_ptr<IDisplayInformation> display = CreateDisplayInformation();
        // Kept in a member because FinalizeSegment works out the screen's width and height from
        // it.
        m_captureRect = GetMonitorRectOrFirst(display.get(), m_monitorIndex);
    }
    brso.BrsoSetInput(live, 2, 0, &m_captureRect);
    if (!brso.BrsoSetHideCaptureRectangle(live, 1)) {
        LogError(brso.BrsoGetLastError(live), "BrsoSetHideCaptureRectangle");
        return false;
    }
    // The profile may change the value through its reference, so a local copy goes in and the
    // result is stored afterwards.
    int bits = m_microphoneBits.load();
    ApplyRecordingProfile(live, bits);
    m_microphoneBits.store(bits);
    if (!m_cameraEnabled)
        ApplyMicrophone();
    return true;
}

// --- Start, pause, resume ---------------------------------------------------

bool CRecordEngine::Start(RecordingType type)
{
    const CaptureEngineCalls& brso = CaptureEngine();
    LOG4CXX_DEBUG(RecordEngineControlLog(), "Start(): Starting recording");
    if (!CreateTempFolder() || !MakeRecordingFileNames())
        LOG4CXX_ERROR(RecordEngineControlLog(), "Start(): The recording's files could not be named");
    if (!m_test) {
        OpenTocFile();
        ResetTocTiming();
    }
    // Needs the name that MakeRecordingFileNames has just chosen; an empty one makes StartCamera
    // release the camera.
    StartCamera();

    HBRSOCAPTURE live = Live();
    brso.BrsoSetSystemAudioFileNameW(live, m_systemAudioFile);
    brso.BrsoSetSystemAudioVolumeAccordingToSpeakerVolume(live, 1);
    if (!brso.BrsoSetSystemAudio(live, m_systemAudio && IsVistaOrLaterWorkstation()))
        LogError(brso.BrsoGetLastError(live), "BrsoSetSystemAudio");
    if (!brso.BrsoSetTempFolderW(live, m_tempFolder, L"Ovanta_"))
        LogError(brso.BrsoGetLastError(live), "BrsoSetTempFolder");
    if (!brso.BrsoSetFileNameW(live, m_screenFile))
        LogError(brso.BrsoGetLastError(live), "BrsoSetFileName");
    if (!brso.BrsoStartCapture(live)) {
        LogError(brso.BrsoGetLastError(live), "BrsoStartCapture");
        DiscardSegment();
        return false;
    }
    // A paused segment is ready here. The camera's writer and the started notification wait for
    // Resume.
    if (type == kRecordingRolloverPaused) {
        if (!WaitForState(kCapturePaused, kStateWaitMs)) {
            LogError(0, "Block Wait timed out");
            return false;
        }
        return true;
    }
    if (!WaitForState(kCaptureCapturing, kStateWaitMs)) {
        LogError(0, "Block Wait timed out");
        return false;
    }
    // The camera's file starts with the screen's clock.
    if (m_camera)
        m_camera->ResumeWriter();
    // The segments of a rollover go unannounced, so listeners see one recording going on.
    if (type == kRecordingNormal || type == kRecordingTest)
        ForEachListener(false, [](IEngineListener* l) { l->OnRecordingStarted(); });
    if (type == kRecordingNormal)
        WriteFirstTocEntry();
    return true;
}

// A segment whose capture never started: its set, its folder and its empty file go.
void CRecordEngine::DiscardSegment()
{
    CloseTocFile();
    // Without a name, nothing was created or entered for this segment.
    if (m_screenFile.IsEmpty())
        return;
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    // A test never entered the recovery list, so its file is deleted directly.
    if (m_test) {
        DeleteFileW(m_screenFile);
    } else {
        checker.DeleteRecordingSets({m_screenFile});
        // Forgotten here too, so a later cancel does not try to delete the set again. The names of
        // earlier segments stay.
        m_recordingSets.erase(std::remove(m_recordingSets.begin(), m_recordingSets.end(), m_screenFile),
                              m_recordingSets.end());
    }
}

void CRecordEngine::Pause()
{
    const CaptureEngineCalls& brso = CaptureEngine();
    LOG4CXX_DEBUG(RecordEngineControlLog(), "Pause(): Pausing recording");
    // The camera's writer and the screen's capture leave out the same span: both
    // are asked at once, before either is waited for.
    if (!brso.BrsoPauseCapture(Live()))
        LogError(brso.BrsoGetLastError(Live()), "BrsoPauseCapture");
    if (m_camera)
        m_camera->PauseWriter();
    if (!WaitForState(kCapturePaused, kStateWaitMs))
        LogError(0, "Block Wait timed out");
    // Sent after the wait, whether the state was reached or the limit passed.
    ForEachListener(false, [](IEngineListener* l) { l->OnRecordingPaused(); });
}

void CRecordEngine::Resume()
{
    const CaptureEngineCalls& brso = CaptureEngine();
    LOG4CXX_DEBUG(RecordEngineControlLog(), "Resume(): Resuming recording");
    if (!brso.BrsoResumeCapture(Live()))
        LogError(brso.BrsoGetLastError(Live()), "BrsoResumeCapture");
    if (m_camera)
        m_camera->ResumeWriter();
    if (!WaitForState(kCaptureCapturing, kStateWaitMs))
        LogError(0, "Block Wait timed out");
    // Resuming uses the same notification as starting, so a listener may get it several times in
    // one recording.
    ForEachListener(false, [](IEngineListener* l) { l->OnRecordingStarted(); });
}

// --- Stop, cancel, rollover -------------------------------------------------

void CRecordEngine::Stop(StopReason reason)
{
    const CaptureEngineCalls& brso = CaptureEngine();
    LOG4CXX_DEBUG(RecordEngineControlLog(), "Stop(): Stopping recording");
    // The handler was connected to this engine and goes before the waits below dispatch more
    // messages.
    m_pptHandler.reset();
    if (m_init)
        StopPowerPointThread();
    // A cancel takes its own way out: nothing is handed over and no stop notification is sent.
    if (reason == kStopCancel) {
        CancelRecording();
        return;
    }
    // The camera's file ends where the screen's does.
    brso.BrsoPauseCapture(Live());
    if (m_camera)
        m_camera->PauseWriter();
    WaitForCaptureAction(kStateWaitMs);
    // Closes the camera's file before FinalizeSegment reads its duration and size.
    StopCamera(reason);

    // The capture stays paused while the listeners react and until the stop event comes, so this
    // time is not recorded.
    if (reason == kStopByPresenter) {
        ForEachListener(true, [](IEngineListener* l) { l->OnRecordingStopping(); });
        WaitForStopEvent();
    }
    if (!brso.BrsoStopCapture(Live()))
        LogError(brso.BrsoGetLastError(Live()), "BrsoStopCapture");
    // A rollover does not wait for rendering: the old capture finishes while the next segment
    // records.
    if (reason != kStopForRollover) {
        WaitForStopped(Live());
        std::vector<HBRSOCAPTURE> captures;
        {
            std::lock_guard<std::mutex> lock(m_captureLock);
            // Copied under the lock and waited for outside it, because the waits dispatch messages
            // and a handler may ask for a size, which takes the same lock.
            captures = m_captures;
        }
        for (HBRSOCAPTURE capture : captures)
            if (capture != Live())
                WaitForStopped(capture);
    }
    // After a completed wait the segment can be handed over at once. After a rollover, or a wait
    // that gave up, it can be queued until its capture has stopped.
    FinalizeSegment();
    if (TakeTocLock(5000)) {
        WriteTocEntry(0);
        // The lock is an event, and setting it gives it back.
        SetEvent(m_tocLock);
    }
    CloseTocFile();

    if (reason != kStopForRollover) {
        m_earlierSegmentsSize = 0;
        if (m_test) {
            // The segments were handed over with a sound duration of 0; the finished files now
            // supply the real one.
            if (m_testPresentation)
                UpdateSystemAudioDurations(*m_testPresentation);
        } else if (m_presentation) {
            UpdateSystemAudioDurations(*m_presentation);
            SavePresentation(*m_presentation);
        }
    }
    // Told after the presentation has been saved, so a listener can already read the manifest.
    if (reason == kStopByPresenter)
        ForEachListener(true, [](IEngineListener* l) { l->OnRecordingStopped(); });
    else if (reason == kStopAndDelete)
        DeleteRecordingFiles();
    // A progress dialog may have set it again after StopOnEvent passed the
    // wait: the next presenter's stop waits for its own.
    ResetEvent(m_stopEvent);
    m_prepared = false;
}

void CRecordEngine::CancelRecording()
{
    LOG4CXX_DEBUG(RecordEngineControlLog(), "CancelRecording(): Cancelling recording");
    // The camera lets go of its file before the sets are deleted.
    ReleaseCamera();
    CloseTocFile();
    // Only the sets this recording added, of which a cancel before Start has none.
    if (!m_recordingSets.empty()) {
        CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
        checker.DeleteRecordingSets(m_recordingSets);
        m_recordingSets.clear();
    }
    m_prepared = false;
}

void CRecordEngine::Rollover()
{
    LOG4CXX_DEBUG(RecordEngineControlLog(), "Rollover(): Performing a rollover");
    // Must be read before Stop, which pauses the capture itself and would make a running recording
    // look paused.
    const bool paused = IsPaused();
    Stop(kStopForRollover);
    WaitForCaptureAction(kStateWaitMs);
    // Added before Start gives the camera its next file. The first value is widened so that the
    // sum can pass 4 GB: 3 GB and 2 GB give 5 GB instead of wrapping.
    m_earlierSegmentsSize += ULONGLONG{GetCameraFileSize()} + GetRecordingSize();
    AppendCapture(CaptureEngine().BrsoCreateCaptureW());
    // The test flag decides first, then whether the presenter had paused.
    const RecordingType type = m_test ? kRecordingTestRollover : paused ? kRecordingRolloverPaused : kRecordingRollover;
    Prepare(type, false);
    Start(type);
}
