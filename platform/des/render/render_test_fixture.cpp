/*
 * Generates coded pictures and tones as DirectShow sources, stretches pictures with a simple
 * resizer, and collects what a rendered timeline delivers. A test adds groups, tracks and clips to
 * the timeline, calls Build to have the engine make the graph and to put a FrameSink on each
 * group's pin, and then runs or seeks it. Each source is configured by the string passed to Load
 * and pushes samples from its own thread; ReadCode turns the pixels that reach a sink back into
 * clip and frame numbers. Seeks and resizer calls go into global journals under one lock, which
 * RegisterTestClasses empties in every SetUp.
 */
#include "platform/des/render/render_test_fixture.h"

#include "platform/dshow/factory.h"
#include "platform/dshow/testing/dshow_testing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <sstream>
#include <thread>

namespace RenderTesting {
namespace {

// Guards both journals below, which filters write while test code reads them.
std::mutex g_journalLock;
// Keyed by the clip number from the source's setup string, so two sources given the same number
// share one list.
std::map<int, std::vector<SeekRecord>> g_seeks;
std::vector<ResizerCall> g_resizerCalls;
// Atomic because ChangeStart reads it without taking the journal lock.
std::atomic<bool> g_seeksAwaitDelivery{false};

BITMAPINFOHEADER* Header(const CMediaType& type)
{
    const VIDEOINFOHEADER* info = type.VideoInfo();
    return info ? const_cast<BITMAPINFOHEADER*>(&info->bmiHeader) : nullptr;
}

// A test stream: one type, a journal of its seeks, and a restart with a
// flush after each seek while it streams. Derived streams fill the samples.
class TestStream : public CSourceStream, public CSourceSeeking {
public:
    // Only the address of m_seekLock is handed on here; the lock itself is constructed after the
    // base classes.
    TestStream(CSource* filter, HRESULT* hr)
        : CSourceStream(L"test stream", hr, filter, L"Output"),
          CSourceSeeking(L"test seeking", static_cast<IPin*>(this), hr, &m_seekLock)
    {
    }
    virtual HRESULT Configure(const std::wstring& setup) = 0;

