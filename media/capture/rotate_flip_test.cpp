// Rotate-flip types against angles and flips, both ways.

#include "media/capture/rotate_flip.h"

#include <gtest/gtest.h>

namespace {

// Types 8 and -1 lie just outside the table and must fall back to angle 0 without flips.
TEST(RotateFlipTest, TypesGiveTheirAngleAndFlips)
{
    struct Case {
        int type, angle;
        bool horizontal, vertical;
    };
    for (const Case& c : {Case{0, 0, false, false}, Case{1, 90, false, false}, Case{2, 180, false, false},
                          Case{3, 270, false, false}, Case{4, 0, true, false}, Case{5, 90, true, false},
                          Case{6, 0, false, true}, Case{7, 90, false, true}, Case{8, 0, false, false},
                          Case{-1, 0, false, false}}) {
        SCOPED_TRACE(c.type);
        int angle = -1;
        // The outputs start at values that differ from most expected results, so an output left
        // unwritten shows up as a failure.
        bool horizontal = true, vertical = true;
        RotateFlip::ToAngleAndFlips(c.type, &angle, &horizontal, &vertical);
        EXPECT_EQ(angle, c.angle);
        EXPECT_EQ(horizontal, c.horizontal);
        EXPECT_EQ(vertical, c.vertical);
    }
}

// Angles are not normalized: 360 with a horizontal flip gives 0, while 0 with the same flip gives
// 4. Equal orientations share a type, so 180 degrees with a horizontal flip gives 6, like 0
// degrees with a vertical one.
TEST(RotateFlipTest, AnglesAndFlipsGiveTheirType)
{
    // Columns: no flip, horizontal, vertical, both.
    struct Case {
        int angle;
        int types[4];
    };
    for (const Case& c : {Case{0, {0, 4, 6, 2}}, Case{90, {1, 5, 7, 3}}, Case{180, {2, 6, 4, 0}},
                          Case{270, {3, 7, 5, 1}}, Case{45, {0, 0, 0, 0}}, Case{360, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(RotateFlip::FromAngleAndFlips(c.angle, false, false), c.types[0]);
        EXPECT_EQ(RotateFlip::FromAngleAndFlips(c.angle, true, false), c.types[1]);
        EXPECT_EQ(RotateFlip::FromAngleAndFlips(c.angle, false, true), c.types[2]);
        EXPECT_EQ(RotateFlip::FromAngleAndFlips(c.angle, true, true), c.types[3]);
    }
    // The round trip of the unflipped and singly flipped types.
    for (int type = 0; type < 8; ++type) {
        int angle = 0;
        bool h = false, v = false;
        // This holds because no type yields both flips at once; type 6 becomes angle 0 with a
        // vertical flip and comes back as 6.
        RotateFlip::ToAngleAndFlips(type, &angle, &h, &v);
        EXPECT_EQ(RotateFlip::FromAngleAndFlips(angle, h, v), type) << type;
    }
}

} // namespace
