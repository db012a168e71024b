// The editing services' declarations compile after the filter base's.
#include "platform/dshow/interfaces.h"
#include "platform/des/des.h"

#include <gtest/gtest.h>

TEST(DesWithFilterBase, ResizeFlagsKeepTheirValues)
{
    EXPECT_EQ(RESIZEF_STRETCH, 0);
    EXPECT_EQ(RESIZEF_CROP, 1);
    EXPECT_EQ(RESIZEF_PRESERVEASPECTRATIO, 2);
    EXPECT_EQ(RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX, 3);
}
