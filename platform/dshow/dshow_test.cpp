/*
 * Tests filter graphs, allocator, media types, advise schedule, reference clock, class factory
 * templates and a transform's output samples against fixed results. Pipeline links a source, an
 * in-place transform and a renderer in a test graph, and ClockedPipeline puts that graph on a
 * clock the test moves by hand. Samples travel on the source's own thread, so a test starts the
 * graph, waits with WaitFor for a count or an event code, and then compares what the renderer
 * recorded. The later tests call one class directly and need no graph. Tests that switch to manual
 * ticks do it through a scoped object, so the setting does not outlast them.
 */
#include "platform/dshow/clock.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/testing/dshow_testing.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace DShow::Testing;

namespace {

constexpr LONG kBytes = 4096;

struct Pipeline {
    explicit Pipeline(bool readOnly = false)
    {
        // Set before the pins connect, because source and transform agree on their allocator
        // during the connection and the flag decides whether the buffers can be shared.
        source->readOnly = readOnly;
        EXPECT_EQ(graph->AddFilter(source.Filter(), L"source"), S_OK);
        EXPECT_EQ(graph->AddFilter(transform.Filter(), L"transform"), S_OK);
        EXPECT_EQ(graph->AddFilter(renderer.Filter(), L"renderer"), S_OK);
        // The upstream link comes first, the same order that
        // ConnectsInputFirstAndRefusesWrongTypes demands of a transform.
        EXPECT_EQ(graph->ConnectDirect(source.Pin(0), transform.Pin(0), nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(transform.Pin(1), renderer.Pin(0), nullptr), S_OK);
    }
    void Stop() { graph->Stop(); }
    void Run(REFERENCE_TIME start = 0) { graph->Run(start); }
    Held<PushSource> source;
    Held<InPlaceIncrementer> transform;
    Held<CountingRenderer> renderer;
    Held<TestGraph> graph; // goes first: disconnects and releases the filters
};

// A pipeline on a clock of manual ticks: time moves only when the test advances it.
struct ClockedPipeline {
    // Declared as the first member, so ticks are manual before the clock is constructed and go
    // back to normal after the clock is destroyed.
    struct ManualTicks {
        ManualTicks() { Win32::SetManualTicks(true); }
        ~ManualTicks() { Win32::SetManualTicks(false); }
    } ticks;
    Held<CBaseReferenceClock> clock{L"clock", nullptr, nullptr};
    Pipeline pipeline;

    ClockedPipeline() { pipeline.graph->SetSyncSource(clock.get()); }
    ~ClockedPipeline()
    {
        // Streaming ends before the clock is taken away, so no renderer is still waiting on it.
        // This body runs ahead of the member destructors, while graph and clock are both alive.
        pipeline.Stop();
        pipeline.graph->SetSyncSource(nullptr);
    }
    // Runs with stream time 0 after the time from now.
    void RunIn(REFERENCE_TIME after)
    {
        // Run takes an absolute clock time, and stream time is the clock's time minus that start.
        // With after = 1 the stream time begins at -1, and advancing the clock by 1 brings it to
        // 0, when sample 0 is due.
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        pipeline.Run(now + after);
    }
};

TEST(DshowPipelineTest, PassesSamplesWithTimesFlagsAndBytesThenOneEndOfStream)
{
    // In place: one allocator from source to renderer, unless the source lends its buffers read-only.
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "shared");
        Pipeline pipeline(readOnly);
        pipeline.source->limit = 100;
        pipeline.Run();
        // The end-of-stream code arrives after the last sample, so once it is there the list of
        // samples is complete and can be read without racing the source thread.
        ASSERT_TRUE(WaitFor([&] { return !pipeline.graph->Codes().empty(); }));
        EXPECT_EQ(pipeline.graph->Codes(), std::vector<LONG>{EC_COMPLETE});
        const std::vector<Rendered> samples = pipeline.renderer->Samples();
        ASSERT_EQ(samples.size(), 100u);
        for (LONGLONG i = 0; i < 100; ++i) {
            const Rendered& r = samples[i];
            // Times are in units of 100 ns, so a frame lasts 400000 units or 40 ms. Sample 8, for
            // example, runs from 3200000 to 3600000, is no sync point (8 % 3 = 2), holds 4096 - 1
            // = 4095 bytes and has 9 as its first and last byte.
            EXPECT_EQ(r.start, i * 400000);
            EXPECT_EQ(r.stop, i * 400000 + 400000);
            EXPECT_EQ(r.sync, i % 3 == 0);
            EXPECT_EQ(r.discontinuity, i == 0);
            EXPECT_EQ(r.length, kBytes - i % 7);
            EXPECT_EQ(r.first, static_cast<BYTE>(i + 1));
            EXPECT_EQ(r.last, static_cast<BYTE>(i + 1));
        }
        EXPECT_EQ(pipeline.renderer->SegmentStart(), 0);
        // Both sides are booleans: the two ends share one allocator exactly when the source is not
        // read-only. A read-only buffer cannot be changed in place, so the transform needs a
        // second allocator for its output.
        EXPECT_EQ(pipeline.source->stream->Allocator() == pipeline.renderer->InputPin()->Allocator(), !readOnly);
    }
}

