// Popup menus: their items, and choosing one by keys, by either mouse
// button, or leaving the menu.
#include "platform/ui/menus.h"

#include "platform/ui/monitors.h"
#include "platform/ui/resources/menu_template.h"

#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The window procedure is a free function with no access to the fixture, so what the owner
// receives is kept in these globals; SetUp resets them before each test.
std::vector<UINT> g_menuCommands;
std::vector<HMENU> g_initialised;
bool g_greyCopyOnInit = false;

LRESULT CALLBACK MenuOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND)
        g_menuCommands.push_back(LOWORD(wParam));
    if (message == WM_INITMENUPOPUP) {
        const HMENU shown = reinterpret_cast<HMENU>(wParam);
        g_initialised.push_back(shown);
        EXPECT_EQ(lParam, 0) << "position 0, no system menu";
        // Without MF_BYPOSITION the first 11 is a command id. The replacement keeps that id, so
        // the item can still be found by it, while its text and its grey state change.
        if (g_greyCopyOnInit)
            ModifyMenuW(shown, 11, MF_STRING | MF_GRAYED, 11, L"Copied");
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// Each test gets an owner window and a menu of four positions: 0 is Copy (11), 1 the separator, 2
// the grey Paste (12) and 3 the checked Wrap lines (13). The ids, positions and click points in
// the tests rest on this layout.
class PopupMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_menuCommands.clear();
        g_initialised.clear();
        g_greyCopyOnInit = false;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &MenuOwnerProc;
        wc.lpszClassName = L"MenuTestOwner";
        // TearDown leaves the class registered, so a later test in the same process meets it
        // already there. The assertion on the owner window shows whether it is usable.
        RegisterClassEx(&wc);
        owner = CreateWindowEx(0, L"MenuTestOwner", L"Owner", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        SetForegroundWindow(owner);
        menu = CreatePopupMenu();
        ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 11, L"&Copy"));
        ASSERT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
        ASSERT_TRUE(AppendMenuW(menu, MF_STRING | MF_GRAYED, 12, L"Paste"));
        ASSERT_TRUE(AppendMenuW(menu, MF_STRING | MF_CHECKED, 13, L"Wrap lines"));
    }
    void TearDown() override
    {
        DestroyMenu(menu);
        DestroyWindow(owner);
    }
    // Shows the menu at (200, 150); act runs inside its loop with the menu's window.
    BOOL Track(UINT flags, const std::function<void(HWND)>& act)
    {
        // Armed first, because TrackPopupMenuEx does not return until the menu closes. The
        // rectangle is noted before act runs, so act may use ItemCentre; act itself has to end the
        // loop by a choice or a dismissal.
        Ui::Test::RunInNextModalLoop([&](HWND window) {
            shownAt = RECT{};
            GetWindowRect(window, &shownAt);
            wchar_t name[32] = {};
            GetClassNameW(window, name, 32);
            className = name;
            act(window);
        });
        return TrackPopupMenuEx(menu, flags, 200, 150, owner, nullptr);
    }
    // The centre of item position in screen coordinates: 22 px rows from 2,
    // the separator 9.
    POINT ItemCentre(int position)
    {
        // The tops add up the row heights: 2, 2 + 22 = 24, 24 + 9 = 33, 33 + 22 = 55. Half a row
        // is 11, so position 3 of a menu shown at (200, 150) is clicked at (230, 216).
        const int tops[] = {2, 24, 33, 55};
        return POINT{shownAt.left + 30, shownAt.top + tops[position] + 11};
    }
    void ClickAt(POINT p, UINT button = VK_LBUTTON)
    {
        Ui::Test::MoveMouse(p.x, p.y);
        Ui::Test::MouseButton(button, true, p.x, p.y);
        Ui::Test::MouseButton(button, false, p.x, p.y);
    }

    HWND owner = nullptr;
    HMENU menu = nullptr;
    RECT shownAt{};
    std::wstring className;
};

