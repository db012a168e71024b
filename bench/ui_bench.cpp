// Cross-thread posts and send round trips of the window layer against a bare
// mutex / condition-variable hand-off. Prints nanoseconds per message.

#include "platform/ui/ui.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// An elapsed time of 2 ms over 1000 messages gives 2000 ns per message.
double NanosPer(Clock::duration elapsed, long count)
{
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(count);
}

std::atomic<long> g_received{0};

// Runs on the receiving thread. The count tells UiPosts when its last message has been handled,
// and the answer wParam + 1 lets UiSends check each reply: a send of 41 must return 42.
LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER) {
        ++g_received;
        return static_cast<LRESULT>(wParam + 1);
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// A thread with one window and a message loop.
struct Receiver {
    // Returns once the window exists and its thread's id is known, so callers can post at once.
    // The flag is a local captured by reference, which holds because the constructor waits until
    // the thread has set it.
    Receiver()
    {
        std::atomic<bool> ready{false};
        thread = std::thread([&] {
            // Created on this thread because a window's messages go to the thread that made it;
            // DestroyWindow must be called there too.
            window = CreateWindowEx(0, L"BenchWindow", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
            id = GetCurrentThreadId();
            // Stored last: window and id are plain fields, and this atomic store is what makes
            // them visible to the waiting constructor.
            ready = true;
            MSG msg;
            while (GetMessage(&msg, nullptr, 0, 0) > 0)
                DispatchMessage(&msg);
            DestroyWindow(window);
        });
        while (!ready)
            std::this_thread::yield();
    }
    ~Receiver()
    {
        // WM_QUIT makes GetMessage return 0, which ends the loop and lets the join finish.
        PostThreadMessage(id, WM_QUIT, 0, 0);
        thread.join();
    }
    std::thread thread;
    HWND window = nullptr;
    DWORD id = 0;
};

double BarePosts(long count)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<long> queue;
    long received = 0;
    // The consumer sleeps on the condition variable and then empties the queue under the lock, so
    // one wake-up may take several entries. The predicate covers a notification that comes before
    // the wait.
    std::thread consumer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (received < count) {
            cv.wait(lock, [&] { return !queue.empty(); });
            while (!queue.empty()) {
                queue.pop_front();
                ++received;
            }
        }
    });
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(i);
        cv.notify_one();
    }
    // The consumer ends after its last entry, so joining it before reading the clock makes the
    // time cover delivery and not just the pushes.
    consumer.join();
    return NanosPer(Clock::now() - start, count);
}

double BareRoundTrips(long count)
{
    std::mutex mutex;
    std::condition_variable cv;
    long request = 0, answer = 0;
    std::thread server([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (long i = 1; i <= count; ++i) {
            // The two sides move in lock step: the client sets request to 1 and waits for answer
            // 1, the server answers, and only then does the client set request to 2. No number can
            // therefore be overwritten before the server has seen it.
            cv.wait(lock, [&] { return request == i; });
            answer = i;
            cv.notify_all();
        }
    });
    const auto start = Clock::now();
    for (long i = 1; i <= count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        request = i;
        cv.notify_all();
        cv.wait(lock, [&] { return answer == i; });
    }
    server.join();
    return NanosPer(Clock::now() - start, count);
}

double UiPosts(long count)
{
    Receiver receiver;
    // Reset before the first post, since the wait below compares the total with count.
    g_received = 0;
    const auto start = Clock::now();
    for (long i = 0; i < count;) {
        // i advances only when a post is accepted, so a post refused by a full queue is tried
        // again with the same number and none is lost. The time spent yielding is part of the
        // result.
        if (PostMessage(receiver.window, WM_USER, static_cast<WPARAM>(i), 0))
            ++i;
        else if (GetLastError() == ERROR_NOT_ENOUGH_QUOTA)
            std::this_thread::yield();   // the queue is full: let it drain
        else
            std::abort();
    }
    while (g_received.load() < count)
        std::this_thread::yield();
    return NanosPer(Clock::now() - start, count);
}

double UiSends(long count)
{
    Receiver receiver;
    // The clock starts after the receiver is ready and is read before its destructor runs, so
    // starting and joining the thread are not timed.
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i)
        if (SendMessage(receiver.window, WM_USER, static_cast<WPARAM>(i), 0) != i + 1)
            std::abort();
    return NanosPer(Clock::now() - start, count);
}

} // namespace

int main(int argc, char** argv)
{
    const long posts = argc > 1 ? std::atol(argv[1]) : 200000;
    const long sends = argc > 2 ? std::atol(argv[2]) : 20000;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = CountingProc;
    wc.lpszClassName = L"BenchWindow";
    // The class must exist before UiPosts and UiSends create their receivers' windows.
    RegisterClassEx(&wc);

    const double barePost = BarePosts(posts);
    const double uiPost = UiPosts(posts);
    const double bareTrip = BareRoundTrips(sends);
    const double uiTrip = UiSends(sends);
    std::printf("cross-thread posts:       %8.0f ns/message (bare hand-off %6.0f ns)\n", uiPost, barePost);
    std::printf("send round trips:         %8.0f ns/send    (bare hand-off %6.0f ns)\n", uiTrip, bareTrip);
    // Time per message is better when smaller, so the bare time is the numerator: 1000 ns bare
    // against 4000 ns for PostMessage gives 0.25.
    std::printf("ratio %.2f bare hand-off time / PostMessage time (aim 0.50)\n", barePost / uiPost);
    std::printf("ratio %.2f bare round trip time / SendMessage time (aim 0.50)\n", bareTrip / uiTrip);
    return 0;
}
