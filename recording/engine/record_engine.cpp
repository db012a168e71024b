// The engine's life, its listeners, its queries, its hidden window and the
// capture engine's callbacks.

#include "recording/engine/record_engine.h"

#include "foundation/settings/user_info.h"
#include "foundation/util/version_utils.h"
#include "platform/audio/mmsystem.h"
#include "platform/ui/ui.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "recording/engine/capture_engine.h"
#include "recording/engine/recording_profile.h"
#include "recording/powerpoint/powerpoint_events_handler.h"

#include <algorithm>
#include <unistd.h>
#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr RecordEngineLog() { return log4cxx::Logger::getLogger("CRecordEngine"); }

constexpr wchar_t kWindowClass[] = L"OvantaRecordEngine";

// Indexed by the error code, so the order is fixed and a new text goes at the end: code 24 gives
// "Not enough free disk space: ".
const char* const kErrorTexts[] = {
    "No error: ",
    "Invalid Configuration State: ",
    "Invalid Parameter: ",
    "Temp Folder Uninitialized: ",
    "Output File Uninitialized: ",
    "Invalid Input: ",
    "No video callback defined: ",
    "No Wavein Device: ",
    "Resource Allocation Failed: ",
    "Rendering Failed: ",
    "Video File Open Failed: ",
    "Video Write Failed: ",
    "Audio Conversion Failed: ",
    "Audio Format Invalid: ",
    "Audio Format Unavailable: ",
    "Audio Device Open Failed: ",
    "Audio Device Start Failed: ",
    "Audio File Open Failed: ",
    "Audio Write Failed: ",
    "Avi Unsupported registry problem: ",
    "Video Codec Open Failed: ",
    "Video Codec GetFormat Failed: ",
    "Video Codec GetInfo Failed: ",
    "Video Compression Failed: ",
    "Not enough free disk space: ",
    "System audio setup failed: ",
    "System audio destination file open failed: ",
    "System audio header write failed: ",
    "System audio file truncated: ",
};

// waveOutGetNumDevs is asked anew on each call, so the answer follows output devices that come and
// go.
bool SystemAudioPossible() { return IsVistaOrLaterWorkstation() && waveOutGetNumDevs() > 0; }

// Two 32-bit sizes; a sum past 32 bits stays at the largest count.
DWORD AddSizes(DWORD a, DWORD b) { return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b; }

} // namespace

CRecordEngine::CRecordEngine(bool installed, CPresentation* presentation, CPresentation* testPresentation)
    : m_installed(installed), m_presentation(presentation), m_testPresentation(testPresentation)
{
    m_uiThread = GetCurrentThreadId();
    // The handle joins the list even when it is null, so loops that destroy captures test each one
    // first.
    AppendCapture(CaptureEngine().BrsoCreateCaptureW());
    if (!Live())
        LOG4CXX_ERROR(RecordEngineLog(), "CRecordEngine(): The capture engine gave no capture");
    m_systemAudio = SystemAudioPossible();

    m_pptStopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Used as a lock: auto-reset and signalled at first, which means free. A successful wait takes
    // it and SetEvent gives it back.
    m_tocLock = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    m_stopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_stateChange = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Unlike the other events this one is manual-reset: once set, it stays signalled for later
    // waits until it is reset.
    m_pptAttached = CreateEvent(nullptr, TRUE, FALSE, nullptr);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CRecordEngine::WindowProc;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass); // fails harmlessly when a former engine registered it
    m_window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Messages sent while the window is being created find no engine here, and WindowProc passes
    // them to the default handling.
    if (m_window)
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    else
        LOG4CXX_ERROR(RecordEngineLog(), "CRecordEngine(): The engine's window could not be made");
}

