// Posting and sending to windows while their thread destroys them: run under
// ASan and TSan too.

#include "platform/ui/ui_test_support.h"

#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_misdelivered{0};
std::atomic<int> g_handled{0};

// wParam carries the generation the sender saw with the handle; a window only
// ever sees its own.
LRESULT DyingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER || message == WM_USER + 1) {
        const auto own = static_cast<WPARAM>(GetWindowLongPtr(window, GWLP_USERDATA));
        if (own != wParam)
            ++g_misdelivered;
        ++g_handled;
        // The reply is the generation plus one, which is not 0 for any generation the senders use,
        // so they can tell an answer from a failed send.
        return message == WM_USER + 1 ? static_cast<LRESULT>(wParam + 1) : 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// Handle and generation travel in one atomic value, so a sender cannot pair one window's handle
// with another's generation. This relies on handle values fitting in 32 bits; a packed value of 0
// means no window has been published.
std::uint64_t Pack(HWND w, std::uint32_t generation)
{
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(w));
}

TEST(DyingWindowsTest, PostsAndSendsRaceDestructionSafely)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DyingProc;
    wc.lpszClassName = L"DyingWindow";
    ASSERT_NE(RegisterClassEx(&wc), 0);
    g_misdelivered = 0;
    g_handled = 0;

    std::atomic<std::uint64_t> current{0};
    std::atomic<bool> stop{false};
    std::atomic<int> badErrors{0}, sendsAnswered{0}, sendsFailed{0};
    HANDLE ownerEnds = CreateEvent(nullptr, TRUE, FALSE, nullptr);

    std::atomic<int> sendersRunning{0};
    std::thread owner([&] {
        // Waits for all four senders, so that even the first windows are destroyed under load.
        while (sendersRunning.load() < 4)
            Sleep(1);
        for (std::uint32_t generation = 1; generation <= 150; ++generation) {
            HWND w = CreateWindowEx(0, L"DyingWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            // The window gets its generation before the senders learn of the window, so no test
            // message finds the user data unset.
            SetWindowLongPtr(w, GWLP_USERDATA, generation);
            current = Pack(w, generation);
            // Rounds of messages until this window got some (or a while has
            // passed on a busy machine); posters may refill faster than we take.
            const int before = g_handled.load();
            const ULONGLONG start = GetTickCount64();
            for (int i = 0; i < 3 || (g_handled.load() == before && GetTickCount64() - start < 200); ++i) {
                MSG msg;
                // The limit ends the round even if the posters keep the queue from running empty.
                for (int n = 0; n < 200 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++n)
                    DispatchMessage(&msg);
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
            }
            // Others keep a window or two of their own around.
            HWND extra = CreateWindowEx(0, L"DyingWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            // No sender uses this value as a generation, so any test message that reaches the
            // extra window counts as misdelivered.
            SetWindowLongPtr(extra, GWLP_USERDATA, 0xFFFFFFFFu);
            // current still names this window, so senders go on using its handle during the
            // destruction and until the next window is published.
            DestroyWindow(w);
            DestroyWindow(extra);
        }
        // The last window stays: the thread ends while senders wait on it.
        HWND last = CreateWindowEx(0, L"DyingWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtr(last, GWLP_USERDATA, 999);
        current = Pack(last, 999);
        // From here the owner takes no more messages: posts pile up in its queue and sends wait
        // for a reply until the thread ends.
        WaitForSingleObject(ownerEnds, INFINITE);
    });

    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            ++sendersRunning;
            while (!stop) {
                std::this_thread::yield();
                const std::uint64_t packed = current.load();
                if (!packed)
                    continue;
                HWND w = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(packed & 0xFFFFFFFFu));
                const WPARAM generation = static_cast<WPARAM>(packed >> 32);
                // Two of the four senders post and two send, so both paths meet the same dying
                // window.
                if ((t & 1) == 0) {
                    SetLastError(0);
                    if (!PostMessage(w, WM_USER, generation, 0)) {
                        const DWORD e = GetLastError();
                        // A window that has gone and a full queue are expected reasons for a
                        // failed post; any other error counts against the test.
                        if (e != ERROR_INVALID_WINDOW_HANDLE && e != ERROR_NOT_ENOUGH_QUOTA)
                            ++badErrors;
                    }
                } else {
                    // Generation plus one shows that the intended window answered, and 0 that it
                    // went away first. Anything else means a wrong reply.
                    const LRESULT r = SendMessage(w, WM_USER + 1, generation, 0);
                    if (r == static_cast<LRESULT>(generation + 1))
                        ++sendsAnswered;
                    else if (r == 0)
                        ++sendsFailed;
                    else
                        ++badErrors;
                }
            }
        });
    }
    // Let the owner run its windows, then end it while senders are busy.
    while ((current.load() >> 32) != 999)
        Sleep(1);
    // Gives the senders time to have calls pending on the idle owner when it is told to end.
    Sleep(20);
    SetEvent(ownerEnds);
    owner.join();
    // The senders keep running for a while against a window whose thread has already ended.
    Sleep(20);
    stop = true;
    for (auto& s : senders)
        s.join();

    EXPECT_EQ(g_misdelivered.load(), 0) << "a message reached a newer window";
    EXPECT_EQ(badErrors.load(), 0);
    EXPECT_GT(g_handled.load(), 0);
    EXPECT_GT(sendsAnswered.load(), 0);
    // Nothing was published after the last window, so current still holds its handle.
    const HWND last = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(current.load() & 0xFFFFFFFFu));
    EXPECT_FALSE(IsWindow(last)) << "the ending thread destroyed its window";
    // A live window would have answered 1000.
    EXPECT_EQ(SendMessage(last, WM_USER + 1, 999, 0), 0);
    CloseHandle(ownerEnds);
    UnregisterClass(L"DyingWindow", nullptr);
}
} // namespace
