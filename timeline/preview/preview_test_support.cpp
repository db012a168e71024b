// The preview tests' source, plain graph, noting preview and host window.

#include "timeline/preview/preview_test_support.h"

#include "platform/des/render/render_engine.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/playback/playback.h"
#include "platform/mmtypes/system_classes.h"
#include "platform/mmtypes/video_info.h"

#include <cstring>

namespace PreviewTesting {

// Supplies the preview tests with a video source, a graph, a preview that logs its steps and a
// window to hold it. The stream turns the seek range into numbered frames, each filled with the
// colour FrameColour gives, so a test can compare a shown colour with a frame number.
// MakePlainGraph joins this source directly to a renderer. The seek range is read under
// m_seekLock, because the streaming thread uses it while seeks change it. RecordingPreview notes a
// step and then lets the real preview carry it out.
FlatVideoStream::FlatVideoStream(FlatVideoSource* filter, HRESULT* hr, int width, int height, int frames)
    : CSourceStream(L"flat video", hr, filter, L"Out"),
      CSourceSeeking(L"flat video seeking", static_cast<IPin*>(this), hr, &m_seekLock), m_width(width),
      m_height(height), m_frames(frames)
{
    // The stop starts at the full duration, so an unseeked stream plays all its frames. Integer
    // division makes kFrame 666666 units, so 30 frames last 19999980, just under two seconds.
    m_rtDuration = m_rtStop = frames * kFrame;
}

STDMETHODIMP FlatVideoStream::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    // Seeking is offered on the pin itself; other interfaces are left to the base stream.
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
}

CMediaType FlatVideoStream::Type() const
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(info, 0, sizeof *info);
    info->AvgTimePerFrame = kFrame;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = m_width;
    info->bmiHeader.biHeight = m_height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    info->bmiHeader.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so the size is a plain product: 320 x 240 gives
    // 307200 bytes.
    info->bmiHeader.biSizeImage = static_cast<DWORD>(m_width * m_height * 4);
    type.SetSampleSize(info->bmiHeader.biSizeImage);
    return type;
}

HRESULT FlatVideoStream::CheckMediaType(const CMediaType* type)
{
    // The comparison includes the format block, so a proposal with another size or stride is
    // refused and FillBuffer can write packed rows.
    return *type == Type() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FlatVideoStream::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = Type();
    return S_OK;
}

HRESULT FlatVideoStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // A larger count asked for by the downstream pin is kept; a smaller one is raised to two.
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = m_width * m_height * 4;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

HRESULT FlatVideoStream::OnThreadCreate()
{
    m_index = 0;
    return S_OK;
}

HRESULT FlatVideoStream::OnThreadStartPlay()
{
    REFERENCE_TIME start, stop;
    double rate;
    {
        // The three values are copied together, so a seek can't mix old and new ones. The segment
        // is delivered after the lock is released.
        CAutoLock lock(&m_seekLock);
        start = m_rtStart;
        stop = m_rtStop;
        rate = m_dRateSeeking;
    }
    m_index = 0;
    return DeliverNewSegment(start, stop, rate);
}

HRESULT FlatVideoStream::FillBuffer(IMediaSample* sample)
{
    REFERENCE_TIME start, stop;
    {
        CAutoLock lock(&m_seekLock);
        start = m_rtStart;
        stop = m_rtStop;
    }
    const LONGLONG first = start / kFrame;
    const LONGLONG frame = first + m_index;
    // S_FALSE makes the base stream end the stream. It comes at the last frame or at the stop
    // position, whichever is first.
    if (frame >= m_frames || frame * kFrame >= stop)
        return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const COLORREF colour = FlatVideoSource::FrameColour(static_cast<int>(frame));
    const long pixels = static_cast<long>(m_width) * m_height;
    for (long i = 0; i < pixels; ++i) {
        // RGB32 lies in memory as blue, green, red and an unused byte.
        data[i * 4] = GetBValue(colour);
        data[i * 4 + 1] = GetGValue(colour);
        data[i * 4 + 2] = GetRValue(colour);
        data[i * 4 + 3] = 0;
    }
    sample->SetActualDataLength(pixels * 4);
    // Sample times count from the segment's start. A start of 1000000 falls inside frame 1, which
    // began at 666666, so its start of -333334 is raised to 0 and its stop becomes 333332.
    REFERENCE_TIME sampleStart = frame * kFrame - start;
    if (sampleStart < 0)
        sampleStart = 0;
    REFERENCE_TIME sampleStop = (frame + 1) * kFrame - start;
    sample->SetTime(&sampleStart, &sampleStop);
    sample->SetSyncPoint(TRUE);
    // The first sample after each start of play follows a break in the stream and is marked so.
    sample->SetDiscontinuity(m_index == 0);
    ++m_index;
    return S_OK;
}

HRESULT FlatVideoStream::ChangeStart()
{
    CAutoLock lock(m_pFilter->pStateLock());
    // Without a thread there is nothing to flush; the next start of play reads the new position.
    if (!ThreadExists())
        return S_OK;
    // The flush and the decommit free a thread blocked in delivery or waiting for a buffer, so
    // StopThread can finish. The flush ends only after the thread is gone, so no old sample
    // follows it. Active then starts the stream again from the new position.
    DeliverBeginFlush();
    m_pAllocator->Decommit();
    StopThread();
    DeliverEndFlush();
    return Active();
}

