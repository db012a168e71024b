/*
 * Drives the notification area through Shell_NotifyIconW and checks it through the Ui::Test
 * functions, which return copies of the icons and of the drawn picture. Helpers build a valid
 * record that the tests then alter, and a recorder window collects the posted callbacks. Callbacks
 * arrive only after the messages are pumped, so the tests click, pump and then look. The area is
 * state of the whole process, which is why the fixture resets it after each test.
 */
#include "platform/ui/desktop/notify_icon.h"

#include "platform/ui/desktop/taskbar.h"
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

// Differs from the mouse messages it carries, so the callbacks can be told apart in the recorder:
// the mouse message itself is in lParam.
constexpr UINT kTrayMessage = WM_APP + 17;

// An icon of one colour (straight 0xAARRGGBB).
HICON SolidIcon(std::uint32_t argb, int size = 16)
{
    const std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size, argb);
    return Gdi::CreateIconFromPixels(size, size, pixels.data());
}

// The record is zeroed first and at most 127 characters of the tip are copied, so the tip is
// always terminated here. The callback message is filled in even when the flags do not name it.
NOTIFYICONDATAW Record(HWND window, UINT id, UINT flags = NIF_MESSAGE, const wchar_t* tip = L"", HICON icon = nullptr)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = icon;
    std::wcsncpy(data.szTip, tip, 127);
    return data;
}

BOOL Add(HWND window, UINT id, UINT flags = NIF_MESSAGE, const wchar_t* tip = L"", HICON icon = nullptr)
{
    NOTIFYICONDATAW data = Record(window, id, flags, tip, icon);
    return Shell_NotifyIconW(NIM_ADD, &data);
}

// Also finds icons that are not shown, so a result only proves that the icon is stored; the caller
// checks shown for the rest.
std::optional<Ui::Test::NotifyIcon> IconOf(HWND owner, UINT id)
{
    for (const auto& icon : Ui::Test::NotifyIcons())
        if (icon.owner == owner && icon.id == id)
            return icon;
    return std::nullopt;
}

