// The painted slider's keys, mouse and looks, the PNG static and the size grip.
#include "recorder/app/shared/gripper.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recorder/app/shared/static_png.h"
#include "recorder/app/shared/volume_up_down_png.h"

#include "foundation/controls/bitmap_dc.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/sys_colors.h"
#include "recording/audio/audio_test_support.h"
#include "recording/audio/resources/audio_resources.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A parent that notes the scroll notices and clicks its children send, and
// hands the notices back to the sliders as a window does.
class Host : public CWnd {
public:
    int scrolls = 0;
    std::vector<UINT> codes;
    std::vector<LPARAM> clicks;

protected:
    void OnHScroll(UINT code, UINT position, CScrollBar* bar)
    {
        ++scrolls;
        codes.push_back(code);
        // Passing the notice on is what reflects it to the slider that sent it; without this a
        // bound mixer would not follow the keys.
        CWnd::OnHScroll(code, position, bar);
    }
    void OnLButtonDown(UINT, CPoint point) { clicks.push_back(MAKELPARAM(point.x, point.y)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Host, CWnd)
    ON_WM_HSCROLL()
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

// Holds every picture in these tests to the same directory and limits.
void ExpectMatchesGolden(const Ui::Test::Image& image, const std::string& name)
{
    Vorlane::Testing::ExpectMatchesGolden(image, VORLANE_SHARED_GOLDEN_DIR, name, kLimits);
}

// Gives each test a 240 x 100 host on the screen at (100, 100) with one slider at (20, 10), 200
// wide and 30 high. The pixel and click positions in the tests rest on these numbers.
class SkinnedSlider : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        // GDI+ has to run before the first window can paint.
        GdiplusTest::Started::SetUp();
        ASSERT_TRUE(host.CreateEx(0, nullptr, L"Sliders", WS_POPUP | WS_VISIBLE, CRect(100, 100, 340, 200), nullptr, 0));
        ASSERT_TRUE(MakeSlider(slider, 10, 1050));
        slider.SetRange(0, 100, TRUE);
    }
    void TearDown() override
    {
        // Takes the child windows along while GDI+ is still up, hence before the base's TearDown.
        host.DestroyWindow();
        GdiplusTest::Started::TearDown();
    }
    // Sliders are 30 high, so tops of 10, 40 and 70 stack them without overlap down to the host's
    // lower edge at 100. TBS_NOTICKS fits a control that paints its own ticks.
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
        // Set directly instead of by moving the mouse, so the picture does not depend on where the
        // pointer is.
        hot.thumbHot = true;
        // Hot as well as disabled, to show that the disabled colours take precedence.
        disabled.thumbHot = true;
        disabled.EnableWindow(FALSE);
        MfcTest::Pump();
    }
    // In screen coordinates, as the simulated mouse expects them. The thumb moves with the
    // position, so the result holds only until the next move.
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