TEST(DshowPipelineTest, FillFailureSendsErrorAbortAndEndOfStream)
{
    Pipeline pipeline;
    pipeline.source->failAt = 3;
    pipeline.Run();
    // The two codes are sent one after the other, so waiting for just one could read the list
    // between them.
    ASSERT_TRUE(WaitFor([&] { return pipeline.graph->Codes().size() >= 2; }));
    EXPECT_EQ(pipeline.graph->Codes(), (std::vector<LONG>{EC_ERRORABORT, EC_COMPLETE}));
    // Samples 0, 1 and 2 got through before the fill with index 3 failed.
    EXPECT_EQ(pipeline.renderer->Count(), 3u);
}

TEST(DshowPipelineTest, PausedRendererHoldsOneSampleAndStopsWithoutDeadlock)
{
    // The cycles repeat the stop because the source thread may be at a different point each time,
    // and a deadlock may need one particular interleaving.
    for (int cycle = 0; cycle < 20; ++cycle) {
        Pipeline pipeline;
        // Paused from the renderer upstream, so each filter is ready to receive before the one
        // that feeds it starts to push.
        pipeline.renderer->Pause();
        pipeline.transform->Pause();
        pipeline.source->Pause();
        FILTER_STATE state;
        ASSERT_TRUE(WaitFor([&] { return pipeline.renderer->HaveCurrentSample(); }));
        // A zero timeout is enough, since the held sample has already completed the move to
        // paused. Without one the answer is VFW_S_STATE_INTERMEDIATE, as the next test shows.
        EXPECT_EQ(pipeline.renderer->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Paused);
        // A held sample does not count as rendered while the renderer stays paused.
        EXPECT_EQ(pipeline.renderer->Count(), 0u);
        // The source now waits for a buffer: the renderer holds one, the rest are queued behind it.
        pipeline.Stop();
        // Stop has to free a source thread blocked on a buffer and join it; a thread that still
        // exists here would go on using pins that are about to be disconnected.
        EXPECT_FALSE(pipeline.source->stream->ThreadExists());
    }
}

