// The callback media sink and its stream sinks.

#include "media/mfutils/media_sink_with_callback.h"

#include <log4cxx/logger.h>

#include <new>

namespace Vorlane::MFUtils {
namespace {

// Delivers Media Foundation samples to a client callback through a media sink that holds a list of
// stream sinks. ProcessSample and PlaceMarker append to the stream's pending list and queue an
// operation; Invoke later runs it on the stream's own work queue, hands samples to the callback
// and raises the stream events. Clock changes reach the streams as queued operations in the same
// way. The sink's lock guards the list, the clock and the shutdown flag, while a stream's lock
// guards its pending items and event queue. Where both are needed, the sink's lock is taken first.
// Sink and streams hold references to each other until a stream is removed or Shutdown runs.
log4cxx::LoggerPtr MediaSinkWithCallbackLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Vorlane.MFUtils.CMediaSinkWithCallback");
    return logger;
}

// How often a thread retries a held critical section before it goes to sleep; it has an effect
// only on machines with several processors.
constexpr DWORD kSpinCount = 4000;
// Marks a stream that has no work queue, so that its destructor has nothing to unlock.
constexpr DWORD kNoWorkQueue = 0xFFFFFFFF;
const wchar_t kSinkLockName[] = L"m_csMediaSink";
const wchar_t kStreamLockName[] = L"m_csStreamSink";

// Shared QueryInterface for the objects that travel as plain IUnknown state or list items. They
// answer to no other interface, so the receiving code recognises them with dynamic_cast instead.
template <class T>
HRESULT AnswerUnknown(T* self, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IUnknown*>(self);
    self->AddRef();
    return S_OK;
}

} // namespace

// ---- Work items and markers ----

HRESULT CAsyncQueueOperation::QueryInterface(REFIID iid, void** object) { return AnswerUnknown(this, iid, object); }
ULONG CAsyncQueueOperation::AddRef() { return refCount.fetch_add(1) + 1; }
ULONG CAsyncQueueOperation::Release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    // fetch_sub returns the value before the subtraction: with 1 reference left it gives 1, left
    // becomes 0 and the object goes.
    const ULONG left = refCount.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// Takes its own copy of the value, since the event that carries it is raised later, on the work
// queue. A null value leaves the context empty, and a failed copy is logged without stopping the
// marker.
CMarkerInfo::CMarkerInfo(const PROPVARIANT* value)
{
    // Must come first: the destructor clears the context even when nothing was copied into it.
    PropVariantInit(&context);
    if (value && FAILED(PropVariantCopy(&context, value)))
        LOG4CXX_WARN(MediaSinkWithCallbackLog(), "CMarkerInfo(): the marker's context value could not be copied");
}

CMarkerInfo::~CMarkerInfo() { PropVariantClear(&context); }

