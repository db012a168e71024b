/*
 * Tests CreatePolygonRgn by looking at the pixels of the finished regions. Row turns one line of
 * PtInRegion answers into runs, Area adds up the runs of many rows, and Owned deletes each region
 * when it leaves scope. The tests compare polygons with plain rectangles, with rows worked out by
 * hand and with each other under the two fill modes, and end with input that has no area or is
 * refused.
 */
#include "platform/gdi/gdi.h"
#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Spans = std::vector<std::pair<int, int>>;

// Row y of the region as runs [left, right), read through PtInRegion.
Spans Row(HRGN region, int y, int from = -40, int to = 80)
{
    // Pixels outside from and to go unseen, so a shape must fit into -40 to 79 unless the caller
    // widens the window.
    Spans spans;
    for (int x = from; x < to; ++x) {
        if (!PtInRegion(region, x, y))
            continue;
        // A pixel that touches the last run extends it: pixels 3, 4 and 5 give {3, 4}, then {3,
        // 5}, then {3, 6}.
        if (!spans.empty() && spans.back().second == x)
            ++spans.back().second;
        else
            spans.emplace_back(x, x + 1);
    }
    return spans;
}

// The same bounds serve for rows and columns, so the window is a square.
long Area(HRGN region, int from = -40, int to = 80)
{
    long area = 0;
    for (int y = from; y < to; ++y)
        for (const auto& [l, r] : Row(region, y, from, to))
            area += r - l;
    return area;
}

// Deletes the region even when an ASSERT leaves the test early. It must not be copied, since both
// copies would delete the same handle.
struct Owned {
    explicit Owned(HRGN h) : handle(h) {}
    ~Owned()
    {
        if (handle)
            DeleteObject(handle);
    }
    HRGN handle;
};

TEST(PolygonRegionTest, ARectanglesCornersGiveTheRectangleRegion)
{
    const POINT square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The same corners in the opposite order turn the winding number from one sign to the other;
    // nonzero counts as inside either way.
    const POINT backwards[] = {{0, 10}, {10, 10}, {10, 0}, {0, 0}};
    Owned rect(CreateRectRgn(0, 0, 10, 10));
    for (int mode : {ALTERNATE, WINDING}) {
        for (const POINT* points : {square, backwards}) {
            Owned polygon(CreatePolygonRgn(points, 4, mode));
            ASSERT_NE(polygon.handle, nullptr);
            EXPECT_TRUE(EqualRgn(polygon.handle, rect.handle)) << "mode " << mode;
            RECT box{};
            // SIMPLEREGION means a single rectangle, so the ten equal rows must have been merged.
            EXPECT_EQ(GetRgnBox(polygon.handle, &box), SIMPLEREGION);
            EXPECT_EQ(box.right, 10);
            EXPECT_EQ(box.bottom, 10);
        }
    }
    // A tall one is one band, not a row at a time.
    const POINT tall[] = {{-5, -100000000}, {7, -100000000}, {7, 100000000}, {-5, 100000000}};
    // The polygon is 200 million rows high, with coordinates still below the limit of 2^27 =
    // 134217728.
    Owned big(CreatePolygonRgn(tall, 4, WINDING));
    RECT box{};
    EXPECT_EQ(GetRgnBox(big.handle, &box), SIMPLEREGION);
    EXPECT_EQ(box.top, -100000000);
    EXPECT_EQ(box.bottom, 100000000);
}

TEST(PolygonRegionTest, SlantedEdgesIncludeTheirLeftPixelsAndExcludeTheRightOnes)
{
    // A trim handle at x = 50 over a track from 14 to 34.
    const POINT handle[] = {{50, 14}, {50, 34}, {42, 34}, {42, 30}, {45, 30}};
    // The slanted edge from (50, 14) to (45, 30) has x = 50 - 5 * (y - 14) / 16, and a row starts
    // at the first whole pixel at or right of it. Row 18 gives 48.75, so it starts at 49. The edge
    // ends before row 30, where the vertical edge at 42 takes over.
    Owned region(CreatePolygonRgn(handle, 5, WINDING));
    const std::vector<std::pair<int, Spans>> rows = {
        {13, {}},
        {14, {}},          // the tip: left crossing at 50
        {17, {}},          // 49.06 rounds up to 50
        {18, {{49, 50}}},  // 48.75
        {21, {{48, 50}}},  // 47.81
        {29, {{46, 50}}},  // 45.31
        {30, {{42, 50}}},  // the foot
        {33, {{42, 50}}},
        {34, {}},          // the bottom edge lies outside
    };
    for (const auto& [y, spans] : rows)
        EXPECT_EQ(Row(region.handle, y), spans) << "row " << y;

    const POINT triangle[] = {{0, 0}, {10, 0}, {0, 10}};
    Owned t(CreatePolygonRgn(triangle, 3, ALTERNATE));
    EXPECT_EQ(Row(t.handle, 0), (Spans{{0, 10}}));
    EXPECT_EQ(Row(t.handle, 9), (Spans{{0, 1}}));
    // Row y holds 10 - y pixels, so the sum is 10 + 9 + ... + 1 = 55 and not the geometric area of
    // 50.
    EXPECT_EQ(Area(t.handle), 55);
}

