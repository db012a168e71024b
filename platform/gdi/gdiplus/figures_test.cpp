// Known figures drawn off-screen and checked by pixel.

#include "platform/gdi/gdiplus/gdiplus_test_support.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

using namespace Gdiplus;
using GdiplusTest::Distance;
using GdiplusTest::Pixel;

// Draws simple figures on small in-memory bitmaps and compares the resulting pixels with values
// worked out from the geometry. Each test makes its own bitmap and Graphics, so the tests share
// only the fixture, the colour constants and the helpers RoundRect and Checker. Modes, clips and
// transforms are set before the drawing call they are meant to affect. Fills that land on whole
// pixels are compared exactly, while blends, gradients and smooth scaling are allowed a small
// tolerance.
class GdiplusFigures : public GdiplusTest::Started {};

constexpr ARGB kWhite = 0xFFFFFFFFu;
constexpr ARGB kBlue = 0xFF0000FFu;

// A rounded rectangle as a caller builds one: lines between quarter arcs in
// corner squares of side `corner`.
void RoundRect(GraphicsPath& path, REAL x, REAL y, REAL w, REAL h, REAL corner)
{
    // The corner value is the side of the arc's bounding square, so the radius is half of it. The
    // path joins each piece to the next with a straight segment, which closes the gaps left by the
    // shorter lines: with x 5, w 30 and corner 10 the top line ends at 25 and the arc starts at
    // 30.
    path.Reset();
    path.AddLine(x + corner, y, x + w - corner, y);
    // With a zero corner the arcs are skipped and the four lines alone meet at the corners, giving
    // a plain rectangle.
    if (corner > 0)
        path.AddArc(x + w - corner, y, corner, corner, 270, 90);
    path.AddLine(x + w, y + corner, x + w, y + h - corner / 2);
    if (corner > 0)
        path.AddArc(x + w - corner, y + h - corner, corner, corner, 0, 90);
    path.AddLine(x + w - corner, y + h, x + corner, y + h);
    if (corner > 0)
        path.AddArc(x, y + h - corner, corner, corner, 90, 90);
    path.AddLine(x, y + h - corner, x, y + corner / 2);
    if (corner > 0)
        path.AddArc(x, y, corner, corner, 180, 90);
    path.CloseFigure();
}

TEST_F(GdiplusFigures, AntiAliasedRoundRectIsExactInsideUntouchedOutsideAndPartialAtCorners)
{
    Bitmap bitmap(40, 30, PixelFormat32bppARGB);
    Graphics g(&bitmap);
    g.Clear(Color(kWhite));
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    // Half mode puts pixel edges on integer coordinates, so the figure from 5 to 35 across and 5
    // to 25 down fully covers columns 5 to 34 and rows 5 to 24. In the default mode the straight
    // edges would be half covered and the exact checks would fail.
    g.SetPixelOffsetMode(PixelOffsetModeHalf);
    GraphicsPath path;
    RoundRect(path, 5, 5, 30, 20, 10);
    SolidBrush blue{Color(kBlue)};
    ASSERT_EQ(g.FillPath(&blue, &path), Ok);

    struct Case {
        int x, y;
        const char* where;
        std::function<bool(ARGB)> expect;
    };
    auto exact = [](ARGB v) { return v == kBlue; };
    auto untouched = [](ARGB v) { return v == kWhite; };
    // Blue and white both have a blue channel of 255, so any mix of them keeps the low byte at
    // 0xFF and only red and green vary.
    auto partial = [](ARGB v) { return v != kBlue && v != kWhite && (v & 0xFF) == 0xFF; };
    // The top-left arc has centre (10, 10) and radius 5. The nearest point of pixel (5, 5) is (6,
    // 6), about 5.66 away, so it stays white. Pixel (6, 6) reaches from 5.66 down to 4.24 and is
    // cut by the arc. The bottom-right probes mirror these about centre (30, 20).
    const Case cases[] = {
        {20, 15, "centre", exact},          {5, 15, "left edge", exact},
        {34, 15, "right edge", exact},      {20, 5, "top edge", exact},
        {20, 24, "bottom edge", exact},     {4, 15, "left of it", untouched},
        {35, 15, "right of it", untouched}, {20, 4, "above it", untouched},
        {20, 25, "below it", untouched},    {5, 5, "outside the top-left arc", untouched},
        {34, 24, "outside the bottom-right arc", untouched},
        {6, 6, "on the top-left arc", partial},
        {33, 23, "on the bottom-right arc", partial},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.expect(Pixel(bitmap, c.x, c.y))) << c.where << " " << std::hex << Pixel(bitmap, c.x, c.y);
}