    // IMediaSeeking comes from the second base class, which the stream's own query does not know,
    // so it has to be answered here.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IMediaSeeking))
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CSourceStream::NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override
    {
        {
            // Positions are noted as passed in, before their flags are applied and even if the
            // base class then refuses them; -1 stands for a null pointer. The lock is dropped
            // before the base call, since that can restart the stream and wait for a delivery.
            std::lock_guard lock(g_journalLock);
            g_seeks[m_clip].push_back({current ? *current : -1, stop ? *stop : -1});
        }
        return CSourceSeeking::SetPositions(current, currentFlags, stop, stopFlags);
    }
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        // Before Configure has run there is no valid type to offer, so the pin cannot be connected
        // until the source is loaded.
        if (position > 0 || !m_type.IsValid())
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // Keeps a larger count if downstream asked for one. The size is that of one whole buffer
        // as FillBuffer writes it.
        request->cBuffers = std::max<LONG>(request->cBuffers, 2);
        request->cbBuffer = m_bufferBytes;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT OnThreadStartPlay() override
    {
        REFERENCE_TIME start, stop;
        Positions(start, stop);
        // What holds the start comes first, stamped before it when it began earlier.
        m_next = Unit(start);
        return DeliverNewSegment(start, stop, 1.0);
    }
    HRESULT Deliver(IMediaSample* sample) override
    {
        // The mark is set whatever the result, so a seek waiting in ChangeStart also wakes when
        // downstream refuses the sample.
        const HRESULT hr = CSourceStream::Deliver(sample);
        MarkDelivered();
        return hr;
    }
    HRESULT DoBufferProcessingLoop() override
    {
        // A stream restarted at or past its end never calls Deliver, and this mark is then the one
        // that ends the wait.
        const HRESULT hr = CSourceStream::DoBufferProcessingLoop();
        MarkDelivered(); // nothing more comes
        return hr;
    }

protected:
    // The unit (frame or sample) holding media time t.
    virtual LONGLONG Unit(REFERENCE_TIME t) const = 0;
    // Reads both ends under the seek lock, so the stream thread cannot see the start of one seek
    // with the stop of another.
    void Positions(REFERENCE_TIME& start, REFERENCE_TIME& stop)
    {
        CAutoLock lock(&m_seekLock);
        start = m_rtStart;
        stop = m_rtStop;
    }
    // Takes over the type given: its content is copied and its format block freed, so callers pass
    // a freshly made one. The stop is reset to the full duration.
    void SetType(AM_MEDIA_TYPE type, LONG bufferBytes, REFERENCE_TIME duration)
    {
        m_type.Set(type);
        FreeMediaType(type);
        m_bufferBytes = bufferBytes;
        m_rtDuration = m_rtStop = duration;
    }
    // Restarts the stream from the new position. Flushing and decommitting come first because the
    // thread may be blocked in a delivery or waiting for a buffer, and StopThread could then not
    // finish. The flush ends only once the old thread is gone, so no old sample can follow it.
    // Active then starts the thread, which picks up the new start in OnThreadStartPlay.
    HRESULT ChangeStart() override
    {
        CAutoLock lock(m_pFilter->pStateLock());
        // With no thread there is nothing to restart; the next start reads the new position
        // anyway.
        if (!ThreadExists())
            return S_OK;
        DeliverBeginFlush();
        m_pAllocator->Decommit();
        StopThread();
        DeliverEndFlush();
        {
            // Cleared between the two threads: earlier, the old thread could set it again; later,
            // the new thread's first mark could be lost.
            std::lock_guard lock(m_deliveryMutex);
            m_delivered = false;
        }
        const HRESULT hr = Active();
        if (SUCCEEDED(hr) && g_seeksAwaitDelivery) {
            std::unique_lock lock(m_deliveryMutex);
            // There is no time limit here, and the filter's state lock is held meanwhile. The
            // first Deliver has to return, or the loop has to end, before the seek does.
            m_deliveryDone.wait(lock, [this] { return m_delivered; });
        }
        return hr;
    }
    // FillBuffer asks for the stop anew for every buffer, so a changed stop takes effect without a
    // restart.
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return m_dRateSeeking == 1.0 ? S_OK : E_INVALIDARG; }

    int m_clip = 0;
    // Used by the stream thread alone, which sets it on starting and advances it in FillBuffer, so
    // it needs no lock.
    LONGLONG m_next = 0; // the next unit to deliver

private:
    void MarkDelivered()
    {
        std::lock_guard lock(m_deliveryMutex);
        m_delivered = true;
        m_deliveryDone.notify_all();
    }