TEST(DshowPipelineTest, PausedWithoutSampleIsIntermediate)
{
    Pipeline pipeline;
    pipeline.source->limit = 0;
    // Only the renderer is paused, so nothing pushes a sample to it and its pause cannot complete.
    // The reported state is already State_Paused, while the return value says that the transition
    // is still open.
    pipeline.renderer->Pause();
    FILTER_STATE state;
    EXPECT_EQ(pipeline.renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
}

TEST(DshowPipelineTest, RendersEachSampleWhenDueOnTheManualClock)
{
    ClockedPipeline clocked;
    Pipeline& pipeline = clocked.pipeline;
    pipeline.source->limit = 5;
    // The clock stands still after this call, so sample 0 remains one unit away until the loop
    // advances it.
    clocked.RunIn(1); // sample 0 is due one unit from now
    for (int i = 0; i < 5; ++i) {
        // Sample i starts at i * 40 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The sleep gives a renderer that ignores the clock time to render too soon. Sample i is
        // still in the future here, so exactly i samples must have been rendered.
        EXPECT_EQ(pipeline.renderer->Count(), static_cast<size_t>(i)) << i;
        // The first step of 1 brings stream time to 0, and each later step adds a whole frame:
        // 400000 for sample 1, 800000 for sample 2, up to 1600000 for sample 4.
        Win32::AdvanceMediaClock(i == 0 ? 1 : kFrameTime);
        ASSERT_TRUE(WaitFor([&] { return pipeline.renderer->Count() == static_cast<size_t>(i + 1); })) << i;
    }
    for (const Rendered& r : pipeline.renderer->Samples())
        EXPECT_GE(r.streamTime, r.start);
    // With the limit of 5 reached, the end of stream must also get through on the manual clock.
    ASSERT_TRUE(WaitFor([&] { return !pipeline.graph->Codes().empty(); }));
}

TEST(DshowSourceSeekingTest, SeekWhileRunningFlushesStartsANewSegmentAndRestartsTimes)
{
    ClockedPipeline clocked;
    Pipeline& pipeline = clocked.pipeline;
    clocked.RunIn(1);
    // Stream time goes from -1 to 0, which makes sample 0 due and no other.
    Win32::AdvanceMediaClock(1);
    ASSERT_TRUE(WaitFor([&] { return pipeline.renderer->Count() == 1; }));
    Win32::AdvanceMediaClock(kFrameTime); // sample 1 renders, sample 2 waits for its time
    ASSERT_TRUE(WaitFor([&] { return pipeline.renderer->Count() == 2; }));

    // The seeking interface is asked of the source's output pin, and the reference it returns is
    // given back at the end of the test.
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(pipeline.source.Pin(0)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONGLONG position = 5 * UNITS;
    // Called while the renderer holds a sample for stream time 800000. The flush has to break that
    // wait, or the source thread could not stop and start again at the new position.
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    // Stream time is one frame: the new segment's first two samples are due.
    ASSERT_TRUE(WaitFor([&] { return pipeline.renderer->Count() >= 4; }));
    const std::vector<std::string> expected = {
        "Segment 0 4611686018427387903 1", "Sample 0", "Sample 400000", "BeginFlush", "EndFlush",
        "Segment 50000000 4611686018427387903 1", "Sample 0", "Sample 400000"};
    std::vector<std::string> journal = pipeline.renderer->Journal();
    // The source keeps streaming, so the journal may have grown past the expected entries and only
    // its beginning is compared. The min keeps resize from padding a short journal with empty
    // strings, which would blur the failure message.
    journal.resize(std::min(journal.size(), expected.size()));
    EXPECT_EQ(journal, expected);
    // Content from 5 s on (frame 125), one added by the transform.
    EXPECT_EQ(pipeline.renderer->Samples()[2].first, static_cast<BYTE>(126));
    LONGLONG current = 0, stop = 0;
    seeking->GetPositions(&current, &stop);
    EXPECT_EQ(current, 5 * UNITS);
    seeking->Release();
}

TEST(DshowPipelineTest, StopReleasesASampleWaitingForItsTime)
{
    ClockedPipeline clocked;
    Pipeline& pipeline = clocked.pipeline;
    // The same pipeline is run again each time, so a stop must also leave it fit to start anew.
    for (int cycle = 0; cycle < 10; ++cycle) {
        // The manual clock is not advanced in this test, so the sample can leave the renderer only
        // through Stop.
        clocked.RunIn(3600 * UNITS); // nothing is due for an hour
        ASSERT_TRUE(WaitFor([&] { return pipeline.renderer->HaveCurrentSample(); })) << cycle;
        ASSERT_EQ(pipeline.graph->Stop(), S_OK);
        EXPECT_FALSE(pipeline.source->stream->ThreadExists()) << cycle;
        EXPECT_FALSE(pipeline.renderer->HaveCurrentSample()) << cycle;
    }
    // The samples dropped by the stops are thrown away and must not be counted as rendered.
    EXPECT_EQ(pipeline.renderer->Count(), 0u);
}

TEST(DshowTestGraphTest, HoldsConnectsReconnectsAndRemovesFilters)
{
    Pipeline pipeline;
    TestGraph* graph = pipeline.graph.get();
    // The filters were added source first, yet the state order begins at the renderer, so
    // receivers change state before the filters that push to them.
    EXPECT_EQ(graph->StateOrder(), (std::vector<IBaseFilter*>{pipeline.renderer.Filter(),
                                                              pipeline.transform.Filter(), pipeline.source.Filter()}));
    EXPECT_EQ(graph->RendererCount(), 1);
    Held<CountingRenderer> outsider;
    // The refused name leaves the outsider out of the graph, and the next call depends on that: it
    // fails because the filter is not a member, not because of its pin.
    EXPECT_EQ(graph->AddFilter(outsider.Filter(), L"renderer"), VFW_E_DUPLICATE_NAME);
    EXPECT_EQ(graph->ConnectDirect(pipeline.transform.Pin(1), outsider.Pin(0), nullptr), VFW_E_NOT_IN_GRAPH);
    // The arguments are swapped here: an input pin is given where the output pin belongs.
    EXPECT_EQ(graph->ConnectDirect(pipeline.renderer.Pin(0), pipeline.transform.Pin(1), nullptr),
              VFW_E_INVALID_DIRECTION);
    IBaseFilter* found = nullptr;
    ASSERT_EQ(graph->FindFilterByName(L"transform", &found), S_OK);
    EXPECT_EQ(found, pipeline.transform.Filter());
    found->Release();
    IEnumFilters* filters = nullptr;
    ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
    // Four slots for three filters: asking for more than there are gives S_FALSE together with a
    // valid count. Each filter returned carries a reference that the loop gives back.
    IBaseFilter* listed[4] = {};
    ULONG fetched = 0;
    EXPECT_EQ(filters->Next(4, listed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i)
        listed[i]->Release();
    filters->Release();

    // Started from the input end; afterwards the same two pins must be joined again, which
    // ConnectedTo confirms.
    EXPECT_EQ(graph->Reconnect(pipeline.renderer.Pin(0)), S_OK);
    IPin* peer = nullptr;
    ASSERT_EQ(pipeline.renderer.Pin(0)->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, pipeline.transform.Pin(1));
    peer->Release();

    // With no samples to send, the running graph is there only to have the next two calls refused.
    pipeline.source->limit = 0;
    ASSERT_EQ(graph->Run(), S_OK);
    EXPECT_EQ(graph->Reconnect(pipeline.transform.Pin(1)), VFW_E_NOT_STOPPED);
    EXPECT_EQ(graph->RemoveFilter(pipeline.transform.Filter()), VFW_E_NOT_STOPPED);
    ASSERT_EQ(graph->Stop(), S_OK);
    ASSERT_EQ(graph->RemoveFilter(pipeline.transform.Filter()), S_OK);
    // Taking out the middle filter must break the link on both sides, or the neighbours would keep
    // pointing at a pin outside the graph.
    EXPECT_FALSE(pipeline.source->stream->IsConnected());
    EXPECT_FALSE(pipeline.renderer->InputPin()->IsConnected());
    // The renderer is still in the graph, but with its input unconnected it no longer counts as
    // one.
    EXPECT_EQ(graph->RendererCount(), 0);
}

TEST(DshowAllocatorTest, LendsCommittedBuffersAndRefusesWhatItMust)
{
    IMemAllocator* allocator = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    // One buffer of at least 100 bytes, aligned to 64, with a 16-byte prefix. Prefix and data need
    // 116 bytes, so the smallest total that is a multiple of 64 is 128.
    ALLOCATOR_PROPERTIES request{1, 100, 64, 16};
    ALLOCATOR_PROPERTIES actual{};
    // The alignment must be a power of two, and 3 is not.
    ALLOCATOR_PROPERTIES badAlign{1, 100, 3, 0};
    EXPECT_EQ(allocator->SetProperties(&badAlign, &actual), VFW_E_BADALIGN);
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ((actual.cbBuffer + actual.cbPrefix) % 64, 0);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The alignment applies to the start of the prefix, so the data pointer itself lies 16 bytes
    // past a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data - 16) % 64, 0u);
    EXPECT_EQ(sample->SetActualDataLength(sample->GetSize() + 1), VFW_E_BUFFER_OVERFLOW);
    IMediaSample* second = nullptr;
    // The only buffer is out as sample, so a call that may not wait has to fail at once.
    EXPECT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    // A waiter leaves with VFW_E_NOT_COMMITTED when the allocator decommits.
    HRESULT waited = S_OK;
    std::thread waiter([&] { waited = allocator->GetBuffer(&second, nullptr, nullptr, 0); });
    // Gives the waiter time to block inside GetBuffer. If it comes late it finds the allocator
    // decommitted and gets the same result, so the test does not depend on the timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    allocator->Decommit();
    waiter.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
    // Decommitting does not take back the buffer still held as sample, and the sizes cannot change
    // under it.
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    // The allocator lives until its last sample returns.
    allocator->Release();
    sample->Release();
}

TEST(DshowMediaTypeTest, ViewsNeedTheFormatTypeAndEnoughBytes)
{
    // video tells whether VideoInfo() should return a view for a block of this format type, length
    // and biSize.
    struct Case {
        const char* name;
        GUID format;
        ULONG length;
        DWORD biSize;
        bool video;
    };
    const Case cases[] = {
        {"whole", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), sizeof(BITMAPINFOHEADER), true},
        {"short block", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) - 1, sizeof(BITMAPINFOHEADER), false},
        {"wrong format type", FORMAT_WaveFormatEx, sizeof(VIDEOINFOHEADER), sizeof(BITMAPINFOHEADER), false},
        {"biSize past the block", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), sizeof(BITMAPINFOHEADER) + 4, false},
        {"biSize too small", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), 8, false},
    };
    for (const Case& c : cases) {
        CMediaType type(&MEDIATYPE_Video);
        type.SetFormatType(&c.format);
        BYTE* block = type.AllocFormatBuffer(c.length);
        // biSize is written only into a block that holds the whole structure; the short one has to
        // be refused by its length alone.
        if (c.length >= sizeof(VIDEOINFOHEADER))
            reinterpret_cast<VIDEOINFOHEADER*>(block)->bmiHeader.biSize = c.biSize;
        EXPECT_EQ(type.VideoInfo() != nullptr, c.video) << c.name;
        // None of the cases carries the format type that VideoInfo2() needs, so even the whole
        // block gives null.
        EXPECT_EQ(type.VideoInfo2(), nullptr) << c.name;
    }

    // The fields agree with each other: 2 channels of 16 bits make a 4-byte block, and 48000 * 4 =
    // 192000 bytes per second.
    WAVEFORMATEX wave{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    CMediaType audio;
    ASSERT_EQ(CreateAudioMediaType(&wave, &audio, TRUE), S_OK);
    EXPECT_TRUE(IsEqualGUID(audio.subtype, MEDIASUBTYPE_PCM));
    ASSERT_NE(audio.WaveFormat(), nullptr);
    reinterpret_cast<WAVEFORMATEX*>(audio.Format())->cbSize = 2; // claims bytes the block lacks
    EXPECT_EQ(audio.WaveFormat(), nullptr);

    // A partial type that names only the major type leaves the rest open and matches; once a
    // subtype is set it has to be equal.
    CMediaType partial(&MEDIATYPE_Audio);
    EXPECT_TRUE(audio.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    EXPECT_FALSE(audio.MatchesPartial(&partial));
}

// An object that counts its references.
class CountedUnknown : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    // Does not delete at zero: the object lives on the test's stack, and the test reads the count
    // afterwards.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    int references = 0;
};

