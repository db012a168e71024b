// One window holding every shared control, shown on an X display: the screen
// shows exactly what the window renders, and that is the reviewed picture.
#include "recorder/app/shared/gradient_tool_bar.h"
#include "recorder/app/shared/ovanta_button.h"
#include "recorder/app/shared/ovanta_static_group_box.h"
#include "recorder/app/shared/reflected_text_ctrl.h"
#include "recorder/app/shared/round_button_with_icon.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recorder/app/shared/volume_up_down_png.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/win32/resources.h"
#include "recorder/app/shared/shared_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace SharedTest;

// Puts the shared controls together on one popup window and compares the result with the golden
// picture "every_control". SetUp builds the controls once GDI+ runs, creates their windows with
// fixed places and contents, and pumps until they are painted. One test compares the rendered
// window directly. Another compares what an X display shows, but is disabled by its name and is
// started through a separate launcher test.
constexpr UINT kRecordText = 4001;

class EveryControl : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        controls = std::make_unique<Controls>();
        // The names bind to the members of Controls by position, so this list and the struct must
        // keep the same order.
        auto& [bar, group, picture, round, side, slider, volume, elapsed] = *controls;
        // The caption has to be registered before AddButton, which looks the text up at once.
        Win32::RegisterStringTable(nullptr, {{kRecordText, L"Record"}});
        ASSERT_TRUE(host.CreateEx(0, nullptr, L"Every control", WS_POPUP | WS_VISIBLE, CRect(20, 20, 460, 330), nullptr,
                                  0));
        ASSERT_TRUE(bar.CreateEx(&host, TBSTYLE_FLAT | TBSTYLE_TRANSPARENT));
        bar.MoveWindow(0, 0, 440, 54);
        // Size and bitmap size are set while the bar is still empty, so the buttons added below
        // are laid out with them.
        bar.GetToolBarCtrl().SetButtonSize(CSize(64, 54));
        bar.GetToolBarCtrl().SetBitmapSize(CSize(48, 40));
        bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED, kRecordText, 101, kSquarePng);
        bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED | TBSTATE_CHECKED, kRecordText, 102, kSquarePng);

        ASSERT_TRUE(group.Create(L"Audio", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(10, 60, 220, 180), &host, 201));
        Make(picture, L"", CRect(240, 64, 280, 84), 202);
        // The same picture serves for the four states, so the golden picture does not depend on
        // where the mouse happens to be.
        picture.SetImages(kNormalPng, kNormalPng, kNormalPng, kNormalPng);
        Make(round, L"Submit", CRect(300, 64, 420, 104), 203);
        round.SetColors(0xBEBEBE, 0x8E8E8E, 0xFFFFFF, 0x646464);
        // The path takes the width and height of the rectangle given to Make: 420 - 300 = 120 by
        // 104 - 64 = 40.
        round.BuildShapePath(0, 0, 120, 40, 5);
        Make(side, L"Discard", CRect(240, 114, 420, 144), 204);
        side.SetColors(0xBEBEBE, 0x8E8E8E, 0xFFFFFF, 0x646464);
        side.BuildShapePath(0, 0, 180, 30, 5);

        ASSERT_TRUE(slider.CreateEx(0, TRACKBAR_CLASS, nullptr, WS_CHILD | WS_VISIBLE | TBS_NOTICKS | TBS_BOTH,
                                    CRect(40, 190, 200, 220), &host, 205));
        slider.SetRange(0, 100, TRUE);
        slider.SetPos(70);
        ASSERT_TRUE(volume.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(10, 222, 230, 246), &host, 206));
        ASSERT_TRUE(elapsed.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(240, 160, 430, 300), &host, 207));
        elapsed.fontSize = 28;
        elapsed.SetText(0, L"00:12:34");
        host.Invalidate();
        MfcTest::Pump();
    }
    void TearDown() override
    {
        host.DestroyWindow();
        // The controls hold GDI+ pictures, so they have to go before the base class shuts GDI+
        // down, and after their windows are destroyed.
        controls.reset();
        GdiplusTest::Started::TearDown();
    }
    void Make(CButton& button, const wchar_t* caption, CRect rect, int id)
    {
        const HWND window = ::CreateWindowEx(0, WC_BUTTON, caption, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, rect.left,
                                             rect.top, rect.Width(), rect.Height(), host.m_hWnd,
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        ASSERT_TRUE(button.SubclassWindow(window));
    }

    // Made once GDI+ runs: their constructors load pictures and fonts.
    struct Controls {
        CGradientToolBar bar;
        OvantaStaticGroupBox group;
        COvantaButton picture;
        CRoundButtonWithIcon round{int(kIconPng), int(kDisabledIconPng)};
        CRoundButtonWithIconSideBySide side{int(kIconPng), int(kDisabledIconPng)};
        CSkinnedSliderCtrl slider;
        CVolumeUpDownPng volume;
        CReflectedTextCtrl elapsed;
    };

    CWinApp app{L"Every Control Test"};
    CWnd host;
    // Held by pointer because a plain member would be constructed with the fixture, before SetUp
    // has started GDI+.
    std::unique_ptr<Controls> controls;
};

constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

TEST_F(EveryControl, LooksAsReviewed)
{
    Vorlane::Testing::ExpectMatchesGolden(host.m_hWnd, VORLANE_SHARED_GOLDEN_DIR, "every_control", kLimits);
}

// Run by EveryControlOnX in a child process on an Xvfb display.
TEST_F(EveryControl, DISABLED_ShownOnTheDisplay)
{
    // Uses the same golden name and limits as the test above, so the display and the rendered
    // window are held to one picture.
    Vorlane::Testing::ExpectDisplayShows(host.m_hWnd, VORLANE_SHARED_GOLDEN_DIR, "every_control", kLimits);
}

TEST(EveryControlOnX, TheDisplayShowsTheReviewedPicture)
{
    // The DISABLED_ prefix keeps that test out of a normal run, where there may be no display; it
    // is named here in full so that the child process runs exactly that one.
    Vorlane::Testing::ExpectPassesOnX("EveryControl.DISABLED_ShownOnTheDisplay");
}

} // namespace
