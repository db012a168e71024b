/*
 * Draws rounded and elliptic regions as text by probing them pixel by pixel, and compares them
 * with pictures written by hand. Bounding boxes are checked as well, and a zero-width box and a
 * null rectangle cover the degenerate inputs.
 */
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The region's pixels as rows of '#' and '.' over its bounding box's width.
std::vector<std::string> Rows(HRGN region, int width, int height)
{
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row.push_back(PtInRegion(region, x, y) ? '#' : '.');
        rows.push_back(row);
    }
    return rows;
}

TEST(RoundRegionsTest, CornersAreCutByTheEllipseAndRowsAreSymmetric)
{
    struct Case {
        const char* name;
        HRGN region;
        int width, height;
        std::vector<std::string> rows;
    };
    // The regions are created while this table is built, and the loop deletes them. In the 10 x 6
    // ellipse the first row's centre is 2.5 above the middle, so the half width is 5 * sqrt(1 -
    // (2.5 / 3)^2), about 2.76, and the inset 5 - 2.76 rounds to 2 pixels a side. The last case
    // also passes its corners in reverse order.
    const std::vector<Case> cases = {
        {"4 x 4 corners", CreateRoundRectRgn(0, 0, 8, 5, 4, 4), 8, 5,
         {".######.", "########", "########", "########", ".######."}},
        {"ellipse", CreateEllipticRgn(0, 0, 10, 6), 10, 6,
         {"..######..", ".########.", "##########", "##########", ".########.", "..######.."}},
        {"corners wider than the box: an ellipse", CreateRoundRectRgn(0, 0, 10, 6, 50, 50), 10, 6,
         {"..######..", ".########.", "##########", "##########", ".########.", "..######.."}},
        {"corners under 2 pixels: a rectangle", CreateRoundRectRgn(3, 1, 0, 0, 1, 1), 3, 1, {"###"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.region);
        EXPECT_EQ(Rows(c.region, c.width, c.height), c.rows);
        // Rows probes only the expected width and height, so pixels beyond them would show up only
        // in the box.
        RECT box;
        GetRgnBox(c.region, &box);
        EXPECT_EQ(box.right - box.left, c.width);
        EXPECT_EQ(box.bottom - box.top, c.height);
        DeleteObject(c.region);
    }
}

TEST(RoundRegionsTest, AnEmptyBoxGivesAnEmptyRegion)
{
    // Left equals right, so there are no columns; the result is a valid handle to an empty region,
    // not a failure.
    HRGN region = CreateEllipticRgn(5, 5, 5, 20);
    RECT box;
    EXPECT_EQ(GetRgnBox(region, &box), NULLREGION);
    DeleteObject(region);
    EXPECT_EQ(CreateEllipticRgnIndirect(nullptr), nullptr);
}

} // namespace