TEST_F(GdiplusFigures, RoundRectWithoutCornersIsFillRectangle)
{
    // Both offset modes are run because the default one half covers the edge pixels, where a path
    // and a rectangle could differ in coverage.
    for (PixelOffsetMode mode : {PixelOffsetModeDefault, PixelOffsetModeHalf}) {
        Bitmap a(30, 20, PixelFormat32bppARGB), b(30, 20, PixelFormat32bppARGB);
        // Alpha 200 makes coverage differences and double painting visible, which an opaque brush
        // could hide.
        SolidBrush brush{Color(200, 10, 120, 240)};
        {
            Graphics g(&a);
            g.SetSmoothingMode(SmoothingModeAntiAlias);
            g.SetPixelOffsetMode(mode);
            GraphicsPath path;
            RoundRect(path, 3, 4, 20, 10, 0);
            g.FillPath(&brush, &path);
        }
        {
            Graphics g(&b);
            g.SetSmoothingMode(SmoothingModeAntiAlias);
            g.SetPixelOffsetMode(mode);
            g.FillRectangle(&brush, 3, 4, 20, 10);
        }
        EXPECT_EQ(GdiplusTest::Pixels(a), GdiplusTest::Pixels(b)) << mode;
    }
}

TEST_F(GdiplusFigures, OnePixelPenIsCrispByDefaultAndSplitInHalfMode)
{
    struct Case {
        PixelOffsetMode mode;
        bool crisp;
    };
    // A pen of width 1 at y = 5 spans 4.5 to 5.5. With pixel centres on integers that is exactly
    // row 5; with centres at .5 it straddles rows 4 and 5.
    for (const Case c : {Case{PixelOffsetModeDefault, true}, Case{PixelOffsetModeNone, true},
                         Case{PixelOffsetModeHalf, false}, Case{PixelOffsetModeHighQuality, false}}) {
        Bitmap bitmap(20, 12, PixelFormat32bppARGB);
        Graphics g(&bitmap);
        g.Clear(Color(kWhite));
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        g.SetPixelOffsetMode(c.mode);
        Pen pen(Color(0xFF000000u), 1.0f);
        ASSERT_EQ(g.DrawLine(&pen, 2, 5, 17, 5), Ok);
        // Column 10 is well inside the line from 2 to 17, so the line's ends do not affect the
        // samples.
        const ARGB row4 = Pixel(bitmap, 10, 4), row5 = Pixel(bitmap, 10, 5), row6 = Pixel(bitmap, 10, 6);
        if (c.crisp) {
            EXPECT_EQ(row5, 0xFF000000u) << c.mode;
            EXPECT_EQ(row4, kWhite) << c.mode;
            EXPECT_EQ(row6, kWhite) << c.mode;
        } else {
            // Half a pixel on row 4 and half on row 5.
            EXPECT_LE(Distance(row4, 0xFF808080u), 2) << c.mode;
            EXPECT_LE(Distance(row5, 0xFF808080u), 2) << c.mode;
            EXPECT_EQ(row6, kWhite) << c.mode;
        }
    }
}

