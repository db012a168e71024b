/*
 * Exercises the pumping wait with a real event and a window whose recorder keeps the messages
 * dispatched to it. Tests post or send kPing, let a message hook or a second thread signal the
 * event, and then compare what was dispatched with what is still queued.
 */
#include "timeline/wait/wait_with_message_pump.h"

#include "platform/ui/ui_test_support.h"
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr UINT kPing = WM_APP + 7;

class PumpWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_window = m_recorder.Create();
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override
    {
        if (m_event)
            CloseHandle(m_event);
    }
    int Count(UINT message) const
    {
        int n = 0;
        for (const auto& record : m_recorder.Records())
            n += record.message == message;
        return n;
    }

    UiTest::Recorder m_recorder;
    HANDLE m_event = nullptr;
    HWND m_window = nullptr;
};

TEST_F(PumpWait, ASignalledHandleReturnsAtOnceWithoutDispatching)
{
    PostMessageW(m_window, kPing, 0, 0);
    SetEvent(m_event);
    EXPECT_TRUE(WaitWithMessagePump(m_event));
    EXPECT_EQ(Count(kPing), 0);
    MSG msg;
    // When handle and input are both ready, the wait reports the handle first, so the ping must
    // still be in the queue.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, kPing, kPing, PM_REMOVE));
}

TEST_F(PumpWait, PostedMessagesAreDispatchedUntilOneSignals)
{
    m_recorder.OnMessage([this](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        if (message != kPing)
            return false;
        if (wParam == 3)
            SetEvent(m_event);
        *result = 0;
        return true;
    });
    for (WPARAM i = 1; i <= 5; ++i)
        PostMessageW(m_window, kPing, i, 0);
    EXPECT_TRUE(WaitWithMessagePump(m_event));
    // It stops at the message that signalled; the rest wait for the thread's loop.
    EXPECT_EQ(Count(kPing), 3);
    MSG msg;
    // Posted messages keep their order, so with five queued and three dispatched the next one is
    // number 4.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, kPing, kPing, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 4u);
}

TEST_F(PumpWait, AnotherThreadsSendIsAnsweredDuringTheWait)
{
    m_recorder.OnMessage([](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != kPing)
            return false;
        *result = 42;
        return true;
    });
    LRESULT answer = 0;
    std::thread sender([&] {
        // A send to another thread's window blocks until that thread handles it, so the event is
        // set only after the pump has run the hook. A wait that did not pump would never return
        // here.
        answer = SendMessageW(m_window, kPing, 0, 0);
        SetEvent(m_event);
    });
    EXPECT_TRUE(WaitWithMessagePump(m_event));
    sender.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(Count(kPing), 1);
}

TEST_F(PumpWait, AQuitIsHeldAndPostedAgainOnReturn)
{
    m_recorder.OnMessage([this](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != kPing)
            return false;
        SetEvent(m_event);
        *result = 0;
        return true;
    });
    PostQuitMessage(7);
    PostMessageW(m_window, kPing, 0, 0);
    EXPECT_TRUE(WaitWithMessagePump(m_event));
    EXPECT_EQ(Count(kPing), 1);
    MSG msg;
    // Whichever of the two messages the pump meets first, the quit must be found here with its
    // code: either it was taken and posted again, or it was never taken.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(PumpWait, AClosedHandleFails)
{
    // The handle is closed before the wait, and m_event is cleared so that TearDown does not close
    // it a second time. The failed wait must end the loop, not repeat it.
    CloseHandle(m_event);
    const HANDLE closed = m_event;
    m_event = nullptr;
    EXPECT_FALSE(WaitWithMessagePump(closed));
}

} // namespace
