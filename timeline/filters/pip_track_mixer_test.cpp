#include "timeline/filters/pip_track_mixer.h"

#include "timeline/transitions/transition_effect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A solid bottom-up 32-bit picture.
struct Picture {
    Picture(int width, int height, DWORD colour) : pixels(static_cast<std::size_t>(width) * height, colour)
    {
        header.biSize = sizeof(BITMAPINFOHEADER);
        header.biWidth = width;
        header.biHeight = height;
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biSizeImage = static_cast<DWORD>(width * height * 4);
    }
    CVideoTrackMixer::PINSAMPLE Sample(REFERENCE_TIME start)
    {
        return {&header, reinterpret_cast<BYTE*>(pixels.data()), start, start + 400000};
    }
    // Top-down coordinates.
    DWORD At(int x, int y) const { return pixels[static_cast<std::size_t>(header.biHeight - 1 - y) * header.biWidth + x]; }
    BITMAPINFOHEADER header{};
    std::vector<DWORD> pixels;
};

constexpr DWORD kScreen = 0xFF204060; // A
constexpr DWORD kCamera = 0xFFE0A010; // B

CVideoTrackSize CameraBox(REFERENCE_TIME time)
{
    CVideoTrackSize box;
    box.left = 68;
    box.top = 65;
    box.right = 98;
    box.bottom = 95;
    box.usepercents = TRUE;
    box.keepaspectratio = TRUE;
    box.opacity = 85;
    box.frameRect = RECT{0, 0, 1280, 720};
    box.time = time;
    return box;
}

int Channel(DWORD colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

// A transition that cannot draw with GDI+ and records its raw calls.
class RecordingTransition : public CTransitionEffect {
public:
    void DrawRaw(REFERENCE_TIME t, const BITMAPINFOHEADER*, const BYTE* a, const BYTE*, BYTE*) override
    {
        calls.push_back({t, a});
    }
    struct Call {
        REFERENCE_TIME t;
        const BYTE* a;
    };
    std::vector<Call> calls;
};

class PipTrackMixerTest : public ::testing::Test {
protected:
    PipTrackMixerTest() { mixer->AddRef(); }
    ~PipTrackMixerTest() override { mixer->Release(); }

    void Compose(REFERENCE_TIME t)
    {
        CArray<CVideoTrackMixer::PINSAMPLE> inputs;
        inputs.Add(screen.Sample(t));
        inputs.Add(camera.Sample(t));
        output.pixels.assign(output.pixels.size(), 0);
        mixer->Mix(inputs, output.Sample(t));
    }

    CPIPTrackMixer* mixer = new CPIPTrackMixer(FALSE);
    Picture screen{1280, 720, kScreen};
    Picture camera{320, 240, kCamera};
    Picture output{1280, 720, 0};
};

} // namespace

TEST_F(PipTrackMixerTest, CameraBoxIsBlendedOverTheScreen)
{
    mixer->AddInputTransition(0, TRUE, L"snap", 0, 0);
    mixer->AddInputTransition(1, TRUE, L"snap", 0, 0);
    CArray<CVideoTrackSize> boxes;
    boxes.Add(CameraBox(0));
    mixer->SetInputBoxes(1, boxes);
    Compose(1000000);
    for (int y = 0; y < 720; y += 3)
        for (int x = 0; x < 1280; x += 3) {
            const DWORD pixel = output.At(x, y);
            const bool inside = x >= 966 && x < 1254 && y >= 468 && y < 684;
            if (!inside) {
                ASSERT_EQ(pixel, kScreen) << x << "," << y;
                continue;
            }
            for (int shift : {0, 8, 16}) {
                const double expected = 0.85 * Channel(kCamera, shift) + 0.15 * Channel(kScreen, shift);
                ASSERT_NEAR(Channel(pixel, shift), expected, 2.0) << x << "," << y;
            }
        }
}

TEST_F(PipTrackMixerTest, MarkersDecideWhenAnInputIsShown)
{
    struct Marker {
        BOOL entering;
        REFERENCE_TIME start, stop;
    };
    struct Case {
        const char* what;
        std::vector<Marker> markers;
        REFERENCE_TIME t;
        BOOL visible;
        bool running;
    };
    const Case cases[] = {
        {"no markers", {}, 100, FALSE, false},
        {"future only", {{TRUE, 200, 200}}, 100, FALSE, false},
        {"entered", {{TRUE, 50, 50}}, 100, TRUE, false},
        {"instant at t", {{TRUE, 100, 100}}, 100, TRUE, false},
        {"left again", {{TRUE, 0, 0}, {FALSE, 80, 80}}, 100, FALSE, false},
        {"inside an entering transition", {{TRUE, 50, 150}}, 100, TRUE, true},
        {"inside a leaving transition", {{TRUE, 0, 0}, {FALSE, 50, 150}}, 100, TRUE, true},
        {"re-entered", {{TRUE, 0, 0}, {FALSE, 20, 20}, {TRUE, 60, 60}}, 100, TRUE, false},
    };
    for (const Case& c : cases) {
        mixer->Clear();
        for (const Marker& m : c.markers)
            mixer->AddInputTransition(1, m.entering, L"Fade", m.start, m.stop);
        mixer->AddInputTransition(0, TRUE, L"snap", 0, 0); // another input's markers change nothing
        CTransitionEffect* active = nullptr;
        EXPECT_EQ(mixer->FindInputMarker(1, c.t, &active), c.visible) << c.what;
        EXPECT_EQ(active != nullptr, c.running) << c.what;
    }
}

