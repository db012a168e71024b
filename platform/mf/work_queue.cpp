// Asynchronous results, private work queues (one thread each) and the
// standard queue (a small pool).

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/work_queue_internal.h"

#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace MediaFoundation {

namespace {

log4cxx::LoggerPtr g_workQueueLog = log4cxx::Logger::getLogger("MediaFoundation.WorkQueue");

// Carries a callback with its object, state and status from the caller to the queue thread. The
// smart pointers hold all three interfaces for the result's lifetime, and the status is atomic
// because different threads may set and read it.
class AsyncResult : public Com::UnknownImpl, public IMFAsyncResult {
public:
    AsyncResult(IUnknown* outer, IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
        : UnknownImpl(outer), m_object(object), m_callback(callback), m_state(state)
    {
    }

    HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) override
    {
        if (!state)
            return E_POINTER;
        *state = nullptr;
        // A result without state gives the same E_POINTER as a null argument; GetObject does
        // likewise.
        if (!m_state)
            return E_POINTER;
        return m_state.CopyTo(state);
    }
    HRESULT STDMETHODCALLTYPE GetStatus() override { return m_status.load(); }
    HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) override
    {
        m_status.store(status);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!m_object)
            return E_POINTER;
        return m_object.CopyTo(object);
    }
    // The pointer is borrowed: it is good only while the result lives, which keeps its state
    // unchanged from construction on.
    IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return m_state; }

    IMFAsyncCallback* Callback() const { return m_callback; }
    // The result's object, set once before the callback is queued.
    void SetObject(IUnknown* object) { m_object = object; }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(AsyncResult, IMFAsyncResult), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    CComPtr<IUnknown> m_object;
    CComPtr<IMFAsyncCallback> m_callback;
    CComPtr<IUnknown> m_state;
    std::atomic<HRESULT> m_status{S_OK};
};

// Ignores a result of another class or one without a callback, and drops what Invoke returns.
void Run(IMFAsyncResult* result)
{
    auto* concrete = dynamic_cast<AsyncResult*>(result);
    IMFAsyncCallback* callback = concrete ? concrete->Callback() : nullptr;
    if (callback)
        callback->Invoke(result);
}

// ---- Private queues ----

struct PrivateQueue {
    // Guards the items, the lock count and the stop flag. Where the registry's lock is needed too,
    // that one is taken first; the opposite order could deadlock.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<CComPtr<IMFAsyncResult>> items;
    // Starts at 1 for the caller that allocates the queue, so one allocation plus one
    // MFLockWorkQueue needs two unlocks. At 0 the queue takes no new items and its thread ends
    // once the rest have run.
    int locks = 1;
    bool stopping = false; // the process is ending: no item starts any more
};

// The queues and their threads. Made once and never destroyed, so that a
// thread that outlives the exit handler still finds its lock.
struct Registry {
    // Guards all the tables, counters and flags below.
    std::mutex lock;
    std::condition_variable threadEnded;
    // Queues that can still be found by id; the last unlock removes the entry while the thread may
    // still be draining.
    std::map<DWORD, std::shared_ptr<PrivateQueue>> queues;
    // Every queue's thread, also those whose queue is unlocked and gone.
    std::map<std::shared_ptr<PrivateQueue>, std::thread> threads;
    // A thread cannot join itself, so on ending it moves its handle here for JoinEnded.
    std::vector<std::thread> ended; // to be joined
    DWORD nextQueue = 0x00010000;
    // Threads started and not yet at their end, including those of queues that are already
    // unlocked.
    int running = 0;
    bool exiting = false;
    pid_t owner = ::getpid(); // a forked child has none of these threads
};

void StopPrivateQueues();

// The first caller builds the registry; the language makes others wait until that is done.
Registry& Queues()
{
    static Registry* registry = [] {
        // log4cxx makes its levels and message decoder on first use: made
        // before the handler is registered, they are torn down after it ran.
        (void)log4cxx::Level::getWarn();
        log4cxx::LogString text;
        log4cxx::helpers::Transcoder::decode(std::string("\xE2\x80\x94"), text);
        auto* made = new Registry;
        std::atexit(StopPrivateQueues);
        return made;
    }();
    return *registry;
}