CRecordEngine::~CRecordEngine()
{
    m_pptHandler.reset();
    ReleaseCamera();
    // What has stopped is handed over; a segment still rendering stays in
    // the recovery list and finishes its files without us.
    HandOverStopped();
    std::vector<HBRSOCAPTURE> rendering;
    {
        // The handles are copied out and this lock released before the capture lock is taken.
        // DestroyCaptures nests the two as capture lock, then rendering lock, so nesting them the
        // other way round here could deadlock.
        std::lock_guard<std::mutex> lock(m_renderingLock);
        if (!m_rendering.empty())
            LOG4CXX_WARN(RecordEngineLog(), "~CRecordEngine(): " << m_rendering.size()
                                    << " segment(s) still rendering stay in the recovery list");
        for (const RenderingCapture& r : m_rendering)
            rendering.push_back(r.capture);
        m_rendering.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_captureLock);
        // A segment can stand in both lists, or only in the rendering list after DestroyCaptures.
        // Merging without duplicates gets each handle destroyed exactly once.
        for (HBRSOCAPTURE capture : rendering)
            if (std::find(m_captures.begin(), m_captures.end(), capture) == m_captures.end())
                m_captures.push_back(capture);
        // Captures go before the window and the events, because the state callback signals
        // m_stateChange and posts to m_window.
        for (HBRSOCAPTURE capture : m_captures)
            if (capture)
                CaptureEngine().BrsoDestroyCapture(capture);
        m_captures.clear();
        m_live.store(nullptr);
    }
    if (m_window) {
        // Clearing the pointer first keeps messages sent during DestroyWindow from reaching a
        // half-destroyed engine.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    StopPowerPointThread();
    if (m_tocFd >= 0)
        ::close(m_tocFd);
    for (HANDLE event : {m_pptStopEvent, m_tocLock, m_stopEvent, m_stateChange, m_pptAttached})
        if (event)
            CloseHandle(event);
}

// --- Captures -------------------------------------------------------------

void CRecordEngine::AppendCapture(HBRSOCAPTURE capture)
{
    // The newest capture becomes the live one; older ones stay in the list so that their state can
    // still be asked and they can be destroyed later.
    std::lock_guard<std::mutex> lock(m_captureLock);
    m_captures.push_back(capture);
    m_live.store(capture);
}

bool CRecordEngine::IsRendering(HBRSOCAPTURE capture) const
{
    // Takes the rendering lock itself, so a caller must not already hold it; holding the capture
    // lock is fine, as DestroyCaptures does.
    std::lock_guard<std::mutex> lock(m_renderingLock);
    return std::any_of(m_rendering.begin(), m_rendering.end(),
                       [&](const RenderingCapture& r) { return r.capture == capture; });
}

void CRecordEngine::DestroyCaptures()
{
    std::vector<HBRSOCAPTURE> captures;
    {
        // The lock is held until the last handle is destroyed, so a size query on another thread
        // cannot use a handle that is just going away.
        std::lock_guard<std::mutex> lock(m_captureLock);
        captures.swap(m_captures);
        m_live.store(nullptr);
        // A capture waiting for its hand-over lives on in the rendering list.
        for (HBRSOCAPTURE capture : captures)
            if (capture && !IsRendering(capture))
                CaptureEngine().BrsoDestroyCapture(capture);
    }
}

std::size_t CRecordEngine::GetCaptureCount() const
{
    std::lock_guard<std::mutex> lock(m_captureLock);
    // A null handle from a failed creation counts too.
    return m_captures.size();
}

std::size_t CRecordEngine::GetRenderingCount() const
{
    std::lock_guard<std::mutex> lock(m_renderingLock);
    return m_rendering.size();
}

// --- Listeners ------------------------------------------------------------