RECT PrimaryWork()
{
    MONITORINFO info{sizeof info, {}, {}, 0};
    GetMonitorInfo(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    return info.rcWork;
}

// The mouse messages an icon's callbacks carried, as (id, mouse message).
std::vector<std::pair<UINT, UINT>> Callbacks(const UiTest::Recorder& recorder, HWND window)
{
    std::vector<std::pair<UINT, UINT>> seen;
    for (const auto& r : recorder.Records())
        if (r.window == window && r.message == kTrayMessage)
            seen.emplace_back(static_cast<UINT>(r.wParam), static_cast<UINT>(r.lParam));
    return seen;
}

class NotifyIconTest : public ::testing::Test {
protected:
    // The refusing switch is reset by hand because RestartShell leaves it alone; the restart then
    // drops the icons still stored. Without this a failed test would pass its taskbar or its icons
    // on to the next one.
    void TearDown() override
    {
        Ui::Test::SetNotificationAreaRefusing(false);
        Ui::Test::SetForeignForeground(false);
        Ui::Test::RemoveTaskbar();
        Ui::Test::RestartShell();
    }

    UiTest::Recorder recorder{L"NotifyIconTestWindow"};
};

// Starts with one good icon and makes a series of wrong calls, each of which must return FALSE and
// leave that icon's tip, callback message and pixels untouched.
TEST_F(NotifyIconTest, WrongCallsFailAndChangeNothing)
{
    HWND owner = recorder.Create(WS_OVERLAPPEDWINDOW);
    HWND dead = recorder.Create(WS_OVERLAPPEDWINDOW);
    DestroyWindow(dead);
    // The simulated taskbar provides a window that belongs to another program, needed for the case
    // with a foreign owner.
    Ui::Test::TaskbarLayout taskbar;
    taskbar.rect = RECT{0, 1040, 1920, 1080};
    taskbar.notificationRect = RECT{1700, 1040, 1900, 1080};
    Ui::Test::SetTaskbar(taskbar);
    HWND foreign = FindWindow(L"Shell_TrayWnd", nullptr);
    ASSERT_NE(foreign, nullptr);
    HICON icon = SolidIcon(0xFF2040C0u);
    ASSERT_TRUE(Add(owner, 1, NIF_MESSAGE | NIF_TIP | NIF_ICON, L"Recording...", icon));

    struct Case {
        const char* name;
        DWORD message;
        std::function<void(NOTIFYICONDATAW&)> change;
        // Set for the calls that would succeed if the area were not refusing, so that the refusal
        // alone makes them fail.
        bool refusing = false;
    };
    const std::vector<Case> cases = {
        {"the 32-bit size", NIM_MODIFY, [](NOTIFYICONDATAW& d) { d.cbSize = 956; }},
        {"no size", NIM_ADD, [](NOTIFYICONDATAW& d) { d.cbSize = 0; }},
        {"another message", 3, [](NOTIFYICONDATAW&) {}},
        {"a balloon", NIM_MODIFY, [](NOTIFYICONDATAW& d) { d.uFlags |= 0x10; }},
        {"a null window", NIM_ADD, [](NOTIFYICONDATAW& d) { d.hWnd = nullptr; }},
        {"a dead window", NIM_ADD, [&](NOTIFYICONDATAW& d) { d.hWnd = dead; }},
        {"another program's window", NIM_ADD, [&](NOTIFYICONDATAW& d) { d.hWnd = foreign; }},
        {"an icon already there", NIM_ADD, [](NOTIFYICONDATAW&) {}},
        {"modifying an unknown icon", NIM_MODIFY, [](NOTIFYICONDATAW& d) { d.uID = 9; }},
        {"deleting an unknown icon", NIM_DELETE, [](NOTIFYICONDATAW& d) { d.uID = 9; }},
        {"deleting another window's icon", NIM_DELETE, [&](NOTIFYICONDATAW& d) { d.hWnd = dead; }},
        {"a handle that is no icon", NIM_MODIFY,
         [](NOTIFYICONDATAW& d) {
             d.uFlags |= NIF_ICON;
             // A stock brush is a valid handle of another kind, so this tests the lookup of the
             // icon and not the path for a null handle.
             d.hIcon = reinterpret_cast<HICON>(GetStockObject(WHITE_BRUSH));
         }},
        {"adding to a refusing area", NIM_ADD, [](NOTIFYICONDATAW& d) { d.uID = 2; }, true},
        {"modifying in a refusing area", NIM_MODIFY, [](NOTIFYICONDATAW&) {}, true},
        {"deleting from a refusing area", NIM_DELETE, [](NOTIFYICONDATAW&) {}, true},
    };
    const auto before = Ui::Test::NotifyIcons();
    ASSERT_EQ(before.size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unaltered record would be a valid NIM_MODIFY of icon 1 with another tip and another
        // callback message. If a wrong call were applied even in part, the comparisons below would
        // show it.
        NOTIFYICONDATAW data = Record(owner, 1, NIF_MESSAGE | NIF_TIP, L"Paused");
        data.uCallbackMessage = kTrayMessage + 1;
        c.change(data);
        Ui::Test::SetNotificationAreaRefusing(c.refusing);
        EXPECT_FALSE(Shell_NotifyIconW(c.message, &data));
        // Switched off again before the checks, so a case does not depend on the one before it.
        Ui::Test::SetNotificationAreaRefusing(false);
        const auto after = Ui::Test::NotifyIcons();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].tip, L"Recording...");
        EXPECT_EQ(after[0].callbackMessage, kTrayMessage);
        EXPECT_EQ(Ui::Test::CountDifferentPixels(after[0].icon, before[0].icon), 0);
    }
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
    DestroyIcon(icon);
}

