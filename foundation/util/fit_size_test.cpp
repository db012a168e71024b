/*
 * Runs FitSizeIntoRect, and through it FitSizeIntoArea, over a table of rectangles, sizes and
 * expected results.
 */
#include "foundation/util/fit_size.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Rect {
    long left, top, right, bottom;
};
// The int members make the template convert its long results back to the type of cx and cy.
struct Size {
    int cx, cy;
};

TEST(FitSizeTest, ScalesKeepingTheAspect)
{
    struct Case {
        Rect rect;
        Size size;
        bool enlarge;
        Size result;
    };
    // In the third case the rectangle is 100 by 50, so the factors are 0.25 and 0.5; the smaller
    // turns 400 by 100 into 100 by 25.
    const std::vector<Case> cases = {
        {{0, 0, 400, 400}, {100, 50}, false, {100, 50}},
        {{0, 0, 400, 400}, {100, 50}, true, {400, 200}},
        {{10, 20, 110, 70}, {400, 100}, false, {100, 25}},
        {{0, 0, 100, 100}, {300, 200}, true, {100, 66}},   // truncated
        {{0, 0, 100, 100}, {100, 100}, false, {100, 100}},
        {{0, 0, 400, 400}, {0, 50}, true, {0, 50}},        // a zero side: unchanged
        {{0, 0, 400, 400}, {50, 0}, true, {50, 0}},
        {{0, 0, 0, 0}, {50, 20}, true, {0, 0}},
        {{100, 100, 0, 0}, {50, 20}, true, {0, 0}},         // an inverted rectangle
    };
    for (const Case& c : cases) {
        Size size = c.size;
        FitSizeIntoRect(c.rect, size, c.enlarge);
        EXPECT_EQ(size.cx, c.result.cx) << c.size.cx << "x" << c.size.cy;
        EXPECT_EQ(size.cy, c.result.cy) << c.size.cx << "x" << c.size.cy;
    }
}

} // namespace
