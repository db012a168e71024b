// Media events and event queues.

#include "platform/com/comptr.h"
#include "platform/mf/attribute_store.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/work_queue_internal.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace MediaFoundation {

namespace {

// Implements media events and the queue that hands them from producers to one consumer. An event
// fixes its type, extended type, status and value at construction and adds them to an attribute
// store. The queue keeps undelivered events in order, and a consumer takes them either by blocking
// in GetEvent or through the BeginGetEvent callback and EndGetEvent. One mutex guards the event
// list, the parked request and the shutdown flag, and callbacks are invoked after it is released.
// Shutdown is final: later calls to get or queue events fail.
class MediaEvent : public AttributesImpl<IMFMediaEvent> {
public:
    MediaEvent(IUnknown* outer, MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value)
        : AttributesImpl(outer), m_type(type), m_extended(extended), m_status(status)
    {
        if (value)
            PropVariantCopy(m_value.get(), value);
    }

    HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) override
    {
        if (!type)
            return E_POINTER;
        *type = m_type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* type) override
    {
        if (!type)
            return E_POINTER;
        *type = m_extended;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override
    {
        if (!status)
            return E_POINTER;
        *status = m_status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        // The caller gets its own copy and must release it with PropVariantClear.
        return PropVariantCopy(value, &m_value.value());
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(MediaEvent, IMFMediaEvent),
                                                        COM_INTERFACE_ENTRY(MediaEvent, IMFAttributes), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    const MediaEventType m_type;
    const GUID m_extended;
    const HRESULT m_status;
    PropValue m_value;
};

class EventQueue : public Com::UnknownImpl, public IMFMediaEventQueue {
public:
    explicit EventQueue(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override
    {
        if (!event)
            return E_POINTER;
        *event = nullptr;
        // A unique_lock is needed because the wait below releases the mutex while sleeping,
        // letting QueueEvent and Shutdown get in.
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        if (m_pending)
            return MF_E_MULTIPLE_SUBSCRIBERS;
        if (m_events.empty() && (flags & MF_EVENT_FLAG_NO_WAIT))
            return MF_E_NO_EVENTS_AVAILABLE;
        // The predicate is rechecked on every wakeup, so spurious ones do no harm. If
        // BeginGetEvent parks a request while this thread sleeps, the next event goes to that
        // request without a notification, and this thread wakes for the one after it.
        m_changed.wait(guard, [&] { return m_shutdown || (!m_events.empty() && !m_pending); });
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        *event = m_events.front().Detach();
        m_events.pop_front();
        return S_OK;
    }

    // Completes at once if an event is queued; otherwise parks the request for QueueEvent or
    // Shutdown to complete. Only one request can be parked at a time.
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override
    {
        if (!callback)
            return E_INVALIDARG;
        CComPtr<IMFAsyncResult> result;
        HRESULT hr = MFCreateAsyncResult(nullptr, callback, state, &result);
        if (FAILED(hr))
            return hr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_shutdown)
                return MF_E_SHUTDOWN;
            if (m_pending)
                return MF_E_MULTIPLE_BEGIN;
            if (m_events.empty()) {
                m_pending = result;
                return S_OK;
            }
            // The event travels inside the result, so it leaves the queue here and EndGetEvent
            // reads it from the result, not from m_events.
            SetResultObject(result, m_events.front());
            m_events.pop_front();
        }
        return MFInvokeCallback(result);
    }

    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override
    {
        if (!result || !event)
            return E_POINTER;
        *event = nullptr;
        {
            // Shutdown wins over delivery: an event already attached to the result is not handed
            // out once the flag is set.
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_shutdown)
                return MF_E_SHUTDOWN;
        }
        const HRESULT status = result->GetStatus();
        if (FAILED(status))
            return status;
        CComPtr<IUnknown> object;
        HRESULT hr = result->GetObject(&object);
        if (FAILED(hr))
            return E_INVALIDARG;
        // QueryInterface adds the reference that the caller must release.
        return object->QueryInterface(event);
    }

    HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) override
    {
        if (!event)
            return E_POINTER;
        CComPtr<IMFAsyncResult> deliver;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_shutdown)
                return MF_E_SHUTDOWN;
            if (m_pending) {
                // Emptying m_pending before the callback runs lets that callback call
                // BeginGetEvent again for the next event.
                deliver = std::move(m_pending);
                SetResultObject(deliver, event);
            } else {
                m_events.emplace_back(event);
            }
        }
        // m_lock is not recursive, so a callback that re-entered the queue on this thread would
        // deadlock if it were still held.
        if (deliver)
            return MFInvokeCallback(deliver); // outside the lock
        // One new event can satisfy only one waiter, so waking one is enough.
        m_changed.notify_one();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extended, HRESULT status,
                                                 const PROPVARIANT* value) override
    {
        CComPtr<IMFMediaEvent> event;
        const HRESULT hr = MFCreateMediaEvent(type, extended, status, value, &event);
        return SUCCEEDED(hr) ? QueueEvent(event) : hr;
    }

    HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType type, REFGUID extended, HRESULT status,
                                                 IUnknown* value) override
    {
        PROPVARIANT v{};
        v.vt = VT_UNKNOWN;
        // The pointer is only borrowed: the event's constructor makes its own copy, so v must not
        // be cleared here.
        v.punkVal = value;
        return QueueEventParamVar(type, extended, status, &v);
    }

    // Ends the queue: waiting GetEvent calls return MF_E_SHUTDOWN and a pending
    // BeginGetEvent completes with MF_E_SHUTDOWN, so its callback is not held.
    HRESULT STDMETHODCALLTYPE Shutdown() override
    {
        CComPtr<IMFAsyncResult> pending;
        // Declared outside the locked block so the dropped events are released after the mutex is
        // unlocked.
        std::deque<CComPtr<IMFMediaEvent>> dropped;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_shutdown)
                return MF_E_SHUTDOWN;
            m_shutdown = true;
            pending = std::move(m_pending);
            dropped.swap(m_events);
        }
        // Every blocked GetEvent must wake to see the flag, unlike in QueueEvent.
        m_changed.notify_all();
        if (pending) {
            pending->SetStatus(MF_E_SHUTDOWN);
            MFInvokeCallback(pending);
        }
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(EventQueue, IMFMediaEventQueue), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CComPtr<IMFMediaEvent>> m_events;
    // Set only while m_events is empty, and QueueEvent fills it before touching the list, so a
    // parked request and queued events never coexist.
    CComPtr<IMFAsyncResult> m_pending;
    bool m_shutdown = false;
};

} // namespace
} // namespace MediaFoundation

using namespace MediaFoundation;

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event)
{
    if (!event)
        return E_POINTER;
    return Com::CreateInstance<MediaEvent>(event, type, extendedType, status, value);
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue)
{
    if (!queue)
        return E_POINTER;
    return Com::CreateInstance<EventQueue>(queue);
}
