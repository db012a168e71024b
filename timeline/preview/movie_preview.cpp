// The preview's playback side: the command queue and its operations, the
// pump step and the commands it runs on the graph, the graph's events, frame
// steps, rates and full screen.

#include "timeline/preview/movie_preview.h"

#include "timeline/errors/timeline_error_list.h"
#include "timeline/graph/dx_graph_ops.h"

#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <algorithm>

namespace {

// The logger is fetched on the first call, so it does not depend on the order in which static
// objects are initialised.
log4cxx::LoggerPtr MoviePreviewLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("MoviePreview");
    return logger;
}

// The longest time a pump step waits for the token before it gives up until the next call.
constexpr DWORD kPumpTokenWaitMs = 50;
constexpr DWORD kAfterSeekRestMs = 50;
// 1/15 s and 0.2 s, for a timeline without a frame rate.
constexpr LONGLONG kRewindFrame = 666666;
constexpr LONGLONG kDefaultStep = 2000000;

} // namespace

CMoviePreview::CMoviePreview(CTimelineErrorList* errors) : m_errors(errors)
{
    // An auto-reset event: one successful wait takes the token, and it has to be given back with
    // SetEvent. It starts unsignalled, so pump steps do nothing until the token has been given for
    // the first time.
    m_pumpToken = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

CMoviePreview::~CMoviePreview()
{
    // The window goes first, so the token's handle is still open for whatever runs during its
    // destruction.
    if (m_hWnd)
        DestroyWindow();
    if (m_pumpToken)
        CloseHandle(m_pumpToken);
}

// --- queue and state ---

void CMoviePreview::QueueCommand(DWORD command)
{
    CSingleLock lock(&m_queueLock, TRUE);
    m_commands.Add(command);
}

// The copy is made under the lock, but the pump may already have taken commands from the real
// queue when the caller looks at it.
CArray<DWORD> CMoviePreview::QueuedCommands()
{
    CSingleLock lock(&m_queueLock, TRUE);
    CArray<DWORD> copy;
    for (INT_PTR i = 0; i < m_commands.GetSize(); ++i)
        copy.Add(m_commands[i]);
    return copy;
}

LONGLONG CMoviePreview::GetDuration() { return m_duration; }

// Drops what is waiting but still lets a running graph come to rest: with [Play, Seek] queued
// while running, [Pause, Marker] remains.
void CMoviePreview::ClearCommandQueue()
{
    CSingleLock lock(&m_queueLock, TRUE);
    m_commands.RemoveAll();
    if (m_state == kRunning)
        m_commands.Add(PreviewCmdPause);
    // ExecuteCommand does nothing for the marker. While it waits, though, the queue is not empty,
    // and the pump leaves the graph's events alone.
    m_commands.Add(PreviewCmdMarker);
}

BOOL CMoviePreview::Play()
{
    // Set before the command is queued, because the pump may take it at once. ProcessGraphEvents
    // moves the position to this time when the stream completes.
    m_stopTime = GetDuration();
    QueueCommand(PreviewCmdPlay);
    return TRUE;
}

BOOL CMoviePreview::PlayTo(LONGLONG stop)
{
    m_stopTime = stop;
    QueueCommand(PreviewCmdPlayTo);
    return TRUE;
}

// Tells the state kept here, not the graph's: after Play it stays FALSE until the pump has carried
// out the command.
BOOL CMoviePreview::IsRunning() { return m_state == kRunning; }

BOOL CMoviePreview::Pause()
{
    QueueCommand(PreviewCmdPause);
    return TRUE;
}

BOOL CMoviePreview::IsPaused() { return m_state == kPaused; }

BOOL CMoviePreview::Stop()
{
    // SetPosition sets the state to paused, so kStopped has to be assigned after it. If the graph
    // was running, it has also queued a pause; m_stopPending makes ExecPause leave the state
    // stopped when that command succeeds.
    SetPosition(0);
    m_state = kStopped;
    m_stopPending = 1;
    return TRUE;
}

BOOL CMoviePreview::IsStopped() { return m_state == kStopped; }

LONGLONG CMoviePreview::GetPosition() { return std::min<LONGLONG>(m_position, m_duration); }

BOOL CMoviePreview::SetPosition(LONGLONG t, BOOL)
{
    CSingleLock lock(&m_queueLock, TRUE);
    // A lone queued seek reads m_position only when it runs, so changing the position is enough.
    // Many calls in a row, as from a dragged slider, thus cost one seek.
    if (m_commands.GetSize() == 1 && m_commands[0] == PreviewCmdSeek) {
        m_position = t;
        return TRUE;
    }
    // Goes backwards so that removing an entry does not shift those still to be looked at. A
    // waiting Play goes too, as it would start the graph again after the seek.
    for (INT_PTR i = m_commands.GetSize() - 1; i >= 0; --i)
        if (m_commands[i] == PreviewCmdSeek || m_commands[i] == PreviewCmdPlay)
            m_commands.RemoveAt(i);
    // Has to be tested before the state changes below. While running, [ShowVideo, Play] becomes
    // [ShowVideo, Pause, Seek]; a second call then finds the state paused and adds no further
    // pause.
    if (m_state == kRunning)
        m_commands.Add(PreviewCmdPause);
    m_position = t;
    m_state = kPaused;
    m_commands.Add(PreviewCmdSeek);
    return TRUE;
}

BOOL CMoviePreview::IsReady() { return m_ready; }

LONG CMoviePreview::Refresh()
{
    // The pump handles these three requests before it takes its next command. ApplyReseek then
    // queues the ShowVideo that ends the hiding begun here.
    m_reseekRequest = 1;
    m_layoutRequest = 1;
    m_refreshRequest = 1;
    QueueCommand(PreviewCmdHideVideo);
    return 0;
}

void CMoviePreview::UpdateCursor()
{
    if (m_hWnd)
        SendMessage(WM_SETCURSOR, 1, 0x200);
}

BOOL CMoviePreview::PreviewKeyHook(MSG*) { return FALSE; }

void CMoviePreview::SetAutoRewind(BOOL on) { m_autoRewind = on ? 1 : 0; }

BOOL CMoviePreview::GetFitToWindow() { return m_fitToWindow; }

void CMoviePreview::SetFitToWindow(BOOL on)
{
    // Without a window the value is just kept; there is nothing to lay out yet.
    m_fitToWindow = on;
    if (m_hWnd)
        Refresh();
}

int CMoviePreview::GetVideoWidth() { return m_nativeWidth; }

int CMoviePreview::GetVideoHeight() { return m_nativeHeight; }

void CMoviePreview::SetNotifyTarget(IMoviePreviewWnd* target) { m_notifyTarget = target; }

void CMoviePreview::SetBackground(COLORREF top, COLORREF middleTop, COLORREF middleBottom, COLORREF bottom,
                                  double split)
{
    m_background[0] = top;
    m_background[1] = middleTop;
    m_background[2] = middleBottom;
    m_background[3] = bottom;
    m_split = split;
    if (m_hWnd)
        Invalidate(TRUE);
}

void CMoviePreview::ReportOutOfMemory(HRESULT hr)
{
    if (hr == E_OUTOFMEMORY && m_errors)
        m_errors->AddError(0, CTimelineErrorList::kSeverityError, nullptr);
}

// --- rates and frame steps ---

BOOL CMoviePreview::GetGroupRate(REFGUID major, double& rate)
{
    // Gives the caller a defined value on the early returns as well.
    rate = 0.0;
    CComPtr<IAMTimeline> timeline;
    if (FAILED(GetTimeline(&timeline)) || !timeline)
        return FALSE;
    long count = 0;
    if (FAILED(timeline->GetGroupCount(&count)))
        return FALSE;
    BOOL found = FALSE;
    for (long i = 0; i < count; ++i) {
        CComPtr<IAMTimelineObj> node;
        // A group that cannot be read is skipped, so it does not hide the rate of the others.
        if (FAILED(timeline->GetGroup(&node, i)) || !node)
            continue;
        CComQIPtr<IAMTimelineGroup> group(node.p);
        if (!group)
            continue;
        AM_MEDIA_TYPE type{};
        if (FAILED(group->GetMediaType(&type)))
            continue;
        // Compared first, because FreeMediaType releases what GetMediaType allocated for the type.
        const bool matches = IsEqualGUID(type.majortype, major);
        FreeMediaType(type);
        double fps = 0.0;
        if (matches && SUCCEEDED(group->GetOutputFPS(&fps))) {
            // The highest rate wins: groups at 25 and 30 give 30. The result is TRUE even when the
            // rate found is 0, which is why GetFrameRate also tests for a value above 0.
            rate = std::max(rate, fps);
            found = TRUE;
        }
    }
    return found;
}

BOOL CMoviePreview::GetVideoGroupRate(double& rate) { return GetGroupRate(MEDIATYPE_Video, rate); }

BOOL CMoviePreview::GetAudioGroupRate(double& rate) { return GetGroupRate(MEDIATYPE_Audio, rate); }

// Video groups come first; audio groups are asked when there is no video group or its rate is 0.
BOOL CMoviePreview::GetFrameRate(double& rate)
{
    if (GetVideoGroupRate(rate) && rate > 0.0)
        return TRUE;
    if (GetAudioGroupRate(rate) && rate > 0.0)
        return TRUE;
    rate = 0.0;
    return FALSE;
}

BOOL CMoviePreview::GetFrameDuration(LONGLONG& duration)
{
    double rate = 0.0;
    if (GetFrameRate(rate) && rate > 0.0) {
        // Times are in 100 ns units and the fraction is cut off: 25 frames per second give 400000,
        // 30 give 333333.
        duration = static_cast<LONGLONG>(10000000.0 / rate);
        return TRUE;
    }
    duration = 0;
    return FALSE;
}

LONGLONG CMoviePreview::FrameStep()
{
    LONGLONG frame = 0;
    GetFrameDuration(frame);
    return frame > 0 ? frame : kDefaultStep;
}

BOOL CMoviePreview::StepForward()
{
    // Goes through SetPosition, so a step taken during playback also pauses it. The new time is
    // not aligned here; ExecSeek snaps it to a frame.
    return SetPosition(std::min(GetPosition() + FrameStep(), GetDuration()));
}

BOOL CMoviePreview::StepBackward()
{
    return SetPosition(std::max<LONGLONG>(GetPosition() - FrameStep(), 0));
}

LONGLONG CMoviePreview::GetNextFrameTime(LONGLONG t)
{
    CComPtr<IAMTimeline> timeline;
    GetTimeline(&timeline);
    LONGLONG s = SnapToFrame(t, timeline, GetDuration());
    // When snapping does not get beyond t, the time one frame later is snapped instead. Without a
    // frame rate the step is 0, so the same time is snapped again and the result may not be later
    // than t.
    if (s <= t) {
        LONGLONG frame = 0;
        GetFrameDuration(frame);
        s = SnapToFrame(t + frame, timeline, GetDuration());
    }
    return s;
}

LONGLONG CMoviePreview::GetPreviousFrameTime(LONGLONG t)
{
    CComPtr<IAMTimeline> timeline;
    GetTimeline(&timeline);
    LONGLONG s = SnapToFrame(t, timeline, GetDuration());
    // The mirror image of GetNextFrameTime: the second try starts one frame earlier, and without a
    // frame rate it does not move either.
    if (s >= t) {
        LONGLONG frame = 0;
        GetFrameDuration(frame);
        s = SnapToFrame(t - frame, timeline, GetDuration());
    }
    return s;
}

// --- full screen ---

BOOL CMoviePreview::SetFullScreen(BOOL on)
{
    // Acts on the graph at once, on the caller's thread, instead of going through the queue. If
    // the window is already in the wanted mode, nothing is changed and the result is TRUE.
    CComQIPtr<IVideoWindow> window = GraphInterface<IVideoWindow>();
    if (!window)
        return FALSE;
    LONG mode = OAFALSE;
    if (FAILED(window->get_FullScreenMode(&mode)))
        return FALSE;
    HRESULT hr = S_OK;
    if (on && mode == OAFALSE) {
        // In full screen the video window gets the mouse and keyboard input, so it is told to pass
        // the messages on to this window before the mode changes. On the way back the drain is
        // removed first.
        hr = window->put_MessageDrain(reinterpret_cast<OAHWND>(m_hWnd));
        if (SUCCEEDED(hr))
            hr = window->put_FullScreenMode(OATRUE);
    } else if (!on && mode != OAFALSE) {
        hr = window->put_MessageDrain(0);
        if (SUCCEEDED(hr))
            hr = window->put_FullScreenMode(OAFALSE);
    }
    return SUCCEEDED(hr);
}

BOOL CMoviePreview::IsFullScreen()
{
    CComQIPtr<IVideoWindow> window = GraphInterface<IVideoWindow>();
    LONG mode = OAFALSE;
    return window && SUCCEEDED(window->get_FullScreenMode(&mode)) && mode == OATRUE;
}

// --- the pump ---

void CMoviePreview::PumpStep(void* preview)
{
    if (preview)
        static_cast<CMoviePreview*>(preview)->RunPumpStep();
}

void CMoviePreview::RunPumpStep()
{
    // On a timeout the whole step is skipped; the queue and the requests stay as they are for the
    // next call.
    if (WaitForSingleObject(m_pumpToken, kPumpTokenWaitMs) != WAIT_OBJECT_0)
        return;
    CComPtr<IGraphBuilder> graph;
    if (FAILED(GetGraph(&graph)) || !graph) {
        // The wait reset the event, so each way out from here on has to set it again, or later
        // steps would time out. Without a graph the commands stay queued.
        SetEvent(m_pumpToken);
        return;
    }
    // The requests run in a fixed order: ready, layout, then seek. The ShowVideo queued by
    // ApplyReseek therefore finds m_ready set, which it needs for its own seek.
    if (IsRunning())
        TrackPosition();
    if (m_refreshRequest)
        ApplyRefresh();
    if (m_layoutRequest)
        UpdateLayout();
    if (m_reseekRequest)
        ApplyReseek();
    // Looks at the window's own style bit, so a hidden parent does not stop the events from being
    // read.
    if (m_hWnd && (::GetWindowLong(m_hWnd, GWL_STYLE) & WS_VISIBLE)) {
        bool empty = false;
        {
            CSingleLock lock(&m_queueLock, TRUE);
            // Events wait until no command is left. A completed stream sets m_position to the stop
            // time, which would otherwise overwrite the target of a seek still in the queue.
            empty = m_commands.GetSize() == 0;
        }
        if (empty)
            ProcessGraphEvents();
    }
    bool have = false;
    DWORD command = 0;
    {
        // The lock covers just the removal. Running the command under it would block callers that
        // want to queue something for as long as the graph call takes.
        CSingleLock lock(&m_queueLock, TRUE);
        if (m_commands.GetSize() > 0) {
            command = m_commands[0];
            m_commands.RemoveAt(0);
            have = true;
        }
    }
    if (have)
        ExecuteCommand(command);
    SetEvent(m_pumpToken);
}

void CMoviePreview::ExecuteCommand(DWORD command)
{
    HRESULT hr = S_OK;
    switch (command) {
    case PreviewCmdPlay:
        hr = ExecPlay();
        break;
    case PreviewCmdSeek:
        hr = ExecSeek();
        Sleep(kAfterSeekRestMs);
        break;
    case PreviewCmdPause:
        hr = ExecPause();
        break;
    case PreviewCmdPlayTo:
        hr = ExecPlayTo();
        break;
    case PreviewCmdShowVideo:
        hr = ShowVideoWindow(TRUE);
        break;
    case PreviewCmdHideVideo:
        hr = ShowVideoWindow(FALSE);
        break;
    default:
        break;
    }
    // A failed command is logged and not repeated; the pump goes on with the next one.
    if (FAILED(hr))
        LOG4CXX_DEBUG(MoviePreviewLog(), "ExecuteCommand(): command " << command << " failed: 0x" << std::hex << hr);
}

HRESULT CMoviePreview::ExecSeek()
{
    CComPtr<IAMTimeline> timeline;
    GetTimeline(&timeline);
    const LONGLONG duration = GetDuration();
    // Reads the position at the moment of the seek, so it gets the latest of several coalesced
    // targets. The snapped time goes to the graph; m_position keeps the requested one.
    LONGLONG t = SnapToFrame(m_position, timeline, duration);
    // Moves the stop time back to the end, which lifts a limit left by an earlier ExecPlayTo.
    LONGLONG stop = duration;
    CComQIPtr<IMediaSeeking> seeking = GraphInterface<IMediaSeeking>();
    if (!seeking)
        return E_NOINTERFACE;
    return seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
}

HRESULT CMoviePreview::RewindAtEnd()
{
    LONGLONG frame = 0;
    if (!GetFrameDuration(frame) || frame <= 0)
        frame = kRewindFrame;
    // Within the last frame counts as the end. At 25 frames per second and a duration of
    // 100000000, playing from 99600000 or later starts again at 0.
    if (m_position >= GetDuration() - frame && m_autoRewind) {
        m_position = 0;
        return ExecSeek();
    }
    return S_OK;
}

HRESULT CMoviePreview::ExecPlay()
{
    // Its result is not used: playback is started even if the rewind failed.
    RewindAtEnd();
    CComQIPtr<IMediaControl> control = GraphInterface<IMediaControl>();
    if (!control)
        return E_NOINTERFACE;
    const HRESULT hr = control->Run();
    // The state changes only once the graph has accepted the call, so a failed start leaves the
    // previous state. Clearing m_stopPending keeps an earlier Stop from affecting the next pause.
    if (SUCCEEDED(hr)) {
        m_stopPending = 0;
        m_state = kRunning;
        m_playToMode = 0;
    }
    ReportOutOfMemory(hr);
    return hr;
}

HRESULT CMoviePreview::ExecPause()
{
    CComQIPtr<IMediaControl> control = GraphInterface<IMediaControl>();
    if (!control)
        return E_NOINTERFACE;
    const HRESULT hr = control->Pause();
    // The exchange reads and clears the flag in one step, and is reached only after a successful
    // pause, so a failed one leaves the flag set for the next.
    if (SUCCEEDED(hr) && !m_stopPending.exchange(0))
        m_state = kPaused;
    ReportOutOfMemory(hr);
    return hr;
}

HRESULT CMoviePreview::ExecPlayTo()
{
    CComQIPtr<IMediaControl> control = GraphInterface<IMediaControl>();
    CComQIPtr<IMediaSeeking> seeking = GraphInterface<IMediaSeeking>();
    if (!control || !seeking)
        return E_NOINTERFACE;
    // The graph is paused while both ends of the range are set, so it does not play on past them
    // with the old stop time. Unlike ExecPlay, there is no rewind and the start is not snapped to
    // a frame.
    HRESULT hr = control->Pause();
    if (SUCCEEDED(hr)) {
        LONGLONG start = GetPosition();
        LONGLONG stop = m_stopTime;
        const DWORD flags = AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime;
        hr = seeking->SetPositions(&start, flags, &stop, flags);
    }
    if (SUCCEEDED(hr))
        hr = control->Run();
    if (SUCCEEDED(hr)) {
        m_stopPending = 0;
        m_state = kRunning;
        // Remembered so that ApplyReseek can resume with the same stop time.
        m_playToMode = 1;
    }
    ReportOutOfMemory(hr);
    return hr;
}

HRESULT CMoviePreview::ShowVideoWindow(BOOL show)
{
    CComQIPtr<IVideoWindow> window = GraphInterface<IVideoWindow>();
    if (!window)
        return E_NOINTERFACE;
    m_videoShown = show ? 1 : 0;
    const HRESULT hr = window->put_Visible(show ? OATRUE : OAFALSE);
    // A graph that is not running delivers no new frames by itself, so a seek fetches the picture
    // for the current position. The result still reports the visibility call alone.
    if (show && m_ready && !IsRunning())
        ExecSeek();
    return hr;
}

void CMoviePreview::TrackPosition()
{
    // Until the re-seek is done, m_position is its target and must not be replaced by the graph's
    // own position.
    if (m_reseekRequest)
        return;
    CComQIPtr<IMediaSeeking> seeking = GraphInterface<IMediaSeeking>();
    LONGLONG current = 0;
    LONGLONG stop = 0;
    if (seeking && SUCCEEDED(seeking->GetPositions(&current, &stop)))
        m_position = current;
}

void CMoviePreview::ProcessGraphEvents()
{
    CComQIPtr<IMediaEventEx> events = GraphInterface<IMediaEventEx>();
    if (!events)
        return;
    OAEVENT handle = 0;
    if (FAILED(events->GetEventHandle(&handle)) || !handle)
        return;
    // A wait of 0 just polls, so the pump does not block when there are no events.
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) != WAIT_OBJECT_0)
        return;
    LONG code = 0;
    LONG_PTR first = 0;
    LONG_PTR second = 0;
    while (SUCCEEDED(events->GetEvent(&code, &first, &second, 0))) {
        // The parameters are released at once, as the cases below use only the code; they must not
        // read first or second.
        events->FreeEventParams(code, first, second);
        switch (code) {
        case EC_VMR_RENDERDEVICE_SET:
            Refresh();
            break;
        case EC_COMPLETE:
            // The last tracked position may lie short of the end. Setting it to the stop time lets
            // GetPosition report the end and RewindAtEnd recognise it.
            m_position = m_stopTime.load();
            [[fallthrough]];
        case EC_USERABORT:
            m_state = kPaused;
            // The graph does not stop by itself on completion, so a pause has to follow; the state
            // already says paused.
            QueueCommand(PreviewCmdPause);
            // Loaded once, so the pointer tested is the pointer called even if the target is
            // changed meanwhile. The call is made with the pump token held, so the target must not
            // wait for a pump step.
            if (IMoviePreviewWnd* target = m_notifyTarget)
                target->OnPreviewNotify(this);
            break;
        default:
            break;
        }
    }
}