void CRecordEngine::AddListener(IEngineListener* listener)
{
    // Null is ignored and a listener added twice is kept once, so it hears each event a single
    // time.
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void CRecordEngine::RemoveListener(IEngineListener* listener) { m_listeners.remove(listener); }

void CRecordEngine::ForEachListener(bool lastFirst, const std::function<void(IEngineListener*)>& call)
{
    // A copy: a listener may remove itself while it is told.
    std::vector<IEngineListener*> listeners(m_listeners.begin(), m_listeners.end());
    // With listeners A, B, C added in that order, lastFirst calls C, B, A.
    if (lastFirst)
        std::reverse(listeners.begin(), listeners.end());
    // The copy also holds listeners that another one removes during this round. They are still
    // called, so they must stay alive until the round ends.
    for (IEngineListener* listener : listeners)
        call(listener);
}

void CRecordEngine::NotifyEngineError(DWORD code)
{
    ForEachListener(false, [&](IEngineListener* l) { l->OnRecordingError(code); });
}

// --- Queries --------------------------------------------------------------

DWORD CRecordEngine::GetCaptureState()
{
    // Holds off DestroyCaptures while the handle is in use. The lock is not recursive, so code
    // that already holds it must ask the capture engine directly, as GetRecordingSize does.
    std::lock_guard<std::mutex> lock(m_captureLock);
    return CaptureEngine().BrsoGetCaptureState(Live());
}

bool CRecordEngine::IsCapturing() { return GetCaptureState() == kCaptureCapturing; }

bool CRecordEngine::IsCapturingOrPaused()
{
    // One reading serves both comparisons; two separate queries could miss a capture that changes
    // from paused to capturing between them.
    const DWORD state = GetCaptureState();
    return state == kCaptureCapturing || state == kCapturePaused;
}

bool CRecordEngine::IsPaused() { return GetCaptureState() == kCapturePaused; }

bool CRecordEngine::IsStopped() { return GetCaptureState() == kCaptureStopped; }

bool CRecordEngine::AllSegmentsStopped()
{
    std::lock_guard<std::mutex> lock(m_captureLock);
    // True for an empty list, for example after DestroyCaptures.
    return std::all_of(m_captures.begin(), m_captures.end(), [](HBRSOCAPTURE capture) {
        return CaptureEngine().BrsoGetCaptureState(capture) == kCaptureStopped;
    });
}

bool CRecordEngine::IsPrepared() { return m_prepared; }

// The caller gets the member itself, not a copy: writes through the pointer change what IsPrepared
// returns, and it is valid only as long as the engine.
bool* CRecordEngine::GetPreparedFlag() { return &m_prepared; }

DWORD CRecordEngine::GetRenderingPercent()
{
    std::lock_guard<std::mutex> lock(m_captureLock);
    // Reports the oldest capture that is rendering, not an average over several. The 0 below
    // therefore means either nothing rendering or rendering just begun.
    for (HBRSOCAPTURE capture : m_captures)
        if (CaptureEngine().BrsoGetCaptureState(capture) == kCaptureRendering)
            return CaptureEngine().BrsoGetRenderingPercentComplete(capture);
    return 0;
}

DWORD CRecordEngine::GetRecordingSize()
{
    std::lock_guard<std::mutex> lock(m_captureLock);
    HBRSOCAPTURE live = Live();
    if (CaptureEngine().BrsoGetCaptureState(live) == kCaptureStopped)
        return 0;
    // The sum saturates instead of wrapping: 0xFFFFFFF0 and 0x20 give 0xFFFFFFFF, not 0x10.
    return AddSizes(CaptureEngine().BrsoGetAudioFileSize(live), CaptureEngine().BrsoGetVideoFileSize(live));
}

ULONGLONG CRecordEngine::GetTotalRecordingSize()
{
    // Widening the first operand makes the whole sum 64-bit: 3 GB of camera and 2 GB of recording
    // give 5 GB, where 32 bits would wrap to 1 GB.
    return ULONGLONG{GetCameraFileSize()} + GetRecordingSize() + m_earlierSegmentsSize;
}


// --- Settings -------------------------------------------------------------

void CRecordEngine::Init(bool flag)
{
    // The atomic goes through a plain local and is stored back, so a depth changed by the profile
    // also reaches the full scale that OnAudioCallback sends.
    int bits = m_microphoneBits.load();
    ApplyRecordingProfile(Live(), bits);
    m_microphoneBits.store(bits);
    m_init = flag;
    if (!flag)
        CreatePPTObjects();
}

void CRecordEngine::SetCaptureMonitor(int index) { m_monitorIndex = index; }

void CRecordEngine::SetCameraDevice(const CString& path) { m_cameraPath = path; }

void CRecordEngine::SetCameraEnabled(bool enabled) { m_cameraEnabled = enabled; }

void CRecordEngine::SetAudioCaptureDevice(int device)
{
    // Stored before the rollover, so that the new segment already sees the new number.
    // OnAudioCallback also sends it with each level.
    m_microphone.store(device);
    // The camera's media group records the microphone: a new segment takes the new one.
    if (IsCapturingOrPaused() && m_cameraEnabled)
        Rollover();
}

void CRecordEngine::SetProfileId(int id)
{
    if (m_presentation)
        m_presentation->profileId = id;
}

void CRecordEngine::SetPresentationInfo(const RecordingPresentationInfo& info)
{
    CUserInfo(info.userName).SetUserName(info.userName);
    m_info = info;
}

RecordingPresentationInfo CRecordEngine::GetPresentationInfo() { return m_info; }

CString CRecordEngine::GetPresenterName() { return m_info.userName; }

void CRecordEngine::SetLevelWindow(HWND window) { m_levelWindow.store(window); }

// Checked again at each query: the setting may still be on after the last output device has gone.
bool CRecordEngine::IsSystemAudioAvailable() { return m_systemAudio && SystemAudioPossible(); }

// A request made while system audio is impossible is stored as off; a device that appears later
// does not turn it on.
void CRecordEngine::SetSystemAudio(bool on) { m_systemAudio = on && SystemAudioPossible(); }

// The engine keeps ownership and closes the handle in its destructor; callers may set it or wait
// on it, but must not close it.
HANDLE CRecordEngine::GetStopEvent() { return m_stopEvent; }

void CRecordEngine::StopOnEvent()
{
    // The event stays signalled until one wait consumes it, so setting it before Stop lets a wait
    // that begins later return at once.
    SetEvent(m_stopEvent);
    Stop(kStopByPresenter);
}

void CRecordEngine::RolloverIfRecording()
{
    if (IsCapturingOrPaused())
        Rollover();
}

void CRecordEngine::DeleteRecordingFiles()
{
    // A test recording has its own presentation, so deleting its files leaves the normal
    // presentation's files alone.
    CPresentation* presentation = m_test ? m_testPresentation : m_presentation;
    if (presentation)
        presentation->DeleteFiles();
}

// --- Errors ---------------------------------------------------------------

const char* CRecordEngine::ErrorText(DWORD code)
{
    // The code is unsigned, so one comparison covers the range: 28 is the last known code and 29
    // gives the unknown text.
    return code < std::size(kErrorTexts) ? kErrorTexts[code] : "Unknown Error: ";
}

void CRecordEngine::LogError(DWORD code, const char* callName)
{
    LOG4CXX_ERROR(RecordEngineLog(), "LogError(): " << ErrorText(code) << callName);
}

// --- The hidden window and the callbacks ---------------------------------

LRESULT CRecordEngine::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null before the constructor has stored the pointer and after the destructor has cleared it;
    // engine messages are then ignored.
    auto* engine = reinterpret_cast<CRecordEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (engine && message == WM_RECORD_ENGINE_ERROR)
        engine->NotifyEngineError(static_cast<DWORD>(wParam));
    else if (engine && message == WM_RECORD_ENGINE_STATE)
        engine->HandOverStopped();
    return DefWindowProcW(window, message, wParam, lParam);
}

