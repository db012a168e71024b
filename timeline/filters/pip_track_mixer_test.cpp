/*
 * Checks the mixer without a graph by handing it samples that point into pictures held in memory.
 * The first tests cover blending, the visibility rules and the choice of a box; the next ones
 * cover whole-picture transitions, either run through Mix() or with a hand-made entry given to
 * DrawTransitionFrame(). The last test compares the mixer's bytes with a plain GDI+ drawing over
 * the whole picture. The fixture makes a new mixer for each test, and a test that loops over cases
 * which set markers clears it in between.
 */
#include "timeline/filters/pip_track_mixer.h"

#include "timeline/transitions/transition_effect.h"

#include "platform/gdi/gdiplus/gdiplus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A solid bottom-up 32-bit picture.
struct Picture {
    // The positive height makes the rows bottom-up, and At() depends on that when it turns y
    // around; a picture whose height was made negative cannot be read through it.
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
        // The sample only points at this object's header and pixels, so the picture must outlive
        // it and its pixel vector must not be resized meanwhile. It lasts 400000 units of 100 ns,
        // or 40 ms.
        return {&header, reinterpret_cast<BYTE*>(pixels.data()), start, start + 400000};
    }
    // Top-down coordinates.
    DWORD At(int x, int y) const { return pixels[static_cast<std::size_t>(header.biHeight - 1 - y) * header.biWidth + x]; }
    BITMAPINFOHEADER header{};
    std::vector<DWORD> pixels;
};

// Every channel differs between the two colours, so each one tests the blend.
constexpr DWORD kScreen = 0xFF204060; // A
constexpr DWORD kCamera = 0xFFE0A010; // B

