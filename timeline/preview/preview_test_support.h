#pragma once
// For the preview's tests: a seekable source of flat RGB32 frames at 15 fps,
// a plain graph of it into a video renderer, a preview that notes the steps
// it takes, and a shown parent window the preview lives in.

#include "timeline/preview/timeline_preview.h"

#include "platform/dshow/source.h"
#include "platform/dshow/seeking.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PreviewTesting {

inline constexpr REFERENCE_TIME kSecond = 10000000;
inline constexpr REFERENCE_TIME kFrame = kSecond / 15;
// The longest a test waits for one event before it counts as hung.
inline constexpr DWORD kWatchdogMs = 60000;

class FlatVideoSource;

class FlatVideoStream : public CSourceStream, public CSourceSeeking {
public:
    FlatVideoStream(FlatVideoSource* filter, HRESULT* hr, int width, int height, int frames);

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

protected:
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return m_dRateSeeking > 0 ? S_OK : E_INVALIDARG; }

private:
    CMediaType Type() const;
    int m_width, m_height, m_frames;
    LONGLONG m_index = 0;
    CCritSec m_seekLock;
};

// Frame n is one colour: red n * 5, green 200 - n * 3, blue 90.
class FlatVideoSource : public CSource {
public:
    FlatVideoSource(int width, int height, int frames);
    static COLORREF FrameColour(int n);
};

struct PlainGraph {
    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> renderer;
    // "" or what failed.
    std::string error;
    REFERENCE_TIME duration = 0;
};
// The source of width x height x frames into a renderer of rendererClass
// (or the renderer given), without a clock unless clocked.
PlainGraph MakePlainGraph(int width, int height, int frames, REFCLSID rendererClass, IBaseFilter* renderer = nullptr,
                          bool clocked = false);

// Notes the steps that tests look at, in order: "refresh", "layout",
// "reseek", "seek", "command <code>".
class RecordingPreview : public CTimelinePreview {
public:
    explicit RecordingPreview(CTimelineErrorList* errors) : CTimelinePreview(errors) {}
    void ApplyRefresh() override;
    HRESULT UpdateLayout() override;
    HRESULT ApplyReseek() override;
    HRESULT ExecSeek() override;
    void ExecuteCommand(DWORD command) override;
    std::vector<std::string> Steps();
    void ClearSteps();

private:
    void Note(std::string step);
    std::mutex m_lock;
    std::vector<std::string> m_steps;
};

// A shown top-level window with a child that the preview subclasses, as the
// timeline view makes it.
class PreviewHost {
public:
    PreviewHost(CMoviePreview& preview, int width, int height);
    ~PreviewHost();
    HWND Parent() const { return m_parent; }
    HWND Window() const { return m_window; }

private:
    HWND m_parent = nullptr;
    HWND m_window = nullptr;
};

// A notification target that counts its calls.
class CountingTarget : public IMoviePreviewWnd {
public:
    void OnPreviewNotify(IMoviePreview*) override { ++calls; }
    std::atomic<int> calls{0};
};

// The graph's state after a wait of at most the watchdog.
OAFilterState GraphState(IGraphBuilder* graph);
REFERENCE_TIME GraphPosition(IGraphBuilder* graph);

} // namespace PreviewTesting
