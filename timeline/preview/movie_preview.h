#pragma once
// CMoviePreview: a child window that plays a filter graph inside itself. The
// graph's video window becomes its child, placed fitted or at natural size
// (with scroll bars and drag-scrolling) over a gradient background. The
// IMoviePreview operations never touch the graph: they change fields and
// queue commands. The pump step, which the timeline worker calls, runs one
// queued command at a time, follows the position while running, reads the
// graph's events and carries out layout and re-seek requests.

#include "platform/com/comptr.h"
#include "platform/des/des.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/mfc/mfc.h"
#include "platform/win32/collections.h"
#include "platform/win32/sync.h"

#include <atomic>

class CTimelineErrorList;
class IMoviePreview;

// The preview's one callback to its owner.
class IMoviePreviewWnd {
public:
    virtual ~IMoviePreviewWnd() = default;
    // The end of the stream or a user abort (on the pump's thread).
    virtual void OnPreviewNotify(IMoviePreview* sender) = 0;
};

// Playback of a preview. It has no reference counting: it lives as long as
// the preview. Times are 100 ns units.
class IMoviePreview {
public:
    virtual LONGLONG GetDuration() = 0;
    virtual void ClearCommandQueue() = 0;
    virtual BOOL Play() = 0;
    virtual BOOL PlayTo(LONGLONG stop) = 0;
    virtual BOOL IsRunning() = 0;
    virtual BOOL CanShowPosition() = 0;
    virtual BOOL Pause() = 0;
    virtual BOOL IsPaused() = 0;
    virtual BOOL ReservedQuery9() = 0;
    // Paused at 0, reported stopped.
    virtual BOOL Stop() = 0;
    virtual BOOL IsStopped() = 0;
    virtual BOOL CanPause() = 0;
    virtual BOOL SetFullScreen(BOOL on) = 0;
    virtual BOOL IsFullScreen() = 0;
    virtual BOOL ReservedQuery15() = 0;
    virtual BOOL StepForward() = 0;
    virtual BOOL ReservedQuery17() = 0;
    virtual BOOL StepBackward() = 0;
    virtual BOOL ReservedQuery19() = 0;
    virtual LONGLONG GetNextFrameTime(LONGLONG t) = 0;
    virtual LONGLONG GetPreviousFrameTime(LONGLONG t) = 0;
    // Never beyond the duration.
    virtual LONGLONG GetPosition() = 0;
    // Coalesces with a queued seek; always ends paused.
    virtual BOOL SetPosition(LONGLONG t, BOOL flag = TRUE) = 0;
    virtual BOOL ReservedQuery24() = 0;
    virtual void EnsureVisible(int left, int top, int right, int bottom) = 0;
    virtual BOOL IsReady() = 0;
    virtual LONG Reserved27() = 0;
    virtual BOOL ReservedQuery28() = 0;
    virtual LONG Reserved29() = 0;
    virtual BOOL ReservedQuery30() = 0;
    virtual BOOL GetFrameRate(double& rate) = 0;
    virtual BOOL GetFrameDuration(LONGLONG& duration) = 0;
    // Re-layout, redraw and resume from the next pump steps on.
    virtual LONG Refresh() = 0;
    virtual void UpdateCursor() = 0;
    // Keys other than Esc; takes none.
    virtual BOOL PreviewKeyHook(MSG* msg) = 0;
    virtual void SetAutoRewind(BOOL on) = 0;
    virtual BOOL GetFitToWindow() = 0;
    virtual void SetFitToWindow(BOOL on) = 0;
    virtual int GetVideoWidth() = 0;
    virtual int GetVideoHeight() = 0;

protected:
    ~IMoviePreview() = default;
};

// Command codes of the queue, first in, first out.
enum PreviewCommand : DWORD {
    PreviewCmdPlay = 0,
    PreviewCmdSeek = 1,
    PreviewCmdPause = 2,
    PreviewCmdPlayTo = 3,
    PreviewCmdShowVideo = 4,
    PreviewCmdHideVideo = 5,
    PreviewCmdMarker = 6,
};

class CMoviePreview : public CWnd, public IMoviePreview {
public:
    static constexpr int kStopped = 0;
    static constexpr int kPaused = 1;
    static constexpr int kRunning = 2;

    explicit CMoviePreview(CTimelineErrorList* errors);
    ~CMoviePreview() override;

    // --- IMoviePreview ---
    LONGLONG GetDuration() override;
    void ClearCommandQueue() override;
    BOOL Play() override;
    BOOL PlayTo(LONGLONG stop) override;
    BOOL IsRunning() override;
    BOOL Pause() override;
    BOOL IsPaused() override;
    BOOL Stop() override;
    BOOL IsStopped() override;
    BOOL SetFullScreen(BOOL on) override;
    BOOL IsFullScreen() override;
    BOOL StepForward() override;
    BOOL StepBackward() override;
    LONGLONG GetNextFrameTime(LONGLONG t) override;
    LONGLONG GetPreviousFrameTime(LONGLONG t) override;
    LONGLONG GetPosition() override;
    BOOL SetPosition(LONGLONG t, BOOL flag = TRUE) override;
    void EnsureVisible(int left, int top, int right, int bottom) override;
    BOOL IsReady() override;
    LONG Reserved27() override { return 0; }
    LONG Reserved29() override { return 0; }
    BOOL GetFrameRate(double& rate) override;
    BOOL GetFrameDuration(LONGLONG& duration) override;
    LONG Refresh() override;
    void UpdateCursor() override;
    BOOL PreviewKeyHook(MSG* msg) override;
    void SetAutoRewind(BOOL on) override;
    BOOL GetFitToWindow() override;
    void SetFitToWindow(BOOL on) override;
    int GetVideoWidth() override;
    int GetVideoHeight() override;