HRESULT CMarkerInfo::QueryInterface(REFIID iid, void** object) { return AnswerUnknown(this, iid, object); }
ULONG CMarkerInfo::AddRef() { return refCount.fetch_add(1) + 1; }
ULONG CMarkerInfo::Release()
{
    const ULONG left = refCount.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// ---- Stream sink ----

CStreamSinkWithCallback::CStreamSinkWithCallback(CMediaSinkWithCallback* sink, ISinkSampleCallback* callback,
                                                 int contextValue, DWORD identifier)
    : mediaSink(static_cast<IMFMediaSink*>(sink)), sampleCallback(callback), context(contextValue),
      streamId(identifier)
{
    InitializeCriticalSectionAndSpinCount(&streamLock, kSpinCount);
}

CStreamSinkWithCallback::~CStreamSinkWithCallback()
{
    // Gives back the reference on the work queue that MFAllocateWorkQueue handed out in
    // Initialize.
    if (workQueueId != kNoWorkQueue)
        MFUnlockWorkQueue(workQueueId);
    DeleteCriticalSection(&streamLock);
    pendingItems.clear();
    eventQueue.Release();
    typeHandler.Release();
    mediaSink.Release();
}

// Does the part of the set-up that can fail, which the constructor has no way to report. It has to
// succeed before the stream is shared, because QueueOperation needs the work queue.
HRESULT CStreamSinkWithCallback::Initialize()
{
    DWORD queue = kNoWorkQueue;
    HRESULT hr = MFAllocateWorkQueue(&queue);
    if (FAILED(hr))
        return hr;
    // Stored only after success, so the destructor never unlocks a queue that was not allocated.
    workQueueId = queue;
    return MFCreateEventQueue(&eventQueue);
}

HRESULT CStreamSinkWithCallback::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // IMFStreamSink derives from IMFMediaEventGenerator, so one pointer serves both.
    // IMFAsyncCallback is a separate base and needs its own cast.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Com::IidOf<IMFStreamSink>()) ||
        IsEqualIID(iid, Com::IidOf<IMFMediaEventGenerator>())) {
        *object = static_cast<IMFStreamSink*>(this);
    } else if (IsEqualIID(iid, Com::IidOf<IMFAsyncCallback>())) {
        *object = static_cast<IMFAsyncCallback*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CStreamSinkWithCallback::AddRef() { return refCount.fetch_add(1) + 1; }

ULONG CStreamSinkWithCallback::Release()
{
    const ULONG left = refCount.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// Returns the event queue and creates a new one if there is none, as after a Flush. The caller
// must hold the stream's lock and check hr before using the result.
CComPtr<IMFMediaEventQueue> CStreamSinkWithCallback::EventQueue(HRESULT* hr)
{
    *hr = S_OK;
    if (!eventQueue)
        *hr = MFCreateEventQueue(&eventQueue);
    return eventQueue;
}

HRESULT CStreamSinkWithCallback::GetEvent(DWORD flags, IMFMediaEvent** event)
{
    HRESULT hr = S_OK;
    // A reference of its own keeps the queue alive if Flush releases the member while this call is
    // still waiting. The Shutdown in Flush then ends the wait with an error.
    CComPtr<IMFMediaEventQueue> queue;
    {
        CTracedLock lock(&streamLock, kStreamLockName);
        queue = EventQueue(&hr);
    }
    // Waits without the stream's lock, so that the work queue can raise the event.
    return SUCCEEDED(hr) ? queue->GetEvent(flags, event) : hr;
}

HRESULT CStreamSinkWithCallback::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state)
{
    HRESULT hr = S_OK;
    CComPtr<IMFMediaEventQueue> queue;
    {
        CTracedLock lock(&streamLock, kStreamLockName);
        queue = EventQueue(&hr);
    }
    return SUCCEEDED(hr) ? queue->BeginGetEvent(callback, state) : hr;
}

HRESULT CStreamSinkWithCallback::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event)
{
    HRESULT hr = S_OK;
    CComPtr<IMFMediaEventQueue> queue;
    {
        CTracedLock lock(&streamLock, kStreamLockName);
        queue = EventQueue(&hr);
    }
    return SUCCEEDED(hr) ? queue->EndGetEvent(result, event) : hr;
}

HRESULT CStreamSinkWithCallback::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                            const PROPVARIANT* value)
{
    HRESULT hr = S_OK;
    CComPtr<IMFMediaEventQueue> queue;
    {
        CTracedLock lock(&streamLock, kStreamLockName);
        queue = EventQueue(&hr);
    }
    return SUCCEEDED(hr) ? queue->QueueEventParamVar(type, extendedType, status, value) : hr;
}

HRESULT CStreamSinkWithCallback::GetMediaSink(IMFMediaSink** sink)
{
    if (!sink)
        return E_POINTER;
    *sink = nullptr;
    if (!mediaSink)
        return E_FAIL;
    return mediaSink.CopyTo(sink);
}

HRESULT CStreamSinkWithCallback::GetIdentifier(DWORD* identifier)
{
    if (!identifier)
        return E_POINTER;
    *identifier = streamId;
    return S_OK;
}

HRESULT CStreamSinkWithCallback::GetMediaTypeHandler(IMFMediaTypeHandler** handler)
{
    if (!handler)
        return E_POINTER;
    *handler = nullptr;
    CTracedLock lock(&streamLock, kStreamLockName);
    // Created on first use. AddStreamSink asks for the handler straight away, to set the stream's
    // type; without a handler, ProcessSample accepts samples but drops them.
    if (!typeHandler) {
        const HRESULT hr = MFCreateSimpleTypeHandler(&typeHandler);
        if (FAILED(hr))
            return hr;
    }
    return typeHandler.CopyTo(handler);
}

