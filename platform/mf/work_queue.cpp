// Asynchronous results, private work queues (one thread each) and the
// standard queue (a small pool).

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/work_queue_internal.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace MediaFoundation {

namespace {

log4cxx::LoggerPtr g_workQueueLog = log4cxx::Logger::getLogger("MediaFoundation.WorkQueue");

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

void Run(IMFAsyncResult* result)
{
    auto* concrete = dynamic_cast<AsyncResult*>(result);
    IMFAsyncCallback* callback = concrete ? concrete->Callback() : nullptr;
    if (callback)
        callback->Invoke(result);
}

// ---- Private queues ----

struct PrivateQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<CComPtr<IMFAsyncResult>> items;
    int locks = 1;
};

std::mutex g_registryLock;
std::condition_variable g_threadEnded;
std::map<DWORD, std::shared_ptr<PrivateQueue>> g_queues;
DWORD g_nextQueue = 0x00010000;
int g_runningThreads = 0;

void PrivateQueueThread(std::shared_ptr<PrivateQueue> queue)
{
    for (;;) {
        CComPtr<IMFAsyncResult> item;
        {
            std::unique_lock<std::mutex> guard(queue->lock);
            queue->wake.wait(guard, [&] { return !queue->items.empty() || queue->locks == 0; });
            if (queue->items.empty())
                break; // unlocked and drained
            item = std::move(queue->items.front());
            queue->items.pop_front();
        }
        Run(item); // no lock held: the item may queue, lock or unlock freely
    }
    queue.reset();
    std::lock_guard<std::mutex> guard(g_registryLock);
    --g_runningThreads;
    g_threadEnded.notify_all();
}

std::shared_ptr<PrivateQueue> FindQueue(DWORD id)
{
    std::lock_guard<std::mutex> guard(g_registryLock);
    auto it = g_queues.find(id);
    return it == g_queues.end() ? nullptr : it->second;
}

// ---- The standard queue ----

class StandardPool {
public:
    StandardPool()
    {
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] { Loop(); });
    }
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
    void Put(IMFAsyncResult* result)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_items.emplace_back(result);
        }
        m_wake.notify_one();
    }

private:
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

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<CComPtr<IMFAsyncResult>> m_items;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

StandardPool& Standard()
{
    static StandardPool pool;
    return pool;
}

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
    std::lock_guard<std::mutex> guard(g_registryLock);
    return g_runningThreads;
}

bool WaitUntilNoPrivateQueueThreads(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(g_registryLock);
    return g_threadEnded.wait_for(guard, timeout, [] { return g_runningThreads == 0; });
}

} // namespace MediaFoundation

using namespace MediaFoundation;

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
    auto created = std::make_shared<PrivateQueue>();
    std::lock_guard<std::mutex> guard(g_registryLock);
    const DWORD id = g_nextQueue++;
    try {
        std::thread(PrivateQueueThread, created).detach();
    } catch (const std::system_error& error) {
        LOG4CXX_ERROR(g_workQueueLog, "MFAllocateWorkQueue(): no thread: " << error.what());
        return E_OUTOFMEMORY;
    }
    ++g_runningThreads;
    g_queues.emplace(id, std::move(created));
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
        std::lock_guard<std::mutex> guard(g_registryLock);
        auto it = g_queues.find(queue);
        if (it == g_queues.end())
            return MF_E_INVALID_WORKQUEUE;
        found = it->second;
        std::lock_guard<std::mutex> queueGuard(found->lock);
        if (--found->locks == 0)
            g_queues.erase(it); // no new items; the queued ones still run
    }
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
    return hr == MF_E_INVALID_WORKQUEUE ? MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, result) : hr;
}

namespace MediaFoundation {

// Waits a little for private queue threads that are draining (MFShutdown).
void WaitForPrivateQueues()
{
    std::unique_lock<std::mutex> guard(g_registryLock);
    if (!g_threadEnded.wait_for(guard, std::chrono::seconds(5), [] { return g_runningThreads == static_cast<int>(g_queues.size()); }))
        LOG4CXX_WARN(g_workQueueLog, "WaitForPrivateQueues(): " << g_runningThreads << " queue threads still run");
}

void SetResultObject(IMFAsyncResult* result, IUnknown* object)
{
    if (auto* concrete = dynamic_cast<AsyncResult*>(result))
        concrete->SetObject(object);
}

} // namespace MediaFoundation
