#include "platform/com/apartment_calls.h"

#include "platform/com/remote_internal.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace {

std::atomic<Com::CallDelivery> g_delivery{nullptr};
std::atomic<Com::MessageWait> g_messageWait{nullptr};

// The waits on the apartment's queue under way on this thread (ServeUntil,
// CoWaitForMultipleHandles). They share the queue's auto-reset event, and one
// nested in a message handler (a timer that calls out while a call waits)
// may take the Wake() meant for a wait around it: a nested wait that ends
// sets the event again, so that the wait around it looks at its condition.
thread_local int t_queueWaits = 0;

class NestedWait {
public:
    explicit NestedWait(HANDLE event) : m_event(event) { ++t_queueWaits; }
    ~NestedWait()
    {
        if (--t_queueWaits > 0)
            SetEvent(m_event);
    }
    NestedWait(const NestedWait&) = delete;
    NestedWait& operator=(const NestedWait&) = delete;

private:
    HANDLE m_event;
};

} // namespace

namespace Com::Detail {

CallQueue::CallQueue(DWORD threadId) : m_threadId(threadId), m_event(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

CallQueue::~CallQueue() { CloseHandle(m_event); }

bool CallQueue::Run(const std::function<void()>& work)
{
    if (GetCurrentThreadId() == m_threadId) {
        work();
        return true;
    }
    auto item = std::make_shared<Item>();
    item->work = work;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_items.push_back(item);
    }
    m_changed.notify_all();
    SetEvent(m_event);
    if (CallDelivery delivery = g_delivery.load())
        delivery(m_threadId);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return item->finished || item->refused; });
    return item->finished;
}

bool CallQueue::Post(std::function<void()> work, std::function<void()> refused)
{
    auto item = std::make_shared<Item>();
    item->work = std::move(work);
    item->onRefusal = std::move(refused);
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_items.push_back(std::move(item));
    }
    m_changed.notify_all();
    SetEvent(m_event);
    if (CallDelivery delivery = g_delivery.load())
        delivery(m_threadId);
    return true;
}

int CallQueue::Serve()
{
    int served = 0;
    for (;;) {
        std::shared_ptr<Item> item;
        {
            std::lock_guard lock(m_mutex);
            if (m_items.empty())
                return served;
            item = m_items.front();
            m_items.pop_front();
        }
        item->work();
        ++served;
        {
            std::lock_guard lock(m_mutex);
            item->finished = true;
        }
        m_changed.notify_all();
    }
}

void CallQueue::ServeUntil(const std::function<bool()>& done)
{
    if (GetCurrentThreadId() == m_threadId) {
        // The event is set by every queued call and every Wake(); the thread
        // reads the process's connections itself meanwhile.
        const Com::MessageWait wait = g_messageWait.load();
        const NestedWait nested(m_event);
        while (!done()) {
            Serve();
            if (done())
                break;
            const Win32::WaitWatchScope watch(Com::Remote::Detail::ApartmentWatch());
            if ((wait ? wait(1, &m_event, INFINITE) : WaitForSingleObject(m_event, INFINITE)) == WAIT_FAILED) {
                // Not expected; the condition variable still sees every change.
                std::unique_lock lock(m_mutex);
                m_changed.wait_for(lock, std::chrono::milliseconds(10));
            }
        }
        return;
    }
    std::unique_lock lock(m_mutex);
    while (!done()) {
        if (!m_items.empty()) {
            lock.unlock();
            Serve();
            lock.lock();
            continue;
        }
        m_changed.wait(lock);
    }
}

void CallQueue::Wake()
{
    {
        // Orders the waker's change before a waiter's next look; the waiter
        // is woken after the lock is free, so that it does not wait for it.
        std::lock_guard lock(m_mutex);
    }
    m_changed.notify_all();
    SetEvent(m_event); // the apartment's own thread waits on it
}

void CallQueue::Close()
{
    std::vector<std::function<void()>> refusals;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        for (auto& item : m_items) {
            item->refused = true;
            if (item->onRefusal)
                refusals.push_back(std::move(item->onRefusal));
        }
        m_items.clear();
        m_changed.notify_all();
    }
    for (auto& refusal : refusals)
        refusal();
}

} // namespace Com::Detail

namespace Com {

void SetCallDelivery(CallDelivery delivery) { g_delivery = delivery; }

void SetMessageWait(MessageWait wait) { g_messageWait = wait; }

int ServeQueuedCalls()
{
    auto queue = Detail::CurrentCallQueue();
    return queue ? queue->Serve() : 0;
}

} // namespace Com

HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeout, ULONG count, HANDLE* handles, LPDWORD index)
{
    if (!index || (count && !handles) || count == 0 || count >= MAXIMUM_WAIT_OBJECTS)
        return E_INVALIDARG;
    *index = 0;
    auto queue = Com::Detail::CurrentCallQueue();
    const bool all = flags & COWAIT_WAITALL;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    std::optional<NestedWait> nested;
    if (queue)
        nested.emplace(queue->Event());
    for (;;) {
        // An STA's thread reads the process's connections while it waits.
        const Win32::WaitWatchScope watch(queue ? Com::Remote::Detail::ApartmentWatch() : nullptr);
        DWORD left = INFINITE;
        if (timeout != INFINITE) {
            const auto now = std::chrono::steady_clock::now();
            left = now >= deadline ? 0
                                   : static_cast<DWORD>(
                                         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        }
        DWORD result;
        if (!queue || all) {
            // A wait-all cannot include the queue's event: it is polled.
            const DWORD slice = queue ? std::min<DWORD>(left, 10) : left;
            result = WaitForMultipleObjects(count, handles, all, slice);
            if (result == WAIT_TIMEOUT && queue) {
                queue->Serve();
                if (left == 0 || (timeout != INFINITE && std::chrono::steady_clock::now() >= deadline))
                    return RPC_S_CALLPENDING;
                continue;
            }
        } else {
            std::vector<HANDLE> waited(handles, handles + count);
            waited.push_back(queue->Event());
            const Com::MessageWait wait = g_messageWait.load();
            result = wait ? wait(count + 1, waited.data(), left)
                          : WaitForMultipleObjects(count + 1, waited.data(), FALSE, left);
            if (result == WAIT_OBJECT_0 + count) {
                queue->Serve();
                continue;
            }
        }
        if (result == WAIT_TIMEOUT)
            return RPC_S_CALLPENDING;
        if (result == WAIT_FAILED)
            return HRESULT_FROM_WIN32(GetLastError());
        *index = result >= WAIT_ABANDONED_0 ? result - WAIT_ABANDONED_0 : result - WAIT_OBJECT_0;
        return S_OK;
    }
}