TEST(DshowMediaTypeTest, InitMediaTypeLetsGoOfTheFormatBlockAndObjectItReplaces)
{
    CountedUnknown object;
    CMediaType type(&MEDIATYPE_Video);
    ASSERT_NE(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)), nullptr);
    type.pUnk = &object;
    // The pointer was stored by hand, so this adds the one reference that the media type now owns
    // and must release. The object is declared before the type and therefore outlives it.
    object.AddRef();
    type.InitMediaType();
    EXPECT_EQ(object.references, 0) << "the object is released";
    EXPECT_EQ(type.pbFormat, nullptr); // the block is freed (the leak checker sees it otherwise)
    EXPECT_EQ(type.cbFormat, 0u);
    EXPECT_EQ(type.pUnk, nullptr);
    EXPECT_TRUE(IsEqualGUID(type.majortype, GUID_NULL));
    EXPECT_EQ(type.lSampleSize, 1u);
    EXPECT_TRUE(type.bFixedSizeSamples);
}

TEST(DshowMediaTypeTest, BitmapSizeIsZeroForNegativeOrOverflowingSizes)
{
    struct Case {
        LONG width, height;
        WORD bits;
        DWORD expected;
    };
    // Rows are padded to 4 bytes: 3 pixels of 24 bits take 9 bytes and become 12, times 2 rows
    // gives 24. A negative height means a top-down image and counts by its size, so 640 x -480 at
    // 16 bits is 1280 * 480 = 614400.
    const Case cases[] = {{640, 480, 32, 640 * 480 * 4}, {3, 2, 24, 12 * 2}, {640, -480, 16, 640 * 2 * 480},
                          {-1, 10, 32, 0},               {0x7FFFFFFF, 0x7FFFFFFF, 32, 0}};
    for (const Case& c : cases) {
        BITMAPINFOHEADER header{};
        header.biSize = sizeof(header);
        header.biWidth = c.width;
        header.biHeight = c.height;
        header.biBitCount = c.bits;
        EXPECT_EQ(GetBitmapSize(&header), c.expected) << c.width << "x" << c.height;
    }
}

