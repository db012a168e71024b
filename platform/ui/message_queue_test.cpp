/*
 * Exercises the message queue through its public calls, mostly with two threads: one owns a window
 * and the other posts or sends to it. Recorder creates windows on the calling thread and lets a
 * test install a handler that answers their messages. UiThread supplies a second thread that sits
 * in a normal message loop, while tests that need a thread stuck in one particular wait start a
 * std::thread instead. Events and atomic flags line the threads up, so that a window exists before
 * anyone sends to it and a waiting thread is released before it is joined.
 */
#include "platform/ui/ui_test_support.h"

#include "platform/com/apartment.h"
#include "platform/com/apartment_calls.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using UiTest::Recorder;

namespace {

// Runs body on a thread with its own queue and a message loop until WM_QUIT.
class UiThread {
public:
    // Returns only after setup has run on the new thread, so handles that setup stores through
    // references can be used right away.
    explicit UiThread(std::function<void()> setup = {})
    {
        HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, setup, ready] {
            MSG msg;
            // Gives the thread its queue before ready is set; without it, an early
            // PostThreadMessage to Id() could fail with ERROR_INVALID_THREAD_ID.
            PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
            m_id = GetCurrentThreadId();
            if (setup)
                setup();
            SetEvent(ready);
            // Testing for a result above 0 ends the loop on an error as well as on WM_QUIT.
            while (GetMessage(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        });
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    }
    ~UiThread()
    {
        // This WM_QUIT is an ordinary posted message, so it is taken after those posted before it,
        // unlike the flag PostQuitMessage sets. The join relies on the thread being back in its
        // loop.
        PostThreadMessage(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    DWORD Id() const { return m_id; }

private:
    // Started in the constructor's body, when m_id is already initialised. Started in an
    // initialiser list, the thread could store its id and then have m_id{0} overwrite it.
    std::thread m_thread;
    std::atomic<DWORD> m_id{0};
};

TEST(MessageQueueTest, PostedMessagesComeInOrderBeforePaintAndQuit)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE);
    // Clears what creating and showing the window left behind, so the first GetMessage below meets
    // only this test's messages.
    Ui::Test::PumpMessages();
    // The paint and the quit are requested before the posts, so the order seen below comes from
    // the retrieval rules and not from arrival.
    InvalidateRect(w, nullptr, TRUE);
    PostQuitMessage(3);
    for (UINT i = 0; i < 3; ++i)
        PostMessage(w, WM_USER + i, i, 0);
    MSG msg;
    for (UINT i = 0; i < 3; ++i) {
        ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, WM_USER + i);
        EXPECT_EQ(msg.hwnd, w);
    }
    // Taking WM_QUIT clears the quit flag, which lets the next GetMessage go on to the paint.
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
}

TEST(MessageQueueTest, TheQueueHoldsTenThousandPostedMessages)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP);
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(PostMessage(w, WM_USER, static_cast<WPARAM>(i), 0)) << i;
    // Reset first, so the code read below can only come from the failing post.
    SetLastError(0);
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    // Thread messages and window messages share one queue and one limit, so this post fails too.
    EXPECT_FALSE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(PostMessage(w, WM_USER, 0, 0)) << "room again after one was taken";
}

TEST(MessageQueueTest, ThreadMessagesNeedAThreadWithAQueue)
{
    SetLastError(0);
    // An id meant to belong to no thread, so no queue is found for it.
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    UiThread thread;
    EXPECT_TRUE(PostThreadMessage(thread.Id(), WM_USER, 0, 0));
}

