/*
 * Checks the display helpers against a simulated desktop: the monitor list, the tray rectangle,
 * the animation between a window and the tray, the scaling of child windows and the DPI levels.
 * Each test sets up the monitors, taskbar or windows it needs and compares rectangles, pixels or
 * focus afterwards.
 */
#include "foundation/util/dpi_scale.h"
#include "foundation/util/monitor_list.h"
#include "foundation/util/tray_animation.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/controls/standard_classes.h"
#include "platform/ui/desktop/animation.h"
#include "platform/ui/desktop/taskbar.h"
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The structure must carry its own size for the call to accept it. The animation tests set both
// states themselves and do not count on what an earlier test left.
void SetAnimation(bool on)
{
    ANIMATIONINFO info{sizeof info, on ? 1 : 0};
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETANIMATION, sizeof info, &info, 0));
}

// The list keeps the order in which the monitors are reported, not their position: the left one
// comes second although its coordinates are lower.
TEST(MonitorList, ListsTheMonitorsInOrderWithAUnionThatHoldsTheOrigin)
{
    Ui::Test::MonitorLayout left{{-1280, 0, 0, 1024}, {}, 96, false};
    Ui::Test::MonitorLayout primary{{0, 0, 1920, 1080}, {}, 96, true};
    Ui::Test::SetMonitors({primary, left});
    QVXUtl::CMonitorList list;
    EXPECT_EQ(list.Refresh(), 2);
    EXPECT_EQ(list.GetCount(), 2);
    POSITION position = list.GetHeadPosition();
    auto* first = static_cast<QVXUtl::CMonitorInfo*>(list.GetNext(position));
    auto* second = static_cast<QVXUtl::CMonitorInfo*>(list.GetNext(position));
    // GetNext moves the position on and leaves it null after the last entry.
    EXPECT_EQ(position, nullptr);
    EXPECT_TRUE(SameRect(first->m_rect, primary.rect));
    EXPECT_TRUE(SameRect(second->m_rect, left.rect));
    EXPECT_TRUE(SameRect(list.m_union, RECT{-1280, 0, 1920, 1080}));

    // Every monitor away from the origin: the union still starts there.
    Ui::Test::SetMonitors({{{2000, 100, 3000, 900}, {}, 96, true}});
    QVXUtl::CMonitorList away;
    EXPECT_EQ(away.Refresh(), 1);
    EXPECT_TRUE(SameRect(away.m_union, RECT{0, 0, 3000, 900}));
    Ui::Test::SetMonitors({});
}

// Without a notification area the rectangle is estimated from the end of the taskbar, from 100 to
// 16 pixels before it: 1920 gives 1820 to 1904 across at the bottom, and 1080 gives 980 to 1064
// down at the left. Without a taskbar it is 150 x 30 pixels in the work area's corner.
TEST(TrayRect, FollowsTheTaskbarThatIsThere)
{
    Ui::Test::TaskbarLayout notify;
    notify.rect = RECT{0, 1040, 1920, 1080};
    notify.notificationRect = RECT{1700, 1042, 1910, 1078};
    Ui::Test::TaskbarLayout bottom = notify;
    bottom.notificationArea = false;
    Ui::Test::TaskbarLayout left;
    left.edge = ABE_LEFT;
    left.rect = RECT{0, 0, 60, 1080};
    left.notificationArea = false;

    const struct {
        const Ui::Test::TaskbarLayout* taskbar;
        RECT expected;
    } cases[] = {
        {&notify, {1700, 1042, 1910, 1078}},
        {&bottom, {1820, 1040, 1904, 1080}},
        {&left, {0, 980, 60, 1064}},
        // No taskbar: the corner of the work area (1920 x 1040).
        {nullptr, {1770, 1010, 1920, 1040}},
    };
    for (const auto& c : cases) {
        if (c.taskbar)
            Ui::Test::SetTaskbar(*c.taskbar);
        else
            Ui::Test::RemoveTaskbar();
        const RECT tray = GetTrayRect();
        EXPECT_TRUE(SameRect(tray, c.expected))
            << tray.left << "," << tray.top << "," << tray.right << "," << tray.bottom;
    }
}