TEST(PolygonRegionTest, ASelfCrossingStarHasAHoleOnlyInAlternateMode)
{
    const POINT star[] = {{20, 0}, {32, 40}, {0, 15}, {40, 15}, {8, 40}};
    Owned alternate(CreatePolygonRgn(star, 5, ALTERNATE));
    Owned winding(CreatePolygonRgn(star, 5, WINDING));
    // Row 22 crosses the edges at about 8.96, 13.4, 26.6 and 31.04. Between the middle two, two
    // edges have been passed in the same direction: the winding number is -2, which is inside,
    // while the even count is outside in alternate mode.
    EXPECT_FALSE(PtInRegion(alternate.handle, 20, 22)) << "the pentagon in the middle";
    EXPECT_TRUE(PtInRegion(winding.handle, 20, 22));
    for (POINT tip : {POINT{20, 5}, POINT{5, 16}, POINT{35, 16}, POINT{10, 37}, POINT{30, 37}}) {
        EXPECT_TRUE(PtInRegion(alternate.handle, tip.x, tip.y)) << tip.x << "," << tip.y;
        EXPECT_TRUE(PtInRegion(winding.handle, tip.x, tip.y)) << tip.x << "," << tip.y;
    }
    // Winding is alternate plus the hole.
    Owned hole(CreateRectRgn(0, 0, 0, 0));
    EXPECT_EQ(CombineRgn(hole.handle, winding.handle, alternate.handle, RGN_DIFF), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(hole.handle, 20, 22));
    EXPECT_FALSE(PtInRegion(hole.handle, 20, 5));
    EXPECT_GT(Area(hole.handle), 100);
    // The areas add up exactly only if the alternate region lies wholly within the winding one.
    EXPECT_EQ(Area(winding.handle), Area(alternate.handle) + Area(hole.handle));
}

TEST(PolygonRegionTest, DegenerateInputGivesNullOrAnEmptyRegion)
{
    // The way back runs over the same line, so the two crossings of each row coincide and leave no
    // width. The other two shapes have no edge that crosses a row at all.
    const POINT line[] = {{0, 0}, {5, 5}, {10, 10}};
    const POINT same[] = {{3, 3}, {3, 3}, {3, 3}, {3, 3}};
    const POINT flat[] = {{0, 4}, {10, 4}, {20, 4}};
    const POINT square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const POINT huge[] = {{0, 0}, {1 << 28, 0}, {0, 10}};
    for (const POINT* points : {line, same, flat}) {
        Owned empty(CreatePolygonRgn(points, 3, ALTERNATE));
        ASSERT_NE(empty.handle, nullptr);
        RECT box{1, 1, 1, 1};
        EXPECT_EQ(GetRgnBox(empty.handle, &box), NULLREGION);
    }
    EXPECT_EQ(CreatePolygonRgn(square, 2, ALTERNATE), nullptr);
    EXPECT_EQ(CreatePolygonRgn(square, 0, WINDING), nullptr);
    EXPECT_EQ(CreatePolygonRgn(nullptr, 4, WINDING), nullptr);
    // The modes 0 and 3 lie just outside ALTERNATE and WINDING on either side.
    EXPECT_EQ(CreatePolygonRgn(square, 4, 0), nullptr);
    EXPECT_EQ(CreatePolygonRgn(square, 4, 3), nullptr);
    EXPECT_EQ(CreatePolygonRgn(huge, 3, WINDING), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