TEST(DshowScheduleTest, FiresOneShotAndPeriodicAdvisesInOrder)
{
    // Declared ahead of the schedule that signals it, so it is still valid for as long as the
    // schedule exists.
    CAMEvent earliest;
    CAMSchedule schedule(earliest);
    CAMEvent first, second;
    // A semaphore counts its releases, so the test can tell one firing from several; an event
    // would merge them.
    HANDLE periodic = CreateSemaphoreW(nullptr, 0, 100, nullptr);
    const DWORD_PTR a = schedule.AddAdvisePacket(100, 0, first, FALSE);
    // earliest is signalled when a new packet goes to the front of the list: 100 in an empty list
    // does, 200 behind it does not, 50 does again. Check also resets the event, which is why the
    // next check can be false.
    EXPECT_TRUE(earliest.Check());
    const DWORD_PTR b = schedule.AddAdvisePacket(200, 0, second, FALSE);
    EXPECT_FALSE(earliest.Check());
    const DWORD_PTR c = schedule.AddAdvisePacket(50, 30, periodic, TRUE);
    EXPECT_TRUE(earliest.Check());
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    // A periodic advise with a period of 0 would never move forward, so it is refused with cookie
    // 0.
    EXPECT_EQ(schedule.AddAdvisePacket(10, 0, periodic, TRUE), 0u);

    EXPECT_EQ(schedule.Advise(49), 50);
    // At 100 the packets for 50 and 100 are due. The periodic one steps 50, 80, 110 to the first
    // time still ahead but releases its semaphore once, and 110 comes before the remaining 200.
    EXPECT_EQ(schedule.Advise(100), 110); // periodic re-armed by whole periods: 50 -> 110
    EXPECT_TRUE(first.Check());
    EXPECT_FALSE(second.Check());
    EXPECT_EQ(WaitForSingleObject(periodic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(periodic, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(schedule.Unadvise(b), S_OK);
    EXPECT_EQ(schedule.Unadvise(b), S_FALSE);
    // The one-shot packet left the schedule when it fired, so its cookie is no longer known.
    EXPECT_EQ(schedule.Unadvise(a), S_FALSE);
    // From 110 seven periods of 30 lead to 320, the first time after 300. The packet for 200 was
    // cancelled and must not fire.
    EXPECT_EQ(schedule.Advise(300), 320);
    EXPECT_FALSE(second.Check());
    EXPECT_EQ(schedule.GetAdviseCount(), 1u);
    CloseHandle(periodic);
}

TEST(DshowClockTest, BadAdviseArgumentsGiveCookieZero)
{
    auto* clock = new CBaseReferenceClock(L"clock", nullptr, nullptr);
    // The object is created with a count of zero, so the test takes the first reference; the
    // matching NonDelegatingRelease below destroys the clock.
    clock->NonDelegatingAddRef();
    CAMEvent event;
    // Starts at a nonzero value before each call, so the check proves that the failing call itself
    // cleared it.
    DWORD_PTR cookie = 7;
    EXPECT_EQ(clock->AdviseTime(0, -1, reinterpret_cast<HEVENT>(static_cast<HANDLE>(event)), &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    cookie = 7;
    EXPECT_EQ(clock->AdvisePeriodic(0, 0, 1, &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    cookie = 7;
    EXPECT_EQ(clock->AdviseTime(0, 0, 0, &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    // Pending advises are dropped with the clock, never signalled.
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    ASSERT_EQ(clock->AdviseTime(now, 3600 * UNITS, reinterpret_cast<HEVENT>(static_cast<HANDLE>(event)), &cookie),
              S_OK);
    clock->NonDelegatingRelease();
    EXPECT_FALSE(event.Check());
}

// Set when the advise thread of the clock under test ends.
std::atomic<bool> g_adviseThreadEnded{false};
// An object of this type is thread-local in GetPrivateTime, so its destructor runs when that
// thread exits and marks the end.
struct AdviseThreadEnd {
    ~AdviseThreadEnd() { g_adviseThreadEnded = true; }
};

// A clock of its own time, as a renderer's clock is: its advise thread reads
// the derived part, which must be whole until that thread has ended.
class CountingClock : public CBaseReferenceClock {
public:
    CountingClock(std::atomic<int>& reads, bool& threadEndedFirst)
        : CBaseReferenceClock(L"counting", nullptr, nullptr), m_reads(reads), m_threadEndedFirst(threadEndedFirst)
    {
    }
    // Runs before the base class destructor. The flag is true here only if the advise thread had
    // ended before the teardown began, and not merely at some point during it.
    ~CountingClock() override { m_threadEndedFirst = g_adviseThreadEnded; }
    REFERENCE_TIME GetPrivateTime() override
    {
        // Plants the marker on first use by a thread other than the creator. The test's own
        // GetTime calls come from the creating thread and must not plant one, since that thread
        // outlives the clock.
        if (std::this_thread::get_id() != m_creator) {
            static thread_local AdviseThreadEnd end;
            (void)&end;
        }
        ++m_reads;
        return m_base + CBaseReferenceClock::GetPrivateTime();
    }

private:
    std::atomic<int>& m_reads;
    bool& m_threadEndedFirst;
    const std::thread::id m_creator = std::this_thread::get_id();
    // Lives in the derived part, so a read after that part is gone would be a read of dead memory.
    REFERENCE_TIME m_base = 5 * UNITS;
};

TEST(DshowClockTest, TheLastReleaseEndsTheAdviseThreadBeforeTheClockGoes)
{
    struct ManualTicks {
        ManualTicks() { Win32::SetManualTicks(true); }
        ~ManualTicks() { Win32::SetManualTicks(false); }
    } ticks;
    for (int round = 0; round < 5; ++round) {
        // The clock keeps references to these two locals and writes one from its destructor, so
        // they have to outlive it.
        std::atomic<int> reads{0};
        bool threadEndedFirst = false;
        g_adviseThreadEnded = false;
        auto* clock = new CountingClock(reads, threadEndedFirst);
        clock->NonDelegatingAddRef();
        CAMEvent event;
        REFERENCE_TIME now = 0;
        ASSERT_EQ(clock->GetTime(&now), S_OK);
        EXPECT_GE(now, 5 * UNITS);
        DWORD_PTR cookie = 0;
        // Never due: with manual ticks the thread looks at the schedule every millisecond.
        ASSERT_EQ(clock->AdviseTime(now, 3600 * UNITS, reinterpret_cast<HEVENT>(static_cast<HANDLE>(event)), &cookie),
                  S_OK);
        // Taken after the last clock call made by this thread, so the further reads can come only
        // from the advise thread. Waiting for three of them proves that it is running.
        const int before = reads;
        ASSERT_TRUE(WaitFor([&] { return reads > before + 2; })) << round;
        // Drops the only reference. The destructor has filled threadEndedFirst by the time this
        // returns.
        clock->NonDelegatingRelease();
        EXPECT_TRUE(threadEndedFirst) << "the advise thread ran on while the clock was torn down, round " << round;
        EXPECT_FALSE(event.Check());
    }
}

} // namespace

namespace {

CUnknown* NewRenderer(LPUNKNOWN, HRESULT*) { return new (std::nothrow) CountingRenderer; }
CUnknown* NewFailing(LPUNKNOWN, HRESULT* hr)
{
    *hr = E_OUTOFMEMORY;
    return nullptr;
}

constexpr GUID kFailingClsid = Win32::MakeGuid("1B0E3C52-7A1F-4D0B-9E55-3C2D1A0B9F02");
// Static storage, because a class factory keeps a pointer to its entry and does not copy it.
const CFactoryTemplate kTemplates[] = {{L"renderer", &kTestClsid, NewRenderer, nullptr, nullptr},
                                       {L"failing", &kFailingClsid, NewFailing, nullptr, nullptr}};

TEST(DshowFactoryTest, TemplatesGiveClassFactoriesAndCountTheModule)
{
    IClassFactory* factory = nullptr;
    IUnknown* unknown = nullptr;
    // A class object offers just IUnknown and IClassFactory. The next call uses an interface id as
    // the class id, simply a value that no entry has.
    EXPECT_EQ(DShow::GetClassObject(kTemplates, 2, kTestClsid, IID_IBaseFilter, reinterpret_cast<void**>(&unknown)),
              E_NOINTERFACE);
    EXPECT_EQ(DShow::GetClassObject(kTemplates, 2, IID_IPin, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
    // Read before the factory exists. The count returns to this value while the factory is still
    // held, so the factory alone does not keep the module loaded; created objects and LockServer
    // do.
    const LONG before = Com::ModuleLocks();
    ASSERT_EQ(DShow::GetClassObject(kTemplates, 2, kTestClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_GT(Com::ModuleLocks(), before);
    filter->Release();
    EXPECT_EQ(Com::ModuleLocks(), before);
    factory->LockServer(TRUE);
    EXPECT_EQ(Com::ModuleLocks(), before + 1);
    factory->LockServer(FALSE);
    factory->Release();

    ASSERT_EQ(DShow::GetClassObject(kTemplates, 2, kFailingClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), E_OUTOFMEMORY);
    // The variable still held the address of the released filter, so this shows that the failing
    // call clears the output.
    EXPECT_EQ(filter, nullptr);
    factory->Release();
}

} // namespace

namespace {

// Copies input to output; accepts video in, RGB32 or RGB24 out.
class Copier : public CTransformFilter {
public:
    Copier() : CTransformFilter(L"copier", nullptr, kTestClsid) {}
    HRESULT CheckInputType(const CMediaType* type) override
    {
        return IsEqualGUID(*type->Type(), MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Looks at the output type alone; the input was already judged by CheckInputType.
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override
    {
        return IsEqualGUID(*out->Subtype(), MEDIASUBTYPE_RGB32) || IsEqualGUID(*out->Subtype(), MEDIASUBTYPE_RGB24)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // With a single buffer, an output sample that is not released would block the next request
        // for one.
        request->cBuffers = 1;
        request->cbBuffer = kBytes;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = TestType();
        return S_OK;
    }
    HRESULT Transform(IMediaSample*, IMediaSample* out) override
    {
        out->SetActualDataLength(1);
        return S_OK;
    }
    using CTransformFilter::InitializeOutputSample;
    // Pretends that a frame was dropped, which must mark the next output sample as a
    // discontinuity.
    void SetSkipped() { m_bSampleSkipped = TRUE; }
};

TEST(DshowTransformTest, ConnectsInputFirstAndRefusesWrongTypes)
{
    Held<PushSource> source;
    Held<Copier> copier;
    Held<CountingRenderer> renderer;
    // The output type follows from the input, so the output pin refuses to connect while the input
    // has no connection.
    EXPECT_EQ(copier.Pin(1)->Connect(renderer.Pin(0), nullptr), E_UNEXPECTED);
    CMediaType audio(&MEDIATYPE_Audio);
    audio.SetSubtype(&MEDIASUBTYPE_PCM);
    audio.SetFormatType(&FORMAT_None);
    // The same type is offered directly to the input pin and then through the source's Connect;
    // both ways must end in the same refusal.
    EXPECT_EQ(copier.Pin(0)->ReceiveConnection(source.Pin(0), &audio), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(source.Pin(0)->Connect(copier.Pin(0), &audio), VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(source.Pin(0)->Connect(copier.Pin(0), nullptr), S_OK);
    ASSERT_EQ(copier.Pin(1)->Connect(renderer.Pin(0), nullptr), S_OK);

    // Reconnected with another type while stopped; refused while running.
    CMediaType rgb24 = TestType();
    rgb24.SetSubtype(&MEDIASUBTYPE_RGB24);
    // There is no graph here to break the link, and Disconnect clears only the pin it is called
    // on, so both ends are called.
    EXPECT_EQ(copier.Pin(1)->Disconnect(), S_OK);
    EXPECT_EQ(renderer.Pin(0)->Disconnect(), S_OK);
    ASSERT_EQ(copier.Pin(1)->Connect(renderer.Pin(0), &rgb24), S_OK);
    EXPECT_TRUE(IsEqualGUID(renderer->InputPin()->CurrentMediaType().subtype, MEDIASUBTYPE_RGB24));
    source->limit = 0;
    renderer->Run(0);
    copier->Run(0);
    EXPECT_EQ(copier.Pin(1)->Disconnect(), VFW_E_NOT_STOPPED);
    renderer->Stop();
    copier->Stop();
    source->Stop();
    // Connected pins hold references to each other, so all four are disconnected before the
    // holders let go of the filters.
    for (IPin* pin : {source.Pin(0), copier.Pin(0), copier.Pin(1), renderer.Pin(0)})
        pin->Disconnect();
}

TEST(DshowTransformTest, OutputSamplesCarryTheInputsTimesFlagsAndMediaTimes)
{
    struct Case {
        const char* name;
        bool timed, stopValid, sync, discontinuity, preroll, mediaTime, skipped;
    };
    const Case cases[] = {
        {"untimed", false, false, false, false, false, false, false},
        {"start only", true, false, true, false, false, false, false},
        {"start and stop", true, true, false, true, true, true, false},
        {"after a skipped frame", true, true, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        Held<PushSource> source;
        Held<Copier> copier;
        Held<CountingRenderer> renderer;
        ASSERT_EQ(source.Pin(0)->Connect(copier.Pin(0), nullptr), S_OK);
        ASSERT_EQ(copier.Pin(1)->Connect(renderer.Pin(0), nullptr), S_OK);
        IMemAllocator* allocator = source->stream->Allocator();
        // The source is not started in this test, so nothing else commits its allocator, and
        // GetBuffer would fail with VFW_E_NOT_COMMITTED.
        ASSERT_EQ(allocator->Commit(), S_OK);
        copier->Output()->Allocator()->Commit();
        renderer->Pause();
        copier->Pause();

        IMediaSample* in = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&in, nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = 10, stop = 20;
        LONGLONG mediaStart = 3, mediaStop = 4;
        in->SetTime(c.timed ? &start : nullptr, c.stopValid ? &stop : nullptr);
        in->SetSyncPoint(c.sync);
        in->SetDiscontinuity(c.discontinuity);
        in->SetPreroll(c.preroll);
        if (c.mediaTime)
            in->SetMediaTime(&mediaStart, &mediaStop);
        IMediaSample2* in2 = nullptr;
        in->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&in2));
        AM_SAMPLE2_PROPERTIES props{};
        in2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        props.dwTypeSpecificFlags = 0x55;
        // The length stops short of the time fields, so SetProperties changes just the fields
        // ahead of tStart. The times set above stay as they are, and the sample flags go back as
        // they were read.
        props.cbData = offsetof(AM_SAMPLE2_PROPERTIES, tStart);
        in2->SetProperties(props.cbData, reinterpret_cast<BYTE*>(&props));
        in2->Release();
        // Calls the base class version on purpose: it records the sample's properties in the input
        // pin, where InitializeOutputSample finds them, without running the transform.
        ASSERT_EQ(copier->Input()->CBaseInputPin::Receive(in), S_OK) << c.name;
        if (c.skipped)
            copier->SetSkipped();

        IMediaSample* out = nullptr;
        ASSERT_EQ(copier->InitializeOutputSample(in, &out), S_OK) << c.name;
        REFERENCE_TIME outStart = 0, outStop = 0;
        const HRESULT timeResult = out->GetTime(&outStart, &outStop);
        if (!c.timed) {
            EXPECT_EQ(timeResult, VFW_E_SAMPLE_TIME_NOT_SET) << c.name;
        } else {
            // A start without a stop is still a success code, so the start time can be trusted to
            // be set in both cases.
            EXPECT_EQ(timeResult, c.stopValid ? S_OK : VFW_S_NO_STOP_TIME) << c.name;
            EXPECT_EQ(outStart, start) << c.name;
            if (c.stopValid) {
                EXPECT_EQ(outStop, stop) << c.name;
            }
        }
        EXPECT_EQ(out->IsSyncPoint() == S_OK, c.sync) << c.name;
        // The skipped case sends an input without the flag, so there the discontinuity can come
        // only from the skipped frame.
        EXPECT_EQ(out->IsDiscontinuity() == S_OK, c.discontinuity || c.skipped) << c.name;
        EXPECT_EQ(out->IsPreroll() == S_OK, c.preroll) << c.name;
        LONGLONG outMediaStart = 0, outMediaStop = 0;
        EXPECT_EQ(out->GetMediaTime(&outMediaStart, &outMediaStop) == S_OK, c.mediaTime) << c.name;
        IMediaSample2* out2 = nullptr;
        out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2));
        AM_SAMPLE2_PROPERTIES outProps{};
        out2->GetProperties(sizeof(outProps), reinterpret_cast<BYTE*>(&outProps));
        EXPECT_EQ(outProps.dwTypeSpecificFlags, 0x55u) << c.name;
        out2->Release();
        out->Release();
        in->Release();
        renderer->Stop();
        copier->Stop();
        allocator->Decommit();
        for (IPin* pin : {source.Pin(0), copier.Pin(0), copier.Pin(1), renderer.Pin(0)})
            pin->Disconnect();
    }
}

} // namespace
