/*
 * Checks the geometry classes against fixed numbers, from rectangle edits to coordinates unpacked
 * from a message parameter.
 */
#include "platform/mfc/geometry.h"

#include <gtest/gtest.h>

namespace {

// One rectangle is carried through the edits, so each expected value rests on the steps before it.
TEST(Geometry, RectangleArithmeticKeepsWindowsMeaning)
{
    CRect r(10, 20, 110, 70);
    EXPECT_EQ(r.Width(), 100);
    EXPECT_EQ(r.Height(), 50);
    EXPECT_EQ(r.CenterPoint(), CPoint(60, 45));
    EXPECT_TRUE(r.PtInRect(CPoint(10, 20)));
    EXPECT_FALSE(r.PtInRect(CPoint(110, 70)));   // right and bottom are outside
    r.OffsetRect(5, -5);
    EXPECT_EQ(r, CRect(15, 15, 115, 65));
    // Every edge moves inward by its own amount: 15 + 1, 15 + 2, 115 - 3, 65 - 4.
    r.DeflateRect(1, 2, 3, 4);
    EXPECT_EQ(r, CRect(16, 17, 112, 61));
    r.MoveToXY(0, 0);
    EXPECT_EQ(r, CRect(0, 0, 96, 44));
    EXPECT_EQ(CRect(0, 0, 10, 10) & CRect(5, 5, 20, 20), CRect(5, 5, 10, 10));
    EXPECT_TRUE((CRect(0, 0, 10, 10) & CRect(20, 20, 30, 30)).IsRectEmpty());
    EXPECT_EQ(CRect(0, 0, 10, 10) | CRect(5, 5, 20, 20), CRect(0, 0, 20, 20));
    CRect flipped(10, 10, 0, 0);
    flipped.NormalizeRect();
    EXPECT_EQ(flipped, CRect(0, 0, 10, 10));
}

TEST(Geometry, PointsAndSizesFromMessagesAreSigned)
{
    // The low word 0xFFFE is -2 only as a signed 16-bit value; read unsigned it would be 65534.
    const CPoint p(static_cast<LPARAM>(0x0005FFFE));   // x -2, y 5
    EXPECT_EQ(p.x, -2);
    EXPECT_EQ(p.y, 5);
    EXPECT_EQ(CPoint(3, 4) - CPoint(1, 1), CSize(2, 3));
    EXPECT_EQ(CPoint(3, 4) + CSize(1, 1), CPoint(4, 5));
    EXPECT_EQ(CRect(CPoint(1, 2), CSize(3, 4)), CRect(1, 2, 4, 6));
}

} // namespace