TEST_F(GdiplusFigures, AliasedRectanglesCoverTheirPixelsExactly)
{
    for (PixelOffsetMode mode : {PixelOffsetModeDefault, PixelOffsetModeHalf}) {
        Bitmap bitmap(20, 20, PixelFormat32bppARGB);
        Graphics g(&bitmap);
        g.SetPixelOffsetMode(mode);
        SolidBrush brush{Color(kBlue)};
        // Smoothing is left at its default and the bitmap is not cleared, so pixels outside the
        // rectangle must still be transparent zero.
        g.FillRectangle(&brush, 4, 5, 10, 6);
        int covered = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 4 && x < 14 && y >= 5 && y < 11;
                const ARGB v = Pixel(bitmap, x, y);
                EXPECT_EQ(v, inside ? kBlue : 0u) << mode << " " << x << "," << y;
                covered += v == kBlue;
            }
        // Width 10 times height 6 gives 60 pixels, the same in both offset modes.
        EXPECT_EQ(covered, 60);
    }
}

TEST_F(GdiplusFigures, GradientEndsAreItsColours)
{
    struct Case {
        LinearGradientMode mode;
        int firstX, firstY, lastX, lastY;
    };
    for (const Case c : {Case{LinearGradientModeHorizontal, 0, 5, 99, 5}, Case{LinearGradientModeVertical, 5, 0, 5, 99}}) {
        Bitmap bitmap(100, 100, PixelFormat32bppARGB);
        Graphics g(&bitmap);
        // With centres at .5 the first pixel lies 0.5 of 100 along the gradient, a shift of about
        // 1.3 out of 255, which the tolerance of 2 absorbs.
        g.SetPixelOffsetMode(PixelOffsetModeHalf);
        LinearGradientBrush brush(Rect(0, 0, 100, 100), Color(255, 255, 0, 0), Color(255, 0, 0, 255), c.mode);
        ASSERT_EQ(brush.GetLastStatus(), Ok);
        g.FillRectangle(&brush, 0, 0, 100, 100);
        EXPECT_LE(Distance(Pixel(bitmap, c.firstX, c.firstY), 0xFFFF0000u), 2) << c.mode;
        EXPECT_LE(Distance(Pixel(bitmap, c.lastX, c.lastY), 0xFF0000FFu), 2) << c.mode;
        // Pixel 50 has its centre at 50.5, so red is about 126 and blue about 129. The point lies
        // on the diagonal, so one expected value serves both directions.
        EXPECT_LE(Distance(Pixel(bitmap, 50, 50), 0xFF7F0080u), 3) << c.mode;
    }
}

TEST_F(GdiplusFigures, GradientWrapModesBeyondTheRectangle)
{
    struct Case {
        WrapMode wrap;
        ARGB beyondEnd;   // colour just past the end
    };
    for (const Case c : {Case{WrapModeTile, 0xFFFF0000u}, Case{WrapModeTileFlipX, 0xFF0000FFu},
                         Case{WrapModeClamp, 0xFF0000FFu}}) {
        Bitmap bitmap(40, 4, PixelFormat32bppARGB);
        Graphics g(&bitmap);
        g.SetPixelOffsetMode(PixelOffsetModeHalf);
        LinearGradientBrush brush(Rect(0, 0, 20, 4), Color(255, 255, 0, 0), Color(255, 0, 0, 255),
                                  LinearGradientModeHorizontal);
        ASSERT_EQ(brush.SetWrapMode(c.wrap), Ok);
        // The fill is twice as wide as the gradient. Pixel 20, the first beyond it, is half a
        // pixel past the end, or 2.5% of the 20-pixel run: tiling restarts near red, mirroring
        // turns back from blue and clamping stays blue. That 2.5% is about 6 levels, inside the
        // tolerance of 16.
        g.FillRectangle(&brush, 0, 0, 40, 4);
        EXPECT_LE(Distance(Pixel(bitmap, 20, 2), c.beyondEnd), 16) << c.wrap;
    }
}

