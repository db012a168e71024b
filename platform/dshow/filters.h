/*
 * Declares the bases that concrete filters and pins build on. A derived filter supplies its pins
 * through GetPinCount and GetPin, and a derived pin supplies CheckMediaType and overrides the
 * hooks that CBasePin calls while connecting. State changes go from the filter to Active, Inactive
 * and Run on its connected pins, while pins look back through m_pFilter for the state and for
 * their reference count. Pins and filters each carry a version number that marks changes to what
 * their enumerators list.
 */
#pragma once
// The filter and pin base classes: CBaseFilter, CBasePin with type
// negotiation, CBaseInputPin and CBaseOutputPin with allocators and
// streaming, and the pin and media type enumerators.

#include "platform/dshow/media_type.h"
#include "platform/dshow/samples.h"

class CBasePin;

// Holds the state, clock and graph links, but not the pins. Each state change asks GetPinCount
// once and then GetPin for every index below it, so the pin set must not change during that walk.
class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* hr = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    // The pins, by index; the version counts changes to the set.
    virtual int GetPinCount() = 0;
    // May return null, which the walks in Stop, Pause, Run and FindPin skip. They do not release
    // the pointer, so no reference should be added for them.
    virtual CBasePin* GetPin(int index) = 0;
    virtual LONG GetPinVersion() { return m_PinVersion; }
    // To be called after the set of pins changes, so that enumerators already handed out can
    // notice it.
    void IncrementPinVersion() { ++m_PinVersion; }

    BOOL IsActive();
    // Reads the atomic state without taking m_pLock, whereas IsActive takes it. Pins rely on this
    // one when they connect and disconnect.
    BOOL IsStopped();
    // Sends an event to the graph's IMediaEventSink (E_NOTIMPL without one).
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // The current stream time: clock − tStart (VFW_E_NO_CLOCK without a clock).
    HRESULT StreamTime(REFERENCE_TIME& time);
    // Adds no reference, and is null while the filter is in no graph.
    IFilterGraph* GetFilterGraph() { return m_pGraph; }

protected:
    std::atomic<FILTER_STATE> m_State{State_Stopped}; // read by streaming threads
    IReferenceClock* m_pClock = nullptr; // counted
    // The clock time at which stream time is zero; each Run replaces it.
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    // Passed in and not owned: the lock must outlive the filter. Methods of this class nest their
    // use of it, as Run does by calling Pause.
    CCritSec* m_pLock;
    std::wstring m_pName;
    IFilterGraph* m_pGraph = nullptr; // not counted
    IMediaEventSink* m_pSink = nullptr; // not counted
    std::atomic<LONG> m_PinVersion{1};
};

// One connection point of a filter. It counts as connected exactly while m_Connected is set, and
// m_mt then holds the agreed type once SetMediaType has stored it.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name,
             PIN_DIRECTION direction);
    ~CBasePin() override;

    // Queries answer with the pin; references count on the filter.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
    LPUNKNOWN GetOwner() const { return GetNonDelegatingUnknown(); }

    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    STDMETHODIMP Notify(IBaseFilter* self, Quality quality) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // Negotiation hooks.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // The base copies the type into m_mt. An override that does not call it leaves
    // CurrentMediaType and ConnectionMediaType without the agreed type.
    virtual HRESULT SetMediaType(const CMediaType* type);
    // The pin's preferred types: S_OK, VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    // To be called when the list behind GetMediaType changes, so that a walk over the old list can
    // be detected.
    void IncrementTypeVersion() { ++m_TypeVersion; }
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // Undoes what CheckConnect and CompleteConnect acquired. It is also called after a failed
    // CheckConnect or CheckMediaType, when m_Connected is still null, so an override must cope
    // with having little or nothing to undo. A failure here makes Disconnect keep the connection.
    virtual HRESULT BreakConnect();

    // State changes from the filter.
    virtual HRESULT Active() { return S_OK; }
    // Clears the error flag for the next start; an override that does not call it has to do so
    // itself.
    virtual HRESULT Inactive() { m_bRunTimeError = FALSE; return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

    BOOL IsConnected() const { return m_Connected != nullptr; }
    // Adds no reference; a caller that keeps the pointer beyond the connection must take its own.
    IPin* GetConnected() { return m_Connected; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    LPCWSTR Name() const { return m_pName.c_str(); }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }
    CBaseFilter* Filter() { return m_pFilter; }

protected:
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    HRESULT DisconnectInternal();

    std::wstring m_pName;
    IPin* m_Connected = nullptr; // counted
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    std::atomic<BOOL> m_bRunTimeError{FALSE};
    // While FALSE, Connect and ReceiveConnection need a stopped filter. Disconnect needs one
    // whatever this says.
    BOOL m_bCanReconnectWhenActive = FALSE;
    BOOL m_bTryMyTypesFirst = FALSE;
    // Not counted: the pin's own references already go to the filter, and a counted pointer from a
    // pin that the filter holds would keep the filter alive for good.
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink = nullptr;
    std::atomic<LONG> m_TypeVersion{1};
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    // The largest signed 64-bit value, so the segment has an open end until NewSegment sets one.
    REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
    double m_dRate = 1.0;
};

