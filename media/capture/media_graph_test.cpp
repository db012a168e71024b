// Capture graphs running on the manual media clock: frames and sound as the
// samplers get them, preparation kept over a stop, a stalled device, the
// rebuild on a rotation change with its clock time added to the offsets,
// and the DV offset.

#include "media/capture/media_graph.h"

#include "media/capture/capture_graph_test_fixture.h"

#include "platform/devices/patterns.h"
#include "platform/dshow/samples.h"
#include "platform/mmtypes/mf_guids.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

namespace {

using namespace CaptureGraphTest;
using namespace std::chrono_literals;

// One frame at 15 a second in 100 ns units: 10000000 / 15 = 666666.67, rounded up.
constexpr REFERENCE_TIME k15Fps = 666667;

class MediaGraphTest : public GraphFixture {
protected:
    static OAFilterState StateOf(CMediaGraph& graph)
    {
        CComQIPtr<IMediaControl> control(graph.GraphBuilder());
        // No filter state has the value -1, so a missing graph can't pass for State_Stopped, which
        // is 0.
        OAFilterState state = -1;
        if (control)
            control->GetState(0, &state);
        return state;
    }
    static void AdvanceFrames(int count)
    {
        // Moves the clock one frame at a time, 66666700 ns a step, instead of in a single jump.
        for (int k = 0; k < count; ++k)
            Devices::Test::Advance(std::chrono::nanoseconds(k15Fps * 100));
    }
};

// A graph whose clock reads the times a test gives.
class ScriptedClockGraph : public CMediaGraph {
public:
    using CMediaGraph::CMediaGraph;
    // Each successful ReadClock takes one value from the front, so a test lists them in the order
    // in which Rebuild asks: before, then after.
    std::deque<REFERENCE_TIME> readings;
    int reads = 0;

protected:
    bool ReadClock(REFERENCE_TIME* time) override
    {
        // Counted before anything can fail, so reads shows how often the graph asked and not how
        // often it got a time.
        ++reads;
        REFERENCE_TIME real = 0;
        // The real clock is asked first. A scripted time is therefore given only where the graph
        // truly has a clock, and an empty list makes the read fail.
        if (!CMediaGraph::ReadClock(&real) || readings.empty())
            return false;
        *time = readings.front();
        readings.pop_front();
        return true;
    }
};

TEST_F(MediaGraphTest, TheCameraDeliversUprightRgb32FramesAtTheAskedRateOnTheOffsetGrid)
{
    Devices::Test::UseManualClock();
    CMediaGraph graph(&restrictions);
    auto config = Camera(L"Test Camera", k15Fps);
    auto sampler = VideoSampler(config.get(), 0x51);
    ASSERT_TRUE(graph.AddSampler(sampler.get()));
    // A quarter of a second. Frame n should arrive at 2500000 + n * 10000000 / 15, so frame 3 at
    // 4500000.
    const REFERENCE_TIME offset = 2500000, noDv = 0;
    graph.SetTimeOffset(&offset, &noDv);
    ASSERT_TRUE(graph.Prepare(true));
    ASSERT_TRUE(graph.Start(true));
    // Five steps are made for the four frames awaited, which leaves one to spare.
    AdvanceFrames(5);
    const std::vector<Received> frames = keeper.WaitFor(4);
    ASSERT_TRUE(graph.Stop(true));
    ASSERT_GE(frames.size(), 4u);
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        const Received& f = frames[k];
        EXPECT_EQ(f.kind, 1u);
        EXPECT_EQ(f.cookie, 7);
        EXPECT_EQ(f.subtype, MFVideoFormat_RGB32);
        EXPECT_EQ(f.width, 640u);
        EXPECT_EQ(f.height, 480u);
        ASSERT_EQ(f.data.size(), 640u * 480 * 4);
        // On the 15 fps grid (n * 10^7 / 15, rounded) after the offset.
        const LONGLONG n = std::llround((f.time - offset) * 15 / 1e7);
        // n is the nearest grid position, so the check doesn't depend on which frame came first.
        // The tolerance of 1 covers rounding to whole 100 ns units.
        EXPECT_LE(std::llabs(f.time - offset - std::llround(n * 1e7 / 15)), 1) << f.time;
        EXPECT_LE(std::llabs(f.duration - k15Fps), 1);
        if (k > 0) {
            EXPECT_LE(std::llabs(f.time - frames[k - 1].time - k15Fps), 1) << "15 frames a second";
        }
        // Bottom-up rows: the picture's row y is the buffer's row 479 - y.
        // Red carries x and green y; blue loses to the camera's chroma.
        for (const auto& [x, y] : {std::pair{300, 200}, std::pair{600, 40}, std::pair{20, 470}}) {
            // For x = 300, y = 200 the buffer row is 279 and the byte offset (279 * 640 + 300) * 4
            // = 715440. The bytes of a pixel run blue, green, red, unused, so index 2 is red and 1
            // is green.
            const BYTE* pixel = f.data.data() + (static_cast<size_t>(479 - y) * 640 + x) * 4;
            const std::uint32_t grid = Devices::GridColor(x, y);
            EXPECT_NEAR(pixel[2], (grid >> 16) & 255, 6) << x << "," << y;
            EXPECT_NEAR(pixel[1], (grid >> 8) & 255, 6) << x << "," << y;
        }
    }
}