TEST_F(GdiplusFigures, ExclusionClipLeavesItsPixelsUntouched)
{
    Bitmap bitmap(30, 30, PixelFormat32bppARGB);
    Graphics g(&bitmap);
    g.Clear(Color(kWhite));
    g.SetClip(Rect(5, 5, 20, 20));
    g.ExcludeClip(Rect(10, 10, 10, 10));
    SolidBrush brush{Color(kBlue)};
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    // The rectangle overshoots the bitmap on every side, so only the clip shapes the result. Clip
    // edges are never smoothed, so even with anti-aliasing on each pixel is either fully blue or
    // still white.
    g.FillRectangle(&brush, -10, -10, 60, 60);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool inClip = x >= 5 && x < 25 && y >= 5 && y < 25 && !(x >= 10 && x < 20 && y >= 10 && y < 20);
            EXPECT_EQ(Pixel(bitmap, x, y), inClip ? kBlue : kWhite) << x << "," << y;
        }
}

TEST_F(GdiplusFigures, ClipCombineModes)
{
    struct Case {
        CombineMode mode;
        bool a, both, b, none;   // inside A only, both, B only, neither
    };
    // The existing clip A is the first operand and B the second, so Exclude keeps A without B
    // while Complement keeps B without A.
    const Case cases[] = {
        {CombineModeReplace, false, true, true, false}, {CombineModeIntersect, false, true, false, false},
        {CombineModeUnion, true, true, true, false},    {CombineModeXor, true, false, true, false},
        {CombineModeExclude, true, false, false, false}, {CombineModeComplement, false, false, true, false},
    };
    for (const Case& c : cases) {
        Bitmap bitmap(30, 10, PixelFormat32bppARGB);
        Graphics g(&bitmap);
        GraphicsPath a;
        a.AddRectangle(Rect(0, 0, 20, 10));   // A: x 0..19, B: x 10..29
        g.SetClip(&a);
        Region b(Rect(10, 0, 20, 10));
        g.SetClip(&b, c.mode);
        SolidBrush brush{Color(kBlue)};
        g.FillRectangle(&brush, 0, 0, 30, 10);
        // Columns 5, 15 and 25 sit in the middle of the three bands: A only, the overlap, and B
        // only.
        EXPECT_EQ(Pixel(bitmap, 5, 5) == kBlue, c.a) << c.mode;
        EXPECT_EQ(Pixel(bitmap, 15, 5) == kBlue, c.both) << c.mode;
        EXPECT_EQ(Pixel(bitmap, 25, 5) == kBlue, c.b) << c.mode;
    }
}

// A 4 x 4 checkerboard of distinct colours.
void Checker(Bitmap& source)
{
    // Red encodes the column and green the row, so a wrongly sampled pixel shows where it came
    // from: (3, 1) has red 180 and green 60. The largest product, 180, fits a BYTE.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            source.SetPixel(x, y, Color(255, static_cast<BYTE>(x * 60), static_cast<BYTE>(y * 60), (x + y) % 2 ? 255 : 0));
}

TEST_F(GdiplusFigures, NearestNeighbourScalingIsExact)
{
    Bitmap source(4, 4, PixelFormat32bppARGB);
    Checker(source);
    for (PixelOffsetMode mode : {PixelOffsetModeDefault, PixelOffsetModeHalf}) {
        Bitmap target(12, 12, PixelFormat32bppARGB);
        Graphics g(&target);
        g.SetInterpolationMode(InterpolationModeNearestNeighbor);
        g.SetPixelOffsetMode(mode);
        ASSERT_EQ(g.DrawImage(&source, 0, 0, 12, 12), Ok);
        // Each source pixel becomes a 3 x 3 block whatever the offset mode; target (7, 4) must
        // equal source (2, 1). ASSERT ends the test at the first mismatch instead of reporting up
        // to 144.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(Pixel(target, x, y), Pixel(source, x / 3, y / 3)) << mode << " " << x << "," << y;
    }
}

