// The painted slider's keys, mouse and looks, the PNG static and the size grip.
#include "recorder/app/shared/gripper.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recorder/app/shared/static_png.h"

#include "foundation/controls/bitmap_dc.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/sys_colors.h"
#include "recording/audio/resources/audio_resources.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A parent that notes the scroll notices and clicks its children send.
class Host : public CWnd {
public:
    int scrolls = 0;
    std::vector<LPARAM> clicks;

protected:
    void OnHScroll(UINT, UINT, CScrollBar*) { ++scrolls; }
    void OnLButtonDown(UINT, CPoint point) { clicks.push_back(MAKELPARAM(point.x, point.y)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Host, CWnd)
    ON_WM_HSCROLL()
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

void ExpectMatchesGolden(const Ui::Test::Image& image, const std::string& name)
{
    Vorlane::Testing::ExpectMatchesGolden(image, VORLANE_SHARED_GOLDEN_DIR, name, kLimits);
}

class SkinnedSlider : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        ASSERT_TRUE(host.CreateEx(0, nullptr, L"Sliders", WS_POPUP | WS_VISIBLE, CRect(100, 100, 340, 200), nullptr, 0));
        ASSERT_TRUE(MakeSlider(slider, 10, 1050));
        slider.SetRange(0, 100, TRUE);
    }
    void TearDown() override
    {
        host.DestroyWindow();
        GdiplusTest::Started::TearDown();
    }
    bool MakeSlider(CSkinnedSliderCtrl& s, int top, UINT id)
    {
        return s.CreateEx(WS_EX_TRANSPARENT, TRACKBAR_CLASS, nullptr,
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_NOTICKS | TBS_BOTH, CRect(20, top, 220, top + 30),
                          &host, id);
    }
    // The fixture's slider enabled, hot below it and disabled at the bottom.
    void ShowStates(CSkinnedSliderCtrl& hot, CSkinnedSliderCtrl& disabled)
    {
        ASSERT_TRUE(MakeSlider(hot, 40, 1051));
        ASSERT_TRUE(MakeSlider(disabled, 70, 1052));
        for (CSkinnedSliderCtrl* s : {&slider, &hot, &disabled}) {
            s->SetRange(0, 100, TRUE);
            s->SetPos(60);
            s->backgroundColor = 0xE8E8E8;
        }
        hot.thumbHot = true;
        disabled.thumbHot = true;
        disabled.EnableWindow(FALSE);
        MfcTest::Pump();
    }
    POINT ThumbCentre()
    {
        RECT thumb{};
        slider.GetThumbRect(&thumb);
        POINT p{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
        ::ClientToScreen(slider.m_hWnd, &p);
        return p;
    }

    Host host;
    CSkinnedSliderCtrl slider;
};

TEST_F(SkinnedSlider, KeysMoveItWithoutTellingTheParent)
{
    struct Case {
        UINT key;
        bool ignoreUpDown;
        int from, to;
        bool handled;
    } cases[] = {
        {VK_END, false, 40, 100, true},  {VK_HOME, false, 40, 0, true},   {VK_RIGHT, false, 40, 41, true},
        {VK_LEFT, false, 40, 39, true},  {VK_UP, false, 40, 41, true},    {VK_DOWN, false, 40, 39, true},
        {VK_UP, true, 40, 40, false},    {VK_DOWN, true, 40, 40, false},  {VK_RIGHT, true, 40, 41, true},
        {VK_PRIOR, false, 40, 40, false}, {'A', false, 40, 40, false},    {VK_LEFT, false, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        slider.ignoreUpDownKeys = c.ignoreUpDown;
        slider.SetPos(c.from);
        EXPECT_EQ(slider.HandleKey(c.key), c.handled);
        EXPECT_EQ(slider.GetPos(), c.to);
    }
    EXPECT_EQ(host.scrolls, 0);

    // Through the message loop: the slider takes its keys before the trackbar does.
    slider.ignoreUpDownKeys = false;
    slider.SetFocus();
    slider.SetPos(50);
    MfcTest::Key(VK_END);
    EXPECT_EQ(slider.GetPos(), 100);
    MfcTest::Key(VK_UP);
    EXPECT_EQ(slider.GetPos(), 100) << "no further than the range";
    MfcTest::Key(VK_DOWN);
    EXPECT_EQ(slider.GetPos(), 99);
    EXPECT_EQ(host.scrolls, 0) << "keys send no scroll notification";
    MfcTest::Key(VK_NEXT);
    EXPECT_EQ(slider.GetPos(), 100) << "the trackbar's own page key";
    EXPECT_GT(host.scrolls, 0);
}

TEST_F(SkinnedSlider, TheThumbLightsUnderTheMouseAndWhileDragged)
{
    const POINT thumb = ThumbCentre();
    Ui::Test::MoveMouse(thumb.x, thumb.y);
    MfcTest::Pump();
    EXPECT_TRUE(slider.thumbHot);
    Ui::Test::MoveMouse(thumb.x + 60, thumb.y);
    MfcTest::Pump();
    EXPECT_FALSE(slider.thumbHot) << "off the thumb";

    Ui::Test::MoveMouse(thumb.x, thumb.y);
    Ui::Test::MouseButton(VK_LBUTTON, true, thumb.x, thumb.y);
    MfcTest::Pump();
    Ui::Test::MoveMouse(thumb.x + 2, thumb.y + 40);
    MfcTest::Pump();
    EXPECT_TRUE(slider.thumbHot) << "dragging keeps it lit";
    Ui::Test::MouseButton(VK_LBUTTON, false, thumb.x + 2, thumb.y + 40);
    MfcTest::Pump();
    ASSERT_EQ(host.clicks.size(), 1u) << "a release tells the parent where the slider is";
    EXPECT_EQ(host.clicks[0], MAKELPARAM(20, 10));

    Ui::Test::MoveMouse(thumb.x, thumb.y);
    MfcTest::Pump();
    EXPECT_TRUE(slider.thumbHot);
    Ui::Test::MoveMouse(10, 10);   // out of the slider and its parent
    MfcTest::Pump();
    EXPECT_FALSE(slider.thumbHot) << "leaving clears it";
}

TEST_F(SkinnedSlider, LooksEnabledHotAndDisabled)
{
    CSkinnedSliderCtrl hot, disabled;
    ShowStates(hot, disabled);
    ExpectMatchesGolden(Ui::Test::RenderWindow(host.m_hWnd), "skinned_slider_states");
}

TEST_F(SkinnedSlider, AVerticalOneHasNoBackgroundOfItsOwn)
{
    CSkinnedSliderCtrl vertical;
    ASSERT_TRUE(vertical.CreateEx(0, TRACKBAR_CLASS, nullptr, WS_CHILD | WS_VISIBLE | TBS_VERT | TBS_BOTH,
                                  CRect(225, 0, 240, 100), &host, 1053));
    vertical.backgroundColor = RGB(255, 0, 0);
    slider.backgroundColor = RGB(255, 0, 0);
    MfcTest::Pump();
    const Ui::Test::Image picture = Ui::Test::RenderWindow(host.m_hWnd);
    EXPECT_EQ(picture.At(21, 11), RGB(255, 0, 0)) << "a horizontal slider fills its area";
    EXPECT_NE(picture.At(226, 98), RGB(255, 0, 0)) << "a vertical one does not";
}

// Run by SkinnedSliderOnX in a child process on an Xvfb display.
TEST_F(SkinnedSlider, DISABLED_ShownOnTheDisplay)
{
    CSkinnedSliderCtrl hot, disabled;
    ShowStates(hot, disabled);
    Vorlane::Testing::ExpectDisplayShows(host.m_hWnd, VORLANE_SHARED_GOLDEN_DIR, "skinned_slider_states", kLimits);
}

TEST(SkinnedSliderOnX, TheDisplayShowsTheReviewedPicture)
{
    Vorlane::Testing::ExpectPassesOnX("SkinnedSlider.DISABLED_ShownOnTheDisplay");
}

TEST_F(SkinnedSlider, APngStaticCentresItsPictureOverItsBackground)
{
    CStaticPng picture;
    ASSERT_TRUE(picture.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(0, 60, 30, 79), &host, 2111));
    picture.backgroundColor = RGB(1, 2, 3);
    picture.SetImage(IDB_SYSTEM_AUDIO_LEVEL_5);
    EXPECT_EQ(picture.GetImage(), static_cast<UINT>(IDB_SYSTEM_AUDIO_LEVEL_5));
    MfcTest::Pump();
    const Ui::Test::Image shown = Ui::Test::RenderWindow(picture.m_hWnd);
    ASSERT_EQ(shown.width, 30);
    EXPECT_EQ(shown.At(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(shown.At(29, 18), RGB(1, 2, 3));
    // The 26 x 15 picture sits at (2, 2): its last bar's red at the right.
    EXPECT_EQ(shown.At(2 + 24, 2 + 12), RGB(0xD8, 0x63, 0x6C));
    EXPECT_EQ(shown.At(2 + 0, 2 + 0), RGB(1, 2, 3)) << "transparent corners show the background";

    picture.SetImage(0);
    MfcTest::Pump();
    EXPECT_EQ(Ui::Test::RenderWindow(picture.m_hWnd).At(2 + 24, 2 + 12), RGB(1, 2, 3)) << "no image";
}

TEST_F(SkinnedSlider, TheSizeGripIsATriangleOfDotsInTheCorner)
{
    CWnd window;
    ASSERT_TRUE(window.CreateEx(0, nullptr, L"Grip", WS_POPUP | WS_VISIBLE, CRect(0, 0, 120, 80), nullptr, 0));
    CClientDC screen(&window);
    QVXCtrl::QVXGDI::BitmapDC dc(&screen, 120, 80);
    dc.FillSolidRect(0, 0, 120, 80, RGB(255, 255, 255));
    DrawGripper(&window, &dc);
    DrawGripper(nullptr, &dc); // draws nothing
    const int x0 = 120 - GetSystemMetrics(SM_CXHSCROLL);
    const POINT dots[] = {{x0 + 6, 78}, {x0 + 10, 78}, {x0 + 14, 78}, {x0 + 10, 74}, {x0 + 14, 74}, {x0 + 14, 70}};
    // Anti-aliased: each dot's square is grey, edges blended with the white.
    for (const POINT& dot : dots) {
        int darkness = 0;
        for (int dx = 0; dx < 2; ++dx)
            for (int dy = 0; dy < 2; ++dy) {
                const COLORREF pixel = dc.GetPixel(dot.x + dx, dot.y + dy);
                EXPECT_EQ(GetRValue(pixel), GetBValue(pixel)) << "grey";
                darkness += 255 - GetRValue(pixel);
            }
        EXPECT_GT(darkness, 4 * (255 - 0xA0) / 3) << dot.x << "," << dot.y;
    }
    for (const POINT empty : {POINT{x0 + 6, 71}, POINT{x0 + 2, 70}, POINT{x0 + 2, 78}, POINT{x0 + 10, 66}})
        EXPECT_EQ(dc.GetPixel(empty.x, empty.y), RGB(255, 255, 255)) << empty.x << "," << empty.y;
}

} // namespace