int CRecordEngine::OnCompressedFrame(const BRSO_COMPRESSED_FRAME* frame, void* context)
{
    // The context must be the engine pointer itself, since the cast from void* is unchecked.
    return static_cast<CRecordEngine*>(context)->OnCompressedVideoCallback(frame);
}

int CRecordEngine::OnVideoFrame(const BRSO_VIDEO_FRAME* frame, void* context)
{
    return static_cast<CRecordEngine*>(context)->OnVideoCallback(frame);
}

int CRecordEngine::OnStateChange(DWORD, void* context)
{
    auto* engine = static_cast<CRecordEngine*>(context);
    // The event wakes a waiting thread, while the message gets finished segments handed over when
    // nobody waits. Several changes can merge into one signal, so a waiter has to read the state
    // again; the state passed in is not forwarded.
    SetEvent(engine->m_stateChange);
    PostMessageW(engine->m_window, WM_RECORD_ENGINE_STATE, 0, 0);
    return 1;
}

int CRecordEngine::OnErrorVideoCallback(DWORD code, void* context)
{
    auto* engine = static_cast<CRecordEngine*>(context);
    // The capture is stopped at once on the calling thread. Listeners hear of the error later,
    // when the window's thread handles the posted message.
    CaptureEngine().BrsoStopCapture(engine->Live());
    LOG4CXX_ERROR(RecordEngineLog(), "OnErrorVideoCallback(): Received error code " << static_cast<int>(code)
                             << " from recorder SDK");
    PostMessageW(engine->m_window, WM_RECORD_ENGINE_ERROR, code, 0);
    return 1;
}

int CRecordEngine::OnAudioCallback(DWORD, void* context)
{
    auto* engine = static_cast<CRecordEngine*>(context);
    HWND window = engine->m_levelWindow.load();
    if (!window || !IsWindow(window))
        return 1;
    const DWORD level = CaptureEngine().BrsoGetVolumeLevel(engine->Live());
    // The full scale is half the sample range: 0x80 for 8 bits, 0x8000 for any other depth.
    const DWORD fullScale = engine->m_microphoneBits.load() == 8 ? 0x80 : 0x8000;
    // Level 0x1234 at 16 bits is sent as 0x12348000, so the level must fit in 16 bits. Posting
    // keeps the audio callback from waiting for the window.
    PostMessageW(window, WM_RECORDER_AUDIO_LEVEL, static_cast<WPARAM>(engine->m_microphone.load()),
                 static_cast<LPARAM>((level << 16) | fullScale));
    return 1;
}
