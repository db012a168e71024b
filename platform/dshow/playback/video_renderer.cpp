// The video renderers: RGB32 pictures kept as the last frame shown and
// painted in the renderer's window, its size answered through IBasicVideo. The classic renderer and the two mixing
// renderers differ in class id; a mixing renderer tells the graph once per
// connection, at its first frame, that its render device is set.

#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/playback/video_window.h"
#include "platform/dshow/renderer.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <mutex>

namespace DShow {
namespace {

log4cxx::LoggerPtr VideoRendererLog() { return log4cxx::Logger::getLogger("DShow.VideoRenderer"); }

// Every IBasicVideo call not answered below; IDispatch is not offered.
class BasicVideoDefaults : public IBasicVideo {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return Com::NotImplemented("GetTypeInfoCount");
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return Com::NotImplemented("GetTypeInfo"); }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return Com::NotImplemented("GetIDsOfNames");
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return Com::NotImplemented("Invoke");
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Stamps out one method for each entry of the interface's method list. The argument names go
// unused, which is why the warning is silenced around the expansion.
#define VIDEO_RENDERER_NOT_IMPLEMENTED(name, parameters, arguments) \
    HRESULT STDMETHODCALLTYPE name parameters override { return Com::NotImplemented(#name); }
    DSHOW_BASIC_VIDEO_METHODS(VIDEO_RENDERER_NOT_IMPLEMENTED)
#undef VIDEO_RENDERER_NOT_IMPLEMENTED
#pragma GCC diagnostic pop

protected:
    // Protected and not virtual: the object cannot be deleted through this base, and lives by its
    // COM reference count.
    ~BasicVideoDefaults() = default;
};

// Samples enter through DoRenderSample or OnReceiveFirstSample, and both end in Show. It keeps a
// top-down copy for LastFrame and hands the same rows to the VideoWindow base for painting.
class VideoRenderer : public CBaseRenderer, public BasicVideoDefaults, public Detail::VideoWindow {
public:
    VideoRenderer(REFCLSID clsid, LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, bool mixing)
        : CBaseRenderer(clsid, name, outer, hr), VideoWindow(name), m_mixing(mixing)
    {
    }
    // The window thread calls OnUserClose, so it has to be joined while this class is still whole.
    // The base destructor's second call then finds no thread.
    ~VideoRenderer() override { CloseVideoWindow(); }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IBasicVideo))
            return GetInterface(static_cast<IBasicVideo*>(this), object);
        if (IsEqualIID(iid, IID_IVideoWindow))
            return GetInterface(static_cast<IVideoWindow*>(this), object);
        return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        // SetMediaType reads VideoInfo() without a test, so a type lacking it must be refused
        // here.
        if (!IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_RGB32) || !type->VideoInfo() ||
            !Detail::PictureOfType(*type, width, height, format))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* type) override
    {
        std::lock_guard lock(m_frameLock);
        AVPixelFormat format = AV_PIX_FMT_NONE;
        Detail::PictureOfType(*type, m_width, m_height, format);
        // A negative height means that the first row in memory is the top one; Show turns the
        // other kind over.
        m_topDown = type->VideoInfo()->bmiHeader.biHeight < 0;
        // The old picture may have another size. Until a new one is shown, LastFrame answers
        // false.
        m_frame.clear();
        m_shown = 0;
        return S_OK;
    }
    // The window comes with the first connection and stays until the renderer goes.
    HRESULT CompleteConnect(IPin*) override
    {
        // Reset for each connection, so the render device event goes out once more after a
        // reconnect.
        m_deviceSetSent = false;
        SetVideoSize(m_width, m_height);
        const HRESULT hr = CreateVideoWindow();
        if (FAILED(hr))
            LOG4CXX_WARN(VideoRendererLog(), "CompleteConnect(): the video window is missing: 0x" << std::hex << hr);
        // A missing window does not fail the connection: frames are still kept and counted.
        return S_OK;
    }

    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(sample->GetTime(&start, &stop))) {
            REFERENCE_TIME now = 0;
            if (m_pClock && SUCCEEDED(m_pClock->GetTime(&now))) {
                std::lock_guard lock(m_frameLock);
                m_lastStart = start;
                // Sample times count from the start of the run, so m_tStart is taken off the
                // clock. With a start of 50000000 and a clock of 50340000 this gives 340000, which
                // is 6333 units after a sample due at 333667.
                m_lastClock = now - m_tStart;
                m_timed = true;
            }
        }
        return Show(sample, true);
    }
    // Paused, the first sample is shown at once (it is rendered again, and
    // counted, when it comes due).
    void OnReceiveFirstSample(IMediaSample* sample) override { Show(sample, false); }

    // With count false the picture is shown without touching the frame count or sending the device
    // event; the same sample comes back through DoRenderSample when due.
    HRESULT Show(IMediaSample* sample, bool count)
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Four bytes a pixel leave no padding at the row ends, so the stride is exactly width * 4.
        const std::size_t stride = static_cast<std::size_t>(m_width) * 4;
        const std::size_t bytes = stride * static_cast<std::size_t>(m_height);
        // The signed length is held at zero before the cast, or a negative one would pass as a
        // huge size. A short sample is skipped with S_OK, so the stream goes on.
        if (static_cast<std::size_t>(std::max<long>(sample->GetActualDataLength(), 0)) < bytes) {
            LOG4CXX_WARN(VideoRendererLog(), "DoRenderSample(): a sample is smaller than its picture; not shown");
            return S_OK;
        }
        {
            std::lock_guard lock(m_frameLock);
            m_frame.resize(bytes);
            for (int row = 0; row < m_height; ++row) {
                // For bottom-up data of height 480, row 0 is read from source row 479 and row 479
                // from source row 0.
                const int from = m_topDown ? row : m_height - 1 - row;
                std::memcpy(m_frame.data() + stride * static_cast<std::size_t>(row),
                            data + stride * static_cast<std::size_t>(from), stride);
            }
            if (count)
                ++m_shown;
            // Takes the window's picture lock inside m_frameLock; keep that order. It posts to the
            // window thread without waiting for it, so holding the lock here cannot stall on
            // painting messages.
            PresentFrame(m_frame.data(), m_width, m_height);
        }
        // Sent after the frame lock is released, so a handler may ask for the last frame. A first
        // sample shown while paused does not count and leaves the event for later.
        if (count && m_mixing && !m_deviceSetSent) {
            m_deviceSetSent = true;
            NotifyEvent(EC_VMR_RENDERDEVICE_SET, 0, 0);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetVideoSize(LONG* width, LONG* height) override
    {
        if (!width || !height)
            return E_POINTER;
        if (!m_pInputPin->IsConnected())
            return VFW_E_NOT_CONNECTED;
        // The lock keeps width and height from the same media type.
        std::lock_guard lock(m_frameLock);
        *width = m_width;
        *height = m_height;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_VideoWidth(LONG* width) override
    {
        // GetVideoSize needs both pointers, so the unwanted side goes into a local.
        LONG height = 0;
        return width ? GetVideoSize(width, &height) : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE get_VideoHeight(LONG* height) override
    {
        LONG width = 0;
        return height ? GetVideoSize(&width, height) : E_POINTER;
    }

    bool LastFrame(std::vector<std::uint8_t>& bgrx, int& width, int& height, long& shown)
    {
        std::lock_guard lock(m_frameLock);
        if (m_frame.empty())
            return false;
        // Copied under the lock, so the caller's picture is not torn by the next sample. On false
        // the arguments stay as they were.
        bgrx = m_frame;
        width = m_width;
        height = m_height;
        shown = m_shown;
        return true;
    }

    bool LastTimes(REFERENCE_TIME& start, REFERENCE_TIME& clock)
    {
        std::lock_guard lock(m_frameLock);
        // Both values are written even when the answer is false, and are zero as long as no timed
        // sample has been rendered against a clock.
        start = m_lastStart;
        clock = m_lastClock;
        return m_timed;
    }

private:
    // Runs on the window thread, from the WM_CLOSE handling of an unowned window.
    void OnUserClose() override { NotifyEvent(EC_USERABORT, 0, 0); }

    const bool m_mixing;
    // Whether EC_VMR_RENDERDEVICE_SET has gone out for the current connection.
    std::atomic<bool> m_deviceSetSent{false};
    std::mutex m_frameLock;
    std::vector<std::uint8_t> m_frame; // top-down rows
    int m_width = 0, m_height = 0;
    bool m_topDown = false;
    long m_shown = 0;
    bool m_timed = false;
    REFERENCE_TIME m_lastStart = 0, m_lastClock = 0;
};

} // namespace

namespace Detail {
CUnknown* CreateClassicRenderer(LPUNKNOWN outer, HRESULT* hr)
{
    // Null when memory runs out, as the allocation does not throw.
    return new (std::nothrow) VideoRenderer(CLSID_VideoRenderer, L"Video Renderer", outer, hr, false);
}
CUnknown* CreateMixingRenderer7(LPUNKNOWN outer, HRESULT* hr)
{
    // The last argument makes this a mixing renderer, which sends the render device event.
    return new (std::nothrow) VideoRenderer(CLSID_VideoMixingRenderer, L"Video Mixing Renderer", outer, hr, true);
}
CUnknown* CreateMixingRenderer9(LPUNKNOWN outer, HRESULT* hr)
{
    return new (std::nothrow) VideoRenderer(CLSID_VideoMixingRenderer9, L"Video Mixing Renderer 9", outer, hr, true);
}
} // namespace Detail

namespace Testing {
namespace {
// The casts below are not checked at run time, so the class id has to be confirmed first. Null and
// filters of other classes give null.
VideoRenderer* RendererOf(IBaseFilter* renderer)
{
    CLSID clsid{};
    if (!renderer || FAILED(renderer->GetClassID(&clsid)))
        return nullptr;
    if (!IsEqualCLSID(clsid, CLSID_VideoRenderer) && !IsEqualCLSID(clsid, CLSID_VideoMixingRenderer) &&
        !IsEqualCLSID(clsid, CLSID_VideoMixingRenderer9))
        return nullptr;
    // Our renderers are the only filters of these classes in the process.
    auto* filter = static_cast<CBaseFilter*>(renderer);
    // Cast down one base at a time: the class has several bases, and each step moves the pointer
    // to the right place in the object.
    return static_cast<VideoRenderer*>(static_cast<CBaseRenderer*>(filter));
}
} // namespace

bool LastRenderedFrame(IBaseFilter* renderer, std::vector<std::uint8_t>& bgrx, int& width, int& height,
                       long& framesShown)
{
    VideoRenderer* filter = RendererOf(renderer);
    // False both for a foreign filter and for a renderer that has no picture yet.
    return filter && filter->LastFrame(bgrx, width, height, framesShown);
}

bool LastRenderedTimes(IBaseFilter* renderer, REFERENCE_TIME& sampleStart, REFERENCE_TIME& clockTime)
{
    VideoRenderer* filter = RendererOf(renderer);
    return filter && filter->LastTimes(sampleStart, clockTime);
}

HWND VideoWindowOf(IBaseFilter* renderer)
{
    VideoRenderer* filter = RendererOf(renderer);
    return filter ? filter->VideoHwnd() : nullptr;
}
} // namespace Testing

} // namespace DShow