TEST_F(MediaGraphTest, TheMicrophoneDeliversStereoAt44100ThroughForceAudio)
{
    Devices::Test::UseManualClock();
    CMediaGraph graph(&restrictions);
    auto config = Audio(L"Microphone (Test Camera)");
    // 2 channels of 16 bits make a 4-byte block, and 44100 blocks a second make 176400 bytes.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    ASSERT_TRUE(config->SetWaveFormat(&format));
    auto sampler = AudioSampler(config.get());
    ASSERT_TRUE(graph.AddSampler(sampler.get()));
    ASSERT_TRUE(graph.Prepare(true));
    ASSERT_TRUE(graph.Start(true));
    for (int k = 0; k < 5; ++k)
        Devices::Test::Advance(100ms);
    const std::vector<Received> buffers = keeper.WaitFor(2);
    ASSERT_TRUE(graph.Stop(true));
    ASSERT_GE(buffers.size(), 2u);
    for (const Received& b : buffers) {
        EXPECT_EQ(b.major, MFMediaType_Audio);
        EXPECT_EQ(b.rate, 44100u);
        EXPECT_EQ(b.channels, 2u);
        EXPECT_EQ(b.cookie, 9);
        EXPECT_EQ(b.data.size() % 4, 0u);
        // Each 4-byte block is one stereo frame: 17640 bytes would be 4410 frames and 1000000
        // units, or 100 ms. The cast comes before the multiplication to keep the product from
        // wrapping in 32 bits.
        EXPECT_EQ(b.duration, static_cast<LONGLONG>(b.data.size() / 4) * 10000000 / 44100);
    }
    CMediaType type;
    // Asked after Stop on purpose of the check: stopping keeps the filters and their types, which
    // last until Clear.
    ASSERT_TRUE(graph.GetMediaType(sampler.get(), &type));
    EXPECT_EQ(type.WaveFormat()->nSamplesPerSec, 44100u);
}

