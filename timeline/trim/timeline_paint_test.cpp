// The trim control's look, rendered headless: key pixels computed from its
// geometry and colours, and reviewed golden images.
#include "timeline/trim/trim_test_support.h"

#include "platform/gdi/gdi.h"

#include <cstdlib>
#include <string>

namespace {

using namespace TrimTest;
using Image = Ui::Test::Image;

std::string TestData(const std::string& name) { return std::string(VORLANE_TRIM_TESTDATA) + "/" + name; }

// The golden image: a missing one, or VORLANE_UPDATE_GOLDEN=1, writes it for review.
void ExpectMatchesGolden(const Image& image, const std::string& name)
{
    const std::string golden = TestData(name);
    const char* update = std::getenv("VORLANE_UPDATE_GOLDEN");
    const Image expected = Ui::Test::LoadPng(golden);
    // An empty image stands for a golden that could not be loaded. ASSERT and GTEST_SKIP return
    // from this helper only, so the calling test runs on after it.
    if (expected.Empty() || (update && std::string(update) == "1")) {
        ASSERT_TRUE(Ui::Test::SavePng(image, golden)) << golden;
        GTEST_SKIP() << "wrote " << golden << " for review";
    }
    // 24 is the tolerance for a pixel to count as equal. A negative count means that the images
    // cannot be compared, which the assertion below reports together with the size.
    const long different = Ui::Test::CountDifferentPixels(image, expected, 24);
    ASSERT_GE(different, 0) << "the image is " << image.width << " x " << image.height;
    // One pixel in a hundred may differ: 288 of the 28,800 in a 600 x 48 image.
    const long allowed = static_cast<long>(image.width) * image.height / 100;
    if (different > allowed)
        Ui::Test::SavePng(image, name + ".actual.png");
    EXPECT_LE(different, allowed) << "see " << name << ".actual.png";
}

constexpr COLORREF kBorder = 0x878787;
constexpr COLORREF kPlayhead = 0x414141;

int Channel(COLORREF c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Largest channel difference.
int Distance(COLORREF a, COLORREF b)
{
    // Takes the worst channel rather than the sum, so a probe's tolerance limits red, green and
    // blue separately.
    int d = 0;
    for (int shift : {0, 8, 16})
        d = std::max(d, std::abs(Channel(a, shift) - Channel(b, shift)));
    return d;
}

// a + (b - a) * t per channel (0xRRGGBB).
COLORREF Mix(COLORREF a, COLORREF b, double t)
{
    // Works byte by byte, so it serves either channel order as long as both colours share it. With
    // t from 0 to 1 the added 0.5 rounds to nearest: halfway from 0xF8 (248) to 0xB4 (180) is 214,
    // or 0xD6.
    COLORREF out = 0;
    for (int shift : {0, 8, 16})
        out |= static_cast<COLORREF>(Channel(a, shift) + (Channel(b, shift) - Channel(a, shift)) * t + 0.5) << shift;
    return out;
}

// Rendered pixels read as COLORREF.
COLORREF Grey(int level) { return static_cast<COLORREF>(level * 0x010101); }

// The selection shade 0x96C83737 over a colour.
COLORREF Shaded(COLORREF under) { return Mix(under, RGB(0xC8, 0x37, 0x37), 0x96 / 255.0); }

// The bounding columns of the label pixels (near white) in rows top..bottom - 1.
struct Span {
    // Starts inside out, so that the first bright pixel sets both ends. With no bright pixel the
    // width is -100000 and right stays -1, which alone would pass an upper limit; the tests
    // therefore also check a lower limit, a centre or a width.
    int left = 100000, right = -1;
    int Centre() const { return (left + right) / 2; }
    int Width() const { return right - left + 1; }
};
Span Bright(const Image& image, int top, int bottom, int from, int to)
{
    // The light track and the top of the playhead exceed the threshold as well, so callers must
    // pass rows off the track and columns clear of the playhead.
    Span span;
    for (int y = top; y < bottom; ++y)
        for (int x = from; x < to; ++x) {
            const COLORREF c = image.At(x, y);
            if (Channel(c, 0) > 0xC0 && Channel(c, 8) > 0xC0 && Channel(c, 16) > 0xC0) {
                span.left = std::min(span.left, x);
                span.right = std::max(span.right, x);
            }
        }
    return span;
}

float MeasuredWidth(const wchar_t* text)
{
    // The bitmap is only there to supply a Graphics to measure with. MeasureString adds some
    // padding around the text, so its width is a little more than the bright pixels span, which
    // the callers' tolerances absorb. The font has to match the one the labels are drawn in.
    Gdiplus::Bitmap bitmap(10, 10, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics g(&bitmap);
    Gdiplus::Font font(L"Arial", 7, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::RectF box;
    g.MeasureString(text, -1, &font, Gdiplus::PointF(0, 0), &box);
    return box.Width;
}

struct Probe {
    int x, y;
    COLORREF expected;
    int tolerance;   // per channel
    const char* what;
};

template <std::size_t N>
void ExpectPixels(const Image& image, const Probe (&probes)[N])
{
    // Uses EXPECT, so one run reports each probe that is off. The coordinates are streamed before
    // std::hex and stay decimal; the two colours follow it.
    for (const Probe& p : probes)
        EXPECT_LE(Distance(image.At(p.x, p.y), p.expected), p.tolerance)
            << p.what << " at " << p.x << "," << p.y << ": " << std::hex << image.At(p.x, p.y) << " expected "
            << p.expected;
}

class TrimPaint : public ControlTest {
protected:
    Image Render(CTimelineCtrl& control)
    {
        // Tests set fields such as `position` directly, which asks for no repaint, so the window
        // is invalidated and the paint message pumped before the picture is taken.
        control.Invalidate();
        MfcTest::Pump();
        return Ui::Test::RenderWindow(control.m_hWnd);
    }

    // 600 x 48: outer rectangle (0, 0, 599, 47), track (14, 14)-(586, 34), 100 s.
    CTimelineCtrl& Trimming()
    {
        CTimelineCtrl& control = MakeControl(600);
        // Trimming goes on before the bounds are set. The x values follow from 572 track pixels
        // for 100 s starting at 14: 25 s gives 14 + 143 = 157.
        control.EnableTrimming(TRUE);
        control.SetStartPoint(25 * kSecond);   // x 157
        control.SetEndPoint(75 * kSecond);     // x 443
        control.position = 50 * kSecond;       // x 300
        return control;
    }
};

TEST_F(TrimPaint, BackgroundTrackAndRulerLieWhereTheGeometrySays)
{
    CTimelineCtrl& control = MakeControl(600);
    // Puts the playhead near x 186, clear of the columns probed below.
    control.position = 30 * kSecond;
    const Image image = Render(control);
    ASSERT_EQ(image.width, 600);
    ASSERT_EQ(image.height, 48);
    // Background halves: a = 23; the upper gradient runs over rows 0 to 23, the lower from 22 to 45,
    // each tiled, so that their last rows start over.
    // Track: a = 14; light to dark over rows 15 to 29, dark to light over 29 to 34.
    const Probe probes[] = {
        {0, 0, kBorder, 0, "outer border, corner"},
        {599, 20, kBorder, 0, "outer border, right"},
        {300, 47, kBorder, 0, "outer border, bottom"},
        {5, 1, Mix(0x5F5F5F, 0x616161, 1 / 23.0), 1, "upper background, top"},
        {5, 22, Mix(0x5F5F5F, 0x616161, 22 / 23.0), 1, "upper background, near its end"},
        {5, 23, Grey(0x5F), 1, "upper background, tiled again at its end"},
        {5, 24, Mix(0x5B5B5B, 0x464646, 2 / 23.0), 2, "lower background, top"},
        {5, 44, Mix(0x5B5B5B, 0x464646, 22 / 23.0), 2, "lower background, near its end"},
        {5, 45, Grey(0x5B), 2, "lower background, tiled again at its end"},
        {400, 14, kBorder, 0, "track border, top"},
        {400, 34, kBorder, 0, "track border, bottom"},
        {14, 25, kBorder, 0, "track border, left"},
        {586, 25, kBorder, 0, "track border, right"},
        {400, 15, Grey(0xF8), 2, "track, top row"},
        {400, 22, Mix(0xF8F8F8, 0xB4B4B4, 7 / 14.0), 2, "track, upper part"},
        {400, 29, Grey(0xB4), 2, "track, darkest row"},
        {400, 33, Mix(0xB4B4B4, 0xF8F8F8, 4 / 5.0), 2, "track, lower part"},
        {44, 3, kBorder, 0, "tick at 44"},
        {299, 0, kBorder, 0, "tick at 299, top row"},
        {299, 6, kBorder, 0, "tick at 299, down to T / 2"},
        {299, 8, Mix(0x5F5F5F, 0x616161, 8 / 23.0), 1, "below the tick"},
        {45, 3, Mix(0x5F5F5F, 0x616161, 3 / 23.0), 1, "between ticks"},
        {586, 3, kBorder, 0, "tick at the track's right end"},
    };
    // The expected greys follow the row: row 24 is 2 rows into the lower gradient that starts at
    // 22, so 91 - 21 * 2 / 23 = 89.2, or 0x59. The probes name the part that is off, while the
    // golden image covers the rest more loosely.
    ExpectPixels(image, probes);
    ExpectMatchesGolden(image, "no_trimming.png");
}

TEST_F(TrimPaint, SelectionHandlesAndPlayheadAreDrawnInOrder)
{
    CTimelineCtrl& control = Trimming();
    const Image image = Render(control);
    // Row 20 is 5 of 14 rows into the upper gradient: 248 - 68 * 5 / 14 = 223.7, so 0xE0. It
    // serves as the unshaded reference, and Shaded(track20) as what lies outside the selection.
    const COLORREF track20 = Mix(0xF8F8F8, 0xB4B4B4, 5 / 14.0);
    const Probe probes[] = {
        {100, 20, Shaded(track20), 2, "shade before the start"},
        {500, 20, Shaded(track20), 2, "shade after the end"},
        {150, 18, Shaded(Mix(0xF8F8F8, 0xB4B4B4, 3 / 14.0)), 2, "shade up to the start handle"},
        {200, 20, track20, 2, "no shade inside the selection"},
        {157, 20, 0x292929, 8, "start handle outline over its bound line"},
        {443, 20, 0x292929, 8, "end handle outline over its bound line"},
        {152, 32, 0x393939, 4, "start handle fill"},
        {448, 32, 0x393939, 4, "end handle fill"},
        {300, 20, kPlayhead, 0, "playhead line"},
        {300, 33, kPlayhead, 0, "playhead line, bottom"},
        {291, 1, kPlayhead, 0, "playhead outline, left"},
        {309, 2, kPlayhead, 0, "playhead outline, right"},
        {300, 5, Mix(0xF4F4F4, 0x929292, 5 / 12.0), 3, "playhead fill"},
        {296, 1, Mix(0xF4F4F4, 0x929292, 1 / 12.0), 3, "playhead fill, top"},
    };
    // Where parts overlap, the probe expects the one drawn last: at x 157 the dark handle outline
    // and not the lighter bound line. The tolerance of 8 there leaves room for smoothing.
    ExpectPixels(image, probes);
    ExpectMatchesGolden(image, "trimming.png");

    // A stored selection without handles shows its bound lines.
    CTimelineCtrl& stored = MakeControl(600);
    // Setting the fields without EnableTrimming gives a selection but no handles, so nothing
    // covers the bound lines.
    stored.selectionStart = 25 * kSecond;
    stored.selectionEnd = 75 * kSecond;
    const Image lines = Render(stored);
    // Rows 14 and 34 are the track's own border in the same colour; only row 20 tells a bound line
    // from the border.
    for (int y : {14, 20, 34}) {
        EXPECT_EQ(lines.At(157, y), kBorder) << y;
        EXPECT_EQ(lines.At(443, y), kBorder) << y;
    }
    EXPECT_LE(Distance(lines.At(100, 20), Shaded(track20)), 2);
    EXPECT_LE(Distance(lines.At(200, 20), track20), 2);
}

TEST_F(TrimPaint, TheFocusRectangleIsADottedFrameOneInside)
{
    CTimelineCtrl& control = Trimming();
    // Has to be rendered before SetFocus, since the test looks only at what the focus changes.
    const Image plain = Render(control);
    control.SetFocus();
    const Image focused = Render(control);
    long onFrame = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 600; ++x) {
            if (plain.At(x, y) == focused.At(x, y))
                continue;
            // The frame runs along columns 1 and 598 and rows 1 and 46. The range checks keep out
            // pixels of the outer border, such as (1, 0), that share a column or row with it.
            const bool frame = (x == 1 || x == 598 || y == 1 || y == 46) && x >= 1 && x <= 598 && y >= 1 && y <= 46;
            ASSERT_TRUE(frame) << "changed off the frame at " << x << "," << y;
            ++onFrame;
        }
    // The corners are counted with the two horizontal sides, which leaves 44 rows for each
    // vertical one: 1284 pixels in total. More than 428 must change, and fewer than 1284, so a
    // solid frame fails as well as a missing one.
    const long framePixels = 2 * 598 + 2 * 44;
    EXPECT_GT(onFrame, framePixels / 3) << "dotted";
    EXPECT_LT(onFrame, framePixels);
    ExpectMatchesGolden(focused, "focused.png");
}

TEST_F(TrimPaint, LabelsSitRightLeftAndUnderThePlayheadAndSlideNearTheEnd)
{
    CTimelineCtrl& control = Trimming();
    Image image = Render(control);
    // The playhead at x 300 reaches from 291 to 309 and is light at its top, so the two column
    // ranges stay clear of it.
    const Span right = Bright(image, 0, 14, 320, 600), left = Bright(image, 0, 14, 0, 150);
    EXPECT_LE(right.right, 586) << "\"1:40\" ends at the label box's right edge";
    EXPECT_GE(right.right, 582);
    EXPECT_GE(left.left, 15) << "\"0:00\" starts at the label box's left edge";
    EXPECT_LE(left.left, 17);
    // The position label's box is 100 wide from L + x - 50, so centred at 14 + 300.
    Span now = Bright(image, 35, 47, 0, 600);
    EXPECT_NEAR(now.Centre(), 314, 2);

    control.position = 100 * kSecond;   // x = R: the label slides left
    image = Render(control);
    now = Bright(image, 35, 47, 0, 600);
    const double r = 586.0 / 571.0;
    // At r = 0.9 the added term is zero and the label keeps its usual offset of 50. Here r is
    // about 1.026, so the label moves left by about 1.26 times its text width; otherwise its
    // centre would lie at 600, outside the window.
    const double q = 50 + MeasuredWidth(L"1:40") * (r - 0.9) * 10;
    EXPECT_NEAR(now.Centre(), 14 + 586 - q + 50, 2);
    EXPECT_LT(now.right, 599);
}

TEST_F(TrimPaint, UnknownAndLongDurationsChangeTheLabels)
{
    CTimelineCtrl& calculating = MakeControl(600, 48, -1);
    const Image calc = Render(calculating);
    // A duration of -1 stands for a length not known yet; the message then takes the place of the
    // time on the right.
    const Span text = Bright(calc, 0, 14, 200, 600);
    EXPECT_LE(text.right, 586);
    EXPECT_NEAR(text.Width(), MeasuredWidth(L"Calculating length..."), 8);
    ExpectMatchesGolden(calc, "calculating_length.png");

    CTimelineCtrl& shortOne = MakeControl(600, 48, 100 * kSecond);
    shortOne.position = 50 * kSecond;
    CTimelineCtrl& hour = MakeControl(600, 48, 4000 * kSecond);
    // 1000 of 4000 s is a quarter of the track, the same x as 25 of 100 s. The other control's
    // playhead is at 300, so columns 0 to 139 hold only the left label in both images.
    hour.position = 1000 * kSecond;
    const Image longImage = Render(hour);
    // The playhead lies at x 157.
    const Span hoursLeft = Bright(longImage, 0, 14, 0, 140), minutesLeft = Bright(Render(shortOne), 0, 14, 0, 140);
    EXPECT_NEAR(hoursLeft.Width(), MeasuredWidth(L"00:00:00"), 4) << "\"00:00:00\" on the left";
    EXPECT_NEAR(minutesLeft.Width(), MeasuredWidth(L"0:00"), 4);
    // Guards against both labels using the same format, which the two width checks could miss if
    // the measured widths lay close together.
    EXPECT_GT(hoursLeft.Width(), minutesLeft.Width() + 10);
    const Span now = Bright(longImage, 35, 47, 0, 600);
    EXPECT_NEAR(now.Width(), MeasuredWidth(L"0:16:40"), 4) << "the position with hours";
    ExpectMatchesGolden(longImage, "over_an_hour.png");
}

TEST_F(TrimPaint, PaintingAndRegionsLeaveNoGdiObjectsBehind)
{
    CTimelineCtrl& control = Trimming();
    control.SetFocus();
    // Painted once before counting, so that objects created on the first paint and then kept
    // belong to the baseline.
    Render(control);
    const int live = Gdi::LiveObjectCount();
    for (int i = 0; i < 1000; ++i) {
        control.position = (i % 100) * kSecond;
        // UpdateWindow paints at once, but only if something is invalid, so both calls are needed
        // for a real paint in each round.
        control.Invalidate();
        control.UpdateWindow();
        for (int kind : {0, 1}) {
            HRGN region = control.GetHandle(kind)->GetRegion();
            ASSERT_NE(region, nullptr);
            // GetRegion hands over a new region each time; without this the loop itself would
            // leave 2000 behind and the count below would not match.
            DeleteObject(region);
        }
    }
    EXPECT_EQ(Gdi::LiveObjectCount(), live);
}

} // namespace
