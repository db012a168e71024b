// Thread queues: creation on first use, the end of a thread, the queue's
// status and the message wait.

#include "platform/ui/thread_queue.h"

#include "platform/ui/cross_process_messages.h"

#include "platform/com/apartment_calls.h"

#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>

namespace Ui::Detail {

// Defined with the windows and hot keys: what an ending thread gives up.
void DestroyWindowsOfEndingThread(bool callProcedures);
void ReleaseHotKeysOfThread(DWORD threadId);
void DropAllWindowsLocked();      // window.cpp
void ForgetHotKeysAfterFork();    // hotkeys.cpp
// Idle probes being waited on (see WaitForIdle); while none, entering a wait
// wakes nobody.
std::atomic<int> g_idleProbes{0};

namespace {

std::unordered_map<DWORD, QueuePtr>& Queues()
{
    static auto* queues = new std::unordered_map<DWORD, QueuePtr>;
    return *queues;
}

// Ends the thread's queue when the thread ends: its windows are destroyed,
// waiting senders get 0 and later posts fail.
struct ThreadSlot {
    QueuePtr queue;
    ~ThreadSlot()
    {
        if (!queue)
            return;
        // At process exit the main thread's window objects may be gone already:
        // its windows are dropped without messages.
        const bool mainThread = ::gettid() == ::getpid();
        DestroyWindowsOfEndingThread(!mainThread);
        if (!mainThread)
            ReleaseHotKeysOfThread(queue->threadId);
        UiLock lock;
        queue->alive = false;
        queue->FailSendsLocked(nullptr);
        queue->posted.clear();
        queue->input.clear();
        queue->timers.clear();
        auto it = Queues().find(queue->threadId);
        if (it != Queues().end() && it->second == queue)
            Queues().erase(it);
        ThreadQueue::Notify();
    }
};

thread_local ThreadSlot t_slot;

// A forked child has only the forking thread: the windows and queues of the
// parent's threads belong to the parent. The child starts with none (the
// forking thread gets a new queue under its new thread id).
void ChildAfterFork()
{
    ForgetHotKeysAfterFork();
    UiLock lock;
    DropAllWindowsLocked();
    for (auto& [id, queue] : Queues()) {
        queue->alive = false;
        queue->FailSendsLocked(nullptr);
        queue->posted.clear();
        queue->input.clear();
        queue->timers.clear();
    }
    Queues().clear();
    t_slot.queue.reset();
}

[[maybe_unused]] const int g_forkHandler = ::pthread_atfork(nullptr, nullptr, ChildAfterFork);

bool ModeIsManual() { return Win32::IsManualTicks(); }

// Signalled when the calling thread's queue has what a wait asks for.
class QueueWait : public Win32::KernelObject {
public:
    QueueWait(QueuePtr queue, DWORD mask, bool inputAvailable, bool sendsWake)
        : m_queue(std::move(queue)), m_mask(mask), m_inputAvailable(inputAvailable), m_sendsWake(sendsWake)
    {
    }

    bool IsSignaled(DWORD) const override
    {
        if (m_sendsWake && (!m_queue->incoming.empty() || m_queue->apartmentCalls))
            return true;
        return Matches(*m_queue, m_mask, m_inputAvailable);
    }

    std::chrono::milliseconds PollInterval() const override
    {
        if (ModeIsManual())
            return std::chrono::milliseconds(0);
        const ULONGLONG next = m_queue->NextDueLocked();
        if (!next)
            return std::chrono::milliseconds(0);
        const ULONGLONG now = GetTickCount64();
        return std::chrono::milliseconds(next > now ? std::min<ULONGLONG>(next - now, 60000) : 1);
    }

    static bool Matches(const ThreadQueue& q, DWORD mask, bool inputAvailable)
    {
        const DWORD status = q.StatusLocked(GetTickCount64());
        // Due timers and pending paint count as new until they are handled.
        const DWORD fresh = inputAvailable ? status : (status & (q.changeBits | QS_TIMER | QS_PAINT));
        return (fresh & mask & ~QS_SENDMESSAGE) != 0;
    }

private:
    QueuePtr m_queue;
    DWORD m_mask;
    bool m_inputAvailable;
    bool m_sendsWake;
};

} // namespace

DWORD ThreadQueue::StatusLocked(ULONGLONG now) const
{
    DWORD bits = 0;
    if (!posted.empty() || quit)
        bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    for (const MSG& m : posted)
        if (m.message == WM_HOTKEY) {
            bits |= QS_HOTKEY;
            break;
        }
    for (const MSG& m : input) {
        if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST)
            bits |= QS_KEY;
        else if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE)
            bits |= QS_MOUSEMOVE;
        else
            bits |= QS_MOUSEBUTTON;
    }
    if (!incoming.empty())
        bits |= QS_SENDMESSAGE;
    if (paintCount > 0)
        bits |= QS_PAINT;
    for (const Timer& t : timers)
        if (t.due <= now) {
            bits |= QS_TIMER;
            break;
        }
    return bits;
}