    CCritSec m_seekLock;
    CMediaType m_type;
    LONG m_bufferBytes = 0;
    std::mutex m_deliveryMutex;
    std::condition_variable m_deliveryDone;
    bool m_delivered = false; // since the last restart
};

// Every pixel of frame f: B = clip, G = f % 256, R = f / 256, alpha by half.
class CodedStream : public TestStream {
public:
    using TestStream::TestStream;
    // Reads clip, width, height, rate and frame count. "1 320 240 15 30" gives clip 1 with 30
    // frames, a duration of two seconds and buffers of 320 * 4 * 240 = 307,200 bytes. A negative
    // height is accepted and means top-down rows; zero is refused.
    HRESULT Configure(const std::wstring& setup) override
    {
        std::wistringstream in(setup);
        if (!(in >> m_clip >> m_width >> m_height >> m_fps >> m_frames) || m_width <= 0 || m_height == 0 ||
            m_fps <= 0)
            return VFW_E_INVALID_FILE_FORMAT;
        SetType(VideoType(m_width, m_height), m_width * 4 * std::abs(m_height), FrameTime(m_frames));
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override
    {
        REFERENCE_TIME start, stop;
        Positions(start, stop);
        // S_FALSE tells the base class that the stream has ended. A frame that begins before the
        // stop is still sent whole, even if it runs past it.
        if (m_next >= m_frames || FrameTime(m_next) >= stop)
            return S_FALSE;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG rows = std::abs(m_height);
        for (LONG row = 0; row < rows; ++row) {
            // Memory rows run bottom-up unless the height is negative.
            const LONG visual = m_height < 0 ? row : rows - 1 - row;
            BYTE* line = data + static_cast<size_t>(row) * m_width * 4;
            for (LONG x = 0; x < m_width; ++x) {
                line[x * 4 + 0] = static_cast<BYTE>(m_clip);
                line[x * 4 + 1] = static_cast<BYTE>(m_next & 0xFF);
                line[x * 4 + 2] = static_cast<BYTE>(m_next >> 8);
                line[x * 4 + 3] = visual < rows / 2 ? 0xFF : 0x40;
            }
        }
        sample->SetActualDataLength(m_width * 4 * rows);
        // Stamps count from the start of the segment. After a seek to 5,000,000 at 15 frames per
        // second, frame 7 comes first; it begins at 4,666,666 and is stamped -333,334.
        REFERENCE_TIME from = FrameTime(m_next) - start, to = FrameTime(m_next + 1) - start;
        sample->SetTime(&from, &to);
        sample->SetSyncPoint(TRUE);
        ++m_next;
        return S_OK;
    }

protected:
    // The division rounds down to the frame on show: 5,000,000 * 15 / 10,000,000 is 7.5 and gives
    // frame 7.
    LONGLONG Unit(REFERENCE_TIME t) const override { return t * m_fps / UNITS; }

private:
    REFERENCE_TIME FrameTime(LONGLONG frame) const { return frame * UNITS / m_fps; }
    LONG m_width = 0, m_height = 0;
    int m_fps = 15;
    LONGLONG m_frames = 0;
};

// 16-bit PCM in 0.1 s buffers: the level, or a sine of that peak.
class ToneStream : public TestStream {
public:
    using TestStream::TestStream;
    // Reads clip, rate, channels, level and seconds, then an optional frequency; when a new stream
    // gets none, m_hz is 0 and every sample has the constant level. "1 48000 2 10000 1.5 1000"
    // gives 72,000 samples per channel of a 1 kHz sine, in buffers of 4,800 samples or 19,200
    // bytes.
    HRESULT Configure(const std::wstring& setup) override
    {
        std::wistringstream in(setup);
        double seconds = 0;
        if (!(in >> m_clip >> m_rate >> m_channels >> m_level >> seconds) || m_rate <= 0 || m_channels <= 0)
            return VFW_E_INVALID_FILE_FORMAT;
        in >> m_hz;
        m_total = static_cast<LONGLONG>(seconds * m_rate);
        SetType(AudioType(static_cast<WORD>(m_channels), static_cast<DWORD>(m_rate), 16),
                static_cast<LONG>(BufferSamples() * m_channels * 2), m_total * UNITS / m_rate);
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override
    {
        REFERENCE_TIME start, stop;
        Positions(start, stop);
        // The stop is rounded up, so a sample that begins before it is still included, but never
        // beyond the end of the sound.
        const LONGLONG last = std::min<LONGLONG>(m_total, (stop * m_rate + UNITS - 1) / UNITS);
        if (m_next >= last)
            return S_FALSE;
        const LONGLONG count = std::min<LONGLONG>(BufferSamples(), last - m_next);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        auto* out = reinterpret_cast<std::int16_t*>(data);
        for (LONGLONG i = 0; i < count; ++i) {
            // The phase follows from the absolute sample number, so the wave runs on without a
            // break between buffers and is the same after a seek.
            const double value =
                m_hz > 0 ? m_level * std::sin(2 * 3.14159265358979 * m_hz * double(m_next + i) / m_rate) : m_level;
            for (int c = 0; c < m_channels; ++c)
                out[i * m_channels + c] = static_cast<std::int16_t>(std::lround(value));
        }
        sample->SetActualDataLength(static_cast<LONG>(count * m_channels * 2));
        // Both stamps are worked out from sample numbers, not by adding up durations, so rounding
        // does not build up and each buffer starts exactly where the last one stopped.
        REFERENCE_TIME from = m_next * UNITS / m_rate - start, to = (m_next + count) * UNITS / m_rate - start;
        sample->SetTime(&from, &to);
        sample->SetSyncPoint(TRUE);
        m_next += count;
        return S_OK;
    }

protected:
    LONGLONG Unit(REFERENCE_TIME t) const override { return t * m_rate / UNITS; }

private:
    // At least one sample, because for rates below 10 the division gives 0 and FillBuffer would
    // then never advance.
    LONGLONG BufferSamples() const { return std::max(1, m_rate / 10); }
    int m_rate = 0, m_channels = 0;
    double m_level = 0, m_hz = 0;
    LONGLONG m_total = 0;
};

// A source of one stream, configured by the name it is loaded with.
template <class Stream, const GUID& Clsid>
class TestSource : public CSource, public IFileSourceFilter {
public:
    TestSource(LPUNKNOWN outer, HRESULT* hr) : CSource(L"test source", outer, Clsid, hr)
    {
        // The stream adds itself to the filter passed in, and CSource deletes its streams, so
        // m_stream is not deleted here.
        m_stream = new Stream(this, hr);
    }
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr) { return new TestSource(outer, hr); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IFileSourceFilter))
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        return CSource::NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP Load(LPCWSTR name, const AM_MEDIA_TYPE*) override
    {
        // The name is the setup string and not a path. Loading has to come before connecting,
        // since it is what gives the stream its type.
        return name ? m_stream->Configure(name) : E_POINTER;
    }
    STDMETHODIMP GetCurFile(LPWSTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

private:
    Stream* m_stream;
};
using CodedSourceFilter = TestSource<CodedStream, kCodedSource>;
using ToneSourceFilter = TestSource<ToneStream, kToneSource>;

// Nearest-neighbour stretch of RGB32 into the type it was given; records
// what it was told.
class TestResizer : public CTransformFilter, public IResize {
public:
    TestResizer(LPUNKNOWN outer, HRESULT*) : CTransformFilter(L"test resizer", outer, kTestResizer)
    {
        std::lock_guard lock(g_journalLock);
        // Each resizer gets its own journal entry and keeps the index, which stays right when the
        // vector grows. It is no longer valid once the journal is cleared, so no resizer may live
        // on into the next test.
        m_call = g_resizerCalls.size();
        g_resizerCalls.emplace_back();
    }
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr) { return new TestResizer(outer, hr); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IResize))
            return GetInterface(static_cast<IResize*>(this), object);
        return CTransformFilter::NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP get_Size(int*, int*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_InputSize(int*, int*) override { return E_NOTIMPL; }
    // Height comes before width in this interface. The size is only recorded; Transform takes its
    // dimensions from m_out.
    STDMETHODIMP put_Size(int height, int width, LONG flag) override
    {
        std::lock_guard lock(g_journalLock);
        g_resizerCalls[m_call].width = width;
        g_resizerCalls[m_call].height = height;
        g_resizerCalls[m_call].mode = flag;
        return S_OK;
    }
    STDMETHODIMP get_MediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP put_MediaType(const AM_MEDIA_TYPE* type) override
    {
        if (!type)
            return E_POINTER;
        // This type is the only output the filter offers or accepts, so it has to be set before
        // the output pin is connected.
        m_out.Set(*type);
        std::lock_guard lock(g_journalLock);
        // The height keeps its sign, so a test can see the row order asked for; 0 means that the
        // type has no video header.
        g_resizerCalls[m_call].groupHeight = Header(m_out) ? Header(m_out)->biHeight : 0;
        return S_OK;
    }

    HRESULT CheckInputType(const CMediaType* type) override
    {
        const BITMAPINFOHEADER* header = Header(*type);
        // Other formats are refused on purpose of the RGB32 copy in Transform, which makes the
        // graph put a converter in front for, say, 24-bit pictures.
        return header && IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB32) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        return CheckInputType(in) == S_OK && *out == m_out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_out);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = std::max<LONG>(request->cBuffers, 1);
        request->cbBuffer = static_cast<LONG>(m_out.lSampleSize);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    // Walks the output from its visual top and picks the nearest source pixel by integer division:
    // from 240 rows down to 120, output row 1 takes source row 2. Each side then maps its visual
    // row to memory by the sign of its own height, so a bottom-up picture can go into a top-down
    // one. RGB32 rows need no padding, so the width alone gives the stride.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        const BITMAPINFOHEADER* from = Header(m_pInput->CurrentMediaType());
        const BITMAPINFOHEADER* to = Header(m_out);
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        const LONG sw = from->biWidth, sh = std::abs(from->biHeight);
        const LONG dw = to->biWidth, dh = std::abs(to->biHeight);
        for (LONG y = 0; y < dh; ++y) {
            const LONG sy = y * sh / dh;
            const LONG srcRow = from->biHeight < 0 ? sy : sh - 1 - sy;
            const LONG dstRow = to->biHeight < 0 ? y : dh - 1 - y;
            for (LONG x = 0; x < dw; ++x)
                std::memcpy(dst + (static_cast<size_t>(dstRow) * dw + x) * 4,
                            src + (static_cast<size_t>(srcRow) * sw + x * sw / dw) * 4, 4);
        }
        out->SetActualDataLength(static_cast<LONG>(m_out.lSampleSize));
        return S_OK;
    }