// Queues the sample and returns without waiting for its delivery. The request for the next sample
// comes from Invoke, once this one has been delivered.
HRESULT CStreamSinkWithCallback::ProcessSample(IMFSample* sample)
{
    if (!sample)
        return E_POINTER;
    CTracedLock lock(&streamLock, kStreamLockName);
    if (!sampleCallback || !typeHandler)
        return S_OK;
    try {
        pendingItems.emplace_back(static_cast<IUnknown*>(sample));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The lock is held from the append to here, and Invoke needs the same lock. The new item is
    // therefore still the last one if queueing fails, and pop_back removes exactly that item.
    const HRESULT hr = QueueOperation(CAsyncQueueOperation::OpProcessSample);
    if (FAILED(hr)) {
        // Not taken: nothing would deliver it.
        pendingItems.pop_back();
        LOG4CXX_WARN(MediaSinkWithCallbackLog(), "ProcessSample(): stream " << streamId << " could not queue the sample, 0x" << std::hex
                                                         << hr);
    }
    return hr;
}

// Puts the marker in the same list as the samples, so its event is raised only after the samples
// placed before it have been handled. Of the arguments, just the context value is kept, to be
// returned with the event.
HRESULT CStreamSinkWithCallback::PlaceMarker(MFSTREAMSINK_MARKER_TYPE, const PROPVARIANT*,
                                             const PROPVARIANT* contextValue)
{
    CTracedLock lock(&streamLock, kStreamLockName);
    CComPtr<IUnknown> marker;
    // Attach adds no reference, so the new object's count must already include this one.
    marker.Attach(new (std::nothrow) CMarkerInfo(contextValue));
    if (!marker)
        return E_OUTOFMEMORY;
    try {
        pendingItems.push_back(marker);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = QueueOperation(CAsyncQueueOperation::OpPlaceMarker);
    if (FAILED(hr)) {
        pendingItems.pop_back();
        LOG4CXX_WARN(MediaSinkWithCallbackLog(), "PlaceMarker(): stream " << streamId << " could not queue the marker, 0x" << std::hex
                                                       << hr);
    }
    return hr;
}

// Shuts the event queue down, which releases callers waiting for an event, and drops it.
// Operations still on the work queue then find no event queue in Invoke and do nothing. Removing a
// stream and shutting down the sink both go through here.
HRESULT CStreamSinkWithCallback::Flush()
{
    CTracedLock lock(&streamLock, kStreamLockName);
    if (eventQueue) {
        eventQueue->Shutdown();
        eventQueue.Release();
    }
    return S_OK;
}

HRESULT CStreamSinkWithCallback::GetParameters(DWORD*, DWORD*) { return E_NOTIMPL; }

// Called by Media Foundation on a work queue thread for an operation that QueueOperation put
// there. The operation itself is the state object of the result.
HRESULT CStreamSinkWithCallback::Invoke(IMFAsyncResult* result)
{
    if (!result)
        return E_POINTER;
    CComPtr<IUnknown> state;
    const HRESULT got = result->GetState(&state);
    if (FAILED(got))
        return got;
    auto* operation = dynamic_cast<CAsyncQueueOperation*>(state.p);
    if (!operation)
        return E_INVALIDARG;

    // Held for the whole operation, so the client's sample callback also runs under this lock. The
    // same thread may enter it again, which DeliverPendingItems does and which lets the callback
    // call back into the stream.
    CTracedLock lock(&streamLock, kStreamLockName);
    if (!eventQueue)
        return S_OK; // flushed or shut down
    switch (operation->GetOperation()) {
    case CAsyncQueueOperation::OpStart:
    case CAsyncQueueOperation::OpRestart:
        Event(MEStreamSinkStarted, S_OK);
        Event(MEStreamSinkRequestSample, S_OK);
        // Samples that arrived before the start and are still pending go out now, timed against
        // the new clock start.
        DeliverPendingItems(false);
        break;
    case CAsyncQueueOperation::OpPause:
        Event(MEStreamSinkPaused, S_OK);
        break;
    case CAsyncQueueOperation::OpStop:
        // Discards before reporting the stop, so the aborted markers are raised ahead of
        // MEStreamSinkStopped.
        DeliverPendingItems(true);
        Event(MEStreamSinkStopped, S_OK);
        break;
    case CAsyncQueueOperation::OpProcessSample: {
        // One operation empties the whole list. If three samples are queued before the first
        // operation runs, it delivers all three and the other two find nothing, yet each of the
        // three requests one sample, so requests still match samples. After a failure an MEError
        // event takes the place of the request.
        HRESULT hr = DeliverPendingItems(false);
        if (SUCCEEDED(hr))
            hr = Event(MEStreamSinkRequestSample, S_OK);
        if (FAILED(hr))
            Event(MEError, hr);
        break;
    }
    case CAsyncQueueOperation::OpPlaceMarker:
        if (const HRESULT hr = DeliverPendingItems(false); FAILED(hr))
            Event(MEError, hr);
        break;
    }
    return S_OK;
}

// Raises an event on the existing queue and, unlike QueueEvent, never creates a new one. The
// caller must hold the stream's lock.
HRESULT CStreamSinkWithCallback::Event(MediaEventType type, HRESULT status, const PROPVARIANT* value)
{
    // The callback may have flushed the stream during a delivery.
    if (!eventQueue)
        return MF_E_SHUTDOWN;
    return eventQueue->QueueEventParamVar(type, GUID_NULL, status, value);
}

// Empties the pending list from the front, in order of arrival. With discard set, samples are
// dropped without reaching the callback and markers are still answered, with E_ABORT, so that
// whoever placed them learns their fate.
HRESULT CStreamSinkWithCallback::DeliverPendingItems(bool discard)
{
    CTracedLock lock(&streamLock, kStreamLockName);
    while (!pendingItems.empty()) {
        CComPtr<IUnknown> item = pendingItems.front();
        // Taken off before it is handled, so an item that fails is not tried again; the local
        // reference keeps it alive meanwhile.
        pendingItems.pop_front();

        CComPtr<IMFSample> sample;
        // Tells samples from markers: a CMarkerInfo answers only to IUnknown, so it fails this
        // query and is picked out by the cast below.
        if (SUCCEEDED(item->QueryInterface(IID_PPV_ARGS(&sample)))) {
            if (discard)
                continue;
            LONGLONG time = 0;
            // Makes the time relative to the clock start and writes it back into the sample
            // itself. In units of 100 nanoseconds, a sample at 25000000 with a start at 10000000
            // becomes 15000000, or 1.5 seconds. The subtraction is unsigned because signed
            // overflow is undefined. A sample without a time fails here and is dropped.
            HRESULT hr = sample->GetSampleTime(&time);
            if (SUCCEEDED(hr))
                hr = sample->SetSampleTime(
                    static_cast<LONGLONG>(static_cast<ULONGLONG>(time) - static_cast<ULONGLONG>(clockStartTime)));
            CComPtr<IMFMediaType> type;
            if (SUCCEEDED(hr))
                hr = typeHandler ? typeHandler->GetCurrentMediaType(&type) : MF_E_NOT_INITIALIZED;
            if (FAILED(hr)) {
                LOG4CXX_WARN(MediaSinkWithCallbackLog(), "DeliverPendingItems(): stream " << streamId << " dropped a sample, 0x"
                                                                        << std::hex << hr);
                // Ends the pass; items behind the failed one stay in the list until a later
                // operation delivers them.
                return hr;
            }
            if (sampleCallback)
                sampleCallback->OnSinkSample(streamId, sample, type, context);
        } else if (auto* marker = dynamic_cast<CMarkerInfo*>(item.p)) {
            // Checked again for each marker, since the callback for an earlier sample may have
            // flushed the stream.
            if (eventQueue)
                eventQueue->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, discard ? E_ABORT : S_OK,
                                               &marker->Context());
        }
    }
    return S_OK;
}

HRESULT CStreamSinkWithCallback::Start(MFTIME systemTime)
{
    CTracedLock lock(&streamLock, kStreamLockName);
    // Set before the operation is queued, so that the deliveries it triggers already subtract the
    // new start time.
    clockStartTime = systemTime;
    return QueueOperation(CAsyncQueueOperation::OpStart);
}

// Wraps the operation in a COM object and puts it on the stream's work queue, with the stream as
// callback. The work item holds its own references to both, so they last until Invoke has run even
// if the stream is removed first.
HRESULT CStreamSinkWithCallback::QueueOperation(CAsyncQueueOperation::Operation operation)
{
    CComPtr<IUnknown> state;
    state.Attach(new (std::nothrow) CAsyncQueueOperation(operation));
    if (!state)
        return E_OUTOFMEMORY;
    CTracedLock lock(&streamLock, kStreamLockName);
    return MFPutWorkItem(workQueueId, static_cast<IMFAsyncCallback*>(this), state);
}

// ---- Media sink ----

CMediaSinkWithCallback::CMediaSinkWithCallback(ISinkSampleCallback* sample, IMediaSinkCallback* streamAdded)
    : sampleCallback(sample), streamAddedCallback(streamAdded)
{
    InitializeCriticalSectionAndSpinCount(&sinkLock, kSpinCount);
}

CMediaSinkWithCallback::~CMediaSinkWithCallback()
{
    {
        CTracedLock lock(&sinkLock, kSinkLockName);
        ReleaseStreamsAndClock();
    }
    DeleteCriticalSection(&sinkLock);
}

HRESULT CMediaSinkWithCallback::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // IUnknown is answered through IMFMediaSink each time, because COM compares IUnknown pointers
    // to decide whether two interfaces belong to the same object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Com::IidOf<IMFMediaSink>())) {
        *object = static_cast<IMFMediaSink*>(this);
    } else if (IsEqualIID(iid, Com::IidOf<IMFClockStateSink>())) {
        *object = static_cast<IMFClockStateSink*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CMediaSinkWithCallback::AddRef() { return refCount.fetch_add(1) + 1; }

ULONG CMediaSinkWithCallback::Release()
{
    const ULONG left = refCount.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CMediaSinkWithCallback::GetCharacteristics(DWORD* characteristics)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    if (!characteristics)
        return E_POINTER;
    *characteristics = MEDIASINK_RATELESS;
    return S_OK;
}

// Searches the list in order; the sink's lock must be held. The pointer returned carries no added
// reference, so it is good only while the list holds the stream. index is written only on a match.
CStreamSinkWithCallback* CMediaSinkWithCallback::FindStream(DWORD identifier, size_t* index) const
{
    for (size_t i = 0; i < streamSinks.size(); ++i) {
        DWORD id = 0;
        if (SUCCEEDED(streamSinks[i]->GetIdentifier(&id)) && id == identifier) {
            if (index)
                *index = i;
            return streamSinks[i];
        }
    }
    return nullptr;
}

// Builds the stream completely before listing it, so a failure on the way leaves the list as it
// was. An identifier already in use is refused, which keeps FindStream unambiguous.
HRESULT CMediaSinkWithCallback::AddStreamSink(DWORD identifier, IMFMediaType* type, IMFStreamSink** sink)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    if (!sink)
        return E_POINTER;
    *sink = nullptr;
    if (FindStream(identifier))
        return MF_E_STREAMSINK_EXISTS;

    CComPtr<CStreamSinkWithCallback> stream;
    stream.Attach(new (std::nothrow) CStreamSinkWithCallback(this, sampleCallback, context, identifier));
    if (!stream)
        return E_OUTOFMEMORY;
    HRESULT hr = stream->Initialize();
    if (FAILED(hr)) {
        LOG4CXX_WARN(MediaSinkWithCallbackLog(), "AddStreamSink(): stream " << identifier << " could not start, 0x" << std::hex << hr);
        return hr;
    }
    CComPtr<IMFMediaTypeHandler> handler;
    if (SUCCEEDED(stream->GetMediaTypeHandler(&handler)))
        handler->SetCurrentMediaType(type);
    try {
        streamSinks.push_back(stream);
    } catch (const std::bad_alloc&) {
        stream->Flush();
        return E_OUTOFMEMORY;
    }
    IMFStreamSink* added = stream;
    // A reference for the caller, separate from the one the list holds.
    added->AddRef();
    *sink = added;
    // Runs under the sink's lock, after the stream has been listed, so the callback can already
    // find it through the sink on this thread.
    if (streamAddedCallback)
        streamAddedCallback->OnStreamSinkAdded(added);
    return S_OK;
}

