/*
 * Checks SetTimer, KillTimer and WM_TIMER delivery, mostly against a clock that the tests move by
 * hand, so that exact boundaries can be asserted without sleeping. A typical test creates a window
 * through Recorder, moves the clock with AdvanceTicks, pumps messages and then counts what the
 * window procedure received. Moving the clock comes before pumping, because the counts reflect
 * delivered messages. The last test leaves the fixture and waits on the real clock.
 */
#include "platform/ui/ui_test_support.h"

#include "platform/win32/time.h"

#include <gtest/gtest.h>

using UiTest::Recorder;

namespace {

// The recorder is built before SetUp and destroyed after TearDown, so leftover windows are torn
// down with the manual clock already switched off.
class TimersTest : public ::testing::Test {
protected:
    void SetUp() override { Ui::Test::SetManualTicks(true); }
    void TearDown() override { Ui::Test::SetManualTicks(false); }
    Recorder recorder;
};

int g_procCalls = 0;
void CALLBACK_Count(HWND, UINT, UINT_PTR, DWORD) { ++g_procCalls; }

TEST_F(TimersTest, TimersFireOnlyWhenTheManualClockReachesThem)
{
    HWND w = recorder.Create(WS_POPUP);
    ASSERT_NE(SetTimer(w, 7, 100, nullptr), 0u);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 0);
    // One tick short of the 100 interval; the single tick added below lands exactly on it.
    Ui::Test::AdvanceTicks(99);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 0);
    Ui::Test::AdvanceTicks(1);
    Ui::Test::PumpMessages();
    ASSERT_EQ(recorder.Count(w, WM_TIMER), 1);
    for (const auto& r : recorder.Records()) {
        if (r.message == WM_TIMER) {
            EXPECT_EQ(r.wParam, 7u);
        }
    }
}

TEST_F(TimersTest, ALateTimerFiresOnceAndThenAFullIntervalLater)
{
    HWND w = recorder.Create(WS_POPUP);
    SetTimer(w, 1, 100, nullptr);
    // Ten whole intervals pass before the queue is looked at. The next timer is then due 100 ticks
    // after the late one, so 50 more give nothing and another 50 give the second message.
    Ui::Test::AdvanceTicks(1000);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 1) << "ten missed intervals give one WM_TIMER";
    Ui::Test::AdvanceTicks(50);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 1);
    Ui::Test::AdvanceTicks(50);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 2);
}

TEST_F(TimersTest, KillTimerDropsAWmTimerThatIsDue)
{
    HWND w = recorder.Create(WS_POPUP);
    SetTimer(w, 1, 100, nullptr);
    Ui::Test::AdvanceTicks(200);
    MSG msg;
    // PM_NOREMOVE leaves the due message retrievable, so the empty peek after KillTimer shows that
    // the kill dropped it.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    ASSERT_TRUE(KillTimer(w, 1));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_FALSE(KillTimer(w, 1));
}

TEST_F(TimersTest, SettingATimerAgainRestartsItAndThreadTimersGetFreshIds)
{
    HWND w = recorder.Create(WS_POPUP);
    SetTimer(w, 3, 100, nullptr);
    Ui::Test::AdvanceTicks(80);
    SetTimer(w, 3, 100, nullptr);
    // 160 ticks have passed since the first SetTimer but just 80 since the second, so nothing is
    // due if the second call restarted the interval.
    Ui::Test::AdvanceTicks(80);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 0);

    g_procCalls = 0;
    // With no window the id passed in is 0 and the returned id identifies the timer, so KillTimer
    // below needs these return values.
    const UINT_PTR a = SetTimer(nullptr, 0, 10, CALLBACK_Count);
    const UINT_PTR b = SetTimer(nullptr, 0, 10, CALLBACK_Count);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    Ui::Test::AdvanceTicks(10);
    Ui::Test::PumpMessages();
    EXPECT_EQ(g_procCalls, 2) << "TIMERPROCs run from DispatchMessage";
    KillTimer(nullptr, a);
    KillTimer(nullptr, b);
}

TEST_F(TimersTest, TimersRunInsideModalLoops)
{
    HWND w = recorder.Create(WS_POPUP);
    SetTimer(w, 1, 100, nullptr);
    int seen = 0;
    recorder.OnMessage([&](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_TIMER)
            ++seen;
        return false;
    });
    // Set up before the loop starts, because RunModalLoop blocks this thread and the clock has to
    // move from inside it.
    Ui::Test::RunInNextModalLoop([](HWND) { Ui::Test::AdvanceTicks(100); });
    EXPECT_EQ(Ui::RunModalLoop(nullptr, nullptr, [&] { return seen == 1; }), 0);
}

TEST_F(TimersTest, AnotherThreadsTimerFiresWhenTheClockMoves)
{
    std::atomic<int> fired{0};
    recorder.OnMessage([&](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_TIMER) {
            ++fired;
            PostQuitMessage(0);
        }
        return false;
    });
    std::atomic<DWORD> id{0};
    std::thread thread([&] {
        HWND w = recorder.Create(WS_POPUP);
        SetTimer(w, 1, 500, nullptr);
        // Stored after SetTimer, so a nonzero id tells the test thread that the timer exists and
        // the clock may move.
        id = GetCurrentThreadId();
        MSG msg;
        // The handler's PostQuitMessage makes GetMessage return 0, which ends the loop and lets
        // join return.
        while (GetMessage(&msg, nullptr, 0, 0) > 0)
            DispatchMessage(&msg);
        DestroyWindow(w);
    });
    while (!id)
        Sleep(1);
    ASSERT_TRUE(Ui::Test::WaitForIdle(id));
    EXPECT_EQ(fired.load(), 0);
    Ui::Test::AdvanceTicks(500);
    thread.join();
    EXPECT_EQ(fired.load(), 1);
}

TEST(TimerTest, RealTimeTimersFire)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP);
    SetTimer(w, 1, 20, nullptr);
    MSG msg;
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(GetMessage(&msg, nullptr, WM_TIMER, WM_TIMER));
    // A bound of 15 for a 20 ms timer tolerates tick counts that advance in coarse steps.
    EXPECT_GE(GetTickCount64() - start, 15u);
    EXPECT_EQ(msg.hwnd, w);
}
} // namespace
