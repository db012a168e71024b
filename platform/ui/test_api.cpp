// The test API: idle waits, pumping, the message-box responder and the
// simulated environment. Input injection is in input.cpp, rendering in
// render.cpp, monitors in monitors.cpp.

#include "platform/ui/test_api.h"

#include "platform/ui/focus_internal.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/message_box_internal.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/modal_loop_internal.h"
#include "platform/ui/thread_queue.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace Ui::Detail {

// Counts the WaitForIdle calls in progress; it is raised before a wait and lowered after it.
extern std::atomic<int> g_idleProbes;   // thread_queue.cpp

namespace {

// Guards both g_handler and g_answered. It is not recursive, so callbacks are copied out under it
// and run after it is released.
std::mutex g_handlerMutex;
MessageBoxHandler g_handler;
std::function<void(const Ui::Test::MessageBoxCall&)> g_answered;

std::mutex g_elsewhereMutex;
// Pairs of modifiers and virtual key. Bit 0x4000 is cleared both on insert and on lookup, so
// 0x4002 and 0x0002 name the same combination.
std::set<std::pair<UINT, UINT>> g_elsewhere;

// Signalled once a thread sits idle in a message wait (or has ended).
class IdleProbe : public Win32::KernelObject {
public:
    explicit IdleProbe(QueuePtr queue) : m_queue(std::move(queue)) {}
    bool IsSignaled(DWORD) const override
    {
        // An ended thread counts as signalled so that the waiter does not sit out its timeout;
        // WaitForIdle checks alive afterwards to tell the two outcomes apart.
        if (!m_queue->alive)
            return true;
        if (!m_queue->waiting)
            return false;
        // A thread in a modal loop is not idle while callbacks for that loop are still waiting,
        // even if it already sits in its wait.
        if (m_queue->modalDepth > 0 && ModalCallbacksWaitingLocked())
            return false;
        // Waiting alone is not enough: input may have arrived that the thread has not yet woken up
        // for.
        return (m_queue->StatusLocked(GetTickCount64()) & QS_ALLINPUT) == 0;
    }

private:
    // Shared ownership keeps the queue readable after its thread has ended.
    QueuePtr m_queue;
};

} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_handler = std::move(handler);
}

// Returns a copy, so the caller can run the handler without holding the mutex, and a replacement
// made meanwhile does not destroy it during the call.
MessageBoxHandler CurrentMessageBoxHandler()
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    return g_handler;
}

void MessageBoxAnswered(const Ui::Test::MessageBoxCall& call)
{
    std::function<void(const Ui::Test::MessageBoxCall&)> answered;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        answered = g_answered;
    }
    if (answered)
        answered(call);
}

bool HotKeyTakenElsewhere(UINT modifiers, UINT virtualKey)
{
    std::lock_guard<std::mutex> lock(g_elsewhereMutex);
    return g_elsewhere.count({modifiers & ~0x4000u, virtualKey}) != 0;
}

} // namespace Ui::Detail

namespace Ui {
bool HeadlessBackend::GrabHotKey(UINT modifiers, UINT virtualKey)
{
    // In this backend the only thing that makes a grab fail is a combination a test has marked
    // with TakeHotKeyElsewhere.
    return !Detail::HotKeyTakenElsewhere(modifiers, virtualKey);
}
} // namespace Ui

namespace Ui::Test {

using namespace Ui::Detail;

// --- the responder ---------------------------------------------------------

struct MessageBoxResponder::State {
    struct Expectation {
        int answer;
        // Matched as a substring of the box's text; empty matches any box.
        std::wstring textPart;
        bool used = false;
    };
    mutable std::mutex mutex;
    std::vector<Expectation> expectations;
    // 0 means no blanket answer is set, so 0 cannot be used as one.
    int answerAll = 0;
    std::function<int(const MessageBoxCall&)> unexpected;
    std::vector<MessageBoxCall> calls;
    std::vector<MessageBoxCall> answered;

    // Records the call, then picks the answer in a fixed order: the first unused expectation that
    // matches, the blanket answer, the OnUnexpected handler, and at last an abort, so that a box
    // nobody planned for cannot hang a test.
    int Answer(const MessageBoxCall& call)
    {
        std::function<int(const MessageBoxCall&)> fallback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(call);
            for (Expectation& e : expectations) {
                // Expectations are tried in the order they were added, and each serves once. With
                // one for "Save" and then one for any text, a "Delete?" box skips the first and
                // uses up the second.
                if (e.used || (!e.textPart.empty() && call.text.find(e.textPart) == std::wstring::npos))
                    continue;
                e.used = true;
                return e.answer;
            }
            if (answerAll)
                return answerAll;
            // Copied so that it runs after the lock is released; the handler may then call Calls()
            // or Expect() on the same responder without a deadlock.
            fallback = unexpected;
        }
        if (fallback)
            return fallback(call);
        std::fprintf(stderr, "Unexpected message box \"%s\": %s\n", Win32::ToUtf8(call.caption).c_str(),
                     Win32::ToUtf8(call.text).c_str());
        std::abort();
    }
};

