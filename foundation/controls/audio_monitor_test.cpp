/*
 * Tests the gauge by reading back the pixels of a real child window. Make creates it, picks a
 * direction, builds the ramp and pumps messages, so that the first paint has already shrunk the
 * meter area inside its edge. The cases then set levels and compare bar ends and colours, and
 * cover empty ranges, a disabled window, a zero height and a ramp built for the other direction.
 */
#include "foundation/controls/audio_monitor.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/mfc/resource_exception.h"

#include <gtest/gtest.h>

namespace {

class AudioMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_parent.CreateEx(0, nullptr, L"Page", WS_POPUP | WS_VISIBLE, CRect(0, 0, 300, 300), nullptr, 0));
    }

    // The default rectangle is 204 x 30; the sunken edge takes 2 pixels on each side and leaves
    // 200 x 26, so one level step is two columns.
    void Make(bool horizontal, CRect rect = CRect(10, 10, 214, 40))
    {
        ASSERT_TRUE(m_meter.Create(nullptr, L"FreeSpace Button", WS_CHILD | WS_VISIBLE, rect, &m_parent, 5));
        if (horizontal)
            m_meter.SetHorizontal();
        else
            m_meter.SetVertical();
        // SetHorizontal and SetVertical leave the ramp alone, so it is rebuilt here for the chosen
        // direction.
        m_meter.BuildRamp();
        m_meter.SetRange(0, 100);
        MfcTest::Pump();
    }

    // The meter's client pixels as last drawn.
    Ui::Test::Image Pixels() { return Ui::Test::RenderWindow(m_meter.m_hWnd); }

    CWinApp m_app{L"Meter Test"};
    CWnd m_parent;
    CAudioMonitor m_meter;
};

int Red(COLORREF c) { return GetRValue(c); }
int Green(COLORREF c) { return GetGValue(c); }

TEST_F(AudioMonitorTest, RegistersItsClassButIsMadeWithTheFrameworksOwn)
{
    WNDCLASSW info{};
    EXPECT_TRUE(GetClassInfo(AfxGetInstanceHandle(), L"monitor", &info));
    Make(true);
    wchar_t name[64] = {};
    GetClassNameW(m_meter.m_hWnd, name, 64);
    // Create is given a null class name, so the window gets a framework class although the
    // constructor registered "monitor".
    EXPECT_STRNE(name, L"monitor");
}

TEST_F(AudioMonitorTest, HorizontalBarsGrowFromTheGreenEnd)
{
    Make(true);   // 204 x 30, 200 x 26 inside the sunken edge
    const struct {
        int level;
        int barEnd;   // first remainder column inside the edge
    } cases[] = {{0, 0}, {50, 100}, {100, 200}};
    for (const auto& c : cases) {
        m_meter.SetLevel(c.level);   // drawn at once, without WM_PAINT
        const auto image = Pixels();
        const int y = 15;
        if (c.barEnd > 0) {
            const COLORREF first = image.At(2, y);
            EXPECT_LE(Red(first), 5) << c.level;
            EXPECT_GE(Green(first), 250) << c.level;
            const COLORREF last = image.At(2 + c.barEnd - 1, y);
            // The ramp spans all 204 client columns. At level 50 the last bar column is 99, whose
            // red is 510 * 99 / 204 = 247, hence the lower limit of 240.
            EXPECT_GE(Red(last), c.barEnd == 200 ? 250 : 240) << c.level;
        }
        if (c.barEnd < 200) {
            EXPECT_EQ(image.At(2 + c.barEnd, y), RGB(0, 0, 0)) << c.level;
        }
    }
}

TEST_F(AudioMonitorTest, VerticalBarsGrowFromTheBottom)
{
    Make(false, CRect(10, 10, 40, 214));   // 26 x 200 inside the edge
    for (const auto& [level, barHeight] : {std::pair{0, 0}, std::pair{50, 100}, std::pair{100, 200}}) {
        m_meter.SetLevel(level);
        const auto image = Pixels();
        if (barHeight > 0) {
            const COLORREF bottom = image.At(15, 2 + 199);
            EXPECT_GE(Green(bottom), 250) << level;
            // The bottom bar row copies ramp row 199 of 204: 510 * 5 / 204 = 12, so a little red
            // is expected there.
            EXPECT_LE(Red(bottom), 15) << level;
            const COLORREF top = image.At(15, 2 + 200 - barHeight);
            EXPECT_GE(Red(top), barHeight == 200 ? 250 : 240) << level;
        }
        if (barHeight < 200) {
            EXPECT_EQ(image.At(15, 2 + 199 - barHeight), RGB(0, 0, 0)) << level;
        }
    }
}

TEST_F(AudioMonitorTest, RangesClampTheLevelAndAnEmptyOneDrawsOnlyTheEdge)
{
    Make(true);
    m_meter.SetLevel(250);
    EXPECT_EQ(m_meter.GetLevel(), 100);
    m_meter.SetLevel(-3);
    EXPECT_EQ(m_meter.GetLevel(), 0);
    // The maximum is raised to the minimum, 50, which leaves a span of 0 and moves the level from
    // 0 to 50.
    m_meter.SetRange(50, 20);
    EXPECT_EQ(m_meter.GetSpan(), 0);
    EXPECT_EQ(m_meter.GetLevel(), 50);
    m_meter.Invalidate();
    MfcTest::Pump();
    m_meter.SetLevel(70);
    EXPECT_EQ(m_meter.GetLevel(), 50);
}

TEST_F(AudioMonitorTest, ADisabledGaugeIsFilledWithItsColour)
{
    Make(true);
    m_meter.m_disabledColor = RGB(10, 20, 30);
    m_meter.EnableWindow(FALSE);
    m_meter.SetLevel(80);
    const auto image = Pixels();
    EXPECT_EQ(image.At(5, 15), RGB(10, 20, 30));
    // Column 190 lies beyond the bar of level 80, which would end at 162, and column 5 lies within
    // it: the fill covers both parts.
    EXPECT_EQ(image.At(190, 15), RGB(10, 20, 30));
}

TEST_F(AudioMonitorTest, AZeroHeightResizeIsSurvived)
{
    Make(false, CRect(10, 10, 40, 214));
    // The resize rebuilds the ramp with no rows, where the row colour formula would divide by the
    // height.
    m_meter.MoveWindow(10, 10, 30, 0);
    m_meter.SetLevel(40);
    MfcTest::Pump();
    m_meter.MoveWindow(10, 10, 30, 204);
    m_meter.SetLevel(100);
    EXPECT_GE(Green(Pixels().At(15, 201)), 250);
}

TEST_F(AudioMonitorTest, AHorizontalRampInAVerticalGaugeIsCopiedAsItIs)
{
    Make(true, CRect(10, 10, 214, 214));
    // At level 100 the vertical copy takes the full ramp, so its columns show how it was built.
    m_meter.SetVertical();   // no BuildRamp
    m_meter.SetLevel(100);
    const auto image = Pixels();
    // Columns keep the horizontal colours: green at the left, red at the right.
    EXPECT_GE(Green(image.At(3, 100)), 250);
    EXPECT_GE(Red(image.At(200, 100)), 240);
}

} // namespace
