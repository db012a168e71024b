// The audio device filter: wave-in buffers with the script's sound, stamped
// 100 ms apart, through a real graph.

#include "platform/dshow/capture/capture_test_fixture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

namespace CaptureTest {
namespace {

// Runs the microphone filter in real graphs against a media clock the tests move by hand, so
// stamps, sizes and loudness can be compared exactly. UseScript gives each 100 ms step its own
// peak, a callback on the sample grabber collects what arrives, and Peak16 reads the peak back to
// show which step a buffer holds. Delivery happens on the filter's own thread, so tests wait for
// the sample count after moving the clock. The later tests hold samples back, unplug the device or
// make it busy.
int Peak16(const std::vector<BYTE>& bytes)
{
    int peak = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        // Widened to int first, because the magnitude of -32768 doesn't fit in 16 bits.
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

class AudioDeviceTest : public CaptureFixture {
protected:
    // The USB microphone, a sample grabber and a null renderer in graph, unconnected.
    static void AddMicrophoneGrabberAndRenderer(IGraphBuilder* graph, CComPtr<IBaseFilter>& mic,
                                                CComPtr<IBaseFilter>& grabber, CComPtr<IBaseFilter>& renderer)
    {
        grabber = Create(CLSID_SampleGrabber);
        renderer = Create(CLSID_NullRenderer);
        // A failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to end the test as well.
        ASSERT_EQ(BindFilter(FindMoniker(CLSID_AudioInputDeviceCategory, L"USB Microphone"), mic), S_OK);
        graph->AddFilter(mic, L"Microphone");
        graph->AddFilter(grabber, L"Grabber");
        graph->AddFilter(renderer, L"Renderer");
    }

    // The microphone plays peak 1000 * (k + 1) from now + k * 100 ms on.
    static void UseScript(const std::string& device, int steps)
    {
        // The script counts in milliseconds but the clock in 100 ns units, so the clock is moved
        // up to a whole millisecond. From 12,345,678 it advances 4,322 to 12,350,000, which is
        // 1235 ms; the outer modulo makes the step 0 if it is already whole.
        Win32::AdvanceMediaClock((10000 - Win32::MediaClockNow() % 10000) % 10000);
        const std::int64_t now = Win32::MediaClockNow() / 10000;
        std::ostringstream text;
        // With now at 1235 the first lines read "1235 1000" and "1335 2000".
        for (int k = 0; k < steps; ++k)
            text << now + 100 * k << " " << 1000 * (k + 1) << "\n";
        Vorlane::Testing::WriteFile(Vorlane::Testing::CurrentRoot() / "peaks.txt", text.str());
        Devices::Signal script;
        script.type = Devices::Signal::Type::Script;
        script.file = "peaks.txt";
        Devices::Test::SetSignal(device, script);
    }
};

TEST_F(AudioDeviceTest, BuffersCarryTheScriptsPeaksAtTimesRisingBy100Ms)
{
    // The clock must not move between this call and Run, or the first buffer would no longer line
    // up with the first step.
    UseScript("mic:00", 8);
    CComPtr<IGraphBuilder> graph = MakeGraph();
    CComPtr<IBaseFilter> mic, grabber, renderer;
    ASSERT_NO_FATAL_FAILURE(AddMicrophoneGrabberAndRenderer(graph, mic, grabber, renderer));
    CComPtr<IPin> capture = PinNamed(mic, L"Capture");
    ASSERT_TRUE(capture);
    // The device's one format, as its stream config gives it.
    CComPtr<IAMStreamConfig> config = As<IAMStreamConfig>(capture);
    AM_MEDIA_TYPE* format = nullptr;
    ASSERT_EQ(config->GetFormat(&format), S_OK);
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(format->pbFormat);
    EXPECT_EQ(wave->nSamplesPerSec, 22050u);
    EXPECT_EQ(wave->nChannels, 1);
    // GetFormat allocates the type and the caller has to free it.
    DeleteMediaType(format);
    ASSERT_EQ(graph->ConnectDirect(capture, PinOf(grabber, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(grabber, PINDIR_OUTPUT), PinOf(renderer, PINDIR_INPUT), nullptr), S_OK);
    Recorder recorder;
    ASSERT_EQ(As<ISampleGrabber>(grabber)->SetCallback(&recorder, 0), S_OK);
    CComPtr<IMediaControl> control = As<IMediaControl>(graph);
    EXPECT_EQ(control->Pause(), VFW_S_CANT_CUE);
    ASSERT_EQ(control->Run(), S_OK);
    for (int k = 0; k < 5; ++k) {
        Devices::Test::Advance(100ms);
        // Waiting for each buffer before the next advance keeps the thread in step with the clock,
        // so none is dropped for lack of a free one.
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == static_cast<size_t>(k + 1); })) << k;
    }
    EXPECT_EQ(control->Stop(), S_OK);
    const auto samples = recorder.Samples();
    ASSERT_EQ(samples.size(), 5u);
    for (size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE(k);
        // At 22050 Hz a buffer holds 2205 frames of 2 bytes, hence 4410 bytes and 1,000,000 units
        // of 100 ns. The first starts at 0 because stamps are relative to the run.
        EXPECT_EQ(samples[k].start, static_cast<REFERENCE_TIME>(k) * 1000000);
        EXPECT_EQ(samples[k].stop, static_cast<REFERENCE_TIME>(k + 1) * 1000000);
        EXPECT_EQ(samples[k].bytes.size(), 4410u);
        EXPECT_EQ(Peak16(samples[k].bytes), 1000 * static_cast<int>(k + 1));
    }
    // The recorder is declared after the graph and so destroyed before it; the grabber must let go
    // of it first.
    EXPECT_EQ(As<ISampleGrabber>(grabber)->SetCallback(nullptr, 0), S_OK);
}

// Counts the entries Record writes when a delivery fails.
std::size_t Drops(const std::vector<std::string>& journal)
{
    return static_cast<std::size_t>(
        std::count_if(journal.begin(), journal.end(), [](const std::string& e) { return e.rfind("drop ", 0) == 0; }));
}

// Downstream holding every buffer a while loses no sound as long as the
// microphone still records into a buffer of its own, and a stop meanwhile
// ends the wait at once.
TEST_F(AudioDeviceTest, SoundWaitsForABusyDownstreamWhileTheDeviceStillRecords)
{
    UseScript("mic:00", 12);
    CComPtr<IGraphBuilder> graph = MakeGraph();
    CComPtr<IBaseFilter> mic, grabber, renderer;
    ASSERT_NO_FATAL_FAILURE(AddMicrophoneGrabberAndRenderer(graph, mic, grabber, renderer));
    ASSERT_EQ(graph->ConnectDirect(PinNamed(mic, L"Capture"), PinOf(grabber, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(grabber, PINDIR_OUTPUT), PinOf(renderer, PINDIR_INPUT), nullptr), S_OK);
    Keeper keeper;
    ASSERT_EQ(As<ISampleGrabber>(grabber)->SetCallback(&keeper, 0), S_OK);
    CComPtr<IMediaControl> control = As<IMediaControl>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    // Only the difference from this count matters, so drops journalled earlier don't disturb the
    // test.
    const std::size_t dropsBefore = Drops(DShow::Testing::CaptureJournal());
    // Held twice: four buffers fill the allocator, and two more come while
    // all are held, with two of the device's four still recording.
    for (int held = 0; held < 2; ++held) {
        SCOPED_TRACE(held);
        for (int k = 0; k < 4; ++k) {
            Devices::Test::Advance(100ms);
            ASSERT_TRUE(WaitUntil([&] { return keeper.Count() == static_cast<size_t>(6 * held + k + 1); })) << k;
        }
        // Sounds five and six land in the device's first two buffers again. Five waits for
        // downstream with six behind it, while the third and fourth buffers are still recording,
        // so the filter keeps waiting.
        Devices::Test::Advance(200ms);
        keeper.Free();
        ASSERT_TRUE(WaitUntil([&] { return keeper.Count() == static_cast<size_t>(6 * held + 6); })) << keeper.Count();
        // Releases the two late sounds as well, so the next round starts with nothing held.
        keeper.Free();
    }
    EXPECT_EQ(Drops(DShow::Testing::CaptureJournal()), dropsBefore);
    // Every sound follows the one before.
    const auto samples = keeper.Samples();
    // Peaks rising by 1000 and starts by 100 ms show that the waiting sounds were neither lost nor
    // swapped.
    ASSERT_EQ(samples.size(), 12u);
    for (size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(samples[k].start, static_cast<REFERENCE_TIME>(k) * 1000000);
        EXPECT_EQ(Peak16(samples[k].bytes), 1000 * static_cast<int>(k + 1));
    }
    // Held again with sound waiting: the stop does not wait for downstream.
    for (int k = 0; k < 4; ++k) {
        Devices::Test::Advance(100ms);
        ASSERT_TRUE(WaitUntil([&] { return keeper.Count() == static_cast<size_t>(13 + k); })) << k;
    }
    // This fifth sound finds everything held, which can leave the recording thread waiting inside
    // the delivery when the stop comes.
    Devices::Test::Advance(100ms);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(control->Stop(), S_OK);
    // The samples are still held here and freed only afterwards, so the stop can't have relied on
    // downstream giving one back.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
    EXPECT_EQ(As<ISampleGrabber>(grabber)->SetCallback(nullptr, 0), S_OK);
    keeper.Free();
}

TEST_F(AudioDeviceTest, UnplugMidRunSendsOneDeviceLostAndStopsPromptly)
{
    CComPtr<IGraphBuilder> graph = MakeGraph();
    CComPtr<IBaseFilter> mic, renderer = Create(CLSID_NullRenderer);
    ASSERT_EQ(BindFilter(FindMoniker(CLSID_AudioInputDeviceCategory, L"USB Microphone"), mic), S_OK);
    graph->AddFilter(mic, L"Microphone");
    graph->AddFilter(renderer, L"Renderer");
    ASSERT_EQ(graph->ConnectDirect(PinNamed(mic, L"Capture"), PinOf(renderer, PINDIR_INPUT), nullptr), S_OK);
    CComPtr<IMediaControl> control = As<IMediaControl>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    Devices::Test::Advance(100ms);
    ASSERT_EQ(Devices::Test::Unplug("mic"), S_OK);
    std::vector<LONG> codes;
    // Each poll may drain some events, so they are gathered in codes and the final count covers
    // the whole run.
    ASSERT_TRUE(WaitUntil([&] {
        for (LONG code : DrainEvents(graph))
            codes.push_back(code);
        return std::count(codes.begin(), codes.end(), EC_DEVICE_LOST) > 0;
    }));
    // Gives the filter three more buffer lengths in which a second event would show up.
    Devices::Test::Advance(300ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    for (LONG code : DrainEvents(graph))
        codes.push_back(code);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_DEVICE_LOST), 1);
}

TEST_F(AudioDeviceTest, MicrophonesAreSharedAndAnUnpluggedOneFailsToPause)
{
    CComPtr<IBaseFilter> first, second;
    CComPtr<IMoniker> moniker = FindMoniker(CLSID_AudioInputDeviceCategory, L"Microphone (Test Camera)");
    ASSERT_EQ(BindFilter(moniker, first), S_OK);
    ASSERT_EQ(BindFilter(moniker, second), S_OK);
    // Two filters hold the same microphone open at once, each through its own wave-in handle.
    EXPECT_EQ(first->Pause(), VFW_S_CANT_CUE);
    EXPECT_EQ(second->Pause(), VFW_S_CANT_CUE);
    // Pause opens the device only from the stopped state, so both are stopped first and the next
    // Pause has to look the name up again.
    EXPECT_EQ(first->Stop(), S_OK);
    EXPECT_EQ(second->Stop(), S_OK);
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    EXPECT_EQ(first->Pause(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    // The same filter finds the device again by name once it is back, so this failure comes from
    // the busy device and has a different code.
    ASSERT_EQ(Devices::Test::Plug("cam"), S_OK);
    ASSERT_EQ(Devices::Test::SetBusy("cam", true), S_OK);
    EXPECT_EQ(first->Pause(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
}

} // namespace
} // namespace CaptureTest