// The window must vanish and come back whether or not the animation is on. With it on, the test
// also follows the foreground, which passes to the other titled window and returns on restoring.
TEST(TrayAnimation, MinimizeAndRestoreWithTheAnimationOffAndOn)
{
    UiTest::Recorder recorder;
    HWND other = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, RECT{0, 0, 300, 200}, 0, L"Other");
    HWND main = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, RECT{50, 50, 450, 350}, 0, L"Main");
    SetForegroundWindow(main);
    EXPECT_EQ(FindNextVisibleTitledWindow(main), other);

    SetAnimation(false);
    MinimizeWindowToTray(main);
    EXPECT_FALSE(IsWindowVisible(main));
    RestoreWindowFromTray(main);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_EQ(GetForegroundWindow(), main);

    SetAnimation(true);
    // Taken while main is visible and in front, the same state in which the test ends, so that any
    // difference is a leftover of the outlines.
    const auto before = Ui::Test::RenderScreen();
    MinimizeWindowToTray(main);
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_EQ(GetForegroundWindow(), other);
    RestoreWindowFromTray(main);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_EQ(GetForegroundWindow(), main);
    // Lets pending paint messages run before the pixels are compared.
    Ui::Test::PumpMessages();
    EXPECT_EQ(Ui::Test::CountDifferentPixels(before, Ui::Test::RenderScreen()), 0);
}

// Restoring draws its outlines from the tray toward the window, as
// minimising draws them the other way; nothing with the setting off.
TEST(TrayAnimation, RestoringDrawsOutlinesFromTheTrayTowardTheWindow)
{
    UiTest::Recorder recorder;
    HWND main = recorder.Create(WS_OVERLAPPEDWINDOW, nullptr, RECT{50, 50, 450, 350}, 0, L"Main");
    std::vector<RECT> drawn;
    Ui::Test::SetAnimationObserver([&](const RECT& r) { drawn.push_back(r); });
    SetAnimation(false);
    RestoreWindowFromTray(main);
    EXPECT_TRUE(drawn.empty());
    // The first restore has shown the window; the second has to start from a hidden one again.
    ShowWindow(main, SW_HIDE);

    SetAnimation(true);
    RestoreWindowFromTray(main);
    // The observer refers to the local vector, so it is removed before that goes out of scope.
    Ui::Test::SetAnimationObserver(nullptr);
    EXPECT_TRUE(IsWindowVisible(main));
    ASSERT_EQ(drawn.size(), 5u);
    EXPECT_TRUE(SameRect(drawn.front(), GetTrayRect()));
    RECT window{};
    GetWindowRect(main, &window);
    // Each outline must be strictly closer to the window than the one before, at its left and its
    // bottom edge.
    for (std::size_t i = 1; i < drawn.size(); ++i) {
        EXPECT_LT(std::abs(drawn[i].left - window.left), std::abs(drawn[i - 1].left - window.left)) << i;
        EXPECT_LT(std::abs(drawn[i].bottom - window.bottom), std::abs(drawn[i - 1].bottom - window.bottom)) << i;
    }
    EXPECT_FALSE(SameRect(drawn.back(), window)) << "the window itself is not outlined";
}

TEST(TrayAnimation, TheOutlinesLeaveTheScreenAsItWas)
{
    HDC screen = GetDC(nullptr);
    // This pixel is the corner of the starting rectangle, so an outline runs through it. Outlines
    // drawn by XOR disappear when drawn a second time.
    const COLORREF corner = GetPixel(screen, 100, 100);
    AnimateRectXor(RECT{100, 100, 300, 300}, RECT{1800, 1000, 1900, 1040});
    EXPECT_EQ(GetPixel(screen, 100, 100), corner);
    ReleaseDC(nullptr, screen);
}