MessageBoxResponder::MessageBoxResponder() : m_state(std::make_shared<State>())
{
    // The installed callbacks hold the state weakly, so a copy still held by another thread after
    // the responder is gone finds nothing and answers 0.
    std::weak_ptr<State> weak = m_state;
    SetMessageBoxHandler([weak](const MessageBoxCall& call) {
        auto state = weak.lock();
        return state ? state->Answer(call) : 0;
    });
    // Taken only after SetMessageBoxHandler has returned, because that function locks the same
    // mutex. The destructor keeps the same order.
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_answered = [weak](const MessageBoxCall& call) {
        if (auto state = weak.lock()) {
            std::lock_guard<std::mutex> l(state->mutex);
            // Completes the recorded call for this box and thread that still has answer 0. If
            // there is none, for instance because the box never went through Answer, the call is
            // added as a new record.
            for (MessageBoxCall& c : state->calls)
                if (c.box == call.box && c.threadId == call.threadId && c.answer == 0) {
                    c.answer = call.answer;
                    return;
                }
            state->calls.push_back(call);
        }
    };
}

MessageBoxResponder::~MessageBoxResponder()
{
    SetMessageBoxHandler({});
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_answered = nullptr;
}

MessageBoxResponder& MessageBoxResponder::Expect(int answer, const std::wstring& textPart)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->expectations.push_back(State::Expectation{answer, textPart});
    return *this;
}

MessageBoxResponder& MessageBoxResponder::AnswerAll(int answer)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->answerAll = answer;
    return *this;
}

MessageBoxResponder& MessageBoxResponder::OnUnexpected(std::function<int(const MessageBoxCall&)> handler)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->unexpected = std::move(handler);
    return *this;
}

std::vector<MessageBoxCall> MessageBoxResponder::Calls() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls;
}

// Counts expectations no box has used yet; a test can check for 0 to see that every expected box
// appeared.
size_t MessageBoxResponder::Pending() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    size_t pending = 0;
    for (const auto& e : m_state->expectations)
        if (!e.used)
            ++pending;
    return pending;
}

// --- idle ------------------------------------------------------------------

void PumpMessages()
{
    // Until a look finds nothing; timers due again meanwhile wait for the next pump.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        MSG msg;
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            return;
        if (msg.message == WM_QUIT) {
            // Puts the quit back for the loop that owns the thread. Returning at once matters, as
            // another look would fetch the same quit again.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

bool WaitForIdle(DWORD threadId, DWORD timeoutMs)
{
    // A thread cannot wait for itself, so it empties its own queue instead; the timeout plays no
    // part here.
    if (threadId == GetCurrentThreadId()) {
        PumpMessages();
        return true;
    }
    QueuePtr queue;
    {
        UiLock lock;
        queue = QueueOfThreadLocked(threadId);
    }
    // False at once for a thread without a message queue, as there is nothing to wait on.
    if (!queue)
        return false;
    // Raised before Notify, so that threads woken by it already see that somebody is probing for
    // idleness.
    ++g_idleProbes;
    {
        UiLock lock;
        ThreadQueue::Notify();
    }
    // Sends addressed to us are served meanwhile (mask 0: the queue itself never ends the wait).
    const DWORD result = WaitForQueue({std::make_shared<IdleProbe>(queue)}, false, timeoutMs, 0, false);
    --g_idleProbes;
    UiLock lock;
    // The probe is also signalled when the thread ends, hence the second condition: an ended
    // thread gives false, as does a timeout.
    return result == WAIT_OBJECT_0 && queue->alive;
}

// Polls every millisecond until a matching send sits unanswered in the thread's incoming list. The
// lock is dropped before each sleep so the other threads can make progress. The deadline is
// checked after the look, so a timeout of 0 still looks once.
bool WaitForPendingSend(DWORD threadId, UINT message, DWORD timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            UiLock lock;
            const QueuePtr queue = QueueOfThreadLocked(threadId);
            if (!queue || !queue->alive)
                return false;
            for (const SendPtr& send : queue->incoming)
                if (send && !send->task && !send->done && send->message == message)
                    return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// --- environment -----------------------------------------------------------

void SetForeignForeground(bool foreign, bool lockForeground) { Detail::SetForeignForeground(foreign, lockForeground); }

void TakeHotKeyElsewhere(UINT modifiers, UINT virtualKey)
{
    std::lock_guard<std::mutex> lock(g_elsewhereMutex);
    g_elsewhere.insert({modifiers & ~0x4000u, virtualKey});
}

void ReleaseHotKeysElsewhere()
{
    std::lock_guard<std::mutex> lock(g_elsewhereMutex);
    // Frees all combinations at once; tests that take one should call this at the end, since the
    // set outlives the test.
    g_elsewhere.clear();
}

void SetManualTicks(bool manual) { Win32::SetManualTicks(manual); }

void AdvanceTicks(DWORD milliseconds) { Win32::AdvanceTicks(std::chrono::milliseconds(milliseconds)); }

} // namespace Ui::Test