HRESULT CMediaSinkWithCallback::RemoveStreamSink(DWORD identifier)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    size_t index = 0;
    CStreamSinkWithCallback* stream = FindStream(identifier, &index);
    if (!stream)
        return MF_E_INVALIDSTREAMNUMBER;
    // Flushed first because others may still hold the stream after it leaves the list, and their
    // waits for events have to end.
    stream->Flush();
    streamSinks.erase(streamSinks.begin() + static_cast<std::ptrdiff_t>(index));
    return S_OK;
}

HRESULT CMediaSinkWithCallback::GetStreamSinkCount(DWORD* count)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    if (!count)
        return E_POINTER;
    *count = static_cast<DWORD>(streamSinks.size());
    return S_OK;
}

// The index is a position in the list, not an identifier, and it shifts on removal. With streams
// 7, 9 and 12, index 0 gives 7; once 7 is removed, it gives 9.
HRESULT CMediaSinkWithCallback::GetStreamSinkByIndex(DWORD index, IMFStreamSink** sink)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    if (!sink)
        return E_POINTER;
    *sink = nullptr;
    if (index >= streamSinks.size())
        return MF_E_INVALIDINDEX;
    IMFStreamSink* found = streamSinks[index];
    found->AddRef();
    *sink = found;
    return S_OK;
}