TEST_F(MediaGraphTest, PreparationOutlivesAStopAndOnlyAPreparedGraphStarts)
{
    CMediaGraph graph(&restrictions);
    auto config = Camera(L"Test Camera");
    auto sampler = VideoSampler(config.get(), 0x51);
    ASSERT_TRUE(graph.AddSampler(sampler.get()));
    // The chain is already built here, so the refusal comes from the missing preparation alone.
    EXPECT_FALSE(graph.Start(true)) << "not prepared";
    ASSERT_TRUE(graph.Prepare(true));
    EXPECT_EQ(StateOf(graph), State_Paused);
    ASSERT_TRUE(graph.Start(true));
    ASSERT_TRUE(graph.Stop(true));
    EXPECT_TRUE(graph.IsPrepared());
    // Returns true from the early exit in Prepare, without another Pause; the state check below
    // would otherwise find the graph paused.
    EXPECT_TRUE(graph.Prepare(true));
    EXPECT_EQ(StateOf(graph), State_Stopped) << "no second cue";
    EXPECT_TRUE(graph.Start(true));
    EXPECT_EQ(StateOf(graph), State_Running);
    EXPECT_TRUE(graph.Pause(true));
    EXPECT_TRUE(graph.Resume(true));
    EXPECT_TRUE(graph.Stop(true));

    EXPECT_TRUE(graph.Clear());
    // Clear keeps the sampler in the list but not its chain. Prepare doesn't build chains, so it
    // fails below for want of a graph.
    EXPECT_FALSE(graph.IsPrepared());
    EXPECT_EQ(graph.GraphBuilder(), nullptr);
    CMediaType type;
    EXPECT_FALSE(graph.GetMediaType(sampler.get(), &type)) << "the types go with the filters";
    EXPECT_FALSE(graph.Prepare(true));
}

TEST_F(MediaGraphTest, OneSamplerOfEachMediumAndDevicesFoundByRecord)
{
    CMediaGraph graph(&restrictions);
    auto camera = Camera(L"Test Camera");
    auto microphone = Audio(L"Microphone (Test Camera)");
    auto video = VideoSampler(camera.get(), 0x51);
    auto second = VideoSampler(camera.get(), 0x51);
    auto audio = AudioSampler(microphone.get());

    EXPECT_TRUE(graph.CanAcceptDevice(camera->GetDevice()));
    ASSERT_TRUE(graph.AddSampler(video.get()));
    // Taken before the refused sampler, so that a filter added for it would show up as a
    // difference in the text.
    const std::string before = DShow::Testing::DescribeGraph(graph.GraphBuilder());
    EXPECT_FALSE(graph.CanAcceptDevice(camera->GetDevice()));
    EXPECT_TRUE(graph.CanAcceptDevice(microphone->GetDevice()));
    // A different sampler object on the same camera: what counts is the medium, not the pointer.
    EXPECT_FALSE(graph.AddSampler(second.get()));
    EXPECT_EQ(DShow::Testing::DescribeGraph(graph.GraphBuilder()), before) << "the graph unchanged";
    ASSERT_TRUE(graph.AddSampler(audio.get()));
    EXPECT_FALSE(graph.CanAcceptDevice(microphone->GetDevice()));

    // The copy lives at another address, so HasDevice must compare the records by value to find
    // it.
    DunveyDsUtils::CSystemDevice copy(*camera->GetDevice());
    EXPECT_TRUE(graph.HasDevice(camera->GetDevice()));
    EXPECT_TRUE(graph.HasDevice(&copy)) << "an equal record";
    DunveyDsUtils::CCrossbar crossbar;
    crossbar.m_strFriendlyName = L"Crossbar";
    crossbar.m_strDevicePath = L"/crossbar";
    crossbar.m_nDeviceType = DunveyDsUtils::kDeviceCrossbar;
    // Only the copy gets a crossbar. The records themselves still have to match, which leaves the
    // crossbar check as the reason for the refusal.
    ASSERT_TRUE(copy.SetCrossbar(crossbar));
    EXPECT_FALSE(graph.HasDevice(&copy)) << "a crossbar on one side only";

    const DunveyDsUtils::DeviceVector videos{*camera->GetDevice()}, audios{*microphone->GetDevice()}, none;
    // Every sampler's device must be in one of the two lists. Leaving either list empty makes one
    // of the two samplers missing, and that is enough.
    EXPECT_FALSE(graph.HasMissingDevice(audios, videos));
    EXPECT_TRUE(graph.HasMissingDevice(none, videos));
    EXPECT_TRUE(graph.HasMissingDevice(audios, none));
    EXPECT_TRUE(graph.HasMissingDevice(none, none));
}