TEST_F(SkinnedSlider, KeysMoveItAndTellTheParentAsATrackbarDoes)
{
    // Each row starts from its own position. The last one presses Left at 0: the position cannot
    // fall, but the key counts as handled and both notices are sent. Keys that are not handled
    // must leave position and parent untouched.
    struct Case {
        UINT key;
        bool ignoreUpDown;
        int from, to;
        bool handled;
        UINT code;   // sent before TB_ENDTRACK when handled
    } cases[] = {
        {VK_END, false, 40, 100, true, TB_BOTTOM},    {VK_HOME, false, 40, 0, true, TB_TOP},
        {VK_RIGHT, false, 40, 41, true, TB_LINEDOWN}, {VK_LEFT, false, 40, 39, true, TB_LINEUP},
        {VK_UP, false, 40, 41, true, TB_LINEUP},      {VK_DOWN, false, 40, 39, true, TB_LINEDOWN},
        {VK_UP, true, 40, 40, false, 0},              {VK_DOWN, true, 40, 40, false, 0},
        {VK_RIGHT, true, 40, 41, true, TB_LINEDOWN},  {VK_PRIOR, false, 40, 40, false, 0},
        {'A', false, 40, 40, false, 0},               {VK_LEFT, false, 0, 0, true, TB_LINEUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        slider.ignoreUpDownKeys = c.ignoreUpDown;
        slider.SetPos(c.from);
        // Cleared after SetPos, so that only what the key itself causes is compared.
        host.codes.clear();
        EXPECT_EQ(slider.HandleKey(c.key), c.handled);
        EXPECT_EQ(slider.GetPos(), c.to);
        if (c.handled)
            EXPECT_EQ(host.codes, (std::vector<UINT>{c.code, TB_ENDTRACK}));
        else
            EXPECT_TRUE(host.codes.empty());
    }

    // Through the message loop: the slider takes its keys before the trackbar does.
    slider.ignoreUpDownKeys = false;
    // Simulated keys go to the focused window, and PreTranslateMessage takes only those addressed
    // to this slider.
    slider.SetFocus();
    slider.SetPos(50);
    host.codes.clear();
    MfcTest::Key(VK_END);
    EXPECT_EQ(slider.GetPos(), 100);
    MfcTest::Key(VK_UP);
    EXPECT_EQ(slider.GetPos(), 100) << "no further than the range";
    MfcTest::Key(VK_DOWN);
    EXPECT_EQ(slider.GetPos(), 99);
    EXPECT_EQ(host.codes, (std::vector<UINT>{TB_BOTTOM, TB_ENDTRACK, TB_LINEUP, TB_ENDTRACK, TB_LINEDOWN, TB_ENDTRACK}))
        << "one notice per key, none doubled by the trackbar";
    // HandleKey refuses this key, so the trackbar applies its own page step, which from 99 is cut
    // off at 100. It comes after the comparison of the codes because the trackbar sends notices of
    // its own.
    MfcTest::Key(VK_NEXT);
    EXPECT_EQ(slider.GetPos(), 100) << "the trackbar's own page key";
}

// The microphone line of a simulated card; its volume is mixer control 1.
const char* kMixerMachine = R"xml(<devices version="1">
  <usb id="deskmic" vid="f0f0" pid="0003">
    <audio mi="00" name="Desk Microphone" card="snd" formats="22050/1/16" signal="silence"/>
  </usb>
  <card id="snd" name="Onboard Sound">
    <line dst="wavein" type="microphone" name="Microphone" device="deskmic:00" channels="1" volume="0 65535 661 32768" selected="1"/>
  </card>
</devices>)xml";

DWORD MicrophoneVolume() { return AudioTesting::MixerValue(1); }

// The machine is chosen before anything looks at its devices.
class BoundSlider : public SkinnedSlider {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Devices::Test::UseMachine(kMixerMachine), "");
        SkinnedSlider::SetUp();
    }
};

TEST_F(BoundSlider, ABoundMixerFollowsEveryKey)
{
    // Without a successful binding the mixer readings below would say nothing about the keys, so a
    // failure stops the test here.
    ASSERT_TRUE(slider.BindControl(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                                   MIXERCONTROL_CONTROLTYPE_VOLUME, QVXAudioMixerSlider::kBothChannels, 0,
                                   static_cast<DWORD>(-1)));
    slider.SetFocus();
    DWORD before = MicrophoneVolume();
    // The order makes every key move the thumb: End goes to 100, Left to 99, Home to 0, Right to
    // 1, Up to 2 and Down back to 1. Home directly followed by Left, for example, would change
    // nothing.
    for (const UINT key : {VK_END, VK_LEFT, VK_HOME, VK_RIGHT, VK_UP, VK_DOWN}) {
        SCOPED_TRACE(key);
        const int position = slider.GetPos();
        MfcTest::Key(key);
        ASSERT_NE(slider.GetPos(), position);
        const DWORD now = MicrophoneVolume();
        // The mixer holds its maximum where the last step lies beyond it.
        EXPECT_EQ(now, std::min(slider.GetMixerValue(), slider.GetControlMaximum()))
            << "the slider shows the level that is applied";
        // Even a step of one position has to reach the mixer as a different value.
        EXPECT_NE(now, before);
        before = now;
    }

    // Left to the parent, Up and Down change neither.
    slider.ignoreUpDownKeys = true;
    slider.SetPos(30);
    // Read after SetPos, so whatever that does to the mixer is not blamed on the two keys.
    const DWORD kept = MicrophoneVolume();
    EXPECT_FALSE(slider.HandleKey(VK_UP));
    EXPECT_FALSE(slider.HandleKey(VK_DOWN));
    EXPECT_EQ(MicrophoneVolume(), kept);
    EXPECT_EQ(slider.GetPos(), 30);
}

