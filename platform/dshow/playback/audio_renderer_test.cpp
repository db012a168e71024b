// The DirectSound renderer on the simulated sound card: it plays a file's
// sound at its rate, serves as the graph's clock from what was played, and
// is not made without a sound card.

#include "platform/dshow/playback/playback_test_fixture.h"

#include "platform/devices/devices.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/win32/time.h"

namespace PlaybackTesting {
namespace {

using AudioRendererTest = PlaybackTest;

// The file's source through the splitter straight into a DirectSound renderer.
CComPtr<IBaseFilter> BuildSoundGraph(IGraphBuilder* graph, IBaseFilter* source)
{
    CComPtr<IBaseFilter> splitter = Create<IBaseFilter>(CLSID_VorlaneMediaSplitter);
    CComPtr<IBaseFilter> renderer = Create<IBaseFilter>(CLSID_DSoundRender);
    EXPECT_TRUE(splitter && renderer);
    if (!splitter || !renderer)
        return {};
    graph->AddFilter(splitter, L"Splitter");
    graph->AddFilter(renderer, L"Audio Renderer");
    EXPECT_EQ(graph->Connect(FirstPin(source, PINDIR_OUTPUT), FirstPin(splitter, PINDIR_INPUT)), S_OK);
    EXPECT_EQ(graph->ConnectDirect(FirstPin(splitter, PINDIR_OUTPUT), FirstPin(renderer, PINDIR_INPUT), nullptr), S_OK);
    return renderer;
}

TEST_F(AudioRendererTest, PlaysAFilesSoundAtItsRateAndIsTheGraphsClock)
{
    const struct {
        const char* name;
        const char* arguments;
        double seconds;
    } cases[] = {
        {"48 kHz stereo", "-f lavfi -i sine=frequency=440:duration=1.5:sample_rate=48000 -ac 2 -c:a pcm_s16le -f wav", 1.5},
        {"22.05 kHz mono", "-f lavfi -i sine=frequency=440:duration=1:sample_rate=22050 -ac 1 -c:a pcm_s16le -f wav", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Root() / "tone.wav";
        ASSERT_TRUE(MakeFile(path, c.arguments));
        ASSERT_EQ(AddSource(path), S_OK);
        CComPtr<IBaseFilter> renderer = BuildSoundGraph(graph, source);
        ASSERT_TRUE(renderer);
        // The graph takes the renderer's clock of its own accord.
        ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
        CComPtr<IReferenceClock> clock;
        ASSERT_EQ(As<IMediaFilter>(graph)->GetSyncSource(&clock), S_OK);
        ASSERT_TRUE(clock);
        EXPECT_EQ(As<IReferenceClock>(renderer).p, clock.p);

        REFERENCE_TIME clockBefore = 0, clockAfter = 0;
        clock->GetTime(&clockBefore);
        const std::int64_t started = Win32::MediaClockNow();
        ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Run()));
        LONG code = 0;
        EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(20000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        const double elapsed = double(Win32::MediaClockNow() - started) / 1e7;
        clock->GetTime(&clockAfter);
        As<IMediaControl>(graph)->Stop();
        // The end comes once the sound was played, not once it was handed over.
        EXPECT_GE(elapsed, c.seconds - 0.05);
        EXPECT_LT(elapsed, c.seconds + 1.0);
        // The clock went on with what was played.
        EXPECT_GE(double(clockAfter - clockBefore) / 1e7, c.seconds - 0.05);
        graph.Release();
        source.Release();
    }
}

TEST_F(AudioRendererTest, IsNotMadeWithoutASoundCard)
{
    ASSERT_EQ(Devices::Test::Unplug("c1"), S_OK);
    CComPtr<IBaseFilter> renderer;
    EXPECT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&renderer)),
              VFW_E_NO_AUDIO_HARDWARE);
    EXPECT_FALSE(renderer);
    ASSERT_EQ(Devices::Test::Plug("c1"), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&renderer)),
              S_OK);
}

} // namespace
} // namespace PlaybackTesting