TEST(MessageQueueTest, FiltersSelectByWindowAndRange)
{
    Recorder recorder;
    HWND a = recorder.Create(WS_POPUP);
    HWND child = recorder.Create(WS_CHILD, a, RECT{0, 0, 5, 5});
    HWND b = recorder.Create(WS_POPUP);
    PostMessage(b, WM_USER + 1, 0, 0);
    PostMessage(child, WM_USER + 2, 0, 0);
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 3, 0, 0);
    MSG msg;
    // The older message for b is skipped and stays queued.
    ASSERT_TRUE(PeekMessage(&msg, a, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2u) << "a child's message passes its parent's filter";
    ASSERT_TRUE(PeekMessage(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 3u);
    // Messages + 2 and + 3 are gone by now, and the one left, + 1, lies outside the range.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_USER + 2, WM_USER + 3, PM_REMOVE));
    // Looks without taking, so the next call must find the same message again.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, b);
}

TEST(MessageQueueTest, SendsAcrossThreadsRunOnTheTargetThread)
{
    Recorder recorder;
    std::atomic<DWORD> ranOn{0};
    recorder.OnMessage([&](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
        if (m != WM_USER)
            return false;
        ranOn = GetCurrentThreadId();
        *r = static_cast<LRESULT>(w * 2);
        return true;
    });
    HWND window = nullptr;
    // Declared after recorder, so it is destroyed first: the thread is joined while the recorder
    // its handler uses still exists.
    UiThread thread([&] { window = recorder.Create(WS_POPUP); });
    // The handler doubles wParam, so 21 must come back as 42, and ranOn shows that it ran on the
    // window's thread and not on the sender's.
    EXPECT_EQ(SendMessage(window, WM_USER, 21, 0), 42);
    EXPECT_EQ(ranOn.load(), thread.Id());
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeout(window, WM_USER, 5, 0, SMTO_NORMAL, 5000, &result));
    EXPECT_EQ(result, 10u);
}

TEST(MessageQueueTest, APendingSendIsSeenWithoutBeingServed)
{
    Recorder recorder;
    std::atomic<int> served{0};
    recorder.OnMessage([&](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_USER + 7)
            return false;
        ++served;
        *r = 5;
        return true;
    });
    HWND window = recorder.Create(WS_POPUP);
    const DWORD me = GetCurrentThreadId();
    EXPECT_FALSE(Ui::Test::WaitForPendingSend(me, WM_USER + 7, 0)) << "nothing sent yet";
    std::atomic<LRESULT> answer{0};
    // Blocks in SendMessage until this thread serves the send, so the join must come after
    // PumpMessages; the other way round, both would wait forever.
    std::thread sender([&] { answer = SendMessage(window, WM_USER + 7, 0, 0); });
    ASSERT_TRUE(Ui::Test::WaitForPendingSend(me, WM_USER + 7));
    EXPECT_FALSE(Ui::Test::WaitForPendingSend(me, WM_USER + 8, 0)) << "another message";
    EXPECT_EQ(served.load(), 0) << "waiting serves nothing";
    Ui::Test::PumpMessages();
    sender.join();
    EXPECT_EQ(served.load(), 1);
    EXPECT_EQ(answer.load(), 5);
    EXPECT_FALSE(Ui::Test::WaitForPendingSend(me, WM_USER + 7, 0)) << "answered";
}

TEST(MessageQueueTest, MutualSendsDoNotDeadlock)
{
    // Each handler sends to the other thread's window before answering.
    Recorder recorder;
    HWND mine = recorder.Create(WS_POPUP);
    HWND theirs = nullptr;
    recorder.OnMessage([&](HWND w, UINT m, WPARAM depth, LPARAM, LRESULT* r) {
        if (m != WM_USER)
            return false;
        HWND other = w == mine ? theirs : mine;
        *r = depth == 0 ? 1 : 1 + SendMessage(other, WM_USER, depth - 1, 0);
        return true;
    });
    // The constructor has stored theirs before it returns, so the handler never sees it null once
    // the sends begin.
    UiThread thread([&] { theirs = recorder.Create(WS_POPUP); });
    EXPECT_EQ(SendMessage(theirs, WM_USER, 5, 0), 6);
}

