/*
 * Tests message boxes raised by lower layers, a simulated taskbar, the caption animation and the
 * list box through the same calls a program would make. The taskbar and the animation observer are
 * process-wide state that Ui::Test functions set up, and the tests using them take them away again
 * at the end. The list box test drives the control with messages and simulated clicks, and reads
 * the notifications from a recording parent window.
 */
#include "platform/ui/desktop/animation.h"
#include "platform/ui/desktop/list_box.h"
#include "platform/ui/desktop/taskbar.h"
#include "platform/ui/ui_test_support.h"
#include "platform/win32/message_box_console.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The box is raised through the Win32 layer but answered by the UI responder. The empty recorded
// list at the end shows that it did not also go down the recording path.
TEST(DesktopTest, BoxesOfTheLowerLayersAreRealBoxes)
{
    Ui::Test::MessageBoxResponder responder;
    responder.Expect(IDNO, L"Create Folder?");
    EXPECT_EQ(Win32::MessageBoxW(nullptr, L"Folder: /x does not exist.\n\nCreate Folder?", L"App",
                                 MB_YESNO | MB_ICONQUESTION),
              IDNO);
    const auto calls = responder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, L"App");
    EXPECT_EQ(calls[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(Win32::RecordedMessageBoxes().empty());
}

TEST(DesktopTest, TheTaskbarIsFoundAsAnotherProgramsWindows)
{
    // Without a taskbar both the window search and the position query fail, so this test needs to
    // start with none set.
    EXPECT_EQ(FindWindow(L"Shell_TrayWnd", nullptr), nullptr);
    APPBARDATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SHAppBarMessage(ABM_GETTASKBARPOS, &data));

    Ui::Test::TaskbarLayout layout;
    layout.edge = ABE_BOTTOM;
    // A bar 40 pixels high along the bottom of a 1920 by 1080 screen, with a notification area 200
    // pixels wide inside it.
    layout.rect = RECT{0, 1040, 1920, 1080};
    layout.notificationRect = RECT{1700, 1040, 1900, 1080};
    Ui::Test::SetTaskbar(layout);

    HWND tray = FindWindow(L"Shell_TrayWnd", nullptr);
    ASSERT_NE(tray, nullptr);
    // The taskbar has to look like another program's window, so it must not belong to the calling
    // thread.
    EXPECT_NE(GetWindowThreadProcessId(tray, nullptr), GetCurrentThreadId());
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(tray, &rect));
    EXPECT_EQ(rect.top, 1040);
    EXPECT_EQ(rect.right, 1920);
    HWND notify = FindWindowEx(tray, nullptr, L"TrayNotifyWnd", nullptr);
    ASSERT_NE(notify, nullptr);
    // The rectangle of the inner window is in screen coordinates too: its top is 1040, not 0 as it
    // would be relative to the taskbar.
    ASSERT_TRUE(GetWindowRect(notify, &rect));
    EXPECT_EQ(rect.left, 1700);
    EXPECT_EQ(rect.top, 1040);
    EXPECT_EQ(rect.right, 1900);
    EXPECT_EQ(rect.bottom, 1080);
    ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &data));
    EXPECT_EQ(data.uEdge, ABE_BOTTOM);
    EXPECT_EQ(data.rc.top, 1040);

    layout.edge = ABE_LEFT;
    layout.rect = RECT{0, 0, 60, 1080};
    layout.notificationArea = false;
    // Setting a layout again replaces the first one. The taskbar is looked up afresh, so the test
    // does not rely on the old handle.
    Ui::Test::SetTaskbar(layout);
    tray = FindWindow(L"Shell_TrayWnd", nullptr);
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(FindWindowEx(tray, nullptr, L"TrayNotifyWnd", nullptr), nullptr);
    ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &data));
    EXPECT_EQ(data.uEdge, ABE_LEFT);

    Ui::Test::RemoveTaskbar();
    EXPECT_EQ(FindWindow(L"Shell_TrayWnd", nullptr), nullptr);
    // Removal must also end the handle found earlier, not just hide the window from the search.
    EXPECT_FALSE(IsWindow(tray));
}

