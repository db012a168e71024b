#pragma once
// A rateless media sink whose stream sinks hand every sample to a callback
// instead of writing it anywhere. Each stream sink runs its clock
// transitions, samples and markers in order on a private work queue and
// raises the stream-sink events through its own event queue.
//
// Locks: the media sink's before a stream sink's; a stream sink never takes
// the media sink's. The sample callback runs on the stream's work queue with
// the stream's lock held; the stream-added callback under the sink's lock.

#include "media/mfutils/traced_lock.h"
#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"

#include <atomic>
#include <deque>
#include <vector>

namespace Vorlane::MFUtils {

class ISinkSampleCallback {
public:
    virtual ~ISinkSampleCallback() = default;
    // type is the stream's current type; the result is not used.
    virtual HRESULT OnSinkSample(DWORD streamId, IMFSample* sample, IMFMediaType* type, int context) = 0;
};

class IMediaSinkCallback {
public:
    virtual ~IMediaSinkCallback() = default;
    virtual HRESULT OnStreamSinkAdded(IMFStreamSink* streamSink) = 0;
};

// A work item's state: what the stream sink is to do.
class CAsyncQueueOperation : public IUnknown {
public:
    enum Operation {
        OpStart = 1,
        OpRestart = 2,
        OpPause = 3,
        OpStop = 4,
        OpProcessSample = 5,
        OpPlaceMarker = 6,
    };

    explicit CAsyncQueueOperation(Operation operation) : operation(operation) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    virtual ~CAsyncQueueOperation() = default;

    Operation GetOperation() const { return operation; }

private:
    std::atomic<ULONG> refCount{1};
    Operation operation;
};

// A marker waiting among the samples, with its context value.
class CMarkerInfo : public IUnknown {
public:
    // E_OUTOFMEMORY or a bad type: the value stays empty (Context() tells).
    explicit CMarkerInfo(const PROPVARIANT* context);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    const PROPVARIANT& Context() const { return context; }

private:
    virtual ~CMarkerInfo();

    std::atomic<ULONG> refCount{1};
    PROPVARIANT context;
};

class CMediaSinkWithCallback;

class CStreamSinkWithCallback : public IMFStreamSink, public IMFAsyncCallback {
public:
    CStreamSinkWithCallback(CMediaSinkWithCallback* mediaSink, ISinkSampleCallback* sampleCallback, int context,
                            DWORD streamId);

    // The work queue, then the event queue.
    HRESULT Initialize();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMFMediaEventGenerator: an event queue is made first when there is none.
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                         const PROPVARIANT* value) override;

    // IMFStreamSink
    HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** sink) override;
    HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* identifier) override;
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override;
    // Queued for the work queue; ignored without a callback or type handler.
    HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* sample) override;
    HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE type, const PROPVARIANT* markerValue,
                                          const PROPVARIANT* contextValue) override;
    // Ends the event queue; pending samples and markers stay.
    HRESULT STDMETHODCALLTYPE Flush() override;

    // IMFAsyncCallback
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

    // From the media sink's clock interface.
    HRESULT Start(MFTIME systemTime);
    HRESULT QueueOperation(CAsyncQueueOperation::Operation operation);

private:
    virtual ~CStreamSinkWithCallback();

    // Under streamLock.
    CComPtr<IMFMediaEventQueue> EventQueue(HRESULT* hr);
    HRESULT DeliverPendingItems(bool discard);
    HRESULT Event(MediaEventType type, HRESULT status, const PROPVARIANT* value = nullptr);

    CComPtr<IMFMediaSink> mediaSink;
    CComPtr<IMFMediaTypeHandler> typeHandler;
    CComPtr<IMFMediaEventQueue> eventQueue;
    ISinkSampleCallback* sampleCallback;
    int context;
    std::atomic<ULONG> refCount{1};
    DWORD streamId;
    DWORD workQueueId = 0xFFFFFFFF;
    std::deque<CComPtr<IUnknown>> pendingItems;
    CRITICAL_SECTION streamLock;
    MFTIME clockStartTime = 0;
};

class CMediaSinkWithCallback : public IMFMediaSink, public IMFClockStateSink {
public:
    // Neither callback is owned; streamAddedCallback may be null. The new
    // sink holds one reference for its creator.
    CMediaSinkWithCallback(ISinkSampleCallback* sampleCallback, IMediaSinkCallback* streamAddedCallback);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMFMediaSink: MF_E_SHUTDOWN for every call after Shutdown.
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
    HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD identifier, IMFMediaType* type, IMFStreamSink** sink) override;
    HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD identifier) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD index, IMFStreamSink** sink) override;
    HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD identifier, IMFStreamSink** sink) override;
    HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** clock) override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;

    // IMFClockStateSink: each stream sink queues the transition.
    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME systemTime, LONGLONG startOffset) override;
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME systemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME systemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME systemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME systemTime, float rate) override;

private:
    virtual ~CMediaSinkWithCallback();

    // Under sinkLock.
    void ReleaseStreamsAndClock();
    CStreamSinkWithCallback* FindStream(DWORD identifier, size_t* index = nullptr) const;
    HRESULT QueueOnEveryStream(CAsyncQueueOperation::Operation operation);

    CComPtr<IMFPresentationClock> presentationClock;
    std::vector<CComPtr<CStreamSinkWithCallback>> streamSinks;
    ISinkSampleCallback* sampleCallback;
    IMediaSinkCallback* streamAddedCallback;
    int context = 0;
    bool isShutdown = false;
    std::atomic<ULONG> refCount{1};
    CRITICAL_SECTION sinkLock;
};

} // namespace Vorlane::MFUtils