// Takes the handles under the lock but joins without it, so other queues are not held up. A thread
// listed here has already left its last locked section, so the join is short. Callers must not
// hold the registry lock, which is not recursive.
void JoinEnded()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> guard(Queues().lock);
        ended.swap(Queues().ended);
    }
    for (std::thread& thread : ended)
        thread.join();
}

// Runs the items of one queue one at a time, in the order they were put. It ends when the queue is
// unlocked and empty, or at process exit, and then hands its own handle over for joining.
void PrivateQueueThread(std::shared_ptr<PrivateQueue> queue)
{
    for (;;) {
        CComPtr<IMFAsyncResult> item;
        // Declared outside the locked block, like the item, so that results are released after the
        // queue's lock: a release may run code that uses the queue again. The item also goes
        // before the next wait, so an idle queue holds no old result.
        std::deque<CComPtr<IMFAsyncResult>> dropped;
        {
            std::unique_lock<std::mutex> guard(queue->lock);
            queue->wake.wait(guard, [&] { return !queue->items.empty() || queue->locks == 0 || queue->stopping; });
            // Emptying the list makes the next test end the loop; the results themselves go with
            // dropped.
            if (queue->stopping)
                dropped.swap(queue->items);
            if (queue->items.empty())
                break; // unlocked and drained, or stopped
            item = std::move(queue->items.front());
            queue->items.pop_front();
        }
        Run(item); // no lock held: the item may queue, lock or unlock freely
    }
    Registry& registry = Queues();
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto mine = registry.threads.find(queue);
    // Not found when StopPrivateQueues has given up waiting, detached the thread and cleared the
    // table.
    if (mine != registry.threads.end()) {
        registry.ended.push_back(std::move(mine->second));
        registry.threads.erase(mine);
    }
    // This thread's reference goes before the count drops, so a waiter that sees 0 knows that it
    // is gone.
    queue.reset();
    --registry.running;
    registry.threadEnded.notify_all();
}

// At exit, before the static objects the items use go: the item each thread
// runs ends, the queued ones are dropped, and the threads are joined.
void StopPrivateQueues()
{
    Registry& registry = Queues();
    if (registry.owner != ::getpid())
        return;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        // Set under the same lock that MFAllocateWorkQueue checks it with, so no queue can appear
        // after the loop and miss its stop flag.
        registry.exiting = true;
        for (auto& [queue, thread] : registry.threads) {
            std::lock_guard<std::mutex> queueGuard(queue->lock);
            queue->stopping = true;
            queue->wake.notify_all();
        }
    }
    bool all = false;
    {
        std::unique_lock<std::mutex> guard(registry.lock);
        // The five seconds are one limit for all threads together, not for each.
        all = registry.threadEnded.wait_for(guard, std::chrono::seconds(5), [&] { return registry.running == 0; });
    }
    JoinEnded();
    if (all)
        return;
    // An item that never returns: its thread is left, the registry stays.
    std::lock_guard<std::mutex> guard(registry.lock);
    LOG4CXX_WARN(g_workQueueLog, "StopPrivateQueues(): " << registry.running << " queue threads still run at exit");
    // Destroying a joinable std::thread would end the process with std::terminate, so each is
    // detached before the table is cleared.
    for (auto& [queue, thread] : registry.threads)
        thread.detach();
    registry.threads.clear();
}

// Returns a shared reference, so the queue outlives its removal from the table. It may be unlocked
// right after this returns, which is why MFPutWorkItemEx checks the count again.
std::shared_ptr<PrivateQueue> FindQueue(DWORD id)
{
    Registry& registry = Queues();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.queues.find(id);
    return it == registry.queues.end() ? nullptr : it->second;
}

// ---- The standard queue ----

class StandardPool {
public:
    StandardPool()
    {
        // hardware_concurrency may return 0 when it does not know; the clamp then gives 2 threads,
        // and 16 cores give 4.
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] { Loop(); });
    }
    // Unlike private queues at exit, the pool runs everything still queued: a thread leaves its
    // loop only when the list is empty.
    ~StandardPool()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    // One item needs one thread, so waking one is enough.
    void Put(IMFAsyncResult* result)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_items.emplace_back(result);
        }
        m_wake.notify_one();
    }