TEST_F(MediaGraphTest, AStalledDeviceLeavesTheGraphUnprepared)
{
    CMediaGraph graph(&restrictions);
    auto config = Camera(L"Test Camera");
    auto sampler = VideoSampler(config.get(), 0x51);
    ASSERT_TRUE(graph.AddSampler(sampler.get()));
    // Holds back the state change, so GetState keeps answering that it is under way and
    // WaitForState uses its full time.
    DShow::Testing::StallStateChanges("cam", true);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(graph.Prepare(true));
    // Eleven questions of 500 ms each.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 5s);
    // Pause itself was accepted; the flag stays false because the wait ran out.
    EXPECT_FALSE(graph.IsPrepared());
    DShow::Testing::StallStateChanges("cam", false);
    // The earlier request to pause is still pending and completes once the stall ends. Only
    // Prepare sets the prepared flag, so this success doesn't change it.
    EXPECT_TRUE(graph.WaitForState(State_Paused, 5));
    EXPECT_TRUE(graph.Stop(true));
}

TEST_F(MediaGraphTest, ARotationRebuildsOnceAndAddsTheClockTimeItTookToEveryOffset)
{
    Devices::Test::UseManualClock();
    ScriptedClockGraph graph(&restrictions);
    auto camera = Camera(L"Test Camera");
    auto microphone = Audio(L"Microphone (Test Camera)");
    auto video = VideoSampler(camera.get(), 0x51);
    auto audio = AudioSampler(microphone.get());
    ASSERT_TRUE(graph.AddSampler(video.get()));
    ASSERT_TRUE(graph.AddSampler(audio.get()));
    const REFERENCE_TIME offset = 30000000, noDv = 0;
    // Set before the rebuild, so the checks below show that the elapsed time is added to an
    // existing offset and doesn't replace it.
    graph.SetTimeOffset(&offset, &noDv);
    ASSERT_TRUE(graph.Prepare(true));
    ASSERT_TRUE(graph.Start(true));
    // At rotation 0 the chain has no resize filter, so the first rotation can't be a mere setting
    // and has to go through Rebuild.
    EXPECT_EQ(DShow::Testing::DescribeGraph(graph.GraphBuilder()).find("VideoFrameResize"), std::string::npos);

    // 0 to 90 degrees: the graph is built again with a resize filter.
    graph.readings = {1000000000, 1004000000};
    // Changing the configuration doesn't touch the graph; RefreshRotateFlip reads the value and
    // acts on it.
    ASSERT_TRUE(video->GetCameraConfig()->SetRotateFlip(1));
    ASSERT_TRUE(graph.RefreshRotateFlip(video.get(), false));
    // One reading before the old graph is dropped and one after the new one runs.
    EXPECT_EQ(graph.reads, 2);
    // 1004000000 - 1000000000 = 4000000, so 30000000 becomes 34000000. Both samplers must get it,
    // although only the video one was turned.
    EXPECT_EQ(graph.TimeOffset(), offset + 4000000);
    EXPECT_EQ(video->m_rtTimeOffset.load(), offset + 4000000);
    EXPECT_EQ(audio->m_rtTimeOffset.load(), offset + 4000000);
    EXPECT_EQ(StateOf(graph), State_Running);
    EXPECT_NE(DShow::Testing::DescribeGraph(graph.GraphBuilder()).find("Dunvey VideoFrameResize - 0"),
              std::string::npos);
    // Frames from before the rebuild are still in the keeper, so new ones have to be counted from
    // here.
    const size_t before = keeper.Taken().size();
    AdvanceFrames(3);
    EXPECT_GT(keeper.WaitFor(before + 2).size(), before + 1) << "frames after the rebuild";

    // 90 to 180: only the filter turns.
    ASSERT_TRUE(video->GetCameraConfig()->SetRotateFlip(2));
    // The scripted readings are used up, so a second rebuild would fail at the clock. Success and
    // an unchanged count show that the existing filter was turned.
    EXPECT_TRUE(graph.RefreshRotateFlip(video.get(), false));
    EXPECT_EQ(graph.reads, 2);
    EXPECT_EQ(graph.TimeOffset(), offset + 4000000);
    EXPECT_FALSE(graph.RefreshRotateFlip(video.get(), true)) << "skipped";
    EXPECT_FALSE(graph.RefreshRotateFlip(audio.get(), false)) << "not a video sampler";
    EXPECT_TRUE(graph.Stop(true));
}