private:
    CMediaType m_out;
    size_t m_call;
};

// A new entry also needs the count in TestClassObject raised and a line in RegisterTestClasses.
const CFactoryTemplate kTemplates[] = {
    {L"Coded source", &kCodedSource, CodedSourceFilter::CreateInstance, nullptr, nullptr},
    {L"Test resizer", &kTestResizer, TestResizer::CreateInstance, nullptr, nullptr},
    {L"Tone source", &kToneSource, ToneSourceFilter::CreateInstance, nullptr, nullptr},
};

// One function serves all the test classes; the clsid picks the template.
HRESULT TestClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return DShow::GetClassObject(kTemplates, 3, clsid, iid, object);
}

} // namespace

// Rows count from the visual top whatever the memory order. For x 7 and row 3 of a 320 by 240
// bottom-up picture the memory row is 236 and the offset (236 * 320 + 7) * 4 = 302,108. A pixel
// outside the picture gives a default Code.
Code ReadCode(const std::vector<BYTE>& picture, LONG width, LONG height, LONG x, LONG row)
{
    const LONG rows = std::abs(height);
    const LONG memoryRow = height < 0 ? row : rows - 1 - row;
    const size_t at = (static_cast<size_t>(memoryRow) * width + x) * 4;
    Code code;
    if (at + 4 > picture.size())
        return code;
    const BYTE* pixel = &picture[at];
    // Frame 0 of a clip numbered 0 would look the same as black, so clips are best numbered from
    // 1.
    if (pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0)
        return code; // black, whatever its alpha
    code.clip = pixel[0];
    code.frame = pixel[1] + 256 * pixel[2];
    code.top = pixel[3] == 0xFF;
    return code;
}

