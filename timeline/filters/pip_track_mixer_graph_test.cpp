// The picture-in-picture mixer in a running graph: a screen recording on the
// primary input, a camera on the first secondary, the composed frame at the
// sink, and one reviewed picture of it.

#include "timeline/filters/filters_test_support.h"
#include "timeline/filters/pip_track_mixer.h"
#include "timeline/filters/video_track_mixer_pins.h"

#include "platform/dshow/clock.h"
#include "platform/ui/test_api.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace FiltersTest;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
// The two colours lie 176, 64 and 128 apart in red, green and blue, so a missing or wrong blend
// stands out far beyond the tolerance of 2.
constexpr DWORD kScreenPixel = 0xFF3060A0; // A
constexpr DWORD kCameraPixel = 0xFFE0A020; // B
constexpr REFERENCE_TIME kFrame = kSecond / 15;

int Channel(DWORD colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

// A bottom-up RGB32 frame as a picture, top row first.
Ui::Test::Image Picture(const std::vector<BYTE>& bytes, int width, int height)
{
    Ui::Test::Image image;
    image.width = width;
    image.height = height;
    // A sample of the wrong size gives an empty picture, which the tests catch with Empty() before
    // they index any pixel.
    if (bytes.size() != static_cast<std::size_t>(width) * height * 4)
        return {};
    const auto* pixels = reinterpret_cast<const DWORD*>(bytes.data());
    // The rows are flipped to top first and the unused fourth byte is masked off, so comparisons
    // see only colour.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels.push_back(pixels[static_cast<std::size_t>(height - 1 - y) * width + x] & 0x00FFFFFFu);
    return image;
}

// The camera's box: 68/65/98/95 percent of the frame, aspect kept, 85 % opaque.
CVideoTrackSize CameraBox(REFERENCE_TIME time)
{
    // On the 1280 x 720 frame the 320 x 240 camera ends up at columns 966 to 1253 and rows 468 to
    // 683. That is 288 x 216, a scale of 0.9 both ways.
    CVideoTrackSize box;
    box.left = 68;
    box.top = 65;
    box.right = 98;
    box.bottom = 95;
    box.usepercents = TRUE;
    box.keepaspectratio = TRUE;
    box.opacity = 85;
    box.frameRect = RECT{0, 0, kScreenWidth, kScreenHeight};
    box.time = time;
    return box;
}

// Wires two scripted sources through the mixer into a collecting sink. A test calls Build() first,
// then sets markers and boxes on the mixer, and only then composes a frame. The plain pointers are
// for calling the filters' own methods; the CComPtr members keep the objects alive, so the plain
// ones must not be used after TearDown().
class PipMixerGraphTest : public ::testing::Test {
protected:
    void SetUp() override { Win32::SetManualTicks(true); }

    // With a cursor effect the mixer draws in place into the screen's sample.
    void Build(BOOL hasCursorEffect)
    {
        graph = MakeGraph();
        ASSERT_TRUE(graph);
        control = graph.p;
        // The plain pointer is handed to a CComPtr at once, which holds the reference from then
        // on.
        mixer = new CPIPTrackMixer(hasCursorEffect);
        mixerFilter = static_cast<IBaseFilter*>(mixer);
        screen = new ScriptedSource(VideoType(kScreenWidth, kScreenHeight));
        screenFilter = static_cast<IBaseFilter*>(screen);
        camera = new ScriptedSource(VideoType(320, 240));
        cameraFilter = static_cast<IBaseFilter*>(camera);
        sink = new CollectingSink(MEDIATYPE_Video);
        sinkFilter = static_cast<IBaseFilter*>(sink);
        ASSERT_EQ(graph->AddFilter(screenFilter, L"Screen"), S_OK);
        ASSERT_EQ(graph->AddFilter(cameraFilter, L"Camera"), S_OK);
        ASSERT_EQ(graph->AddFilter(mixerFilter, L"PIP Track Mixer"), S_OK);
        ASSERT_EQ(graph->AddFilter(sinkFilter, L"Sink"), S_OK);
        clock = static_cast<IReferenceClock*>(new CBaseReferenceClock(L"clock", nullptr, nullptr));
        ASSERT_EQ(CComQIPtr<IMediaFilter>(graph.p)->SetSyncSource(clock), S_OK);
        // The mixer's pin 0 is its output, pin 1 the primary and pin 2 the first secondary. In the
        // mixer's own calls these two inputs are numbered 0 and 1, which is why the camera's box
        // is set on input 1.
        ASSERT_EQ(graph->ConnectDirect(PinOf(screenFilter, 0), PinOf(mixerFilter, 1), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(cameraFilter, 0), PinOf(mixerFilter, 2), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(mixerFilter, 0), PinOf(sinkFilter, 0), nullptr), S_OK);
    }
    void TearDown() override
    {
        // The graph stops before anything is released, so no sample is in flight while the filters
        // go. The control is null when Build() failed before setting it.
        if (control)
            control->Stop();
        control.Release();
        graph.Release();
        screenFilter.Release();
        cameraFilter.Release();
        mixerFilter.Release();
        sinkFilter.Release();
        clock.Release();
        Win32::SetManualTicks(false);
    }

    // Runs the graph and mixes one frame of each input starting at t.
    Ui::Test::Image ComposeOneFrame(REFERENCE_TIME t)
    {
        EXPECT_EQ(control->Run(), S_OK);
        // The camera's frame goes in first and is waited for, so that it is already delivered when
        // the screen's frame of the same time arrives. Pushed the other way round, the result
        // could depend on thread timing.
        camera->stream->Push(Frame{t, t + kFrame, 0, -1, true, kCameraPixel});
        EXPECT_TRUE(camera->stream->WaitDelivered(1));
        screen->stream->Push(Frame{t, t + kFrame, 0, -1, true, kScreenPixel});
        EXPECT_TRUE(sink->WaitForCount(1));
        const std::vector<Received> samples = sink->Samples();
        if (samples.empty())
            return {};
        // The composed sample must carry the time of the inputs.
        EXPECT_EQ(samples[0].start, t);
        return Picture(samples[0].bytes, kScreenWidth, kScreenHeight);
    }

    CComPtr<IGraphBuilder> graph; // goes first: it disconnects and releases the filters
    CComQIPtr<IMediaControl> control;
    CComPtr<IBaseFilter> screenFilter, cameraFilter, mixerFilter, sinkFilter;
    CComPtr<IReferenceClock> clock;
    CPIPTrackMixer* mixer = nullptr;
    ScriptedSource* screen = nullptr;
    ScriptedSource* camera = nullptr;
    CollectingSink* sink = nullptr;
};

} // namespace

