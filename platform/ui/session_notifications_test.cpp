// Session-change notices reach the registered windows only.
#include "platform/ui/session_notifications.h"

#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<std::pair<HWND, WPARAM>> g_sessionHeard;

LRESULT SessionProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_WTSSESSION_CHANGE) {
        g_sessionHeard.emplace_back(window, wParam);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

HWND MakeSessionWindow()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SessionProc;
    wc.lpszClassName = L"SessionTestWindow";
    RegisterClassEx(&wc);
    return CreateWindowEx(0, L"SessionTestWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

TEST(SessionNotifications, LockAndUnlockReachRegisteredWindowsUntilTheyUnregister)
{
    g_sessionHeard.clear();
    const HWND a = MakeSessionWindow(), b = MakeSessionWindow(), quiet = MakeSessionWindow();
    ASSERT_TRUE(WTSRegisterSessionNotification(a, NOTIFY_FOR_THIS_SESSION));
    ASSERT_TRUE(WTSRegisterSessionNotification(b, NOTIFY_FOR_THIS_SESSION));
    ASSERT_TRUE(WTSRegisterSessionNotification(a, NOTIFY_FOR_THIS_SESSION)) << "twice is once";
    EXPECT_EQ(Ui::Test::SendSessionChange(WTS_SESSION_LOCK), 2);
    EXPECT_EQ(g_sessionHeard, (std::vector<std::pair<HWND, WPARAM>>{{a, WTS_SESSION_LOCK}, {b, WTS_SESSION_LOCK}}));

    g_sessionHeard.clear();
    EXPECT_TRUE(WTSUnRegisterSessionNotification(a));
    EXPECT_FALSE(WTSUnRegisterSessionNotification(a));
    EXPECT_FALSE(WTSUnRegisterSessionNotification(quiet));
    EXPECT_EQ(Ui::Test::SendSessionChange(WTS_SESSION_UNLOCK), 1);
    EXPECT_EQ(g_sessionHeard, (std::vector<std::pair<HWND, WPARAM>>{{b, WTS_SESSION_UNLOCK}}));

    // A window that went without unregistering hears nothing and breaks nothing.
    DestroyWindow(b);
    g_sessionHeard.clear();
    EXPECT_EQ(Ui::Test::SendSessionChange(WTS_SESSION_LOCK), 0);
    EXPECT_TRUE(g_sessionHeard.empty());
    WTSUnRegisterSessionNotification(b);
    DestroyWindow(a);
    DestroyWindow(quiet);
}

TEST(SessionNotifications, OnlyWindowsOfThisProcessRegister)
{
    EXPECT_FALSE(WTSRegisterSessionNotification(nullptr, NOTIFY_FOR_THIS_SESSION));
    EXPECT_FALSE(WTSRegisterSessionNotification(reinterpret_cast<HWND>(0x7fff1234), NOTIFY_FOR_THIS_SESSION));
}

} // namespace
