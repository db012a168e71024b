/*
 * Checks region algebra on Gdi::Region directly, then the same operations through HRGN handles,
 * and last the free rectangle functions and MulDiv. Pixel counts and point probes stand in for
 * comparing rectangle lists, so the tests do not depend on how an area is split up.
 */
#include "platform/gdi/gdi.h"
#include "platform/gdi/region.h"

#include <gtest/gtest.h>

namespace {

// Sums the rectangles without looking for overlaps, so a region that stored a pixel twice would
// come out too large.
long Area(const Gdi::Region& r)
{
    long area = 0;
    for (const RECT& x : r.Rects())
        area += static_cast<long>(x.right - x.left) * (x.bottom - x.top);
    return area;
}

TEST(RegionTest, OperationsKeepRectanglesDisjoint)
{
    Gdi::Region r(RECT{0, 0, 10, 10});
    r.Add(RECT{5, 5, 15, 15});
    EXPECT_EQ(Area(r), 100 + 100 - 25);
    EXPECT_EQ(r.Kind(), COMPLEXREGION);
    EXPECT_TRUE(r.Contains(12, 12));
    // The point lies right of the first square and above the second, inside their bounding box but
    // in neither.
    EXPECT_FALSE(r.Contains(12, 2));
    r.Subtract(RECT{0, 0, 15, 15});
    EXPECT_TRUE(r.IsEmpty());

    Gdi::Region a(RECT{0, 0, 10, 10}), b(RECT{0, 0, 10, 5});
    // The two halves share the full edge at y = 5, so Add joins them into the one rectangle that a
    // holds.
    b.Add(RECT{0, 5, 10, 10});
    EXPECT_TRUE(a == b);
    EXPECT_EQ(b.Kind(), SIMPLEREGION) << "neighbours merge";
    Gdi::Region x(RECT{0, 0, 10, 10});
    x.Xor(Gdi::Region(RECT{5, 0, 15, 10}));
    EXPECT_EQ(Area(x), 100);
    EXPECT_FALSE(x.Contains(7, 5));
}

TEST(RegionTest, HandlesCombineAndReportTheirKind)
{
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(20, 0, 30, 10);
    // CombineRgn writes into an existing region, so an empty one is made to receive the results.
    HRGN c = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(c, a, b, RGN_OR), COMPLEXREGION);
    RECT box;
    EXPECT_EQ(GetRgnBox(c, &box), COMPLEXREGION);
    EXPECT_EQ(box.right, 30);
    EXPECT_EQ(CombineRgn(c, a, b, RGN_AND), NULLREGION);
    EXPECT_EQ(CombineRgn(c, a, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(a, c));
    EXPECT_EQ(OffsetRgn(c, 5, 5), SIMPLEREGION);
    // After the shift c covers 5..15, which makes 14 its last column and row.
    EXPECT_TRUE(PtInRegion(c, 14, 14));
    EXPECT_EQ(CombineRgn(c, a, b, 99), RGN_ERROR);
    for (HRGN r : {a, b, c})
        DeleteObject(r);
}

TEST(RectTest, ArithmeticMatchesWindows)
{
    RECT a{0, 0, 10, 10}, b{5, 5, 20, 20}, out;
    EXPECT_TRUE(IntersectRect(&out, &a, &b));
    EXPECT_EQ(out.left, 5);
    EXPECT_EQ(out.right, 10);
    RECT far{30, 30, 40, 40};
    EXPECT_FALSE(IntersectRect(&out, &a, &far));
    EXPECT_TRUE(IsRectEmpty(&out));
    EXPECT_TRUE(UnionRect(&out, &a, &far));
    EXPECT_EQ(out.right, 40);
    EXPECT_TRUE(PtInRect(&a, POINT{0, 0}));
    EXPECT_FALSE(PtInRect(&a, POINT{10, 5})) << "right edge is outside";
    // Covers the full width along a's top edge, so what remains is again one rectangle, starting
    // at y = 4.
    RECT top{0, 0, 10, 4};
    EXPECT_TRUE(SubtractRect(&out, &a, &top));
    EXPECT_EQ(out.top, 4);
    // 30 / 4 is 7.5, and halves round away from zero in both directions.
    EXPECT_EQ(MulDiv(10, 3, 4), 8);
    EXPECT_EQ(MulDiv(-10, 3, 4), -8);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}
} // namespace
