/*
 * Checks that the state of the Close item in a window's system menu decides whether SC_CLOSE
 * destroys the window. Each case gets a new window whose procedure passes everything to
 * DefWindowProc, so the default handling is what is tested. A window that survives is reverted to
 * the default menu and must then close, which also cleans it up.
 */
#include "platform/ui/menus.h"

#include "platform/ui/ui.h"

#include <gtest/gtest.h>

namespace {

LRESULT CALLBACK Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(window, message, wParam, lParam);
}

HWND MakeWindow()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Plain;
    wc.lpszClassName = L"SystemMenuTestWindow";
    // Runs again for each window; later calls fail because the class exists already, which does no
    // harm as the first registration stays.
    RegisterClassEx(&wc);
    return CreateWindowEx(0, L"SystemMenuTestWindow", L"w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                          nullptr, nullptr, nullptr, nullptr);
}

TEST(SystemMenu, AGreyedCloseItemMakesTheDefaultProcedureIgnoreClose)
{
    struct Case {
        const char* what;
        UINT enable;
        bool closes;
    };
    const Case cases[] = {
        {"untouched", 0xFFFFFFFFu, true},
        {"greyed", MF_BYCOMMAND | MF_GRAYED, false},
        {"disabled", MF_BYCOMMAND | MF_DISABLED, false},
        {"enabled again", MF_BYCOMMAND | MF_ENABLED, true},
    };
    for (const Case& c : cases) {
        HWND window = MakeWindow();
        ASSERT_NE(window, nullptr);
        HMENU menu = GetSystemMenu(window, FALSE);
        ASSERT_NE(menu, nullptr) << c.what;
        EXPECT_EQ(GetSystemMenu(window, FALSE), menu) << c.what;   // one menu per window
        // Greys the item first, so that enabling it has something to undo. The std::string makes
        // this compare text, not pointers.
        if (c.what == std::string("enabled again"))
            EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
        // 0xFFFFFFFF marks the case that leaves the menu alone.
        if (c.enable != 0xFFFFFFFFu)
            EnableMenuItem(menu, SC_CLOSE, c.enable);
        // Sent, not posted, so the window has already handled it when IsWindow is asked.
        SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(!IsWindow(window), c.closes) << c.what;
        if (IsWindow(window)) {
            // Reverting gives the default menu back, with close enabled.
            EXPECT_EQ(GetSystemMenu(window, TRUE), nullptr);
            SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_FALSE(IsWindow(window)) << c.what;
        }
    }
}

} // namespace
