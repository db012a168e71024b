/*
 * Lets a test send known frames through the effects filter and examine what comes out.
 * EffectsGraph connects FrameSource, the filter and FrameRecorder; Play runs them to the end of
 * the stream and returns the recorded copies, which can be read with At and compared with
 * PaintedFrame. FrameStream takes its settings from its FrameSource while streaming, so a test
 * sets them before playing. JournalEffect serves tests that care about which calls an effect gets
 * rather than about pixels.
 */
#pragma once
// The effects filter's test graph: a source of RGB32 320 x 240 frames at
// 15 fps -> CVideoEffectsFilter -> a renderer that keeps every frame, on a
// clock of manual ticks. Also a recording effect for the call journal.

#include "timeline/effects/video_effects_filter.h"

#include "platform/dshow/clock.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/dshow/testing/dshow_testing.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace EffectsTest {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr LONG kFrameBytes = kWidth * kHeight * 4;
constexpr REFERENCE_TIME kSecond = 10000000;

// Frame n of 15 per second starts here.
inline REFERENCE_TIME FrameStart(std::int64_t n)
{
    // Worked out from n each time, so rounding does not add up: frame 1 starts at 666666, frame 2
    // at 1333333 and frame 15 at exactly 10000000.
    return n * kSecond / 15;
}

// The picture under the effects: bytes by position, and the frame number in
// the fourth byte; bottom-up rows as the type says.
inline void PaintFrame(BYTE* bits, std::int64_t n)
{
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x) {
            BYTE* p = bits + (static_cast<std::size_t>(row) * kWidth + x) * 4;
            p[0] = static_cast<BYTE>(x);
            p[1] = static_cast<BYTE>(row);
            // x runs to 319 and does not fit the first byte, so this one tells the two ranges
            // apart: x 44 gives 44 and 0x40, x 300 gives 44 and 0x60.
            p[2] = static_cast<BYTE>(0x40 + (x >> 8) * 0x20);
            p[3] = static_cast<BYTE>(n);
        }
}
inline std::vector<BYTE> PaintedFrame(std::int64_t n)
{
    std::vector<BYTE> bits(kFrameBytes);
    PaintFrame(bits.data(), n);
    return bits;
}

// The bytes of picture pixel (x, y), y counted from the top.
inline const BYTE* At(const std::vector<BYTE>& frame, int x, int y)
{
    // Rows are stored bottom-up, so y 0 is read from row 239.
    return frame.data() + (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 4;
}

// The arguments change the header and the sizes derived from it; the subtype stays RGB32 for every
// depth.
inline CMediaType FrameType(LONG width = kWidth, LONG height = kHeight, WORD bits = 32)
{
    CMediaType type;
    type.InitMediaType();
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(info, 0, sizeof(VIDEOINFOHEADER));
    info->AvgTimePerFrame = kSecond / 15;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bits;
    // Computed from the width, height and depth, so it has to follow them. The defaults give
    // 307200 bytes, the same as kFrameBytes.
    info->bmiHeader.biSizeImage = GetBitmapSize(&info->bmiHeader);
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    type.SetSampleSize(info->bmiHeader.biSizeImage);
    return type;
}

// FrameStream keeps a pointer to its source, and the source creates the stream, so the stream's
// methods are defined after both classes.
class FrameSource;

class FrameStream : public CSourceStream {
public:
    FrameStream(FrameSource* source, HRESULT* hr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

private:
    FrameSource* m_owner;
    // The next frame to deliver; reset whenever a streaming thread starts.
    std::int64_t m_index = 0;
};

// Delivers frames 0..count-1 after a segment starting at segmentStart; length
// (when set) gives the data length of frame n.
class FrameSource : public CSource {
public:
    explicit FrameSource(std::int64_t frames) : CSource(L"frame source", nullptr, CLSID_NULL), count(frames)
    {
        HRESULT hr = S_OK;
        // The CSourceStream constructor adds the pin to its CSource, which deletes it later, so
        // there is no delete here.
        stream = new FrameStream(this, &hr);
    }
    FrameStream* stream;
    std::int64_t count;
    REFERENCE_TIME segmentStart = 0;
    CMediaType type = FrameType();
    // When empty, each frame reports kFrameBytes.
    std::function<LONG(std::int64_t)> length;
};

inline FrameStream::FrameStream(FrameSource* source, HRESULT* hr)
    : CSourceStream(L"frame stream", hr, source, L"Out"), m_owner(source)
{
}
inline HRESULT FrameStream::CheckMediaType(const CMediaType* type)
{
    // Only the source's own type is accepted, so a connection cannot settle on another one.
    return *type == m_owner->type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}
inline HRESULT FrameStream::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = m_owner->type;
    return S_OK;
}
inline HRESULT FrameStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    // Fixed, because PaintFrame writes kFrameBytes whatever type the source offers.
    request->cbBuffer = kFrameBytes;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}
