// Path-gradient brushes and regions copied from GDI regions, checked by pixel.

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"

#include <functional>
#include <string>

namespace {

using namespace Gdiplus;
using GdiplusTest::Distance;
using GdiplusTest::Pixel;

// Checks path-gradient fills and regions made from GDI handles by drawing on small bitmaps and
// comparing pixels with computed colours. Mix works out the expected blends, and SquareBrush
// supplies a four-coloured square whose proportions keep those blends simple. One brush is filled
// through a region, a path, a polygon and a rectangle; the region fill gets its own probes because
// it samples half a pixel further on. The other tests cover handle lifetime, colour lists, wrap
// modes and the centroid.
class PathGradient : public GdiplusTest::Started {};

constexpr ARGB kWhite = 0xFFFFFFFFu;
constexpr ARGB kRed = 0xFFFF0000u;
constexpr ARGB kGreen = 0xFF00FF00u;
constexpr ARGB kBlue = 0xFF0000FFu;
constexpr ARGB kYellow = 0xFFFFFF00u;
constexpr ARGB kBlack = 0xFF000000u;

// a + (b - a) * t per channel.
ARGB Mix(ARGB a, ARGB b, double t)
{
    ARGB out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Alpha is blended like the colours, and 0.5 rounds to nearest. Black to yellow at 0.5
        // gives 128 in red and green, 0 in blue and 255 in alpha: 0xFF808000.
        const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= static_cast<ARGB>(ca + (cb - ca) * t + 0.5) << shift;
    }
    return out;
}

TEST_F(PathGradient, RegionFromAGdiRegionFillsExactlyItsPixels)
{
    const POINT handle[] = {{30, 4}, {30, 24}, {22, 24}, {22, 20}, {25, 20}};
    HRGN gdi = CreatePolygonRgn(handle, 5, WINDING);
    HRGN box = CreateRectRgn(3, 4, 12, 9);
    // The box ends at x 12 and the polygon begins at x 22, so the union has two separate parts and
    // cannot be a simple rectangle.
    ASSERT_EQ(CombineRgn(gdi, gdi, box, RGN_OR), COMPLEXREGION);
    // CombineRgn needs an existing region as its destination, so an empty one is made first. This
    // copy outlives gdi and answers PtInRegion after gdi is deleted.
    HRGN reference = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(reference, gdi, nullptr, RGN_COPY);

    Region region(gdi);
    std::unique_ptr<Region> fromHandle(Region::FromHRGN(gdi));
    DeleteObject(gdi);   // the copies stand on their own
    DeleteObject(box);
    ASSERT_EQ(region.GetLastStatus(), Ok);
    ASSERT_NE(fromHandle, nullptr);

    for (const Region* r : {static_cast<const Region*>(&region), static_cast<const Region*>(fromHandle.get())}) {
        Bitmap bitmap(40, 30, PixelFormat32bppARGB);
        Graphics g(&bitmap);
        g.Clear(Color(kWhite));
        SolidBrush blue{Color(kBlue)};
        ASSERT_EQ(g.FillRegion(&blue, r), Ok);
        // Compares the whole bitmap, so a shift by one row or column fails as surely as a wrong
        // shape.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(Pixel(bitmap, x, y), PtInRegion(reference, x, y) ? kBlue : kWhite) << x << "," << y;
    }
    DeleteObject(reference);

    // A deleted handle: the factory can answer with null, while the constructor has to report
    // through its status and leave an empty region.
    HRGN gone = CreateRectRgn(0, 0, 5, 5);
    DeleteObject(gone);
    EXPECT_EQ(Region::FromHRGN(gone), nullptr);
    Region bad(gone);
    EXPECT_EQ(bad.GetLastStatus(), InvalidParameter);
    EXPECT_TRUE(bad.IsEmpty(nullptr));
    // A live handle to a region without area must come out empty too.
    HRGN empty = CreateRectRgn(0, 0, 0, 0);
    Region none(empty);
    EXPECT_TRUE(none.IsEmpty(nullptr));
    DeleteObject(empty);
}

// A square from (4, 4) to (36, 36): red, green, blue and yellow corners
// clockwise from the top left, a black centre at the centroid (20, 20).
std::unique_ptr<PathGradientBrush> SquareBrush()
{
    const Point corners[] = {{4, 4}, {36, 4}, {36, 36}, {4, 36}};
    // No centre point is set, so the fills depend on the centroid the constructor works out.
    auto brush = std::make_unique<PathGradientBrush>(corners, 4);
    brush->SetCenterColor(Color(kBlack));
    const Color colors[] = {Color(kRed), Color(kGreen), Color(kBlue), Color(kYellow)};
    INT count = 4;
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that has a result.
    EXPECT_EQ(brush->SetSurroundColors(colors, &count), Ok);
    return brush;
}