TEST_F(SkinnedSlider, TheThumbLightsUnderTheMouseAndWhileDragged)
{
    const POINT thumb = ThumbCentre();
    Ui::Test::MoveMouse(thumb.x, thumb.y);
    MfcTest::Pump();
    EXPECT_TRUE(slider.thumbHot);
    // No button is down, so only the thumb's rectangle counts, and 60 pixels to the side is well
    // clear of it.
    Ui::Test::MoveMouse(thumb.x + 60, thumb.y);
    MfcTest::Pump();
    EXPECT_FALSE(slider.thumbHot) << "off the thumb";

    Ui::Test::MoveMouse(thumb.x, thumb.y);
    Ui::Test::MouseButton(VK_LBUTTON, true, thumb.x, thumb.y);
    MfcTest::Pump();
    // 40 pixels down is below the 30-pixel slider. The trackbar captured the mouse on the press,
    // so it still receives the move, and the held button keeps the thumb lit.
    Ui::Test::MoveMouse(thumb.x + 2, thumb.y + 40);
    MfcTest::Pump();
    EXPECT_TRUE(slider.thumbHot) << "dragging keeps it lit";
    Ui::Test::MouseButton(VK_LBUTTON, false, thumb.x + 2, thumb.y + 40);
    MfcTest::Pump();
    ASSERT_EQ(host.clicks.size(), 1u) << "a release tells the parent where the slider is";
    // The point is the slider's top left corner in the host, not the place of the release.
    EXPECT_EQ(host.clicks[0], MAKELPARAM(20, 10));

    // Lights the thumb again, so that leaving has something to clear.
    Ui::Test::MoveMouse(thumb.x, thumb.y);
    MfcTest::Pump();
    EXPECT_TRUE(slider.thumbHot);
    Ui::Test::MoveMouse(10, 10);   // out of the slider and its parent
    MfcTest::Pump();
    EXPECT_FALSE(slider.thumbHot) << "leaving clears it";
}

TEST_F(SkinnedSlider, LooksEnabledHotAndDisabled)
{
    // Local to the test, so both sliders are gone before TearDown destroys the host.
    CSkinnedSliderCtrl hot, disabled;
    ShowStates(hot, disabled);
    ExpectMatchesGolden(Ui::Test::RenderWindow(host.m_hWnd), "skinned_slider_states");
}

TEST_F(SkinnedSlider, AVerticalOneHasNoBackgroundOfItsOwn)
{
    CSkinnedSliderCtrl vertical;
    // Starts at 225, to the right of the fixture's slider, which ends at 220, so neither covers
    // the other's pixels.
    ASSERT_TRUE(vertical.CreateEx(0, TRACKBAR_CLASS, nullptr, WS_CHILD | WS_VISIBLE | TBS_VERT | TBS_BOTH,
                                  CRect(225, 0, 240, 100), &host, 1053));
    vertical.backgroundColor = RGB(255, 0, 0);
    slider.backgroundColor = RGB(255, 0, 0);
    MfcTest::Pump();
    // The points lie just inside each control: (21, 11) is one pixel in from the slider's corner
    // at (20, 10), and (226, 98) is near the bottom left of the vertical one.
    const Ui::Test::Image picture = Ui::Test::RenderWindow(host.m_hWnd);
    EXPECT_EQ(picture.At(21, 11), RGB(255, 0, 0)) << "a horizontal slider fills its area";
    EXPECT_NE(picture.At(226, 98), RGB(255, 0, 0)) << "a vertical one does not";
}

// Run by SkinnedSliderOnX in a child process on an Xvfb display.
TEST_F(SkinnedSlider, DISABLED_ShownOnTheDisplay)
{
    // The DISABLED_ prefix keeps this out of an ordinary run. It uses the same reference picture
    // as LooksEnabledHotAndDisabled, so the rendered and the displayed sliders must agree with one
    // image.
    CSkinnedSliderCtrl hot, disabled;
    ShowStates(hot, disabled);
    Vorlane::Testing::ExpectDisplayShows(host.m_hWnd, VORLANE_SHARED_GOLDEN_DIR, "skinned_slider_states", kLimits);
}

TEST(SkinnedSliderOnX, TheDisplayShowsTheReviewedPicture)
{
    // Starts the disabled test by its full name, so renaming that test or its fixture means
    // changing this string too.
    Vorlane::Testing::ExpectPassesOnX("SkinnedSlider.DISABLED_ShownOnTheDisplay");
}