TEST_F(NotifyIconTest, AddModifyAndDeleteSetOnlyWhatTheFlagsName)
{
    HWND owner = recorder.Create(WS_OVERLAPPEDWINDOW);
    ASSERT_TRUE(Add(owner, 4, NIF_MESSAGE));
    auto icon = IconOf(owner, 4);
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->hasCallback);
    EXPECT_EQ(icon->callbackMessage, kTrayMessage);
    EXPECT_TRUE(icon->tip.empty());
    EXPECT_TRUE(icon->icon.Empty());
    EXPECT_TRUE(icon->shown);

    HICON red = SolidIcon(0xFFFF0000u, 32);
    // Names the icon and the tip but not the message, and the icon is 32 px wide so that it has to
    // be scaled.
    NOTIFYICONDATAW data = Record(owner, 4, NIF_ICON | NIF_TIP, L"Recording...", red);
    data.uCallbackMessage = 0;   // not named by the flags: kept
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    icon = IconOf(owner, 4);
    EXPECT_EQ(icon->callbackMessage, kTrayMessage);
    EXPECT_EQ(icon->tip, L"Recording...");

    data = Record(owner, 4, NIF_TIP, L"Paused");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    icon = IconOf(owner, 4);
    EXPECT_EQ(icon->tip, L"Paused");
    EXPECT_FALSE(icon->icon.Empty()) << "the icon stays without NIF_ICON";

    data = Record(owner, 4, NIF_ICON);   // a null handle: no icon
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_TRUE(IconOf(owner, 4)->icon.Empty());

    // The record still carries NIF_ICON from the call before; a delete looks only at the window
    // and the id. The second delete fails because the icon is already gone.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_FALSE(IconOf(owner, 4));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
    DestroyIcon(red);
}

TEST_F(NotifyIconTest, IconsAndTipsAreCopiedAtTheCall)
{
    HWND owner = recorder.Create(WS_OVERLAPPEDWINDOW);
    HICON big = SolidIcon(0xFF10A030u, 32);
    NOTIFYICONDATAW data = Record(owner, 1, NIF_ICON | NIF_TIP, L"", big);
    // A tip without its terminator: read within its 128 characters.
    std::wmemset(data.szTip, L'x', 128);
    // This field comes right after szTip, so reading on past the 128 characters would meet a value
    // that is not zero and make the tip longer than expected.
    data.dwState = 'y';
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    // The handle is destroyed and the text overwritten only after the add, so a stored handle or
    // pointer would show up as a missing image or as a tip of z.
    ASSERT_TRUE(DestroyIcon(big));
    std::wmemset(data.szTip, L'z', 128);

    const auto icon = IconOf(owner, 1);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->tip, std::wstring(128, L'x'));
    ASSERT_EQ(icon->icon.width, 16);
    ASSERT_EQ(icon->icon.height, 16);
    // Scaling a picture of one opaque colour must give that same colour at each pixel, so the
    // edges are checked as well as the middle.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(icon->icon.At(x, y), RGB(0x10, 0xA0, 0x30)) << x << "," << y;
}

TEST_F(NotifyIconTest, IconsSitBottomRightOrInTheTaskbarsNotificationArea)
{
    HWND owner = recorder.Create(WS_OVERLAPPEDWINDOW);
    HICON blue = SolidIcon(0xFF0000FFu);
    ASSERT_TRUE(Add(owner, 1, NIF_ICON, L"", blue));
    ASSERT_TRUE(Add(owner, 2, NIF_MESSAGE));
    const RECT work = PrimaryWork();
    auto first = IconOf(owner, 1), second = IconOf(owner, 2);
    // Two icons of 20 px each take the last 40 px of the work area, the first one added on the
    // left.
    EXPECT_EQ(first->rect.left, work.right - 40);
    EXPECT_EQ(first->rect.top, work.bottom - 20);
    EXPECT_EQ(second->rect.left, work.right - 20);
    EXPECT_EQ(second->rect.right, work.right);
    EXPECT_EQ(second->rect.bottom, work.bottom);

    auto picture = Ui::Test::RenderNotifyArea();
    EXPECT_EQ(picture.rect.left, work.right - 40);
    EXPECT_EQ(picture.rect.bottom, work.bottom);
    ASSERT_EQ(picture.pixels.width, 40);
    ASSERT_EQ(picture.pixels.height, 20);
    // The 16 px image covers 2 to 17 in its 20 px square, so (10, 10) lies in the icon and (0, 0)
    // in the margin around it. (30, 10) is the middle of the second square.
    EXPECT_EQ(picture.pixels.At(10, 10), RGB(0, 0, 255));
    EXPECT_EQ(picture.pixels.At(0, 0), GetSysColor(COLOR_3DFACE));
    EXPECT_EQ(picture.pixels.At(30, 10), GetSysColor(COLOR_3DFACE)) << "no icon given: an empty square";
    EXPECT_TRUE(picture.tip.Empty());

    Ui::Test::TaskbarLayout taskbar;
    taskbar.rect = RECT{0, 1040, 1920, 1080};
    taskbar.notificationRect = RECT{1700, 1040, 1900, 1080};
    Ui::Test::SetTaskbar(taskbar);
    first = IconOf(owner, 1);
    EXPECT_EQ(first->rect.left, 1700);
    // The rectangle is 40 high and the icon 20, so it sits (40 - 20) / 2 = 10 px below the top at
    // 1040.
    EXPECT_EQ(first->rect.top, 1050);
    EXPECT_EQ(IconOf(owner, 2)->rect.left, 1720);

    NOTIFYICONDATAW data = Record(owner, 1);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_EQ(IconOf(owner, 2)->rect.left, 1700) << "the others close up";
    data.uID = 2;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_TRUE(Ui::Test::RenderNotifyArea().pixels.Empty()) << "nothing shown without icons";
    DestroyIcon(blue);
}