TEST_F(MediaGraphTest, ARebuildOfAGraphNeverPreparedKeepsItsOffset)
{
    ScriptedClockGraph graph(&restrictions);
    auto camera = Camera(L"Test Camera");
    auto video = VideoSampler(camera.get(), 0x51);
    ASSERT_TRUE(graph.AddSampler(video.get()));
    const REFERENCE_TIME offset = 1234567, noDv = 0;
    graph.SetTimeOffset(&offset, &noDv);
    ASSERT_TRUE(video->GetCameraConfig()->SetRotateFlip(3));
    // No readings are given: had Rebuild asked for the time, the call would have failed. With t0
    // left at 0 the offset step is skipped.
    ASSERT_TRUE(graph.RefreshRotateFlip(video.get(), false));
    EXPECT_EQ(graph.reads, 0);
    EXPECT_EQ(graph.TimeOffset(), offset);
    EXPECT_EQ(video->m_rtTimeOffset.load(), offset);
    // The graph was neither prepared nor started by the test; Rebuild does both.
    EXPECT_EQ(StateOf(graph), State_Running) << "the rebuild runs the graph";
    EXPECT_TRUE(graph.Stop(true));
}

TEST_F(MediaGraphTest, TheDvOffsetCountsOnlyForADvGraph)
{
    struct Case {
        const wchar_t* camera;
        REFERENCE_TIME expected;
    };
    // The same offsets go to both cameras: 50000000 + 3000000 = 53000000 for the DV one, while the
    // other ignores the second value.
    for (const Case& c : {Case{L"DV Camera", 53000000}, Case{L"Test Camera", 50000000}}) {
        SCOPED_TRACE(Win32::ToUtf8(c.camera));
        CMediaGraph graph(&restrictions);
        auto config = Camera(c.camera);
        auto sampler = VideoSampler(config.get(), 0x01);
        ASSERT_TRUE(graph.AddSampler(sampler.get()));
        const REFERENCE_TIME offset = 50000000, dv = 3000000;
        // Has to follow AddSampler, because the DV test looks at the device of the first sampler
        // in the graph.
        graph.SetTimeOffset(&offset, &dv);
        EXPECT_EQ(sampler->m_rtTimeOffset.load(), c.expected);
        auto late = AudioSampler(Audio(L"Microphone (Test Camera)").get());
        ASSERT_TRUE(graph.AddSampler(late.get()));
        // The graph stores the sum, so the microphone starts with the DV part included though it
        // isn't a DV device itself.
        EXPECT_EQ(late->m_rtTimeOffset.load(), c.expected) << "a sampler added later starts with the offset";
        REFERENCE_TIME start = 0;
        EXPECT_FALSE(graph.GetStartTime(&start)) << "never run";
    }
}