inline HRESULT FrameStream::OnThreadCreate()
{
    // The base class starts a new thread when the graph leaves the stopped state, so each run
    // begins again at frame 0.
    m_index = 0;
    return S_OK;
}
inline HRESULT FrameStream::OnThreadStartPlay()
{
    // Called before the first FillBuffer, so the segment arrives ahead of the samples.
    return DeliverNewSegment(m_owner->segmentStart, MAX_TIME, 1.0);
}
inline HRESULT FrameStream::FillBuffer(IMediaSample* sample)
{
    // S_FALSE makes the base class send the end of the stream and stop asking for frames.
    if (m_index >= m_owner->count)
        return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    PaintFrame(data, m_index);
    // The whole picture is painted in any case; length changes only the size that the sample
    // reports, which lets a test pass on a frame that claims to be short.
    sample->SetActualDataLength(m_owner->length ? m_owner->length(m_index) : kFrameBytes);
    REFERENCE_TIME start = FrameStart(m_index), stop = FrameStart(m_index + 1);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    ++m_index;
    return S_OK;
}

// Keeps the bytes and times of every frame.
class FrameRecorder : public DShow::Testing::CountingRenderer {
public:
    struct Frame {
        REFERENCE_TIME start = 0;
        std::vector<BYTE> bytes;
    };
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        Frame frame;
        REFERENCE_TIME stop = 0;
        sample->GetTime(&frame.start, &stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Copied because the sample's buffer returns to its allocator and is reused. The copy is
        // made before taking the lock, which then covers only the move into the list.
        frame.bytes.assign(data, data + sample->GetActualDataLength());
        {
            std::lock_guard<std::mutex> lock(m_framesLock);
            m_frames.push_back(std::move(frame));
        }
        return CountingRenderer::DoRenderSample(sample);
    }
    // Returns a copy, so the caller can read it without holding the lock while streaming goes on.
    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_framesLock);
        return m_frames;
    }

private:
    std::mutex m_framesLock;
    std::vector<Frame> m_frames;
};

// Manual ticks for the life of the graph: samples are due only as the test says.
struct ManualTicks {
    ManualTicks() { Win32::SetManualTicks(true); }
    ~ManualTicks() { Win32::SetManualTicks(false); }
};

