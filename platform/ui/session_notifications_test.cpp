// Session-change notices reach the registered windows only.
#include "platform/ui/session_notifications.h"

#include "platform/ui/shutdown_block.h"

#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Filled by SessionProc in the order of delivery and shared by the tests, so each clears it before
// the step it checks.
std::vector<std::pair<HWND, WPARAM>> g_sessionHeard;
// Power broadcasts and session ends heard: (window, message, wParam).
std::vector<std::tuple<HWND, UINT, WPARAM>> g_powerHeard;
// The windows that SessionProc makes refuse the end of the session.
std::vector<HWND> g_vetoing;

LRESULT SessionProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_WTSSESSION_CHANGE) {
        g_sessionHeard.emplace_back(window, wParam);
        return 0;
    }
    if (message == WM_POWERBROADCAST || message == WM_QUERYENDSESSION || message == WM_ENDSESSION) {
        g_powerHeard.emplace_back(window, message, wParam);
        // Zero refuses: the comparison is false for a window found in g_vetoing and true for the
        // others.
        if (message == WM_QUERYENDSESSION)
            return std::find(g_vetoing.begin(), g_vetoing.end(), window) == g_vetoing.end();
        return TRUE;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

HWND MakeSessionWindow()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SessionProc;
    wc.lpszClassName = L"SessionTestWindow";
    // Only the first call registers the class. Later ones find the name taken, and as the result
    // is ignored they go on to create their window.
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
    // Two and not three, because the second registration of a added nothing; the windows hear it
    // in the order they registered.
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
    // b is still on the list, so the 0 comes from the test for a living window.
    EXPECT_EQ(Ui::Test::SendSessionChange(WTS_SESSION_LOCK), 0);
    EXPECT_TRUE(g_sessionHeard.empty());
    // Takes the dead handle off the list, which outlives this test.
    WTSUnRegisterSessionNotification(b);
    DestroyWindow(a);
    DestroyWindow(quiet);
}

TEST(SessionNotifications, OnlyWindowsOfThisProcessRegister)
{
    EXPECT_FALSE(WTSRegisterSessionNotification(nullptr, NOTIFY_FOR_THIS_SESSION));
    EXPECT_FALSE(WTSRegisterSessionNotification(reinterpret_cast<HWND>(0x7fff1234), NOTIFY_FOR_THIS_SESSION));
}

// What the windows of the list heard, in the order heard.
std::vector<std::tuple<HWND, UINT, WPARAM>> HeardBy(const std::vector<HWND>& windows)
{
    std::vector<std::tuple<HWND, UINT, WPARAM>> heard;
    // Filters by window because the log takes in every window that uses SessionProc, whichever
    // test made it.
    for (const auto& entry : g_powerHeard)
        if (std::find(windows.begin(), windows.end(), std::get<0>(entry)) != windows.end())
            heard.push_back(entry);
    return heard;
}

TEST(SessionNotifications, SuspendReachesEveryTopLevelWindowButNoChild)
{
    g_powerHeard.clear();
    const HWND a = MakeSessionWindow(), b = MakeSessionWindow();
    const HWND child = CreateWindowEx(0, L"SessionTestWindow", L"", WS_CHILD, 0, 0, 5, 5, a, nullptr, nullptr, nullptr);
    // At least two, since other top-level windows of this process would be told and counted as
    // well.
    EXPECT_GE(Ui::Test::Suspend(), 2);
    const auto heard = HeardBy({a, b, child});
    // child is among the windows asked about, so two entries, with a and b both found below, mean
    // that it heard nothing.
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_NE(std::find(heard.begin(), heard.end(), std::make_tuple(a, UINT{WM_POWERBROADCAST}, WPARAM{PBT_APMSUSPEND})),
              heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), std::make_tuple(b, UINT{WM_POWERBROADCAST}, WPARAM{PBT_APMSUSPEND})),
              heard.end());
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(SessionNotifications, EndingTheSessionAsksEveryWindowAndGivesTheVetoesWithTheirReasons)
{
    g_powerHeard.clear();
    const HWND willing = MakeSessionWindow(), recording = MakeSessionWindow(), silent = MakeSessionWindow();
    // Both refuse, but only recording gives a reason, which covers a veto with a text and one
    // without.
    g_vetoing = {recording, silent};
    ASSERT_TRUE(ShutdownBlockReasonCreate(recording, L"Still recording."));

    const Ui::Test::EndSessionOutcome refused = Ui::Test::EndSession(ENDSESSION_LOGOFF);
    EXPECT_FALSE(refused.ended);
    ASSERT_EQ(refused.vetoes.size(), 2u) << "asked on after the first veto";
    const auto reasonOf = [&](HWND window) {
        for (const auto& veto : refused.vetoes)
            if (veto.window == window)
                return veto.reason;
        return std::wstring(L"<none>");
    };
    EXPECT_EQ(reasonOf(recording), L"Still recording.");
    EXPECT_EQ(reasonOf(silent), L"");
    // Each hears the question first and the outcome second; willing is told FALSE too, although it
    // agreed.
    for (HWND window : {willing, recording, silent}) {
        const auto heard = HeardBy({window});
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(std::get<1>(heard[0]), UINT{WM_QUERYENDSESSION});
        EXPECT_EQ(heard[1], std::make_tuple(window, UINT{WM_ENDSESSION}, WPARAM{FALSE})) << "the session goes on";
    }

    g_powerHeard.clear();
    // With no one refusing, the same three windows now let the session end.
    g_vetoing.clear();
    const Ui::Test::EndSessionOutcome ended = Ui::Test::EndSession();
    EXPECT_TRUE(ended.ended);
    EXPECT_TRUE(ended.vetoes.empty());
    // back() is the last message heard, which has to be the outcome and not the question before
    // it.
    EXPECT_EQ(HeardBy({willing}).back(), std::make_tuple(willing, UINT{WM_ENDSESSION}, WPARAM{TRUE}));
    for (HWND window : {willing, recording, silent})
        DestroyWindow(window);
}

} // namespace