HRESULT CMediaSinkWithCallback::GetStreamSinkById(DWORD identifier, IMFStreamSink** sink)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    if (!sink)
        return E_POINTER;
    *sink = nullptr;
    IMFStreamSink* found = FindStream(identifier);
    if (!found)
        return MF_E_INVALIDSTREAMNUMBER;
    found->AddRef();
    *sink = found;
    return S_OK;
}

// Moves the sink's registration for clock changes from the old clock to the new one. If the old
// clock refuses to let go, it stays in place and the error is returned. A null clock just detaches
// the sink.
HRESULT CMediaSinkWithCallback::SetPresentationClock(IMFPresentationClock* clock)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    if (presentationClock) {
        const HRESULT hr = presentationClock->RemoveClockStateSink(static_cast<IMFClockStateSink*>(this));
        if (FAILED(hr))
            return hr;
    }
    presentationClock = clock;
    if (!clock)
        return S_OK;
    return clock->AddClockStateSink(static_cast<IMFClockStateSink*>(this));
}

HRESULT CMediaSinkWithCallback::GetPresentationClock(IMFPresentationClock** clock)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    if (!clock)
        return E_POINTER;
    *clock = nullptr;
    if (!presentationClock)
        return MF_E_NO_CLOCK;
    return presentationClock.CopyTo(clock);
}