TEST_F(GdiplusFigures, BicubicScalingOfARampStaysOnTheRamp)
{
    // A horizontal ramp scaled down 3x: each target pixel is the ramp's value at its centre.
    Bitmap source(96, 8, PixelFormat32bppARGB);
    // The largest red value is 95 * 2 + 30 = 220, so the ramp never wraps in a BYTE.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 96; ++x)
            source.SetPixel(x, y, Color(255, static_cast<BYTE>(x * 2 + 30), 100, 50));
    Bitmap target(32, 8, PixelFormat32bppARGB);
    Graphics g(&target);
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    ASSERT_EQ(g.DrawImage(&source, 0, 0, 32, 8), Ok);
    // Two columns at each end are left out because the filter reaches past the image border there.
    for (int x = 2; x < 30; ++x) {
        // Target x covers source columns 3x to 3x + 2, whose middle is 3x + 1: for x = 10 that is
        // column 31 and a red of 92.
        const double expected = (x * 3 + 1) * 2 + 30;
        const ARGB v = Pixel(target, x, 4);
        EXPECT_NEAR(GdiplusTest::Channel(v, 16), expected, 3) << x;
        EXPECT_EQ(GdiplusTest::Channel(v, 24), 255) << x;
    }
}

TEST_F(GdiplusFigures, ColorMatrixAlphaQuarterBlendsAQuarter)
{
    Bitmap source(8, 8, PixelFormat32bppARGB);
    {
        Graphics s(&source);
        s.Clear(Color(kWhite));
    }
    Bitmap target(8, 8, PixelFormat32bppARGB);
    Graphics g(&target);
    g.Clear(Color(0xFF000000u));
    // The zeroed matrix gets an identity diagonal, so colours pass unchanged; entry [3][3] then
    // scales alpha alone to a quarter.
    ColorMatrix m{};
    for (int i = 0; i < 5; ++i)
        m.m[i][i] = 1;
    m.m[3][3] = 0.25f;
    ImageAttributes attributes;
    ASSERT_EQ(attributes.SetColorMatrix(&m), Ok);
    ASSERT_EQ(g.DrawImage(&source, Rect(0, 0, 8, 8), 0, 0, 8, 8, UnitPixel, &attributes), Ok);
    // White at a quarter alpha over opaque black gives 255 / 4, about 64 or 0x40, in each colour
    // channel, and the target stays opaque.
    EXPECT_LE(Distance(Pixel(target, 4, 4), 0xFF404040u), 1) << std::hex << Pixel(target, 4, 4);
}

TEST_F(GdiplusFigures, DrawStringInkLiesInsideMeasureStringCentred)
{
    Bitmap bitmap(200, 60, PixelFormat32bppARGB);
    Graphics g(&bitmap);
    g.Clear(Color(kWhite));
    Font font(L"Arial", 12, FontStyleRegular, UnitPoint);
    ASSERT_EQ(font.GetLastStatus(), Ok);
    StringFormat format;
    format.SetAlignment(StringAlignmentCenter);
    format.SetLineAlignment(StringAlignmentCenter);
    const RectF layout(10, 5, 180, 50);
    RectF box;
    ASSERT_EQ(g.MeasureString(L"Hello, Vorlane", -1, &font, layout, &format, &box), Ok);
    SolidBrush black{Color(0xFF000000u)};
    ASSERT_EQ(g.DrawString(L"Hello, Vorlane", -1, &font, layout, &format, &black), Ok);

    // The starting bounds lie outside the bitmap, so the first inked pixel replaces them all. If
    // nothing was drawn, right stays below left and the assertion below stops the test.
    int left = 1000, right = -1, top = 1000, bottom = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
            if (Pixel(bitmap, x, y) != kWhite) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, left) << "no ink";
    EXPECT_GE(left, std::floor(box.X));
    // Pixel right extends to right + 1. Rounding the box outwards accepts a pixel that it only
    // partly covers.
    EXPECT_LE(right + 1, std::ceil(box.GetRight()));
    EXPECT_GE(top, std::floor(box.Y));
    EXPECT_LE(bottom + 1, std::ceil(box.GetBottom()));
    // The box is centred in the layout rectangle, and the ink horizontally in the box.
    EXPECT_NEAR(box.X + box.Width / 2, layout.X + layout.Width / 2, 1.0);
    EXPECT_NEAR(box.Y + box.Height / 2, layout.Y + layout.Height / 2, 1.0);
    // The ink's middle is taken between its outer pixel edges: columns 50 to 149 give 100, the
    // centre of the layout rectangle.
    EXPECT_NEAR((left + right + 1) / 2.0, box.X + box.Width / 2, 1.0);
}