// VORLANE_UPDATE_GOLDEN=1 writes the reviewed picture instead (then review it).
TEST_F(PipMixerGraphTest, CameraBoxOverTheScreenReachesTheSink)
{
    ASSERT_NO_FATAL_FAILURE(Build(FALSE));
    // Without an entering marker an input is not drawn at all, so the screen needs one as well as
    // the camera. Zero length at time 0 means shown from the start.
    mixer->AddInputTransition(0, TRUE, L"snap", 0, 0);
    mixer->AddInputTransition(1, TRUE, L"snap", 0, 0);
    CArray<CVideoTrackSize> boxes;
    boxes.Add(CameraBox(0));
    mixer->SetInputBoxes(1, boxes);
    const Ui::Test::Image frame = ComposeOneFrame(2 * kFrame);
    ASSERT_FALSE(frame.Empty());

    long outsideWrong = 0;
    long insideWrong = 0;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            const DWORD pixel = frame.pixels[static_cast<std::size_t>(y) * kScreenWidth + x];
            // Outside the box the screen must come through exactly; only the blended area gets a
            // tolerance.
            if (!(x >= 966 && x < 1254 && y >= 468 && y < 684)) {
                outsideWrong += pixel != (kScreenPixel & 0x00FFFFFFu);
                continue;
            }
            for (int shift : {0, 8, 16}) {
                // For red this is 0.85 * 224 + 0.15 * 48 = 197.6, for blue 0.85 * 32 + 0.15 * 160
                // = 51.2.
                const double blended = 0.85 * Channel(kCameraPixel, shift) + 0.15 * Channel(kScreenPixel, shift);
                if (std::abs(Channel(pixel, shift) - blended) > 2.0) {
                    // The break counts a pixel once, however many of its channels are off.
                    ++insideWrong;
                    break;
                }
            }
        }
    EXPECT_EQ(outsideWrong, 0) << "pixels outside the box that are not the screen's";
    EXPECT_EQ(insideWrong, 0) << "pixels inside the box that are not 0.85 camera + 0.15 screen";

    const std::string path = std::string(VORLANE_FILTERS_GOLDEN_DIR) + "/pip_camera_box.png";
    // The checks above do not end the test when they fail, so an update run writes the picture
    // even then, though it is still reported as failed.
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        ASSERT_TRUE(Ui::Test::SavePng(frame, path)) << path;
        return;
    }
    const Ui::Test::Image golden = Ui::Test::LoadPng(path);
    ASSERT_FALSE(golden.Empty()) << "no reviewed picture " << path;
    // A difference of up to 2 is allowed, as in the blend check above.
    EXPECT_EQ(Ui::Test::CountDifferentPixels(frame, golden, 2), 0);
}

// Compares with the picture that the copying test maintains, because the mode must not change the
// result. The frame starts at 0 here, the very time of the markers and the box, so both must
// already apply at their own time. An update run does not write the file from this test.
TEST_F(PipMixerGraphTest, InPlaceTheCameraIsDrawnOntoTheScreensOwnSample)
{
    ASSERT_NO_FATAL_FAILURE(Build(TRUE));
    mixer->AddInputTransition(0, TRUE, L"snap", 0, 0);
    mixer->AddInputTransition(1, TRUE, L"snap", 0, 0);
    CArray<CVideoTrackSize> boxes;
    boxes.Add(CameraBox(0));
    mixer->SetInputBoxes(1, boxes);
    const Ui::Test::Image frame = ComposeOneFrame(0);
    ASSERT_FALSE(frame.Empty());
    const Ui::Test::Image golden = Ui::Test::LoadPng(std::string(VORLANE_FILTERS_GOLDEN_DIR) + "/pip_camera_box.png");
    ASSERT_FALSE(golden.Empty());
    EXPECT_EQ(Ui::Test::CountDifferentPixels(frame, golden, 2), 0) << "not the frame drawn into a new sample";
}
