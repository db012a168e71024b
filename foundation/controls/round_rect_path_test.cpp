/*
 * Tests the rounded rectangle paths in two ways: by asking whether chosen points lie inside the
 * figure, and by comparing filled pictures or point lists with a reference. Filled draws a path or
 * a plain rectangle with the same settings, so that two results can be compared pixel by pixel.
 * Points lists a path's coordinates for the comparison of the integer and floating-point forms.
 * Several tests also check the path's last status, which shows whether a segment was refused.
 */
#include "foundation/controls/round_rect_path.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using QVXCtrl::QVXGDIPlus::AddRoundRectPath;
using QVXCtrl::QVXGDIPlus::AddRoundRectPathXY;

class RoundRectPathTest : public GdiplusTest::Started {};

// The pixels of a 24 x 24 picture with the path (or, when null, the
// rectangle) filled anti-aliased in red.
std::vector<std::uint32_t> Filled(const Gdiplus::GraphicsPath* path, const Gdiplus::RectF& rect = {})
{
    Gdiplus::Bitmap bitmap(24, 24, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&bitmap);
    // Anti-aliasing gives partly covered pixels partial colour, so even a shift of a fraction of a
    // pixel shows in the comparison.
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::SolidBrush brush(Gdiplus::Color(255, 255, 0, 0));
    if (path)
        EXPECT_EQ(graphics.FillPath(&brush, path), Gdiplus::Ok);
    else
        EXPECT_EQ(graphics.FillRectangle(&brush, rect), Gdiplus::Ok);
    return GdiplusTest::Pixels(bitmap);
}

std::vector<Gdiplus::PointF> Points(const Gdiplus::GraphicsPath& path)
{
    // The buffer is sized from the path's own count, which GetPathPoints needs to deliver all
    // points.
    std::vector<Gdiplus::PointF> points(static_cast<std::size_t>(path.GetPointCount()));
    path.GetPathPoints(points.data(), static_cast<INT>(points.size()));
    return points;
}