TEST(MessageQueueTest, SendsAreServedByEveryKindOfMessageWait)
{
    // The target thread waits in one of the servicing waits; a send to its
    // window must run there.
    struct Case {
        const char* name;
        std::function<void(HANDLE stop)> wait;
    } cases[] = {
        {"PeekMessage loop",
         [](HANDLE stop) {
             MSG m;
             // A zero timeout only tests the event, so the loop keeps peeking and it is
             // PeekMessage that serves the send.
             while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
                 PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
                 Sleep(1);
             }
         }},
        {"WaitMessage",
         [](HANDLE stop) {
             while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0)
                 WaitMessage();
         }},
        {"MsgWaitForMultipleObjects",
         [](HANDLE stop) { MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, 0); }},
        {"modal loop",
         [](HANDLE stop) { Ui::RunModalLoop(nullptr, nullptr, [stop] { return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }); }},
    };
    Recorder recorder;
    recorder.OnMessage([](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_USER)
            return false;
        *r = static_cast<LRESULT>(GetCurrentThreadId());
        return true;
    });
    for (const Case& c : cases) {
        // Manual reset keeps stop signalled, so a loop may test it any number of times.
        HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        HWND window = nullptr;
        DWORD id = 0;
        std::thread target([&] {
            window = recorder.Create(WS_POPUP);
            id = GetCurrentThreadId();
            SetEvent(ready);
            c.wait(stop);
            // The window is destroyed by the thread that created it, before that thread ends.
            DestroyWindow(window);
        });
        WaitForSingleObject(ready, INFINITE);
        // The handler answers with the id of the thread it runs on, so equality proves that the
        // target thread served the send inside its wait.
        EXPECT_EQ(static_cast<DWORD>(SendMessage(window, WM_USER, 0, 0)), id) << c.name;
        SetEvent(stop);
        // Wakes a wait that ends only on new input, such as WaitMessage. It follows SetEvent
        // because a thread woken earlier could find stop unset and wait again with nothing left to
        // wake it.
        PostThreadMessage(id, WM_NULL, 0, 0);
        target.join();
        CloseHandle(stop);
        CloseHandle(ready);
    }
}

TEST(MessageQueueTest, ASenderWaitingForAnotherThreadServesSendsToItself)
{
    // Thread T is inside a send to a window of thread U; meanwhile the main
    // thread sends to T's window: T must run it while it waits.
    Recorder recorder;
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND uWindow = nullptr, tWindow = nullptr;
    recorder.OnMessage([&](HWND w, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m == WM_USER && w == uWindow) {
            // U answers only when released, pumping meanwhile.
            MsgWaitForMultipleObjects(1, &release, FALSE, 10000, 0);
            *r = 1;
            return true;
        }
        if (m == WM_USER + 1 && w == tWindow) {
            *r = 7;
            return true;
        }
        return false;
    });
    UiThread u([&] { uWindow = recorder.Create(WS_POPUP); });
    std::atomic<bool> started{false};
    std::thread t([&] {
        tWindow = recorder.Create(WS_POPUP);
        // Set after tWindow is stored, so the main thread reads a valid handle once it sees the
        // flag.
        started = true;
        SendMessage(uWindow, WM_USER, 0, 0);
        DestroyWindow(tWindow);
    });
    while (!started)
        Sleep(1);
    // T has no message loop. It can answer 7 only from within its own SendMessage to U, which
    // cannot return normally before release is set on the next line.
    EXPECT_EQ(SendMessage(tWindow, WM_USER + 1, 0, 0), 7);
    SetEvent(release);
    t.join();
    CloseHandle(release);
}

TEST(MessageQueueTest, WaitForSingleObjectDoesNotRunSends)
{
    Recorder recorder;
    std::atomic<bool> ran{false};
    recorder.OnMessage([&](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_USER)
            return false;
        ran = true;
        *r = 1;
        return true;
    });
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    std::atomic<bool> ready{false};
    std::thread target([&] {
        window = recorder.Create(WS_POPUP);
        ready = true;
        // Holds the thread until the send below has timed out.
        WaitForSingleObject(go, INFINITE);   // not a servicing wait
        Ui::Test::PumpMessages();
    });
    while (!ready)
        Sleep(1);
    DWORD_PTR result = 0;
    // The target cannot serve the send, so the 100 ms run out and the sender goes on alone.
    EXPECT_FALSE(SendMessageTimeout(window, WM_USER, 0, 0, SMTO_NORMAL, 100, &result));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_FALSE(ran.load());
    SetEvent(go);
    // The target pumps its messages before it ends, so after the join a send left in its queue
    // would have run and set ran.
    target.join();
    EXPECT_FALSE(ran.load()) << "a send that timed out before it started is withdrawn";
    CloseHandle(go);
}