// In a 1280 x 720 output the bottom edge is 95 % of 720 = 684 and the top 65 % = 468, a height of
// 216. A 4:3 picture of that height is 288 wide, and from the right edge at 1254 that gives a left
// edge of 966, not the 870 of the 68 %.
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
        // The address of a is enough to tell which input was taken as the outgoing picture.
        // Nothing is written to the output.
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
    // The mixer is reference counted: the fixture takes one reference here and gives it back in
    // the destructor instead of deleting the object.
    PipTrackMixerTest() { mixer->AddRef(); }
    ~PipTrackMixerTest() override { mixer->Release(); }

    void Compose(REFERENCE_TIME t)
    {
        CArray<CVideoTrackMixer::PINSAMPLE> inputs;
        inputs.Add(screen.Sample(t));
        inputs.Add(camera.Sample(t));
        // Cleared before each mix, so whatever the checks find was drawn by this call. The zero
        // alpha also shows that drawn pixels become opaque.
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
    // Any time after 0 will do, as the markers and the box all take effect at 0.
    Compose(1000000);
    // Every third pixel both ways keeps the test quick. As 966 and 468 are multiples of 3, the
    // box's first column and row are still among them.
    for (int y = 0; y < 720; y += 3)
        for (int x = 0; x < 1280; x += 3) {
            const DWORD pixel = output.At(x, y);
            const bool inside = x >= 966 && x < 1254 && y >= 468 && y < 684;
            if (!inside) {
                // Compared with the alpha byte included: the primary is copied unscaled and
                // written opaque over the cleared output.
                ASSERT_EQ(pixel, kScreen) << x << "," << y;
                continue;
            }
            for (int shift : {0, 8, 16}) {
                // For red 0.85 * 224 + 0.15 * 32 = 195.2, for blue 0.85 * 16 + 0.15 * 96 = 28. The
                // tolerance covers GDI+ rounding.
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
    // All cases ask at t = 100. In the re-entered one the markers end at 0, 20 and 60, so the
    // answer goes shown, hidden, shown and the last one stands. In the leaving one the marker from
    // 50 to 150 is still running, so the input counts as shown.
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
        // Markers add up over the calls, so those of the case before must go first.
        mixer->Clear();
        for (const Marker& m : c.markers)
            mixer->AddInputTransition(1, m.entering, L"Fade", m.start, m.stop);
        mixer->AddInputTransition(0, TRUE, L"snap", 0, 0); // another input's markers change nothing
        CTransitionEffect* active = nullptr;
        EXPECT_EQ(mixer->FindInputMarker(1, c.t, &active), c.visible) << c.what;
        // An effect is reported only while it runs; a marker that has ended decides visibility but
        // leaves active null.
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
    // The box starts at 500 but the question is for 100, so it does not apply yet and the full
    // frame is expected.
    boxes.Add(CameraBox(500));
    mixer->SetInputBoxes(1, boxes);
    mixer->GetInputRect(1, 100, 320, 240, 1280, 720, rect, opacity);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.bottom, 720);
    EXPECT_EQ(opacity, 100);
    CVideoTrackSize second = CameraBox(500);
    second.opacity = 40;
    boxes.Add(second);
    // The mixer holds its own copy of the list, so the longer one has to be set again.
    mixer->SetInputBoxes(1, boxes);
    // Both boxes have the time 500 and the same place; the opacity of 40 tells that the second one
    // was chosen.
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
    // The direction comes from the order of the calls alone, not from the times.
    EXPECT_EQ(mixer->TransitionAt(0).from, 0);
    EXPECT_EQ(mixer->TransitionAt(0).to, 1);
    EXPECT_EQ(mixer->TransitionAt(1).from, 1);
    EXPECT_EQ(mixer->TransitionAt(1).to, 0);

    // The entry is built by hand and not added to the mixer, which would otherwise delete the
    // effect that lives on this stack.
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
    // One raw call shows that the mixer went on to DrawRaw() after the GDI+ drawing was refused.
    ASSERT_EQ(recording.calls.size(), 1u);
    EXPECT_EQ(recording.calls[0].t, 3500);
    // The outgoing picture is input 1, the camera, as from is 1.
    EXPECT_EQ(recording.calls[0].a, reinterpret_cast<const BYTE*>(camera.pixels.data()));
}

TEST_F(PipTrackMixerTest, OverlaysOfATransitionAreDrawnIntoBothPictures)
{
    CArray<CVideoTrackSize> boxes;
    CVideoTrackSize box = CameraBox(0);
    // Full opacity makes the expected pixel exactly the camera's colour, though the picture is
    // still scaled to 288 x 216.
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
    // The same overlay input is used on both sides; its box at time 0 applies at the frame's time
    // of 500 as well as at the stop time of 1000.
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
    // The point 1000, 500 lies inside the box and 100, 100 outside. The overlays are painted into
    // the input pictures themselves, so these are what is read, not the output.
    EXPECT_EQ(screen.At(1000, 500), kCamera);
    EXPECT_EQ(incoming.At(1000, 500), kCamera);
    EXPECT_EQ(screen.At(100, 100), kScreen);
    EXPECT_EQ(recording.calls.size(), 1u);
}

TEST_F(PipTrackMixerTest, MixRunsTheTransitionOfItsTimeBetweenAlternatingInputs)
{
    // Red is only in the first colour and blue only in the second, so the two channels show each
    // input's share; green is equal and proves nothing.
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
        // Both pictures are plain, so one pixel stands for the whole frame.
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

namespace {

// A picture of varied colours (and alpha bytes), so that any change of the
// filtering shows; top-down with a negative height when asked.
Picture Noise(int width, int height, unsigned seed, bool topDown = false)
{
    Picture picture(width, height, 0);
    // Changed only after the constructor has computed the image size from the positive height.
    if (topDown)
        picture.header.biHeight = -height;
    // A fixed seed gives the same picture on every run, so a failure can be repeated. The unsigned
    // product wraps by definition, and the shift mixes higher bits into the low ones.
    for (DWORD& pixel : picture.pixels) {
        seed = seed * 1103515245u + 12345u;
        pixel = seed ^ (seed >> 13);
    }
    return picture;
}

// The input drawn by GDI+ over the whole target picture.
void DrawOverWholeTarget(const CVideoTrackMixer::PINSAMPLE& target, const CVideoTrackMixer::PINSAMPLE& input,
                         const RECT& rect, int opacity)
{
    // The reference for the byte comparison: no clipping and no scratch picture, just GDI+ on the
    // target's own memory. The opacity matrix and the DrawImage arguments must stay the same as in
    // the mixer's DrawInput(), or the last test compares two different drawings.
    Gdiplus::Bitmap to(reinterpret_cast<const BITMAPINFO*>(target.header), target.data);
    Gdiplus::Bitmap from(reinterpret_cast<const BITMAPINFO*>(input.header), input.data);
    ASSERT_EQ(to.GetLastStatus(), Gdiplus::Ok);
    ASSERT_EQ(from.GetLastStatus(), Gdiplus::Ok);
    Gdiplus::ImageAttributes attributes;
    if (opacity < 100) {
        Gdiplus::ColorMatrix matrix{};
        for (int i = 0; i < 5; ++i)
            matrix.m[i][i] = 1.0f;
        matrix.m[3][3] = static_cast<Gdiplus::REAL>(opacity) / 100.0f;
        attributes.SetColorMatrix(&matrix, Gdiplus::ColorMatrixFlagsDefault, Gdiplus::ColorAdjustTypeBitmap);
    }
    Gdiplus::Graphics graphics(&to);
    graphics.DrawImage(&from, Gdiplus::Rect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top), 0, 0,
                       static_cast<INT>(from.GetWidth()), static_cast<INT>(from.GetHeight()), Gdiplus::UnitPixel,
                       &attributes);
}

CVideoTrackSize PixelBox(const RECT& rect, int opacity)
{
    CVideoTrackSize box;
    box.left = rect.left;
    box.top = rect.top;
    box.right = rect.right;
    box.bottom = rect.bottom;
    // With percentages and aspect both off, the mixer should use the rectangle exactly as given.
    box.usepercents = FALSE;
    box.keepaspectratio = FALSE;
    box.opacity = opacity;
    return box;
}

} // namespace

// The mixer touches only the pixels under each box; the bytes it leaves are
// those GDI+ leaves drawing each input over the whole picture.
TEST_F(PipTrackMixerTest, EachBoxGivesTheBytesOfDrawingOverTheWholePicture)
{
    struct Case {
        const char* what;
        RECT box;
        int opacity;
        bool inPlace;      // the primary's own sample is the output
        bool topDownInput; // the camera's rows run top first
    };
    // The boxes reach each way through DrawInput(): 320 x 240 boxes at full opacity are copied,
    // the others go through GDI+. The box from 1700, 900 is cut to 220 x 180 by the edges, and the
    // last one starts at column 1920, one past the end, so nothing of it may be drawn.
    const Case cases[] = {
        {"recorder's camera box", {1377, 702, 1809, 1026}, 85, true, false},
        {"opaque and scaled down", {100, 50, 300, 200}, 100, false, false},
        {"scaled up, half opaque", {-40, -30, 700, 500}, 50, false, true},
        {"over the right and bottom edges", {1700, 900, 2100, 1200}, 85, true, false},
        {"whole pixels, unscaled, partly outside", {-17, 1000, 303, 1240}, 100, false, true},
        {"unscaled inside", {640, 320, 960, 560}, 100, true, false},
        {"outside the picture", {1920, 0, 2240, 240}, 85, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mixer->Clear();
        mixer->AddInputTransition(0, TRUE, L"snap", 0, 0);
        mixer->AddInputTransition(1, TRUE, L"snap", 0, 0);
        CArray<CVideoTrackSize> boxes;
        boxes.Add(PixelBox(c.box, c.opacity));
        mixer->SetInputBoxes(1, boxes);
        Picture primary = Noise(1920, 1080, 7);
        Picture cameraPicture = Noise(320, 240, 11, c.topDownInput);
        // When not in place the output starts as other noise, so the primary must overwrite it for
        // the bytes to agree.
        Picture mixed = c.inPlace ? primary : Noise(1920, 1080, 13);
        // Copied before the mix, so both drawings start from the same bytes, alpha included.
        Picture expected = mixed;

        CArray<CVideoTrackMixer::PINSAMPLE> inputs;
        inputs.Add(primary.Sample(0));
        inputs.Add(cameraPicture.Sample(0));
        // Only the data pointer moves; the primary's header already has the output's size and row
        // order, which is what lets the mixer skip drawing the picture over itself.
        if (c.inPlace) {
            // The primary's pixels are the output's.
            inputs[0].data = reinterpret_cast<BYTE*>(mixed.pixels.data());
        }
        mixer->Mix(inputs, mixed.Sample(0));

        // Drawn in place too, where the mixer skips this step; equal bytes prove that skipping it
        // changes nothing.
        DrawOverWholeTarget(expected.Sample(0), c.inPlace ? expected.Sample(0) : primary.Sample(0),
                            RECT{0, 0, 1920, 1080}, 100);
        DrawOverWholeTarget(expected.Sample(0), cameraPicture.Sample(0), c.box, c.opacity);
        std::size_t differing = 0;
        // No tolerance here: every byte counts, the alpha byte too.
        for (std::size_t i = 0; i < mixed.pixels.size(); ++i)
            differing += mixed.pixels[i] != expected.pixels[i];
        EXPECT_EQ(differing, 0u);
    }
}