ULONGLONG ThreadQueue::NextDueLocked() const
{
    ULONGLONG next = 0;
    for (const Timer& t : timers)
        if (!next || t.due < next)
            next = t.due;
    return next;
}

void ThreadQueue::ChangedLocked(DWORD bits)
{
    changeBits |= bits;
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    NotifyWaiters();
}

void ThreadQueue::ForgetWindowLocked(HWND window)
{
    auto drop = [&](std::deque<MSG>& messages) {
        messages.erase(std::remove_if(messages.begin(), messages.end(),
                                      [&](const MSG& m) { return m.hwnd == window; }),
                       messages.end());
    };
    drop(posted);
    drop(input);
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                 timers.end());
    if (focus == window)
        focus = nullptr;
    if (active == window)
        active = nullptr;
    if (capture == window)
        capture = nullptr;
}

void ThreadQueue::FailSendsLocked(HWND windowOrAll)
{
    bool any = false;
    for (auto it = incoming.begin(); it != incoming.end();) {
        if (!windowOrAll || (*it)->window == windowOrAll) {
            (*it)->FinishLocked(0, true);
            it = incoming.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any)
        NotifyWaiters();
}

QueuePtr CurrentQueueLocked()
{
    if (!t_slot.queue) {
        const DWORD id = GetCurrentThreadId();
        t_slot.queue = std::make_shared<ThreadQueue>(id);
        Queues()[id] = t_slot.queue;
    }
    return t_slot.queue;
}

QueuePtr CurrentQueue()
{
    if (t_slot.queue)
        return t_slot.queue;
    UiLock lock;
    return CurrentQueueLocked();
}

QueuePtr QueueOfThreadLocked(DWORD threadId)
{
    auto it = Queues().find(threadId);
    return it == Queues().end() ? nullptr : it->second;
}

namespace {

// A call from another apartment or process waits for threadId: its message
// waits wake and serve it, as they serve sent messages.
void DeliverApartmentCall(DWORD threadId)
{
    UiLock lock;
    if (const QueuePtr queue = QueueOfThreadLocked(threadId)) {
        queue->apartmentCalls = true;
        queue->ChangedLocked(0);
    }
}

const bool g_apartmentDelivery = [] {
    Com::SetCallDelivery(&DeliverApartmentCall);
    return true;
}();

// Also serves calls queued before the thread had a message queue to wake.
void ServeApartmentCalls(ThreadQueue& queue)
{
    {
        UiLock lock;
        queue.apartmentCalls = false;
    }
    Com::ServeQueuedCalls();
}

} // namespace

DWORD WaitForQueue(const std::vector<std::shared_ptr<Win32::KernelObject>>& objects, bool waitAll,
                   DWORD milliseconds, DWORD mask, bool inputAvailable)
{
    using Clock = std::chrono::steady_clock;
    const QueuePtr queue = CurrentQueue();
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
    const DWORD queueIndex = WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
    auto waitObject = std::make_shared<QueueWait>(queue, mask, inputAvailable, !waitAll);
    std::vector<std::shared_ptr<Win32::KernelObject>> all = objects;
    all.push_back(waitObject);
    static_cast<void>(g_apartmentDelivery);
    for (;;) {
        ServeSends();
        ServeApartmentCalls(*queue);
        DWORD remaining = INFINITE;
        if (milliseconds != INFINITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            remaining = left > 0 ? static_cast<DWORD>(left) : 0;
        }
        {
            UiLock lock;
            queue->waiting = true;
            if (g_idleProbes.load() > 0)
                ThreadQueue::Notify();
        }
        DWORD result;
        {
            // Requests of other processes are read by the thread that waits here.
            const Win32::WaitWatchScope inbound(InboundWatch());
            result = Win32::WaitForObjects(all, waitAll, remaining);
        }
        UiLock lock;
        queue->waiting = false;
        if (result != queueIndex)
            return result;
        if (waitAll || QueueWait::Matches(*queue, mask, inputAvailable))
            return result;
        // Only sends arrived: run them and wait on.
    }
}

} // namespace Ui::Detail