// Wires up a callback by hand and calls SampleCB directly, so each delivery has ended when the
// call returns and no graph or streaming thread is involved.
TEST_F(MediaGraphTest, TheCallbackDeliversTimesLengthsAndTypesAsTheyComeAndDropsWhatItCannotType)
{
    CAudioSamplerMF sampler(nullptr, 1, {9}, {&keeper});
    // The sampler adds this to the start times it is given, which is where the 1000 in the
    // expected times comes from.
    sampler.m_rtTimeOffset = 1000;
    CComPtr<CMediaSampleCallback> callback;
    callback.Attach(new CMediaSampleCallback);
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    CMediaType type;
    ASSERT_EQ(CreateAudioMediaType(&pcm, &type, TRUE), S_OK);
    ASSERT_EQ(callback->SetMediaType(&type), S_OK);
    // The same wiring as in InsertSampleGrabber, except that m_bDisabled keeps its initial 1 and
    // m_bTypeFromSample stays true from SetMediaType.
    callback->m_pfnSample = &CMediaGraph::OnSample;
    callback->m_pContext = callback.p;
    callback->m_pSampler = &sampler;

    BYTE bytes[64] = {};
    HRESULT hr = S_OK;
    CMediaSample sample(L"test", nullptr, &hr, bytes, sizeof(bytes));
    sample.AddRef(); // never back to an allocator
    auto deliver = [&](LONG length, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
        sample.SetActualDataLength(length);
        sample.SetTime(start, stop);
        // A dropped sample also returns S_OK, so only a growing keeper shows a delivery. The
        // lambda gives the newest entry, or nothing if none was added.
        const size_t before = keeper.Taken().size();
        EXPECT_EQ(callback->SampleCB(0, &sample), S_OK);
        const std::vector<Received> now = keeper.Taken();
        return now.size() > before ? std::optional<Received>(now.back()) : std::nullopt;
    };

    REFERENCE_TIME start = 200, stop = 500;
    EXPECT_FALSE(deliver(64, &start, &stop)) << "disabled until a grabber is set up";
    callback->m_bDisabled = 0;
    struct Case {
        const char* name;
        LONG length;
        bool timed;
        LONGLONG time, duration;
    };
    // Timed: 200 + 1000 = 1200 and 500 - 200 = 300. Without times start and stop count as 0, which
    // leaves the offset of 1000 and no duration. An empty buffer is still delivered, with its
    // times.
    for (const Case& c : {Case{"timed", 64, true, 1200, 300}, Case{"without times", 64, false, 1000, 0},
                          Case{"empty", 0, true, 1200, 300}}) {
        SCOPED_TRACE(c.name);
        // Null pointers clear the sample's times, so GetTime fails and OnSample takes its
        // fallback.
        const auto got = c.timed ? deliver(c.length, &start, &stop) : deliver(c.length, nullptr, nullptr);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->time, c.time);
        EXPECT_EQ(got->duration, c.duration);
        EXPECT_EQ(got->data.size(), static_cast<size_t>(c.length));
        EXPECT_EQ(got->rate, 44100u);
        EXPECT_EQ(got->kind, 1u);
    }

    // A type the sample carries replaces the grabber's until one was taken.
    callback->m_bTypeFromSample = false;
    // One 16-bit channel makes a 2-byte block, and 22050 of them 44100 bytes a second. The rate
    // differs from the first type's, so it tells which type was used.
    WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    CMediaType attached;
    ASSERT_EQ(CreateAudioMediaType(&mono, &attached, TRUE), S_OK);
    sample.SetMediaType(&attached);
    auto got = deliver(64, &start, &stop);
    ASSERT_TRUE(got);
    // The new rate arrives with the very sample that carried the type, because SampleCB takes the
    // type over before it calls the sample function.
    EXPECT_EQ(got->rate, 22050u);
    EXPECT_TRUE(callback->m_bTypeFromSample);
    // Needed for the drop below: the failed conversion clears m_bTypeFromSample, and a type still
    // attached would be taken over and the sample delivered.
    sample.SetMediaType(nullptr);

    // A type without a Media Foundation form (a video block too short to
    // read): the samples are dropped.
    CMediaType foreign;
    foreign.SetType(&MEDIATYPE_Video);
    foreign.SetSubtype(&MEDIASUBTYPE_RGB32);
    foreign.SetFormatType(&FORMAT_VideoInfo);
    std::memset(foreign.AllocFormatBuffer(3), 0, 3);
    // The copy itself succeeds, so the result would not show the failed conversion; the empty
    // m_pMFType does.
    callback->SetMediaType(&foreign);
    EXPECT_FALSE(callback->m_pMFType);
    EXPECT_FALSE(deliver(64, &start, &stop));

    void* unknownInterface = nullptr;
    // The callback answers for IUnknown and ISampleGrabberCB only.
    EXPECT_EQ(callback->QueryInterface(IID_IGraphBuilder, &unknownInterface), E_NOINTERFACE);
    EXPECT_EQ(callback->BufferCB(0, bytes, 64), E_NOTIMPL);
}

} // namespace
