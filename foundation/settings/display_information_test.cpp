/*
 * Checks the built-in display information against two simulated monitors, the second left of the
 * primary and so at negative coordinates. The fixture installs the monitors before each test and
 * clears them afterwards. One test follows sizes, rectangles and the conversion to and from a
 * zero-based virtual screen; the other passes good and bad indexes and a null pointer to the free
 * helper functions.
 */
#include "foundation/settings/display_information.h"

#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

namespace {

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class SystemDisplays : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ui::Test::SetMonitors({{m_primary, {}, 96, true}, {m_left, {}, 96, false}});
    }
    void TearDown() override { Ui::Test::SetMonitors({}); }

    RECT m_primary{0, 0, 1920, 1080};
    // Together with the primary this spans x from -1280 to 1920, a width of 3200; y spans 0 to
    // 1080, because the primary starts above this monitor's top of 56.
    RECT m_left{-1280, 56, 0, 1080};
};

TEST_F(SystemDisplays, TheBuiltInInformationFollowsTheMonitorsWithANegativeOne)
{
    std::unique_ptr<IDisplayInformation> information = CreateDisplayInformation();
    // Before any enumeration the sizes still come from the monitors.
    EXPECT_EQ(information->GetVirtualScreenWidth(), 3200);
    EXPECT_EQ(information->GetVirtualScreenHeight(), 1080);

    std::vector<RECT> rects;
    information->GetMonitorRects(rects);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_TRUE(SameRect(rects[0], m_primary));
    EXPECT_TRUE(SameRect(rects[1], m_left));
    // The virtual screen's left edge, -1280, becomes 0, so x values grow by 1280. The topmost edge
    // is 0 already and y stays as it was.
    information->ToVirtualScreenOrigin(rects);
    EXPECT_TRUE(SameRect(rects[0], RECT{1280, 0, 3200, 1080}));
    EXPECT_TRUE(SameRect(rects[1], RECT{0, 56, 1280, 1080}));
    RECT back = rects[1];
    information->FromVirtualScreenOrigin(back);
    EXPECT_TRUE(SameRect(back, m_left));
}

TEST_F(SystemDisplays, HolderFunctionsPickMonitorsByIndex)
{
    std::unique_ptr<IDisplayInformation> information = CreateDisplayInformation();
    EXPECT_TRUE(HasMultipleMonitors(information.get()));
    // Outside 0 and 1, "at" expects an empty rectangle, while "orFirst" expects the primary.
    const struct {
        int index;
        RECT at;
        RECT orFirst;
    } cases[] = {
        {0, m_primary, m_primary},
        {1, m_left, m_left},
        {2, {}, m_primary},
        {-1, {}, m_primary},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidMonitorIndex(information.get(), c.index), c.index == 0 || c.index == 1);
        EXPECT_TRUE(SameRect(GetMonitorRectAt(information.get(), c.index), c.at)) << c.index;
        EXPECT_TRUE(SameRect(GetMonitorRectOrFirst(information.get(), c.index), c.orFirst)) << c.index;
    }
    EXPECT_TRUE(SameRect(GetMonitorRectOrFirst(nullptr, 0), RECT{}));
    DeleteDisplayInformation(information);
    EXPECT_EQ(information, nullptr);
}

} // namespace