std::vector<SeekRecord> SeekJournal(int clip)
{
    std::lock_guard lock(g_journalLock);
    // A clip that was never sought gets an empty list.
    return g_seeks[clip];
}

void ClearSeekJournal()
{
    std::lock_guard lock(g_journalLock);
    g_seeks.clear();
}

// Applies to all test streams at once, until it is changed or RegisterTestClasses switches it off.
void SeeksAwaitFirstDelivery(bool await) { g_seeksAwaitDelivery = await; }

std::vector<ResizerCall> ResizerCalls()
{
    std::lock_guard lock(g_journalLock);
    return g_resizerCalls;
}

void RegisterTestClasses()
{
    Com::RegisterBuiltInClass(kCodedSource, TestClassObject);
    Com::RegisterBuiltInClass(kTestResizer, TestClassObject);
    Com::RegisterBuiltInClass(kToneSource, TestClassObject);
    g_seeksAwaitDelivery = false;
    std::lock_guard lock(g_journalLock);
    g_resizerCalls.clear();
    g_seeks.clear();
}

// --- FrameSink ---------------------------------------------------------------

FrameSink::FrameSink() : CBaseRenderer(DShow::Testing::kTestClsid, L"frame sink", nullptr, nullptr) {}

HRESULT FrameSink::CheckMediaType(const CMediaType* type)
{
    return IsEqualGUID(type->majortype, MEDIATYPE_Video) || IsEqualGUID(type->majortype, MEDIATYPE_Audio)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FrameSink::DoRenderSample(IMediaSample* sample)
{
    Frame frame{};
    sample->GetTime(&frame.start, &frame.stop);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The bytes are copied because the sample's buffer goes back to its allocator and is used
    // again.
    frame.bytes.assign(data, data + sample->GetActualDataLength());
    std::lock_guard lock(m_mutex);
    const REFERENCE_TIME segment = InputPin()->CurrentStartTime();
    // A segment is noted with its first sample, not when it is announced. The test for no frames
    // lets a segment with the same start count again after a flush or Clear.
    if (segment != m_lastSegment || m_frames.empty()) {
        m_segments.push_back(segment);
        m_lastSegment = segment;
    }
    m_frames.push_back(std::move(frame));
    return S_OK;
}

// Frames are kept for now, since upstream may still be delivering; EndFlush drops them.
HRESULT FrameSink::BeginFlush()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = false;
    }
    return CBaseRenderer::BeginFlush();
}