TEST(DesktopTest, TheAnimationSettingIsOnUntilSwitchedOff)
{
    // -1 is neither of the two answers, so reading 1 or 0 afterwards proves that the call wrote
    // the field.
    ANIMATIONINFO info{sizeof info, -1};
    ASSERT_TRUE(SystemParametersInfo(SPI_GETANIMATION, sizeof info, &info, 0));
    EXPECT_EQ(info.iMinAnimate, 1);
    info.iMinAnimate = 0;
    ASSERT_TRUE(SystemParametersInfo(SPI_SETANIMATION, sizeof info, &info, 0));
    info.iMinAnimate = -1;
    ASSERT_TRUE(SystemParametersInfo(SPI_GETANIMATION, sizeof info, &info, 0));
    EXPECT_EQ(info.iMinAnimate, 0);
    // A cbSize that does not match the structure is refused.
    ANIMATIONINFO wrong{3, 0};
    EXPECT_FALSE(SystemParametersInfo(SPI_GETANIMATION, 3, &wrong, 0));
    RECT a{0, 0, 10, 10}, b{5, 5, 20, 20};
    // The setting is off by now, yet the drawing still succeeds, and it needs no window.
    EXPECT_TRUE(DrawAnimatedRects(nullptr, IDANI_CAPTION, &a, &b));
}

TEST(DesktopTest, TheCaptionAnimationDrawsFiveOutlinesOnTheWay)
{
    std::vector<RECT> drawn;
    // The observer holds a reference to the local vector, so it has to be cleared before the test
    // returns.
    Ui::Test::SetAnimationObserver([&](const RECT& r) { drawn.push_back(r); });
    // The first outline is the tray rectangle itself and the window rectangle is never drawn. In
    // the fourth, the top is 1040 - 990 * 3 / 5 = 446, and the right edge moves by -870.6, cut to
    // -870, to 1034.
    const RECT tray{1820, 1040, 1904, 1080}, window{50, 50, 453, 351};
    EXPECT_TRUE(DrawAnimatedRects(nullptr, IDANI_CAPTION, &tray, &window));
    // Each edge moves a fifth of the way per outline, cut toward zero.
    const std::vector<RECT> expected = {{1820, 1040, 1904, 1080},
                                        {1466, 842, 1614, 935},
                                        {1112, 644, 1324, 789},
                                        {758, 446, 1034, 643},
                                        {404, 248, 744, 497}};
    // Stops the test on a wrong count, as the loop below indexes expected by the size of drawn.
    ASSERT_EQ(drawn.size(), expected.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const RECT& d = drawn[i];
        const RECT& e = expected[i];
        EXPECT_TRUE(d.left == e.left && d.top == e.top && d.right == e.right && d.bottom == e.bottom)
            << i << ": " << d.left << "," << d.top << "," << d.right << "," << d.bottom;
    }

    drawn.clear();
    // A missing rectangle is rejected before anything is drawn, so the observer hears nothing.
    EXPECT_FALSE(DrawAnimatedRects(nullptr, IDANI_CAPTION, nullptr, &window));
    EXPECT_FALSE(DrawAnimatedRects(nullptr, IDANI_CAPTION, &tray, nullptr));
    EXPECT_TRUE(drawn.empty());
    Ui::Test::SetAnimationObserver(nullptr);
}

} // namespace

namespace {

TEST(ListBoxTest, HoldsTextsAndTellsOfSelectionsAndDoubleClicks)
{
    UiTest::Recorder recorder;
    HWND parent = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 300, 300});
    // For a child window the menu argument carries the control id, here 1120, which comes back in
    // WM_COMMAND.
    HWND list = CreateWindowEx(0, WC_LISTBOX, L"", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 10, 10, 200, 200, parent,
                               reinterpret_cast<HMENU>(1120), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    for (const wchar_t* text : {L"folder/", L"a.txt", L"b.txt"})
        SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
    // There are three items, so index 5 is refused and nothing is selected.
    EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 5, 0), LB_ERR);
    wchar_t text[32] = {};
    EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 1, 0), 5);
    SendMessage(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, L"a.txt");

    // Counts the notifications of one kind: the code is in the high word of wParam and the control
    // id in the low word.
    auto commands = [&](int code) {
        int count = 0;
        for (const auto& r : recorder.Records())
            if (r.message == WM_COMMAND && HIWORD(r.wParam) == code && LOWORD(r.wParam) == 1120)
                ++count;
        return count;
    };
    const int itemHeight = static_cast<int>(SendMessage(list, LB_GETITEMHEIGHT, 0, 0));
    // With rows 16 pixels high this clicks at y = 35, and 35 / 16 = 2 is the third row.
    Ui::Test::ClickClient(list, 20, itemHeight * 2 + 3);
    Ui::Test::PumpMessages();
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(commands(LBN_SELCHANGE), 1);
    // The double-click message alone does not move the selection. It reaches row 0 through the
    // plain button press that comes first.
    Ui::Test::DoubleClickClient(list, 20, 3);
    Ui::Test::PumpMessages();
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(commands(LBN_DBLCLK), 1);
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
}

} // namespace