void CMoviePreview::ApplyRefresh()
{
    m_refreshRequest = 0;
    m_ready = 1;
}

HRESULT CMoviePreview::ApplyReseek()
{
    // Cleared before the work, so a request arriving meanwhile stays set for the next step.
    m_reseekRequest = 0;
    if (m_state == kRunning) {
        // A running graph shows its frames itself: seeking it back to the
        // position last tracked would play that stretch of sound again.
        QueueCommand(PreviewCmdShowVideo);
        if (m_hWnd)
            ::InvalidateRect(m_hWnd, nullptr, TRUE);
        return S_OK;
    }
    ExecSeek();
    CComQIPtr<IMediaControl> control = GraphInterface<IMediaControl>();
    if (!control)
        return E_NOINTERFACE;
    OAFilterState state = State_Stopped;
    HRESULT hr = control->GetState(0, &state);
    if (FAILED(hr))
        return hr;
    // A stopped graph shows no picture; pausing it makes it prepare and hold the frame at the
    // position just set. m_state is left alone, so a stopped preview still reports stopped.
    if (state == State_Stopped)
        control->Pause();
    QueueCommand(PreviewCmdShowVideo);
    if (m_hWnd)
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    // The state is read afresh: if it has become running since the check at the top, playback
    // resumes in the mode last used.
    if (m_state != kRunning)
        return S_OK;
    return m_playToMode ? ExecPlayTo() : ExecPlay();
}

HRESULT CMoviePreview::ReadNativeVideoSize(IGraphBuilder* graph)
{
    if (!graph) {
        m_nativeWidth = 0;
        m_nativeHeight = 0;
        return S_OK;
    }
    CComQIPtr<IBasicVideo> video(graph);
    if (!video)
        return E_NOINTERFACE;
    LONG width = 0;
    LONG height = 0;
    // Both sizes are read into locals first, so a failure leaves the old pair in place and never
    // mixes a new height with an old width.
    HRESULT hr = video->get_VideoHeight(&height);
    if (SUCCEEDED(hr))
        hr = video->get_VideoWidth(&width);
    if (FAILED(hr))
        return hr;
    m_nativeWidth = width;
    m_nativeHeight = height;
    return S_OK;
}