// Shared by Shutdown and the destructor, with the sink's lock held by the caller. A second run
// finds an empty list and no clock, so it does nothing.
void CMediaSinkWithCallback::ReleaseStreamsAndClock()
{
    for (const CComPtr<CStreamSinkWithCallback>& stream : streamSinks)
        stream->Flush();
    streamSinks.clear();
    if (presentationClock) {
        presentationClock->RemoveClockStateSink(static_cast<IMFClockStateSink*>(this));
        presentationClock.Release();
    }
}

// Breaks the circle of references between the sink and its streams, so releasing the last outside
// reference is not enough without it. Afterwards the sink's own operations answer MF_E_SHUTDOWN,
// including a second Shutdown.
HRESULT CMediaSinkWithCallback::Shutdown()
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    ReleaseStreamsAndClock();
    isShutdown = true;
    return S_OK;
}

// Only queues the operation, so the clock is not held up by the streams' work. Each stream reports
// the change later through its own events. The sink's lock must be held.
HRESULT CMediaSinkWithCallback::QueueOnEveryStream(CAsyncQueueOperation::Operation operation)
{
    for (const CComPtr<CStreamSinkWithCallback>& stream : streamSinks)
        stream->QueueOperation(operation);
    return S_OK;
}

HRESULT CMediaSinkWithCallback::OnClockStart(MFTIME systemTime, LONGLONG)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    // Goes through Start rather than QueueOnEveryStream because the streams must also record the
    // start time.
    for (const CComPtr<CStreamSinkWithCallback>& stream : streamSinks)
        stream->Start(systemTime);
    return S_OK;
}

HRESULT CMediaSinkWithCallback::OnClockStop(MFTIME)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    return QueueOnEveryStream(CAsyncQueueOperation::OpStop);
}

HRESULT CMediaSinkWithCallback::OnClockPause(MFTIME)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    return QueueOnEveryStream(CAsyncQueueOperation::OpPause);
}

// Carries no new start time to the streams, so samples after a pause are still timed from the last
// OnClockStart.
HRESULT CMediaSinkWithCallback::OnClockRestart(MFTIME)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    return QueueOnEveryStream(CAsyncQueueOperation::OpRestart);
}

// Accepts any rate without acting on it, as delivery does not follow the clock's pace.
HRESULT CMediaSinkWithCallback::OnClockSetRate(MFTIME, float)
{
    CTracedLock lock(&sinkLock, kSinkLockName);
    if (isShutdown)
        return MF_E_SHUTDOWN;
    return S_OK;
}

} // namespace Vorlane::MFUtils