HRESULT FrameSink::EndFlush()
{
    // Upstream's delivery has stopped by now: nothing from before the flush comes after this.
    {
        // The lists are emptied before the base class ends the flush and lets new samples in; the
        // other way round, the first new frames could be lost.
        std::lock_guard lock(m_mutex);
        m_ended = false;
        m_frames.clear();
        m_segments.clear();
        m_lastSegment = -1;
    }
    return CBaseRenderer::EndFlush();
}

HRESULT FrameSink::EndOfStream()
{
    {
        std::lock_guard lock(m_mutex);
        // Set before the base class reports completion, so whoever hears of that already finds
        // Ended true.
        m_ended = true;
    }
    return CBaseRenderer::EndOfStream();
}

std::vector<Frame> FrameSink::Frames()
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

void FrameSink::Clear()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_segments.clear();
    m_lastSegment = -1;
    m_ended = false;
}

bool FrameSink::Ended()
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

bool FrameSink::WaitFrames(size_t count, int milliseconds)
{
    return DShow::Testing::WaitFor(
        [&] {
            std::lock_guard lock(m_mutex);
            // The end of the stream also ends the wait, so a caller that needs the full count has
            // to check Frames itself.
            return m_frames.size() >= count || m_ended;
        },
        milliseconds);
}

std::vector<REFERENCE_TIME> FrameSink::Segments()
{
    std::lock_guard lock(m_mutex);
    return m_segments;
}

// --- RenderTest ---------------------------------------------------------------

void RenderTest::SetUp()
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Both sets of classes are registered before the engine is created, so that they can be found
    // when a graph is built.
    RegisterTestClasses();
    Des::RegisterRenderClasses();
    ASSERT_EQ(CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_INPROC_SERVER, IID_IAMTimeline,
                               reinterpret_cast<void**>(&timeline)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_RenderEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IRenderEngine,
                               reinterpret_cast<void**>(&engine)),
              S_OK);
    ASSERT_EQ(engine->SetTimelineObject(timeline), S_OK);
}

// The interfaces are released by hand because the fixture's members are destroyed only after
// CoUninitialize, which has to come last. The engine may be null if SetUp stopped early.
void RenderTest::TearDown()
{
    if (engine)
        engine->ScrapIt();
    for (FrameSink* sink : sinks)
        sink->Release();
    sinks.clear();
    pins.clear();
    graph.Release();
    engine.Release();
    timeline.Release();
    CoUninitialize();
}

// Takes over the type: its format block is freed once the group has been given it, so the caller
// must not use it again.
CComPtr<IAMTimelineComp> RenderTest::Group(AM_MEDIA_TYPE type, double fps)
{
    CComPtr<IAMTimelineObj> node;
    EXPECT_EQ(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
    CComQIPtr<IAMTimelineGroup> group(node.p);
    EXPECT_EQ(group->SetMediaType(&type), S_OK);
    FreeMediaType(type);
    EXPECT_EQ(group->SetOutputFPS(fps), S_OK);
    EXPECT_EQ(timeline->AddGroup(node), S_OK);
    return CComQIPtr<IAMTimelineComp>(node.p);
}

CComPtr<IAMTimelineTrack> RenderTest::Track(IAMTimelineComp* into, long priority)
{
    CComPtr<IAMTimelineObj> node;
    EXPECT_EQ(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_TRACK), S_OK);
    EXPECT_EQ(into->VTrackInsBefore(node, priority), S_OK);
    return CComQIPtr<IAMTimelineTrack>(node.p);
}