private:
    // Each pool thread runs this. Items are taken in order but may overlap or finish in another
    // order, so callbacks that need a sequence belong on a private queue.
    void Loop()
    {
        for (;;) {
            CComPtr<IMFAsyncResult> item;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_wake.wait(guard, [&] { return !m_items.empty() || m_stop; });
                if (m_items.empty())
                    return;
                item = std::move(m_items.front());
                m_items.pop_front();
            }
            Run(item);
        }
    }

    // Guards the items and the stop flag. The threads are declared last, so all they use is built
    // before them.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<CComPtr<IMFAsyncResult>> m_items;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// The pool and its threads start with the first item put on it.
StandardPool& Standard()
{
    static StandardPool pool;
    return pool;
}

// These ids all share the one pool, and locking or unlocking them has no effect.
// MFASYNC_CALLBACK_QUEUE_UNDEFINED is not among them; MFPutWorkItemEx accepts it separately.
bool IsStandardQueue(DWORD id)
{
    switch (id) {
    case MFASYNC_CALLBACK_QUEUE_STANDARD:
    case MFASYNC_CALLBACK_QUEUE_RT:
    case MFASYNC_CALLBACK_QUEUE_IO:
    case MFASYNC_CALLBACK_QUEUE_TIMER:
    case MFASYNC_CALLBACK_QUEUE_MULTITHREADED:
    case MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION:
        return true;
    default:
        return false;
    }
}

} // namespace

int RunningPrivateQueueThreads()
{
    std::lock_guard<std::mutex> guard(Queues().lock);
    return Queues().running;
}

// Returns whether the count reached 0 in time, and joins the ended threads either way. A queue
// that is still locked keeps its thread, so all must be unlocked first.
bool WaitUntilNoPrivateQueueThreads(std::chrono::milliseconds timeout)
{
    Registry& registry = Queues();
    std::unique_lock<std::mutex> guard(registry.lock);
    const bool none = registry.threadEnded.wait_for(guard, timeout, [&] { return registry.running == 0; });
    guard.unlock();
    JoinEnded();
    return none;
}

} // namespace MediaFoundation

using namespace MediaFoundation;

// A null callback is accepted here, but MFInvokeCallback refuses such a result and a queue passes
// over it.
HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state, IMFAsyncResult** result)
{
    if (!result)
        return E_POINTER;
    return Com::CreateInstance<AsyncResult>(result, object, callback, state);
}

HRESULT MFAllocateWorkQueue(DWORD* queue)
{
    if (!queue)
        return E_POINTER;
    // Threads of earlier queues are joined here, before the lock is taken, so their handles do not
    // pile up.
    JoinEnded();
    auto created = std::make_shared<PrivateQueue>();
    Registry& registry = Queues();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registry.exiting)
        return MF_E_SHUTDOWN;
    // Ids count up from 65536. One is used up even if the thread cannot be started.
    const DWORD id = registry.nextQueue++;
    try {
        // Under the lock: the thread finds itself in the table when it ends.
        registry.threads.emplace(created, std::thread(PrivateQueueThread, created));
    } catch (const std::system_error& error) {
        LOG4CXX_ERROR(g_workQueueLog, "MFAllocateWorkQueue(): no thread: " << error.what());
        return E_OUTOFMEMORY;
    }
    // Counted after the thread has started but under the same lock it needs for counting itself
    // out, so the count cannot fall first.
    ++registry.running;
    registry.queues.emplace(id, std::move(created));
    *queue = id;
    return S_OK;
}

HRESULT MFLockWorkQueue(DWORD queue)
{
    if (IsStandardQueue(queue))
        return S_OK;
    const std::shared_ptr<PrivateQueue> found = FindQueue(queue);
    if (!found)
        return MF_E_INVALID_WORKQUEUE;
    std::lock_guard<std::mutex> guard(found->lock);
    ++found->locks;
    return S_OK;
}