TEST_F(PopupMenu, KeepsItsItemsAndTheirStates)
{
    EXPECT_TRUE(IsMenu(menu));
    EXPECT_EQ(GetMenuItemCount(menu), 4);
    EXPECT_EQ(GetMenuItemID(menu, 0), 11u);
    EXPECT_EQ(GetMenuItemID(menu, 1), 0u);
    wchar_t text[16] = {};
    EXPECT_EQ(GetMenuStringW(menu, 11, text, 16, MF_BYCOMMAND), 5);
    EXPECT_STREQ(text, L"&Copy");
    EXPECT_EQ(GetMenuStringW(menu, 3, text, 3, MF_BYPOSITION), 2) << "cut to the buffer";
    EXPECT_STREQ(text, L"Wr");
    EXPECT_EQ(GetMenuState(menu, 12, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
    EXPECT_EQ(GetMenuState(menu, 99, MF_BYCOMMAND), static_cast<UINT>(-1));
    // EnableMenuItem and CheckMenuItem return the state before the call, so each result shows the
    // old flag and the line after it the new one.
    EXPECT_EQ(EnableMenuItem(menu, 12, MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(GetMenuState(menu, 12, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_EQ(CheckMenuItem(menu, 13, MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(GetMenuState(menu, 13, MF_BYCOMMAND) & MF_CHECKED, 0u);

    // The calls below must refuse a stale handle. No hook is armed for TrackPopupMenuEx here, so a
    // menu that did open would have nothing to close it.
    const HMENU gone = CreatePopupMenu();
    EXPECT_TRUE(DestroyMenu(gone));
    EXPECT_FALSE(IsMenu(gone));
    EXPECT_FALSE(DestroyMenu(gone));
    EXPECT_FALSE(AppendMenuW(gone, MF_STRING, 1, L"x"));
    EXPECT_FALSE(TrackPopupMenuEx(gone, TPM_RETURNCMD, 0, 0, owner, nullptr));
    const HMENU empty = CreatePopupMenu();
    EXPECT_FALSE(TrackPopupMenuEx(empty, TPM_RETURNCMD, 0, 0, owner, nullptr)) << "nothing to show";
    DestroyMenu(empty);
}

TEST_F(PopupMenu, KeysMoveOverSelectableItemsAndChoose)
{
    // With nothing hot, Down lands on position 0 and Up on position 3. A second Down passes 1 and
    // 2 and reaches 3, and a third wraps to 0. Return with nothing hot leaves the menu open, so
    // that row needs Escape to end the loop; 0 means that no item was chosen.
    const struct {
        std::vector<UINT> keys;
        BOOL chosen;
    } cases[] = {
        {{VK_DOWN, VK_RETURN}, 11},
        {{VK_DOWN, VK_DOWN, VK_RETURN}, 13},            // past the separator and the grey item
        {{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, 11},   // round again
        {{VK_UP, VK_SPACE}, 13},
        {{VK_DOWN, VK_ESCAPE}, 0},
        {{VK_RETURN, VK_ESCAPE}, 0},                    // nothing hot yet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Track(TPM_RETURNCMD, [&](HWND) {
                      for (UINT key : c.keys)
                          Ui::Test::PressKey(key);
                  }),
                  c.chosen);
        EXPECT_FALSE(IsWindow(FindWindowW(POPUPMENU_CLASS, nullptr))) << "the menu's window is gone";
    }
    EXPECT_EQ(className, POPUPMENU_CLASS);
    EXPECT_EQ(shownAt.left, 200);
    EXPECT_EQ(shownAt.top, 150);
    EXPECT_TRUE(g_menuCommands.empty()) << "TPM_RETURNCMD sends no command";
}

TEST_F(PopupMenu, TheMouseChoosesOrLeaves)
{
    EXPECT_EQ(Track(TPM_RETURNCMD, [&](HWND) { ClickAt(ItemCentre(3)); }), 13);
    EXPECT_EQ(Track(TPM_RETURNCMD, [&](HWND) { ClickAt(POINT{shownAt.left - 50, shownAt.top}); }), 0)
        << "a click outside";
    // Had the grey click closed the menu, the result would be 0 and not 11.
    EXPECT_EQ(Track(TPM_RETURNCMD,
                    [&](HWND) {
                        ClickAt(ItemCentre(2));   // grey: the menu stays
                        ClickAt(ItemCentre(0));
                    }),
              11);
    // The right button chooses only with TPM_RIGHTBUTTON.
    EXPECT_EQ(Track(TPM_RETURNCMD | TPM_RIGHTBUTTON, [&](HWND) { ClickAt(ItemCentre(0), VK_RBUTTON); }), 11);
    // The right click on Copy must be ignored here. Choosing it would return 11; Escape then
    // closes the menu and gives the expected 0.
    EXPECT_EQ(Track(TPM_RETURNCMD,
                    [&](HWND) {
                        ClickAt(ItemCentre(0), VK_RBUTTON);
                        Ui::Test::PressKey(VK_ESCAPE);
                    }),
              0);
}

TEST_F(PopupMenu, WithoutReturnCmdTheOwnerGetsTheCommand)
{
    EXPECT_TRUE(Track(TPM_RIGHTALIGN, [&](HWND) {
        Ui::Test::PressKey(VK_DOWN);
        Ui::Test::PressKey(VK_RETURN);
    }));
    // Together the bounds allow 199 or 200, so the edge may be the requested x of 200 or one pixel
    // less.
    EXPECT_LT(shownAt.right, 201);
    EXPECT_GE(shownAt.right, 199) << "its right edge at x";
    // The command may still be in the queue when TrackPopupMenuEx returns, so messages are pumped
    // before the list is checked.
    Ui::Test::PumpMessages();
    EXPECT_EQ(g_menuCommands, (std::vector<UINT>{11}));
    EXPECT_FALSE(Track(0, [&](HWND) { Ui::Test::PressKey(VK_ESCAPE); }));
    Ui::Test::PumpMessages();
    EXPECT_EQ(g_menuCommands.size(), 1u);
}

TEST_F(PopupMenu, NearTheMonitorsEdgeItOpensOnThePointsOtherSide)
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfo(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT bounds = monitor.rcMonitor;
    // Too near the corner for the menu to fit to the right or below. On a 1920 by 1080 monitor at
    // the origin this is (1915, 1075), and the menu must end there instead of starting there.
    const POINT corner{bounds.right - 5, bounds.bottom - 5};
    RECT shown{};
    Ui::Test::RunInNextModalLoop([&](HWND window) {
        GetWindowRect(window, &shown);
        Ui::Test::PressKey(VK_ESCAPE);
    });
    TrackPopupMenuEx(menu, TPM_RETURNCMD, corner.x, corner.y, owner, nullptr);
    EXPECT_EQ(shown.right, corner.x) << "left of the point";
    EXPECT_EQ(shown.bottom, corner.y) << "above the point";
    Ui::Test::RunInNextModalLoop([&](HWND window) {
        GetWindowRect(window, &shown);
        Ui::Test::PressKey(VK_ESCAPE);
    });
    // Right aligned at 3 px from the left edge, the menu would hang out of the monitor. It is
    // moved sideways to the edge, while its top stays at the requested y.
    TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTALIGN, bounds.left + 3, bounds.top + 4, owner, nullptr);
    EXPECT_EQ(shown.left, bounds.left) << "pushed back inside";
    EXPECT_EQ(shown.top, bounds.top + 4);
}

TEST_F(PopupMenu, TheOwnerUpdatesTheItemsBeforeTheyShowUnlessToldNotTo)
{
    g_greyCopyOnInit = true;
    // Down would reach Copy at position 0, but the owner has greyed it by then, so the next
    // selectable item is 13.
    EXPECT_EQ(Track(TPM_RETURNCMD, [&](HWND) {
                  Ui::Test::PressKey(VK_DOWN);
                  Ui::Test::PressKey(VK_RETURN);
              }),
              13)
        << "Copy was greyed by the owner before the menu showed";
    EXPECT_EQ(g_initialised, (std::vector<HMENU>{menu}));
    wchar_t text[16] = {};
    GetMenuStringW(menu, 0, text, 16, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Copied");

    // The owner's change stayed in the menu, so Copy must be enabled again. g_greyCopyOnInit is
    // still true: were the owner notified, Copy would turn grey and the choice would be 13, not
    // 11.
    EnableMenuItem(menu, 11, MF_ENABLED);
    g_initialised.clear();
    EXPECT_EQ(Track(TPM_RETURNCMD | TPM_NONOTIFY, [&](HWND) {
                  Ui::Test::PressKey(VK_DOWN);
                  Ui::Test::PressKey(VK_RETURN);
              }),
              11);
    EXPECT_TRUE(g_initialised.empty());
}

TEST_F(PopupMenu, RadioChecksOneItemOfARangeAndModifyReplacesAnItem)
{
    const HMENU devices = CreatePopupMenu();
    for (UINT id = 4001; id <= 4004; ++id)
        AppendMenuW(devices, MF_STRING | (id == 4001 ? MF_CHECKED : 0), id, L"Device");
    const auto checks = [&] {
        std::vector<bool> marks;
        for (int i = 0; i < GetMenuItemCount(devices); ++i)
            marks.push_back((GetMenuState(devices, static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED) != 0);
        return marks;
    };
    // The range 4001 to 4003 forms the group: checking 4003 clears the mark 4001 was created with,
    // and 4004 is left alone.
    EXPECT_TRUE(CheckMenuRadioItem(devices, 4001, 4003, 4003, MF_BYCOMMAND));
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(GetMenuState(devices, 4003, MF_BYCOMMAND) & MFT_RADIOCHECK, MFT_RADIOCHECK);
    EXPECT_TRUE(CheckMenuRadioItem(devices, 0, 3, 3, MF_BYPOSITION));
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, false, true}));
    EXPECT_FALSE(CheckMenuRadioItem(devices, 4001, 4002, 4004, MF_BYCOMMAND)) << "the item is outside the range";
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, false, true})) << "outside the range stays";

    EXPECT_TRUE(ModifyMenuW(devices, 1, MF_BYPOSITION | MF_STRING | MF_GRAYED, 4100, L"Other"));
    EXPECT_EQ(GetMenuItemID(devices, 1), 4100u);
    EXPECT_EQ(GetMenuState(devices, 4100, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    wchar_t text[16] = {};
    GetMenuStringW(devices, 4100, text, 16, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"Other");
    EXPECT_FALSE(ModifyMenuW(devices, 4999, MF_STRING, 1, L"x"));
    EXPECT_FALSE(ModifyMenuW(devices, 9, MF_BYPOSITION | MF_STRING, 1, L"x"));
    DestroyMenu(devices);
}

// Defined at namespace scope, so it exists before the tests run, and LoadMenuW finds it by its id
// 7301. The nested More popup checks that loading goes deeper than one level.
const Ui::MenuResource g_testMenu(7301, MENU({POPUP(L"Tray", {MENUITEM(L"Show", 31),
                                                              SEPARATOR(),
                                                              MENUITEM(L"Stop", 32, MF_GRAYED),
                                                              POPUP(L"More", {MENUITEM(L"Deep", 41)})}),
                                              POPUP(L"Help", {MENUITEM(L"About", 51, MF_CHECKED)})}));

TEST(MenuResource, LoadsItsPopupsItemsAndStatesAndFreesThemWithTheMenu)
{
    const HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCEW(7301));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1)) << "a submenu has no command";
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION) & MF_POPUP, MF_POPUP);

    const HMENU tray = GetSubMenu(bar, 0);
    ASSERT_NE(tray, nullptr);
    ASSERT_EQ(GetMenuItemCount(tray), 4);
    EXPECT_EQ(GetMenuItemID(tray, 0), 31u);
    EXPECT_EQ(GetMenuState(tray, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
    EXPECT_EQ(GetMenuState(tray, 32, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    const HMENU more = GetSubMenu(tray, 3);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(GetMenuItemID(more, 0), 41u);
    EXPECT_EQ(GetSubMenu(tray, 0), nullptr);
    EXPECT_EQ(GetSubMenu(tray, 9), nullptr);
    wchar_t text[16] = {};
    GetMenuStringW(bar, 1, text, 16, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Help");
    EXPECT_EQ(GetMenuState(GetSubMenu(bar, 1), 51, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

    const HMENU again = LoadMenuW(nullptr, MAKEINTRESOURCEW(7301));
    EXPECT_NE(GetSubMenu(again, 0), tray) << "each load makes its own menus";
    DestroyMenu(again);

    // Destroying the bar takes its submenus with it, the nested one included, so the top handle is
    // the one to free.
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(tray));
    EXPECT_FALSE(IsMenu(more));

    // Cleared first so that the error read below comes from the failed load; no resource 7302 is
    // defined here.
    SetLastError(0);
    EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(7302)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

} // namespace