// The sending end of a connection. It refers to its peer twice, as IPin in m_Connected and as
// IMemInputPin in m_pInputPin, each with its own reference, so a disconnect has to give back both.
class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name);
    ~CBaseOutputPin() override;

    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // The allocator: the input's if it offers one, else our own; then
    // sizes it with DecideBufferSize and tells the input.
    virtual HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator);
    virtual HRESULT InitAllocator(IMemAllocator** allocator);
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                      DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // Calls for input pins only.
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    IMemAllocator* Allocator() { return m_pAllocator; }

protected:
    IMemAllocator* m_pAllocator = nullptr; // counted
    IMemInputPin* m_pInputPin = nullptr;   // counted
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name);
    ~CBaseInputPin() override;

    // IMemInputPin brings in a second IUnknown base that CBasePin's methods do not override, so
    // this class has to define the three methods again for both.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    // Checks the state and keeps the sample's properties in SampleProps().
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP Notify(IBaseFilter* self, Quality quality) override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;
    // S_OK when a sample may be received now; S_FALSE while flushing.
    virtual HRESULT CheckStreaming();

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }
    // Points into the pin itself, so the contents last only until the next sample overwrites them.
    const AM_SAMPLE2_PROPERTIES* SampleProps() const { return &m_SampleProps; }
    IMemAllocator* Allocator() { return m_pAllocator; }

protected:
    IMemAllocator* m_pAllocator = nullptr; // counted
    BOOL m_bReadOnly = FALSE;
    // Atomic, so IsFlushing can be read from another thread without a lock.
    std::atomic<BOOL> m_bFlushing{FALSE};
    AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

// The IUnknown of an enumerator: it answers IUnknown and I only.
template <class I>
class CEnumUnknown : public I {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Com::IidOf<I>())) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is kept in a local because the object, and m_cRef with it, may be gone by the
        // return statement.
        const LONG left = --m_cRef;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

protected:
    // Protected, so that outside code ends an enumerator through Release, and virtual, so that
    // delete this runs the derived destructor.
    virtual ~CEnumUnknown() = default;

private:
    // Starts at 1 for the creator. EnumPins and EnumMediaTypes hand that reference straight to
    // their caller without another AddRef.
    std::atomic<LONG> m_cRef{1};
};

// Enumerates a filter's pins; out of sync when the pin set changes.
class CEnumPins : public CEnumUnknown<IEnumPins> {
public:
    CEnumPins(CBaseFilter* filter, CEnumPins* from = nullptr);
    ~CEnumPins() override;
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** copy) override;

private:
    CBaseFilter* m_pFilter;
    int m_Position = 0;
    LONG m_Version;
};

// Enumerates a pin's preferred types; out of sync when they change.
class CEnumMediaTypes : public CEnumUnknown<IEnumMediaTypes> {
public:
    CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* from = nullptr);
    ~CEnumMediaTypes() override;
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    // CBasePin::TryMediaTypes calls this when Next reports that it is out of sync and then retries
    // without a limit, so a reset must bring the enumerator back in step with the pin.
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** copy) override;

private:
    CBasePin* m_pPin;
    int m_Position = 0;
    LONG m_Version;
};