TEST_F(PathGradient, FillsAFanFromTheCentreWithLinearColoursInEveryFill)
{
    const Point corners[] = {{4, 4}, {36, 4}, {36, 36}, {4, 36}};
    const auto brush = SquareBrush();
    PointF centre;
    ASSERT_EQ(brush->GetCenterPoint(&centre), Ok);
    EXPECT_FLOAT_EQ(centre.X, 20);
    EXPECT_FLOAT_EQ(centre.Y, 20);

    using Fill = std::function<Status(Graphics&)>;
    const Fill fillRegion = [&](Graphics& g) {
        const POINT gdiCorners[] = {{4, 4}, {36, 4}, {36, 36}, {4, 36}};
        HRGN h = CreatePolygonRgn(gdiCorners, 4, ALTERNATE);
        // The handle is deleted before the fill, so the Region must not need it any more by then.
        Region region(h);
        DeleteObject(h);
        return g.FillRegion(brush.get(), &region);
    };
    // The rectangle is larger than the square, so its fill also shows that the brush itself paints
    // nothing beyond its polygon.
    const std::pair<const char*, Fill> fills[] = {
        {"region", fillRegion},
        {"path", [&](Graphics& g) {
             GraphicsPath path;
             path.AddPolygon(corners, 4);
             return g.FillPath(brush.get(), &path);
         }},
        {"polygon", [&](Graphics& g) { return g.FillPolygon(brush.get(), corners, 4); }},
        {"rectangle", [&](Graphics& g) { return g.FillRectangle(brush.get(), 0, 0, 40, 40); }},
    };
    struct Probe {
        int x, y;
        ARGB expected;
        const char* where;
    };
    // These expect sampling at whole coordinates. (20, 12) is 8 of the 16 units from the centre to
    // the top edge, hence one half; (20, 5) is one unit short of that edge, hence 1/16 of black.
    const Probe probes[] = {
        {20, 20, kBlack, "centre"},
        {20, 12, Mix(kBlack, Mix(kRed, kGreen, 0.5), 0.5), "half way to the top edge"},
        {28, 20, Mix(kBlack, Mix(kGreen, kBlue, 0.5), 0.5), "half way to the right edge"},
        {12, 28, Mix(kBlack, kYellow, 0.5), "half way to the bottom-left corner"},
        {20, 5, Mix(Mix(kRed, kGreen, 0.5), kBlack, 1.0 / 16), "top edge, middle"},
        {5, 20, Mix(Mix(kYellow, kRed, 0.5), kBlack, 1.0 / 16), "left edge, middle"},
        {5, 5, Mix(kRed, kBlack, 1.0 / 16), "top-left corner"},
        {35, 35, Mix(kBlue, kBlack, 1.0 / 16), "bottom-right corner"},
    };
    for (const auto& [name, fill] : fills) {
        Bitmap bitmap(40, 40, PixelFormat32bppARGB);
        Graphics g(&bitmap);
        g.Clear(Color(kWhite));
        ASSERT_EQ(fill(g), Ok) << name;
        // The region fill skips these probes but still takes the outside points further down.
        const bool onGrid = std::string(name) == "region";   // see below
        for (const Probe& p : probes) {
            if (onGrid)
                continue;
            EXPECT_LE(Distance(Pixel(bitmap, p.x, p.y), p.expected), 2)
                << name << ": " << p.where << " " << std::hex << Pixel(bitmap, p.x, p.y) << " expected "
                << p.expected;
        }
        // All five lie within the 40 by 40 rectangle but outside the square.
        for (const POINT outside : {POINT{1, 1}, POINT{20, 1}, POINT{38, 20}, POINT{20, 38}, POINT{2, 30}})
            EXPECT_EQ(Pixel(bitmap, outside.x, outside.y), kWhite) << name << " at " << outside.x << "," << outside.y;
    }

    // The region fill reaches the vertices and edges themselves. Regions lie
    // on the pixel grid: pixel (x, y) shows the colour at (x + 0.5, y + 0.5).
    Bitmap bitmap(40, 40, PixelFormat32bppARGB);
    Graphics g(&bitmap);
    g.Clear(Color(kWhite));
    ASSERT_EQ(fillRegion(g), Ok);
    // (20.5, 20.5) is 0.5 of the 16 units on the way to the blue corner, hence 1/32.
    EXPECT_LE(Distance(Pixel(bitmap, 20, 20), Mix(kBlack, kBlue, 1.0 / 32)), 2);
    EXPECT_LE(Distance(Pixel(bitmap, 4, 4), Mix(kRed, kBlack, 1.0 / 32)), 2);
    // The rays from the centre through (20.5, 4.5) and (4.5, 20.5) meet the edges 0.516 of the way along.
    EXPECT_LE(Distance(Pixel(bitmap, 20, 4), Mix(Mix(kRed, kGreen, 0.516), kBlack, 1.0 / 32)), 2);
    // The left edge runs from yellow at y 36 to red at y 4. The ray meets it at 20 + 16 * 0.5 /
    // 15.5 = 20.516, which is (36 - 20.516) / 32 = 0.484 of the way to red.
    EXPECT_LE(Distance(Pixel(bitmap, 4, 20), Mix(Mix(kYellow, kRed, 0.484), kBlack, 1.0 / 32)), 2);
    EXPECT_EQ(Pixel(bitmap, 36, 20), kWhite) << "the right edge lies outside the region";
}