TEST_F(GdiplusFigures, GraphicsFromADcDrawsInLogicalCoordinatesInsideItsClip)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 40, 40);   // 32 bpp, like the screen
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 40, 40};
    // The white fill comes before the origin and clip change; afterwards the same rectangle would
    // miss part of the bitmap.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetWindowOrgEx(dc, 10, 10, nullptr);       // logical (10, 10) is device (0, 0)
    // The clip must be in place before the Graphics is made, because that is when the Graphics
    // takes it over.
    IntersectClipRect(dc, 10, 10, 30, 30);     // device 0..19
    {
        Graphics g(dc);
        ASSERT_EQ(g.GetLastStatus(), Ok);
        SolidBrush blue{Color(kBlue)};
        g.FillRectangle(&blue, 15, 15, 100, 100);   // device 5.. but clipped at 20
    }
    // The bitmap is taken out of the DC before its pixels are read and before it is deleted, as
    // GDI does not delete a selected bitmap.
    SelectObject(dc, old);
    auto pixel = [&](int x, int y) { return Gdi::BitmapPixel(bitmap, x, y); };
    EXPECT_EQ(pixel(4, 10), RGB(255, 255, 255));
    EXPECT_EQ(pixel(5, 5), RGB(0, 0, 255));
    EXPECT_EQ(pixel(19, 19), RGB(0, 0, 255));
    EXPECT_EQ(pixel(20, 10), RGB(255, 255, 255));
    EXPECT_EQ(pixel(10, 20), RGB(255, 255, 255));
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(GdiplusFigures, SaveRestoreAndTransforms)
{
    Bitmap bitmap(20, 20, PixelFormat32bppARGB);
    Graphics g(&bitmap);
    SolidBrush blue{Color(kBlue)};
    const GraphicsState state = g.Save();
    // Both calls prepend, so a point is scaled first and then moved: device x is 2x + 10. The fill
    // would reach 30 without the clip set below.
    g.TranslateTransform(10, 0);
    g.ScaleTransform(2, 2);
    g.SetClip(Rect(0, 0, 3, 3));   // device 10..15, 0..5
    g.FillRectangle(&blue, 0, 0, 10, 10);
    EXPECT_EQ(Pixel(bitmap, 10, 0), kBlue);
    EXPECT_EQ(Pixel(bitmap, 15, 5), kBlue);
    EXPECT_EQ(Pixel(bitmap, 16, 5), 0u);
    EXPECT_EQ(Pixel(bitmap, 9, 0), 0u);
    ASSERT_EQ(g.Restore(state), Ok);
    // Restoring uses up the saved state, so the same value is refused the second time.
    EXPECT_EQ(g.Restore(state), InvalidParameter);
    // Under the old transform this square would land at (10, 38), off the bitmap, so a blue pixel
    // here proves the transform was undone.
    g.FillRectangle(&blue, 0, 19, 1, 1);   // no transform, no clip
    EXPECT_EQ(Pixel(bitmap, 0, 19), kBlue);
}

} // namespace
