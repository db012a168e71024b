// CMenu over the popup menus: its handle's lifetime and a tracked choice.
#include "platform/mfc/menu.h"

#include "platform/mfc/mfc_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(Menu, OwnsItsHandleAndReturnsTheChosenCommand)
{
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Owner", WS_POPUP | WS_VISIBLE, CRect(0, 0, 200, 100), nullptr, 0));
    HMENU handle = nullptr;
    {
        CMenu menu;
        ASSERT_TRUE(menu.CreatePopupMenu());
        EXPECT_FALSE(menu.CreatePopupMenu()) << "one handle at a time";
        handle = menu.GetSafeHmenu();
        EXPECT_TRUE(menu.AppendMenu(MF_STRING, 7, L"&Copy"));
        EXPECT_TRUE(menu.AppendMenu(MF_STRING | MF_GRAYED, 8, L"Paste"));
        EXPECT_EQ(menu.GetMenuItemCount(), 2u);
        EXPECT_EQ(menu.GetMenuState(8, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
        Ui::Test::RunInNextModalLoop([](HWND) {
            Ui::Test::PressKey(VK_DOWN);
            Ui::Test::PressKey(VK_RETURN);
        });
        EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD | TPM_RIGHTBUTTON, 20, 20, &owner), 7);
        CMenu other;
        EXPECT_TRUE(other.Attach(menu.Detach()));
        EXPECT_EQ(menu.GetSafeHmenu(), nullptr);
        EXPECT_TRUE(IsMenu(handle));
    }
    EXPECT_FALSE(IsMenu(handle)) << "destroyed with its object";
    owner.DestroyWindow();
}

} // namespace