    // --- own operations ---
    // With a new reference, E_FAIL when there is none.
    virtual HRESULT GetGraph(IGraphBuilder** graph) = 0;
    virtual HRESULT GetTimeline(IAMTimeline** timeline) = 0;
    virtual BOOL GetAudioGroupRate(double& rate);
    virtual BOOL GetVideoGroupRate(double& rate);
    virtual void SetNotifyTarget(IMoviePreviewWnd* target);
    virtual void ExecuteCommand(DWORD command);
    virtual HRESULT ExecPlay();
    virtual HRESULT ExecSeek();
    virtual HRESULT ExecPause();
    virtual HRESULT ApplyReseek();
    virtual HRESULT ExecPlayTo();
    virtual HRESULT RewindAtEnd();
    virtual void TrackPosition();
    virtual void ProcessGraphEvents();
    virtual void ApplyRefresh();
    virtual HRESULT UpdateLayout();
    virtual HRESULT ShowVideoWindow(BOOL show);
    virtual HRESULT ReadNativeVideoSize(IGraphBuilder* graph);

    void PreSubclassWindow() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // One pump step, on the worker; argument is the preview.
    void RunPumpStep();
    static void PumpStep(void* preview);

    void SetDuration(LONGLONG duration) { m_duration = duration; }
    // The owner's background: two vertical gradients split at split × height.
    void SetBackground(COLORREF top, COLORREF middleTop, COLORREF middleBottom, COLORREF bottom, double split);
    // Copies of the queue and the video rectangle, for the owner's checks.
    CArray<DWORD> QueuedCommands();
    RECT VideoRect();
    int GetState() const { return m_state; }

protected:
    // Queues under the queue lock.
    void QueueCommand(DWORD command);
    // The graph's interface, or null.
    template <class T>
    CComQIPtr<T> GraphInterface();
    // Error 0 for E_OUTOFMEMORY.
    void ReportOutOfMemory(HRESULT hr);
    // A frame step's length: the frame duration, else 0.2 s.
    LONGLONG FrameStep();
    BOOL GetGroupRate(REFGUID major, double& rate);
    // Scroll information of a bar, and its position set with redraw.
    SCROLLINFO BarInfo(int bar);
    void SetBarPosition(int bar, int position);
    // The new position of a bar for a scroll code.
    void Scroll(int bar, UINT code, UINT trackPosition);
    BOOL IsBarShown(int bar) const;
    // The pump token for work on the window outside a pump step; false
    // before the window is subclassed and once it is being destroyed. Held,
    // it keeps m_hWnd valid for another thread.
    bool TakePumpToken();
    void GivePumpToken() { SetEvent(m_pumpToken); }

    // Handlers.
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnShowWindow(BOOL show, UINT status);
    void OnSize(UINT type, int cx, int cy);
    void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnMButtonDown(UINT flags, CPoint point);
    void OnMButtonUp(UINT flags, CPoint point);

    std::atomic<int> m_state{kStopped};
    std::atomic<LONGLONG> m_position{0};
    std::atomic<BOOL> m_fitToWindow{FALSE};
    std::atomic<int> m_reseekRequest{0};
    std::atomic<int> m_layoutRequest{0};
    std::atomic<int> m_refreshRequest{0};
    std::atomic<IMoviePreviewWnd*> m_notifyTarget{nullptr};
    RECT m_videoRect{};
    std::atomic<LONGLONG> m_stopTime{0};
    CCriticalSection m_queueLock;
    CArray<DWORD> m_commands;
    std::atomic<LONGLONG> m_duration{0};
    std::atomic<int> m_ready{0};
    std::atomic<int> m_middleDrag{0};
    std::atomic<int> m_nativeWidth{0};
    std::atomic<int> m_nativeHeight{0};
    std::atomic<int> m_playToMode{0};
    std::atomic<int> m_autoRewind{1};
    std::atomic<int> m_videoShown{0};
    // Set by Stop: the pause it queued leaves the state stopped.
    std::atomic<int> m_stopPending{0};
    CTimelineErrorList* m_errors;
    COLORREF m_background[4] = {0, 0, 0, 0};
    double m_split = 0.0;
    HANDLE m_pumpToken = nullptr;
    std::atomic<bool> m_windowMade{false};
    std::atomic<bool> m_windowGoing{false};

private:
    CCriticalSection m_rectLock;
    CPoint m_lastMouse{0, 0};

    DECLARE_MESSAGE_MAP()
};

template <class T>
CComQIPtr<T> CMoviePreview::GraphInterface()
{
    CComPtr<IGraphBuilder> graph;
    if (FAILED(GetGraph(&graph)) || !graph)
        return CComQIPtr<T>();
    return CComQIPtr<T>(graph.p);
}
