// The wait a single-threaded apartment's thread uses in COM: its own outgoing
// calls and CoWaitForMultipleHandles dispatch its window messages (sent and
// posted messages, input, paint, timers) while they wait, as a modal loop does.

#include "platform/com/apartment_calls.h"

#include "platform/ui/message_queue.h"

#include "platform/win32/sync.h"

#include <chrono>

namespace {

constexpr int kBatch = 64;   // messages dispatched between looks at the handles

DWORD WaitDispatching(DWORD count, const HANDLE* handles, DWORD milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
    bool quit = false;
    WPARAM quitCode = 0;
    DWORD result;
    for (;;) {
        // A handle already signalled answers before more messages run.
        result = WaitForMultipleObjects(count, handles, FALSE, 0);
        if (result != WAIT_TIMEOUT)
            break;
        // A bounded batch: a procedure that keeps posting to itself must not
        // keep the answer waiting.
        MSG msg;
        for (int batch = 0; batch < kBatch && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++batch) {
            // WM_QUIT is kept for the thread's own loop, after the wait.
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = msg.wParam;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        DWORD left = INFINITE;
        if (milliseconds != INFINITE) {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest > 0 ? static_cast<DWORD>(rest) : 0;
        }
        // Anything left from a full batch counts as waiting input.
        result = MsgWaitForMultipleObjectsEx(count, handles, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result != WAIT_OBJECT_0 + count)
            break;
    }
    if (quit)
        PostQuitMessage(static_cast<int>(quitCode));
    return result;
}

[[maybe_unused]] const bool g_installed = [] {
    Com::SetMessageWait(&WaitDispatching);
    return true;
}();

} // namespace
