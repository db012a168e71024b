// Events: filters notify under the queue's lock only; EC_COMPLETE goes out
// once every renderer has sent it.

#include "platform/dshow/graph/filter_graph.h"

#include "platform/win32/sync.h"

#include <chrono>

namespace DShow {

// Starts a new round in which each current renderer has to send EC_COMPLETE again. The renderers
// are collected before m_eventLock is taken, so Renderers() does not run under the lock that
// Notify needs.
void FilterGraph::ResetCompletion()
{
    std::vector<IBaseFilter*> renderers = Renderers();
    std::lock_guard lock(m_eventLock);
    m_awaitingComplete = std::move(renderers);
    m_completeSent = false;
    m_atEnd = false;
}

// Queues an event and wakes the waiters, but holds EC_COMPLETE back until the list is empty. With
// two renderers, the first one's message only erases its entry; the second's empties the list and
// is queued. A repeat from the same renderer finds no entry and is dropped.
HRESULT STDMETHODCALLTYPE FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    std::lock_guard lock(m_eventLock);
    if (code == EC_COMPLETE) {
        auto* sender = reinterpret_cast<IBaseFilter*>(param2);
        const auto found = std::find(m_awaitingComplete.begin(), m_awaitingComplete.end(), sender);
        if (found == m_awaitingComplete.end() || m_completeSent)
            return S_OK; // not a renderer we wait for, or already told
        m_awaitingComplete.erase(found);
        if (!m_awaitingComplete.empty())
            return S_OK;
        m_completeSent = true;
        m_atEnd = true;
        // The queued completion speaks for the whole graph, so the last sender's pointer is not
        // handed to the application.
        param1 = S_OK;
        param2 = 0;
    }
    // Queue and handle change under the same lock, which keeps the handle set exactly while events
    // are waiting.
    m_events.push_back({code, param1, param2});
    SetEvent(m_eventHandle);
    m_eventArrived.notify_all();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetEventHandle(OAEVENT* event)
{
    if (!event)
        return E_POINTER;
    *event = reinterpret_cast<OAEVENT>(m_eventHandle);
    return S_OK;
}

// Takes the oldest event. A negative time waits without limit, and zero only looks at what is
// queued. On E_ABORT the outputs stay zero.
HRESULT STDMETHODCALLTYPE FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds)
{
    if (!code || !param1 || !param2)
        return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    std::unique_lock lock(m_eventLock);
    auto ready = [&] { return !m_events.empty(); };
    if (milliseconds < 0)
        m_eventArrived.wait(lock, ready);
    else if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
        return E_ABORT;
    const QueuedEvent event = m_events.front();
    m_events.pop_front();
    if (m_events.empty())
        ResetEvent(m_eventHandle);
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::WaitForCompletion(LONG milliseconds, LONG* code)
{
    if (!code)
        return E_POINTER;
    *code = 0;
    {
        // Held for the state check alone; a wait under m_lock would block the calls that need it,
        // such as a seek.
        std::lock_guard lock(m_lock);
        if (m_state != State_Running)
            return VFW_E_WRONG_STATE;
    }
    std::unique_lock lock(m_eventLock);
    auto finished = [&] {
        return std::find_if(m_events.begin(), m_events.end(), [](const QueuedEvent& e) {
                   return e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT;
               }) != m_events.end();
    };
    if (milliseconds < 0)
        m_eventArrived.wait(lock, finished);
    else if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(milliseconds), finished))
        return E_ABORT;
    // The search runs again because the wait reports only that a match exists. Just that event is
    // removed, so others stay queued for GetEvent.
    auto found = std::find_if(m_events.begin(), m_events.end(), [](const QueuedEvent& e) {
        return e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT;
    });
    *code = found->code;
    m_events.erase(found);
    if (m_events.empty())
        ResetEvent(m_eventHandle);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

} // namespace DShow