TEST_F(PathGradient, SurroundColoursRepeatTheLastAndRefuseTooMany)
{
    const PointF corners[] = {{4, 4}, {36, 4}, {36, 36}, {4, 36}};
    PathGradientBrush brush(corners, 4);
    // Untouched, a brush has a white centre and a single surround colour, however many points it
    // has.
    Color c;
    ASSERT_EQ(brush.GetCenterColor(&c), Ok);
    EXPECT_EQ(c.GetValue(), kWhite);
    EXPECT_EQ(brush.GetSurroundColorCount(), 1);
    EXPECT_EQ(brush.GetPointCount(), 4);

    const Color two[] = {Color(kRed), Color(kBlue)};
    INT count = 2;
    ASSERT_EQ(brush.SetSurroundColors(two, &count), Ok);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(brush.GetSurroundColorCount(), 2);
    // One colour more than the polygon has points.
    const Color five[] = {Color(kGreen), Color(kGreen), Color(kGreen), Color(kGreen), Color(kGreen)};
    count = 5;
    EXPECT_EQ(brush.SetSurroundColors(five, &count), InvalidParameter);
    Color kept[4];
    // Offers room for four and expects the count to come back as the two stored.
    count = 4;
    ASSERT_EQ(brush.GetSurroundColors(kept, &count), Ok);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(kept[1].GetValue(), kBlue) << "a refused list leaves the colours";
    // With the centre blue as well, just the two triangles that touch vertex 0 still vary in
    // colour.
    brush.SetCenterColor(Color(kBlue));

    Bitmap bitmap(40, 40, PixelFormat32bppARGB);
    Graphics g(&bitmap);
    g.Clear(Color(kWhite));
    ASSERT_EQ(g.FillPolygon(&brush, corners, 4), Ok);
    // Vertices 1 to 3 are all blue, so the right and bottom triangles are plain blue.
    EXPECT_LE(Distance(Pixel(bitmap, 30, 20), kBlue), 2);
    EXPECT_LE(Distance(Pixel(bitmap, 20, 30), kBlue), 2);
    EXPECT_LE(Distance(Pixel(bitmap, 34, 34), kBlue), 2);
    // At (8, 6) the first vertex weighs 26/32, about 0.81, and blue makes up the rest.
    EXPECT_GT(Distance(Pixel(bitmap, 8, 6), kBlue), 100) << "red shows near the first vertex";

    EXPECT_EQ(brush.SetWrapMode(WrapModeClamp), Ok);
    // Each refusal must also leave the mode at clamp, which the check after the loop confirms.
    for (WrapMode mode : {WrapModeTile, WrapModeTileFlipX, WrapModeTileFlipY, WrapModeTileFlipXY})
        EXPECT_EQ(brush.SetWrapMode(mode), NotImplemented);
    EXPECT_EQ(brush.GetWrapMode(), WrapModeClamp);

    const PointF line[] = {{0, 0}, {5, 5}};
    PathGradientBrush tooFew(line, 2);
    EXPECT_EQ(tooFew.GetLastStatus(), InvalidParameter);

    // The centroid of the area, not the mean of the points.
    const PointF lShape[] = {{0, 0}, {30, 0}, {30, 10}, {10, 10}, {10, 30}, {0, 30}};
    PathGradientBrush l(lShape, 6);
    PointF centre;
    ASSERT_EQ(l.GetCenterPoint(&centre), Ok);
    EXPECT_NEAR(centre.X, 11.0, 1e-4);   // (300*15 + 200*5) / 500
    EXPECT_NEAR(centre.Y, 11.0, 1e-4);
    ASSERT_EQ(l.SetCenterPoint(PointF(3, 4)), Ok);
    ASSERT_EQ(l.GetCenterPoint(&centre), Ok);
    EXPECT_FLOAT_EQ(centre.X, 3);
}

} // namespace