struct EffectsGraph {
    explicit EffectsGraph(std::int64_t frames, const CMediaType& type = FrameType()) : source(frames)
    {
        // Set before the pins are connected, as that is when the type is agreed.
        source->type = type;
        HRESULT hr = S_OK;
        filter.p = new CVideoEffectsFilter(L"Video effects filter", &hr);
        // A new filter starts with a count of zero. This reference, released by HeldFilter, keeps
        // it alive after the graph lets go of it.
        filter.p->NonDelegatingAddRef();
        EXPECT_EQ(hr, S_OK);
        graph->SetSyncSource(clock.get());
        EXPECT_EQ(graph->AddFilter(source.Filter(), L"source"), S_OK);
        EXPECT_EQ(graph->AddFilter(filter.Filter(), L"effects"), S_OK);
        EXPECT_EQ(graph->AddFilter(renderer.Filter(), L"renderer"), S_OK);
        // The filter's input is connected before its output, so the incoming type is known when
        // the output needs one.
        EXPECT_EQ(graph->ConnectDirect(source.Pin(0), filter.Pin(0), nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(filter.Pin(1), renderer.Pin(0), nullptr), S_OK);
    }
    ~EffectsGraph()
    {
        // Stopped first, so that nothing is streaming when the clock is taken away.
        graph->Stop();
        graph->SetSyncSource(nullptr);
    }
    // Every frame is already due when the graph runs from stream time 0.
    std::vector<FrameRecorder::Frame> Play()
    {
        EXPECT_EQ(DShow::Testing::RunToEndOfStream(graph.get(), 20000), S_OK);
        return renderer->Frames();
    }

    // Members are destroyed in reverse order, so manual ticks are on before the clock is created
    // and stay on until everything else is gone.
    ManualTicks ticks;
    DShow::Testing::Held<CBaseReferenceClock> clock{L"clock", nullptr, nullptr};
    DShow::Testing::Held<FrameSource> source;
    struct HeldFilter {
        ~HeldFilter() { p->NonDelegatingRelease(); }
        CVideoEffectsFilter* operator->() const { return p; }
        IBaseFilter* Filter() const { return static_cast<IBaseFilter*>(p); }
        IPin* Pin(int index) const { return static_cast<IPin*>(p->GetPin(index)); }
        CVideoEffectsFilter* p = nullptr;
    } filter;
    DShow::Testing::Held<FrameRecorder> renderer;
    DShow::Testing::Held<DShow::Testing::TestGraph> graph; // goes first: disconnects and releases the filters
};

// An effect that notes each call (shared by its clones) and draws nothing.
class JournalEffect : public CVideoEffect {
public:
    // Has its own lock, as effects are called while streaming and the test reads from its own
    // thread.
    struct Journal {
        std::mutex lock;
        std::vector<std::string> calls;
        void Note(std::string call)
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back(std::move(call));
        }
        std::vector<std::string> Calls()
        {
            std::lock_guard<std::mutex> guard(lock);
            return calls;
        }
    };
    JournalEffect(REFERENCE_TIME start, REFERENCE_TIME stop, std::shared_ptr<Journal> journal)
        : m_journal(std::move(journal))
    {
        m_start = start;
        m_stop = stop;
    }
    void Draw(const CObjectStyleMap&, const VIDEOINFOHEADER*, Gdiplus::Graphics* graphics, REFERENCE_TIME t,
              REFERENCE_TIME) override
    {
        // A first frame at time 0 is noted as "Draw 0", with " without graphics" added when the
        // pointer is null.
        m_journal->Note("Draw " + std::to_string(t) + (graphics ? "" : " without graphics"));
    }
    void DrawRaw(const CObjectStyleMap&, const VIDEOINFOHEADER* format, BYTE* pixels, REFERENCE_TIME t,
                 REFERENCE_TIME) override
    {
        m_journal->Note("DrawRaw " + std::to_string(t) + (format && pixels ? "" : " without a frame"));
    }
    CVideoEffect* Clone() const override
    {
        // The clone gets the same journal, so calls made on the filter's copies reach the test.
        // The scale is not a constructor argument and is copied separately.
        auto* clone = new JournalEffect(m_start, m_stop, m_journal);
        clone->m_scale = m_scale;
        return clone;
    }
    // Accepts any text and ignores the times, which come from the constructor.
    BOOL SetParameters(const CString&, int&, REFERENCE_TIME, REFERENCE_TIME) override { return TRUE; }

private:
    std::shared_ptr<Journal> m_journal;
};

} // namespace EffectsTest