TEST_F(NotifyIconTest, TheMouseOnAnIconPostsItsCallbacksWithTheCursorThere)
{
    HWND owner = recorder.Create(WS_OVERLAPPEDWINDOW);
    std::vector<POINT> cursorAtCallback;
    // Reads the cursor while the callback is being handled, as a window does when it opens a menu
    // at the pointer.
    recorder.OnMessage([&](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == kTrayMessage) {
            POINT p{};
            GetCursorPos(&p);
            cursorAtCallback.push_back(p);
        }
        return false;
    });
    ASSERT_TRUE(Add(owner, 7, NIF_MESSAGE | NIF_TIP, L"Recording..."));
    ASSERT_TRUE(Add(owner, 8, NIF_TIP, L"No callback"));
    const RECT cell = IconOf(owner, 7)->rect;
    const POINT centre{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};

    using Ui::Test::NotifyIconMouse;
    struct Case {
        const char* name;
        NotifyIconMouse mouse;
        std::vector<UINT> messages;
    };
    // Hover comes last on purpose: a press hides the tip, and the picture checked after the loop
    // needs the pointer still resting on the icon.
    for (const Case& c : {Case{"right click", NotifyIconMouse::RightClick, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
                          Case{"left click", NotifyIconMouse::LeftClick, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
                          Case{"double click", NotifyIconMouse::DoubleClick,
                               {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
                          Case{"hover", NotifyIconMouse::Hover, {WM_MOUSEMOVE}}}) {
        SCOPED_TRACE(c.name);
        recorder.Clear();
        cursorAtCallback.clear();
        // Moves the pointer away before each case, so finding it at the icon's centre can only be
        // the work of the simulated click.
        Ui::Test::MoveMouse(10, 10);
        ASSERT_TRUE(Ui::Test::ClickNotifyIcon(owner, 7, c.mouse));
        Ui::Test::PumpMessages();
        std::vector<std::pair<UINT, UINT>> expected;
        for (UINT m : c.messages)
            expected.emplace_back(7u, m);
        EXPECT_EQ(Callbacks(recorder, owner), expected);
        ASSERT_EQ(cursorAtCallback.size(), c.messages.size());
        EXPECT_EQ(cursorAtCallback[0].x, centre.x);
        EXPECT_EQ(cursorAtCallback[0].y, centre.y);
    }

    // Hovering shows the tip above the area, until the pointer goes.
    const auto picture = Ui::Test::RenderNotifyArea();
    EXPECT_EQ(picture.tipText, L"Recording...");
    ASSERT_FALSE(picture.tip.Empty());
    EXPECT_LE(picture.tipRect.bottom, picture.rect.top);
    // Row 0 is the frame and the text starts at row 3, so row 1 shows the plain tip background
    // whatever the text is.
    EXPECT_EQ(picture.tip.At(picture.tip.width / 2, 1), GetSysColor(COLOR_INFOBK));
    Ui::Test::MoveMouse(10, 10);
    EXPECT_TRUE(Ui::Test::RenderNotifyArea().tip.Empty());

    // Without NIF_MESSAGE the icon has no callbacks.
    recorder.Clear();
    // Returns true because the icon is shown and could be clicked; whether a callback follows is a
    // separate matter.
    EXPECT_TRUE(Ui::Test::ClickNotifyIcon(owner, 8, NotifyIconMouse::RightClick));
    Ui::Test::PumpMessages();
    EXPECT_TRUE(Callbacks(recorder, owner).empty());
    EXPECT_FALSE(Ui::Test::ClickNotifyIcon(owner, 9));
}

TEST_F(NotifyIconTest, AClickLetsTheOwnerComeToTheForeground)
{
    HWND owner = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Ui::Test::SetForeignForeground(true, true);
    // Makes sure the window is really kept from the foreground at first, or the success after the
    // click would prove nothing.
    ASSERT_FALSE(SetForegroundWindow(owner));
    BOOL inFront = FALSE;
    recorder.OnMessage([&](HWND window, UINT message, WPARAM, LPARAM lParam, LRESULT*) {
        if (message == kTrayMessage && lParam == WM_RBUTTONUP)
            inFront = SetForegroundWindow(window);   // as the menu's owner does
        return false;
    });
    ASSERT_TRUE(Add(owner, 1));
    // The click opens the foreground before its callbacks are posted, so the request made while
    // WM_RBUTTONUP is handled succeeds.
    ASSERT_TRUE(Ui::Test::ClickNotifyIcon(owner, 1, Ui::Test::NotifyIconMouse::RightClick));
    Ui::Test::PumpMessages();
    EXPECT_TRUE(inFront);
    EXPECT_EQ(GetForegroundWindow(), owner);
}

TEST_F(NotifyIconTest, AGoneWindowsIconIsNotShownYetCanBeDeleted)
{
    HWND gone = recorder.Create(WS_OVERLAPPEDWINDOW);
    HWND stays = recorder.Create(WS_OVERLAPPEDWINDOW);
    // Both icons have id 1, which also shows that the window is part of the key: deleting one must
    // leave the other.
    ASSERT_TRUE(Add(gone, 1, NIF_MESSAGE | NIF_TIP, L"Gone"));
    ASSERT_TRUE(Add(stays, 1, NIF_MESSAGE | NIF_TIP, L"Stays"));
    ASSERT_TRUE(DestroyWindow(gone));

    auto icon = IconOf(gone, 1);
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->shown);
    EXPECT_TRUE(IconOf(stays, 1)->shown);
    // One square of 20 px: the remaining icon does not leave a gap for the one whose window is
    // gone.
    EXPECT_EQ(Ui::Test::RenderNotifyArea().pixels.width, 20);
    EXPECT_FALSE(Ui::Test::ClickNotifyIcon(gone, 1));

    NOTIFYICONDATAW data = Record(gone, 1, NIF_TIP, L"Again");
    // Modifying needs a live window, while the delete that follows does not.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_FALSE(IconOf(gone, 1));
    EXPECT_TRUE(IconOf(stays, 1));
}

TEST_F(NotifyIconTest, RestartingTheShellDropsIconsAndTellsEveryTopLevelWindow)
{
    const UINT taskbarCreated = RegisterWindowMessage(L"TaskbarCreated");
    HWND frame = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND hidden = recorder.Create(WS_OVERLAPPEDWINDOW);
    // A broadcast goes to top-level windows, so the child must not receive the message, while the
    // hidden top-level window must.
    HWND child = recorder.Create(WS_CHILD | WS_VISIBLE, frame, RECT{0, 0, 10, 10});
    // The frame adds its icon again, as it does after the shell restarted.
    recorder.OnMessage([&](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (window != frame || message != taskbarCreated)
            return false;
        Add(frame, 1, NIF_MESSAGE | NIF_TIP, L"Paused");
        *result = 0;
        return true;
    });
    ASSERT_TRUE(Add(frame, 1, NIF_MESSAGE | NIF_TIP, L"Recording..."));
    ASSERT_TRUE(Add(hidden, 2));

    Ui::Test::RestartShell();
    // Still empty because the message is only posted so far; the frame adds its icon again when
    // the messages are pumped.
    EXPECT_TRUE(Ui::Test::NotifyIcons().empty());
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(frame, taskbarCreated), 1);
    EXPECT_EQ(recorder.Count(hidden, taskbarCreated), 1);
    EXPECT_EQ(recorder.Count(child, taskbarCreated), 0);
    const auto icons = Ui::Test::NotifyIcons();
    // Only the frame answers the message, so the icon of the hidden window does not come back.
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].owner, frame);
    EXPECT_EQ(icons[0].tip, L"Paused");
    EXPECT_TRUE(icons[0].shown);
}

} // namespace