TEST_F(PipTrackMixerTest, BoxesAtOrBeforeTheTimeDecideAndTheLaterOfEqualTimesWins)
{
    RECT rect;
    int opacity = 0;
    mixer->GetInputRect(1, 100, 320, 240, 1280, 720, rect, opacity);
    EXPECT_EQ(rect.right, 1280); // no boxes: full size
    CArray<CVideoTrackSize> boxes;
    boxes.Add(CameraBox(500));
    mixer->SetInputBoxes(1, boxes);
    mixer->GetInputRect(1, 100, 320, 240, 1280, 720, rect, opacity);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.bottom, 720);
    EXPECT_EQ(opacity, 100);
    CVideoTrackSize second = CameraBox(500);
    second.opacity = 40;
    boxes.Add(second);
    mixer->SetInputBoxes(1, boxes);
    mixer->GetInputRect(1, 600, 320, 240, 1280, 720, rect, opacity);
    EXPECT_EQ(opacity, 40);
    EXPECT_EQ(rect.left, 966);
    EXPECT_EQ(rect.top, 468);
    EXPECT_EQ(rect.right, 1254);
    EXPECT_EQ(rect.bottom, 684);
}

TEST_F(PipTrackMixerTest, WholePictureTransitionsAlternateAndFallBackToRawDrawing)
{
    CArray<int> none;
    mixer->AddTransition(L"Fade", 1000, 2000, none, none);
    mixer->AddTransition(L"Fade", 3000, 4000, none, none);
    ASSERT_EQ(mixer->TransitionCount(), 2);
    EXPECT_EQ(mixer->TransitionAt(0).from, 0);
    EXPECT_EQ(mixer->TransitionAt(0).to, 1);
    EXPECT_EQ(mixer->TransitionAt(1).from, 1);
    EXPECT_EQ(mixer->TransitionAt(1).to, 0);

    CPIPTrackMixer::ENTIREVIDEOTRANS entry;
    entry.from = 1;
    entry.to = 0;
    entry.start = 3000;
    entry.stop = 4000;
    RecordingTransition recording;
    entry.transition = &recording;
    CArray<CVideoTrackMixer::PINSAMPLE> inputs;
    inputs.Add(screen.Sample(3500));
    inputs.Add(camera.Sample(3500));
    CVideoTrackMixer::PINSAMPLE out = output.Sample(3500);
    mixer->DrawTransitionFrame(entry, inputs, out);
    ASSERT_EQ(recording.calls.size(), 1u);
    EXPECT_EQ(recording.calls[0].t, 3500);
    EXPECT_EQ(recording.calls[0].a, reinterpret_cast<const BYTE*>(camera.pixels.data()));
}

TEST_F(PipTrackMixerTest, OverlaysOfATransitionAreDrawnIntoBothPictures)
{
    CArray<CVideoTrackSize> boxes;
    CVideoTrackSize box = CameraBox(0);
    box.opacity = 100;
    boxes.Add(box);
    mixer->SetInputBoxes(2, boxes);
    Picture incoming{1280, 720, 0xFF000000};
    Picture overlay{320, 240, kCamera};
    CPIPTrackMixer::ENTIREVIDEOTRANS entry;
    entry.from = 0;
    entry.to = 1;
    entry.start = 0;
    entry.stop = 1000;
    entry.fromOverlays.Add(2);
    entry.toOverlays.Add(2);
    RecordingTransition recording;
    entry.transition = &recording;
    CArray<CVideoTrackMixer::PINSAMPLE> inputs;
    inputs.Add(screen.Sample(500));
    inputs.Add(incoming.Sample(500));
    inputs.Add(overlay.Sample(500));
    CVideoTrackMixer::PINSAMPLE out = output.Sample(500);
    mixer->DrawTransitionFrame(entry, inputs, out);
    EXPECT_EQ(screen.At(1000, 500), kCamera);
    EXPECT_EQ(incoming.At(1000, 500), kCamera);
    EXPECT_EQ(screen.At(100, 100), kScreen);
    EXPECT_EQ(recording.calls.size(), 1u);
}

TEST_F(PipTrackMixerTest, MixRunsTheTransitionOfItsTimeBetweenAlternatingInputs)
{
    constexpr DWORD kFirst = 0xFF000000 | 200u << 16 | 40u << 8 | 0u; // A: input 0
    constexpr DWORD kSecond = 0xFF000000 | 0u << 16 | 40u << 8 | 200u; // B: input 1
    Picture first{64, 36, kFirst};
    Picture second{64, 36, kSecond};
    Picture out{64, 36, 0};
    CArray<int> none;
    mixer->AddTransition(L"Fade", 1000, 2000, none, none);
    mixer->AddTransition(L"Fade", 3000, 4000, none, none);
    struct Case {
        REFERENCE_TIME t;
        double incomingShare; // of B in the red channel's blend; -1: nothing drawn
    };
    // A quarter of the way: 0 to 1 shows a quarter of B, 1 to 0 three quarters.
    for (const Case c : {Case{1250, 0.25}, Case{3250, 0.75}, Case{2500, -1.0}, Case{4000, -1.0}}) {
        SCOPED_TRACE(c.t);
        CArray<CVideoTrackMixer::PINSAMPLE> inputs;
        inputs.Add(first.Sample(c.t));
        inputs.Add(second.Sample(c.t));
        out.pixels.assign(out.pixels.size(), 0);
        mixer->Mix(inputs, out.Sample(c.t));
        const DWORD pixel = out.At(20, 20);
        if (c.incomingShare < 0) {
            EXPECT_EQ(pixel, 0u) << "no input has a marker: nothing is drawn";
            continue;
        }
        const double red = (1 - c.incomingShare) * 200;
        const double blue = c.incomingShare * 200;
        EXPECT_NEAR(Channel(pixel, 16), red, 3.0);
        EXPECT_NEAR(Channel(pixel, 0), blue, 3.0);
    }
}