// Both sides grow by 600/400 = 450/300 = 1.5. The child at 40,30 with 100 x 60 pixels moves to
// 60,45 and becomes 150 x 90, hence 210 and 135 for its far edges. The parent sits at 0,0, so its
// client and screen coordinates agree.
TEST(ScaleChildWindows, MovesChildrenAndFontByTheSizeRatio)
{
    Ui::Controls::RegisterStandardClasses();
    UiTest::Recorder recorder;
    HWND parent = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 400, 300});
    HWND child = CreateWindowEx(0, L"Static", L"label", WS_CHILD | WS_VISIBLE, 40, 30, 100, 60, parent, nullptr,
                                nullptr, nullptr);
    // A child of the child, to show that scaling reaches nested windows and is relative to their
    // own parent.
    HWND grandChild = recorder.Create(WS_CHILD | WS_VISIBLE, child, RECT{10, 10, 30, 20});
    LOGFONTW logFont{};
    logFont.lfHeight = -12;
    logFont.lfWidth = 5;
    wcscpy(logFont.lfFaceName, L"DejaVu Sans");
    HFONT font = CreateFontIndirectW(&logFont);

    HFONT scaled = ScaleChildWindows(parent, font, RECT{0, 0, 400, 300}, RECT{0, 0, 600, 450});
    ASSERT_NE(scaled, nullptr);
    LOGFONTW result{};
    ASSERT_TRUE(GetObjectW(scaled, sizeof result, &result));
    EXPECT_EQ(result.lfHeight, -18);
    // The width is reset to 0 and not scaled to 7 or 8, which lets the font mapper choose one that
    // suits the height.
    EXPECT_EQ(result.lfWidth, 0);
    RECT rect{};
    GetWindowRect(child, &rect);
    EXPECT_TRUE(SameRect(rect, RECT{60, 45, 210, 135}));
    GetWindowRect(grandChild, &rect);
    EXPECT_TRUE(SameRect(rect, RECT{75, 60, 105, 75}));   // 15,15 .. 45,30 inside the child
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)), scaled);

    // An old rectangle without size changes nothing.
    for (const RECT& empty : {RECT{0, 0, 0, 300}, RECT{0, 0, 400, 0}}) {
        // The old size is the divisor, so a zero width or height gives null and the windows keep
        // their places from the first scaling.
        EXPECT_EQ(ScaleChildWindows(parent, font, empty, RECT{0, 0, 600, 450}), nullptr);
        GetWindowRect(child, &rect);
        EXPECT_TRUE(SameRect(rect, RECT{60, 45, 210, 135}));
    }
    // The scaled font belongs to the caller, as does the one passed in.
    DeleteObject(scaled);
    DeleteObject(font);
}

// Level zero stands for 100 percent, that is 96 dots per inch. After Release the DPI function is
// gone, but asking for a rectangle's DPI still gives 96.
TEST(DpiScale, StaysAtLevelZeroWithItsImages)
{
    CDpiScale dpi;
    EXPECT_TRUE(dpi.HasDpiFunction());
    EXPECT_EQ(dpi.ScaleLevel(), 0);
    EXPECT_EQ(dpi.ScalePercent(), 100);
    UINT x = 0, y = 0;
    dpi.GetDpiForRect(RECT{0, 0, 10, 10}, &x, &y);
    EXPECT_EQ(x, 96u);
    EXPECT_EQ(y, 96u);
    UINT a = 0, b = 0, c = 0;
    dpi.GetSmallRoundButtonImages(&a, &b, &c);
    EXPECT_EQ(a, 416u);
    EXPECT_EQ(b, 420u);
    EXPECT_EQ(c, 424u);
    dpi.GetLargeRoundButtonImages(&a, &b, &c);
    EXPECT_EQ(a, 428u);
    EXPECT_EQ(c, 436u);
    dpi.Release();
    EXPECT_FALSE(dpi.HasDpiFunction());
    dpi.GetDpiForRect(RECT{0, 0, 10, 10}, &x, &y);
    EXPECT_EQ(x, 96u);
}

} // namespace