TEST_F(RoundRectPathTest, EachCornerSizeRoundsItsOwnCorner)
{
    // Probes just inside the rectangle's corners: top-left, top-right, bottom-right, bottom-left.
    const Gdiplus::PointF probes[] = {{1, 1}, {39, 1}, {39, 39}, {1, 39}};
    // The sizes go with the probes in the same order. A corner of size 8 has its centre at (4, 4)
    // and radius 4; the probe (1, 1) is about 4.24 away and so outside.
    struct Case {
        float a, b, c, d;
        bool inside[4];
    } cases[] = {
        {8, 0, 0, 0, {false, true, true, true}},
        {0, 8, 0, 0, {true, false, true, true}},
        {0, 0, 8, 0, {true, true, false, true}},
        {0, 0, 0, 8, {true, true, true, false}},
        {8, 8, 8, 8, {false, false, false, false}},
        {0, 0, 0, 0, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        Gdiplus::GraphicsPath path;
        path.AddRectangle(Gdiplus::RectF(100, 100, 5, 5));   // reset by the call
        AddRoundRectPath(path, 0.0f, 0.0f, 40.0f, 40.0f, c.a, c.b, c.c, c.d);
        EXPECT_TRUE(path.IsVisible(20.0f, 20.0f));
        EXPECT_FALSE(path.IsVisible(102.0f, 102.0f)) << "the path was reset";
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(path.IsVisible(probes[i]), c.inside[i]) << c.a << c.b << c.c << c.d << " corner " << i;
        // One closed figure.
        std::vector<BYTE> types(static_cast<std::size_t>(path.GetPointCount()));
        path.GetPathTypes(types.data(), static_cast<INT>(types.size()));
        ASSERT_FALSE(types.empty());
        // The first point has to start a figure, and the last one has to carry the close flag.
        EXPECT_EQ(types.front() & Gdiplus::PathPointTypePathTypeMask, Gdiplus::PathPointTypeStart);
        EXPECT_NE(types.back() & Gdiplus::PathPointTypeCloseSubpath, 0);
        // A second start point would mean that the outline had broken into two figures.
        for (std::size_t i = 1; i < types.size(); ++i)
            EXPECT_NE(types[i] & Gdiplus::PathPointTypePathTypeMask, Gdiplus::PathPointTypeStart) << i;
        // A corner of size 0 is an arc the path refuses.
        const bool square = c.a == 0 || c.b == 0 || c.c == 0 || c.d == 0;
        // The arcs that succeed afterwards do not clear the failure, so one square corner is
        // enough for InvalidParameter.
        EXPECT_EQ(path.GetLastStatus(), square ? Gdiplus::InvalidParameter : Gdiplus::Ok);
    }
}

TEST_F(RoundRectPathTest, CornerSizesOfZeroGiveThePlainRectangle)
{
    Gdiplus::GraphicsPath path;
    // The fractional position and height leave edge pixels partly covered, so equal pictures mean
    // equal edges and not just equal whole pixels.
    AddRoundRectPath(path, 2.5f, 3.0f, 17.0f, 11.25f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(Filled(&path), Filled(nullptr, Gdiplus::RectF(2.5f, 3.0f, 17.0f, 11.25f)));
    Gdiplus::RectF bounds;
    ASSERT_EQ(path.GetBounds(&bounds), Gdiplus::Ok);
    EXPECT_TRUE(bounds.Equals(Gdiplus::RectF(2.5f, 3.0f, 17.0f, 11.25f)));
}

TEST_F(RoundRectPathTest, TheIntegerFormsMatchTheFloatingPointForms)
{
    Gdiplus::GraphicsPath a, b;
    // Four different corner sizes, so that two swapped arguments would change the points.
    AddRoundRectPath(a, 1, 2, 30, 20, 4, 6, 8, 10);
    AddRoundRectPath(b, 1.0f, 2.0f, 30.0f, 20.0f, 4.0f, 6.0f, 8.0f, 10.0f);
    const auto pa = Points(a), pb = Points(b);
    // Has to stop the test on a mismatch, since the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t i = 0; i < pa.size(); ++i)
        EXPECT_TRUE(pa[i].Equals(pb[i])) << i;

    Gdiplus::GraphicsPath c, d;
    AddRoundRectPathXY(c, 1, 2, 30, 20, 6, 4);
    AddRoundRectPathXY(d, 1.0f, 2.0f, 30.0f, 20.0f, 6.0f, 4.0f);
    const auto pc = Points(c), pd = Points(d);
    ASSERT_EQ(pc.size(), pd.size());
    for (std::size_t i = 0; i < pc.size(); ++i)
        EXPECT_TRUE(pc[i].Equals(pd[i])) << i;
    EXPECT_EQ(c.GetLastStatus(), Gdiplus::Ok);
}

TEST_F(RoundRectPathTest, XYCornersLargerThanTheRectangleAreAsWideAndHighAsIt)
{
    // The four quarters of a 20 x 12 ellipse: the figure is that ellipse.
    Gdiplus::GraphicsPath path, ellipse;
    AddRoundRectPathXY(path, 2, 3, 20, 12, 100, 100);
    EXPECT_EQ(path.GetLastStatus(), Gdiplus::Ok);
    ellipse.AddEllipse(2, 3, 20, 12);
    const auto got = Filled(&path), expected = Filled(&ellipse);
    ASSERT_EQ(got.size(), expected.size());
    // Four quarter arcs and a single ellipse may round differently, hence the tolerance of 1. The
    // picture is 24 wide, so the remainder is the column and the quotient the row.
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_LE(GdiplusTest::Distance(got[i], expected[i]), 1) << i % 24 << "," << i / 24;

    // Only one side too large: the other keeps its size.
    Gdiplus::GraphicsPath wide;
    // The corners become 40 wide, limited by the width, and stay 4 high: half axes 20 and 2, with
    // the top centres at (20, 2).
    AddRoundRectPathXY(wide, 0.0f, 0.0f, 40.0f, 10.0f, 100.0f, 4.0f);
    EXPECT_TRUE(wide.IsVisible(20.0f, 0.5f)) << "top edge between the corners' centres";
    // Measured from the centre (20, 2): (19 / 20)² + (1.5 / 2)² is about 1.47, more than 1 and so
    // outside the corner.
    EXPECT_FALSE(wide.IsVisible(1.0f, 0.5f));
    EXPECT_FALSE(wide.IsVisible(1.0f, 9.5f));
    // At y = 5 the point lies beside the straight part of the left side, which runs from 2 to 8.
    EXPECT_TRUE(wide.IsVisible(1.0f, 5.0f));
}

} // namespace