FlatVideoSource::FlatVideoSource(int width, int height, int frames)
    : CSource(L"flat video source", nullptr, GUID_NULL)
{
    HRESULT hr = S_OK;
    // The pointer isn't kept, because the stream adds itself to its CSource, which deletes it.
    new FlatVideoStream(this, &hr, width, height, frames);
}

COLORREF FlatVideoSource::FrameColour(int n)
{
    // Frame 10 is RGB(50, 170, 90). The masks wrap later values: at frame 70 red is 350 and
    // becomes 94, and green is -10 and becomes 246.
    return RGB((n * 5) & 0xFF, (200 - n * 3) & 0xFF, 90);
}

PlainGraph MakePlainGraph(int width, int height, int frames, REFCLSID rendererClass, IBaseFilter* renderer,
                          bool clocked)
{
    PlainGraph plain;
    plain.duration = frames * kFrame;
    DShow::RegisterPlaybackFilters();
    Des::RegisterRenderClasses();
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&plain.graph)))) {
        plain.error = "no filter graph";
        return plain;
    }
    auto* source = new FlatVideoSource(width, height, frames);
    // A new filter starts with a count of zero. This pointer takes the first reference, so an
    // early return frees the source.
    CComPtr<IBaseFilter> sourceFilter(static_cast<IBaseFilter*>(source));
    if (renderer)
        plain.renderer = renderer;
    else if (FAILED(CoCreateInstance(rendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&plain.renderer)))) {
        plain.error = "no renderer";
        return plain;
    }
    if (FAILED(plain.graph->AddFilter(sourceFilter, L"source")) ||
        FAILED(plain.graph->AddFilter(plain.renderer, L"renderer"))) {
        plain.error = "filters not added";
        return plain;
    }
    CComPtr<IPin> output;
    CComPtr<IPin> input;
    CComPtr<IEnumPins> pins;
    sourceFilter->EnumPins(&pins);
    pins->Next(1, &output, nullptr);
    // CComPtr expects to be empty when its address is taken, so the first enumerator is released
    // before the second is fetched.
    pins.Release();
    plain.renderer->EnumPins(&pins);
    pins->Next(1, &input, nullptr);
    // A direct connection puts no converter in between, so the renderer has to accept the source's
    // own type.
    if (!output || !input || FAILED(plain.graph->ConnectDirect(output, input, nullptr))) {
        plain.error = "not connected";
        return plain;
    }
    // Without a clock the renderer shows samples as they arrive instead of waiting for their
    // times.
    if (!clocked) {
        CComQIPtr<IMediaFilter> filter(plain.graph.p);
        filter->SetSyncSource(nullptr);
    }
    return plain;
}

void RecordingPreview::Note(std::string step)
{
    // Steps can come from more than one thread, so the list is changed and copied under this lock.
    std::lock_guard lock(m_lock);
    m_steps.push_back(std::move(step));
}

std::vector<std::string> RecordingPreview::Steps()
{
    std::lock_guard lock(m_lock);
    return m_steps;
}

void RecordingPreview::ClearSteps()
{
    std::lock_guard lock(m_lock);
    m_steps.clear();
}

void RecordingPreview::ApplyRefresh()
{
    Note("refresh");
    CTimelinePreview::ApplyRefresh();
}

HRESULT RecordingPreview::UpdateLayout()
{
    Note("layout");
    return CTimelinePreview::UpdateLayout();
}

HRESULT RecordingPreview::ApplyReseek()
{
    Note("reseek");
    return CTimelinePreview::ApplyReseek();
}

HRESULT RecordingPreview::ExecSeek()
{
    Note("seek");
    return CTimelinePreview::ExecSeek();
}

void RecordingPreview::ExecuteCommand(DWORD command)
{
    // Noted before the base class runs, so the steps a command causes come after it in the list.
    Note("command " + std::to_string(command));
    CTimelinePreview::ExecuteCommand(command);
}

PreviewHost::PreviewHost(CMoviePreview& preview, int width, int height)
{
    LPCTSTR parentClass = AfxRegisterWndClass(0, nullptr, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    // The frame is widened by the window's borders, so that the client area has the size asked
    // for.
    RECT frame{0, 0, width, height};
    ::AdjustWindowRectEx(&frame, WS_POPUP, FALSE, 0);
    m_parent = ::CreateWindowEx(0, parentClass, L"Preview host", WS_POPUP | WS_VISIBLE, 10, 10,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
    // The null brush leaves the child's background to the preview's own erasing.
    LPCTSTR childClass = AfxRegisterWndClass(0, nullptr, static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH)));
    m_window = ::CreateWindowEx(0, childClass, L"Dovrelanti_who_else?", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                m_parent, nullptr, nullptr, nullptr);
    preview.SubclassWindow(m_window);
}

PreviewHost::~PreviewHost()
{
    // Destroying the parent destroys the child too and so runs the preview's OnDestroy. The check
    // covers a test that has already closed the window.
    if (::IsWindow(m_parent))
        ::DestroyWindow(m_parent);
}

OAFilterState GraphState(IGraphBuilder* graph)
{
    CComQIPtr<IMediaControl> control(graph);
    // No real state is -1, so this value shows that the graph gave none.
    OAFilterState state = -1;
    if (control)
        control->GetState(kWatchdogMs, &state);
    return state;
}

REFERENCE_TIME GraphPosition(IGraphBuilder* graph)
{
    CComQIPtr<IMediaSeeking> seeking(graph);
    LONGLONG current = -1;
    if (seeking)
        seeking->GetCurrentPosition(&current);
    return current;
}

} // namespace PreviewTesting