TEST(MessageQueueTest, ASendToAThreadThatEndsReturnsZero)
{
    Recorder recorder;
    HANDLE end = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    std::atomic<bool> ready{false};
    std::thread target([&] {
        window = recorder.Create(WS_POPUP);
        ready = true;
        WaitForSingleObject(end, INFINITE);
    });
    while (!ready)
        Sleep(1);
    // Starts at a value that is not the expected one, so a send that never returned an answer
    // cannot pass for a zero.
    LRESULT result = 99;
    std::thread sender([&] { result = SendMessage(window, WM_GETTEXTLENGTH, 0, 0); });
    // Gives the sender time to be waiting when the thread ends. If it is late, it finds the window
    // gone and the result is 0 just the same.
    Sleep(20);
    SetEvent(end);
    target.join();
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(IsWindow(window)) << "an ending thread destroys its windows";
    CloseHandle(end);
}

TEST(MessageQueueTest, BroadcastReachesEveryTopLevelWindowOfTheProcess)
{
    Recorder recorder;
    HWND a = recorder.Create(WS_POPUP);
    HWND b = recorder.Create(WS_OVERLAPPEDWINDOW);
    // A child is not a top-level window, so the broadcast must pass it by, even though its parent
    // receives the message.
    HWND child = recorder.Create(WS_CHILD, a, RECT{0, 0, 5, 5});
    ASSERT_TRUE(PostMessage(HWND_BROADCAST, WM_USER + 9, 0, 0));
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(a, WM_USER + 9), 1);
    EXPECT_EQ(recorder.Count(b, WM_USER + 9), 1);
    EXPECT_EQ(recorder.Count(child, WM_USER + 9), 0);
}

TEST(MessageQueueTest, MsgWaitReturnsForObjectsAndForNewInput)
{
    // Created signalled, so the first wait succeeds even with a timeout of 0.
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0);
    // One handle was passed, so index 0 is the event and index 1 is the queue.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 1000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    MSG msg;
    // The range matches nothing, yet the look marks the posted message as seen. The next wait
    // therefore times out, and only MWMO_INPUTAVAILABLE makes the message count again.
    PeekMessage(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_NOREMOVE);   // looks, takes nothing
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 10, QS_POSTMESSAGE, 0), WAIT_TIMEOUT)
        << "a message seen already is not new";
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 10, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
    CloseHandle(event);
}

// Calls for a single-threaded apartment (from another process, through COM's
// channel) run on its thread while it waits in its message loop.
TEST(MessageQueueTest, ApartmentCallsRunInTheThreadsMessageLoop)
{
    std::shared_ptr<Com::Detail::CallQueue> calls;
    // The apartment is set up before the loop starts, and calls is filled in on that thread
    // because its call queue is asked for there.
    UiThread thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        calls = Com::Detail::CurrentCallQueue();
    });
    ASSERT_TRUE(calls);
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> ranOn{0};
    ASSERT_TRUE(calls->Post(
        [&] {
            ranOn = GetCurrentThreadId();
            SetEvent(done);
        },
        [] {}));
    // The main thread waits on a plain event, so only the other thread's message loop can have run
    // the call.
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0) << "the waiting loop never served the call";
    EXPECT_EQ(ranOn.load(), thread.Id());
    int answer = 0;
    // Unlike the Post above, this needs no event: answer is read on the next line, so Run has to
    // have finished the call when it returns.
    EXPECT_TRUE(calls->Run([&] { answer = 42; }));
    EXPECT_EQ(answer, 42);
    CloseHandle(done);
}

} // namespace