// The first pair of times places the clip on the timeline, the second selects the part of the
// media. With a clsid the name is the setup string of that source; with null it is a file to open.
CComPtr<IAMTimelineObj> RenderTest::Clip(IAMTimelineTrack* track, REFERENCE_TIME start, REFERENCE_TIME stop,
                                         REFERENCE_TIME mediaStart, REFERENCE_TIME mediaStop,
                                         const std::wstring& name, const GUID* clsid, int stretch)
{
    CComPtr<IAMTimelineObj> node;
    EXPECT_EQ(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_SOURCE), S_OK);
    CComQIPtr<IAMTimelineSrc> source(node.p);
    EXPECT_EQ(node->SetStartStop(start, stop), S_OK);
    EXPECT_EQ(source->SetMediaTimes(mediaStart, mediaStop), S_OK);
    EXPECT_EQ(source->SetMediaName(CComBSTR(name.c_str())), S_OK);
    EXPECT_EQ(source->SetStretchMode(stretch), S_OK);
    if (clsid) {
        EXPECT_EQ(node->SetSubObjectGUID(*clsid), S_OK);
    }
    EXPECT_EQ(track->SrcAdd(node), S_OK);
    return node;
}

HRESULT RenderTest::Build()
{
    HRESULT hr = engine->ConnectFrontEnd();
    if (FAILED(hr))
        return hr;
    hr = engine->GetFilterGraph(&graph);
    // The engine can report success and still hand out no graph, so the pointer is checked as
    // well.
    if (FAILED(hr) || !graph)
        return E_FAIL;
    // Without a clock every sample is rendered at once.
    if (CComQIPtr<IMediaFilter> filter{graph.p})
        filter->SetSyncSource(nullptr);
    // Asks for one group after another until the engine has no pin to give; that ends the loop and
    // is not an error. The indexes in sinks and pins are therefore the group numbers.
    for (long g = 0;; ++g) {
        CComPtr<IPin> pin;
        if (engine->GetGroupOutputPin(g, &pin) != S_OK)
            break;
        auto* sink = new FrameSink();
        // A new filter starts with no references. This one is the fixture's own and is released in
        // TearDown, which also covers a sink whose connection fails below.
        sink->AddRef();
        sinks.push_back(sink);
        hr = graph->AddFilter(sink, (L"Sink " + std::to_wstring(g)).c_str());
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(pin, static_cast<IPin*>(sink->GetPin(0)), nullptr);
        if (FAILED(hr))
            return hr;
        pins.push_back(pin);
    }
    return S_OK;
}

namespace {
// A null graph gives a null control, so calling Run, Pause or Stop before Build returns
// E_NOINTERFACE.
HRESULT Control(IGraphBuilder* graph, const std::function<HRESULT(IMediaControl*)>& call)
{
    CComQIPtr<IMediaControl> control(graph);
    return control ? call(control) : E_NOINTERFACE;
}
} // namespace

HRESULT RenderTest::Run() { return Control(graph, [](IMediaControl* c) { return c->Run(); }); }
HRESULT RenderTest::Pause() { return Control(graph, [](IMediaControl* c) { return c->Pause(); }); }
HRESULT RenderTest::Stop() { return Control(graph, [](IMediaControl* c) { return c->Stop(); }); }

// True only if the graph completes in time; a timeout and an abort both give false. The graph is
// not stopped afterwards.
bool RenderTest::RunToEnd(int milliseconds)
{
    CComQIPtr<IMediaEvent> events(graph.p);
    if (!events || FAILED(Run()))
        return false;
    LONG code = 0;
    const HRESULT hr = events->WaitForCompletion(milliseconds, &code);
    return hr == S_OK && code == EC_COMPLETE;
}

// Moves the start through the group's output pin and leaves the stop alone. The group must be one
// that Build connected, as at() throws for an unknown index.
HRESULT RenderTest::SeekGroup(size_t group, REFERENCE_TIME t)
{
    CComQIPtr<IMediaSeeking> seeking(pins.at(group).p);
    if (!seeking)
        return E_NOINTERFACE;
    return seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

} // namespace RenderTesting