TEST_F(SkinnedSlider, APngStaticCentresItsPictureOverItsBackground)
{
    CStaticPng picture;
    // The control is 30 x 19 for a 26 x 15 picture, which leaves (30 - 26) / 2 = 2 pixels at the
    // sides and (19 - 15) / 2 = 2 above and below.
    ASSERT_TRUE(picture.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(0, 60, 30, 79), &host, 2111));
    picture.backgroundColor = RGB(1, 2, 3);
    picture.SetImage(IDB_SYSTEM_AUDIO_LEVEL_5);
    EXPECT_EQ(picture.GetImage(), static_cast<UINT>(IDB_SYSTEM_AUDIO_LEVEL_5));
    MfcTest::Pump();
    const Ui::Test::Image shown = Ui::Test::RenderWindow(picture.m_hWnd);
    ASSERT_EQ(shown.width, 30);
    // This corner and the opposite one lie in the margin, where only the background may show.
    EXPECT_EQ(shown.At(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(shown.At(29, 18), RGB(1, 2, 3));
    // The 26 x 15 picture sits at (2, 2): its last bar's red at the right.
    EXPECT_EQ(shown.At(2 + 24, 2 + 12), RGB(0xD8, 0x63, 0x6C));
    EXPECT_EQ(shown.At(2 + 0, 2 + 0), RGB(1, 2, 3)) << "transparent corners show the background";

    // With id 0 the pixel that was red a moment ago has to fall back to the background.
    picture.SetImage(0);
    MfcTest::Pump();
    EXPECT_EQ(Ui::Test::RenderWindow(picture.m_hWnd).At(2 + 24, 2 + 12), RGB(1, 2, 3)) << "no image";
}

TEST_F(SkinnedSlider, TheVolumeIconsSitInTheTwoCorners)
{
    CVolumeUpDownPng icons;
    ASSERT_TRUE(icons.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(0, 10, 200, 40), &host, 2112));
    icons.backgroundColor = 0xBEBEBE;
    MfcTest::Pump();
    const Ui::Test::Image shown = Ui::Test::RenderWindow(icons.m_hWnd);
    ASSERT_EQ(shown.width, 200);
    ASSERT_EQ(shown.height, 30);
    EXPECT_EQ(shown.At(100, 12), 0xBEBEBEu) << "between the icons";
    EXPECT_EQ(shown.At(10, 27), 0xBEBEBEu) << "below them";
    EXPECT_EQ(shown.At(12, 12), RGB(0x44, 0x44, 0x44)) << "the small speaker's cone";
    // The large icon begins at 200 - 24 = 176, so its cone is probed at 184, and 174, two pixels
    // before it, must still be background.
    EXPECT_EQ(shown.At(200 - 24 + 8, 12), RGB(0x44, 0x44, 0x44)) << "the large speaker's cone";
    EXPECT_EQ(shown.At(200 - 24 - 2, 12), 0xBEBEBEu) << "the large one starts 24 from the right";
    ExpectMatchesGolden(shown, "volume_up_down");

    // Smaller than its icons: nothing is drawn outside the control.
    CVolumeUpDownPng tiny;
    // A control of one pixel at (0, 50). The point (5, 52) lies just outside it, where an icon
    // drawn past the edge would land, and is compared with another point of the host.
    ASSERT_TRUE(tiny.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(0, 50, 1, 51), &host, 2113));
    host.Invalidate();
    MfcTest::Pump();
    EXPECT_EQ(Ui::Test::RenderWindow(host.m_hWnd).At(5, 52), Ui::Test::RenderWindow(host.m_hWnd).At(5, 70));
}

TEST_F(SkinnedSlider, TheSizeGripIsATriangleOfDotsInTheCorner)
{
    CWnd window;
    ASSERT_TRUE(window.CreateEx(0, nullptr, L"Grip", WS_POPUP | WS_VISIBLE, CRect(0, 0, 120, 80), nullptr, 0));
    CClientDC screen(&window);
    // As large as the window, because DrawGripper is given the window and the bitmap separately
    // and both must share one corner.
    QVXCtrl::QVXGDI::BitmapDC dc(&screen, 120, 80);
    dc.FillSolidRect(0, 0, 120, 80, RGB(255, 255, 255));
    DrawGripper(&window, &dc);
    DrawGripper(nullptr, &dc); // draws nothing
    // The grip is as wide as a scroll bar's button: with a metric of 17, x0 is 103 and the dots of
    // the bottom row start at 109, 113 and 117.
    const int x0 = 120 - GetSystemMetrics(SM_CXHSCROLL);
    // Three dots in the bottom row, two above and one on top, 4 pixels apart and flush to the
    // right.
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
        // Four pixels of full A0 grey would add up to 4 * 95 = 380. A third of that, 126, is
        // enough, since smoothing spreads part of a dot over its neighbours.
        EXPECT_GT(darkness, 4 * (255 - 0xA0) / 3) << dot.x << "," << dot.y;
    }
    // These points lie above the triangle's slope or left of its first dot, where a full square of
    // dots would have left colour.
    for (const POINT empty : {POINT{x0 + 6, 71}, POINT{x0 + 2, 70}, POINT{x0 + 2, 78}, POINT{x0 + 10, 66}})
        EXPECT_EQ(dc.GetPixel(empty.x, empty.y), RGB(255, 255, 255)) << empty.x << "," << empty.y;
}

} // namespace