HRESULT MFUnlockWorkQueue(DWORD queue)
{
    if (IsStandardQueue(queue))
        return S_OK;
    std::shared_ptr<PrivateQueue> found;
    {
        Registry& registry = Queues();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto it = registry.queues.find(queue);
        if (it == registry.queues.end())
            return MF_E_INVALID_WORKQUEUE;
        found = it->second;
        // With both locks held, reaching zero and leaving the table are one step for anyone
        // looking the queue up.
        std::lock_guard<std::mutex> queueGuard(found->lock);
        if (--found->locks == 0)
            registry.queues.erase(it); // no new items; the queued ones still run
    }
    // Wakes an idle thread so that it sees the zero count and ends; found keeps the queue alive
    // although its entry may be gone.
    found->wake.notify_all();
    return S_OK;
}

HRESULT MFPutWorkItemEx(DWORD queue, IMFAsyncResult* result)
{
    if (!result)
        return E_INVALIDARG;
    if (IsStandardQueue(queue) || queue == MFASYNC_CALLBACK_QUEUE_UNDEFINED) {
        Standard().Put(result);
        return S_OK;
    }
    const std::shared_ptr<PrivateQueue> found = FindQueue(queue);
    if (!found)
        return MF_E_INVALID_WORKQUEUE;
    {
        std::lock_guard<std::mutex> guard(found->lock);
        if (found->stopping)
            return MF_E_SHUTDOWN;
        // The last unlock may have come since FindQueue. An item added now could stay behind after
        // the thread has ended.
        if (found->locks == 0)
            return MF_E_INVALID_WORKQUEUE;
        found->items.emplace_back(result);
    }
    found->wake.notify_one();
    return S_OK;
}

HRESULT MFPutWorkItem(DWORD queue, IMFAsyncCallback* callback, IUnknown* state)
{
    if (!callback)
        return E_INVALIDARG;
    CComPtr<IMFAsyncResult> result;
    HRESULT hr = MFCreateAsyncResult(nullptr, callback, state, &result);
    if (SUCCEEDED(hr))
        hr = MFPutWorkItemEx(queue, result);
    return hr;
}

// Queues the result where its callback asks to run. A callback whose GetParameters fails, or names
// no queue, gets the standard one.
HRESULT MFInvokeCallback(IMFAsyncResult* result)
{
    auto* concrete = dynamic_cast<AsyncResult*>(result);
    if (!concrete || !concrete->Callback())
        return E_INVALIDARG;
    DWORD flags = 0;
    DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
    if (FAILED(concrete->Callback()->GetParameters(&flags, &queue)) || queue == MFASYNC_CALLBACK_QUEUE_UNDEFINED)
        queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
    const HRESULT hr = MFPutWorkItemEx(queue, result);
    // If the wanted queue is gone, the callback still runs on the standard queue. Other errors,
    // such as MF_E_SHUTDOWN from a stopping queue, go back to the caller.
    return hr == MF_E_INVALID_WORKQUEUE ? MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, result) : hr;
}

namespace MediaFoundation {

// Waits a little for private queue threads that are draining (MFShutdown).
void WaitForPrivateQueues()
{
    Registry& registry = Queues();
    std::unique_lock<std::mutex> guard(registry.lock);
    // Each queue still in the table rightly has a thread, so only the surplus is waited for: with
    // 3 threads and 2 queues, one is draining.
    if (!registry.threadEnded.wait_for(guard, std::chrono::seconds(5),
                                       [&] { return registry.running == static_cast<int>(registry.queues.size()); }))
        LOG4CXX_WARN(g_workQueueLog, "WaitForPrivateQueues(): " << registry.running << " queue threads still run");
    guard.unlock();
    JoinEnded();
}

// Does nothing for a result of another class. The object has no lock, so it must be set before the
// result reaches a queue thread.
void SetResultObject(IMFAsyncResult* result, IUnknown* object)
{
    if (auto* concrete = dynamic_cast<AsyncResult*>(result))
        concrete->SetObject(object);
}

} // namespace MediaFoundation
