/*
 * Runs the filter state machine and the pin side of connecting two filters. A filter passes Stop,
 * Pause and Run on to its connected pins under m_pLock, and pins check the filter's state before
 * they connect or disconnect. Connect chooses media types through AgreeMediaType and
 * TryMediaTypes, and AttemptConnection offers one type to the peer's ReceiveConnection. Both ends
 * run their hooks in the order CheckConnect, CheckMediaType, SetMediaType, CompleteConnect, and
 * use BreakConnect to undo them.
 */
#include "platform/dshow/filters.h"

#include "platform/com/memory.h"

#include <cstring>
#include <cwchar>

namespace {

// The size includes the terminator, so a two-character name takes 3 * sizeof(WCHAR) bytes. The
// caller owns the copy and frees it with CoTaskMemFree.
HRESULT CopyText(const std::wstring& text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out)
        return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

// Cuts the text to capacity - 1 characters and terminates it: with capacity 4, "Video" becomes
// "Vid". The capacity must be at least 1, because capacity - 1 would wrap around at zero.
void CopyName(const std::wstring& text, WCHAR* target, size_t capacity)
{
    const size_t length = std::min(text.size(), capacity - 1);
    std::wmemcpy(target, text.c_str(), length);
    target[length] = L'\0';
}

} // namespace

// --- CBaseFilter -----------------------------------------------------------

CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* hr)
    : CUnknown(name, outer, hr), m_clsid(clsid), m_pLock(lock)
{
}

CBaseFilter::~CBaseFilter()
{
    if (m_pClock)
        m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) || IsEqualIID(iid, IID_IPersist))
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// Carries on past a pin that fails, so each connected pin still gets its Inactive call. The first
// failure is returned, yet the filter ends up Stopped either way.
STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0, count = GetPinCount(); i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

// Only the step from Stopped activates pins; pausing a running filter just changes the state. A
// pin that fails Active ends the call with the filter still Stopped.
STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        for (int i = 0, count = GetPinCount(); i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start)
{
    CAutoLock lock(m_pLock);
    // Stored before the pins start, so StreamTime already counts from the new start when pin->Run
    // is called.
    m_tStart = start;
    // A stopped filter goes through Pause first, so that pins get Active before Run. Pause takes
    // m_pLock again, so the lock has to let one thread enter it twice.
    if (m_State == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0, count = GetPinCount(); i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Run(start);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock)
{
    CAutoLock lock(m_pLock);
    // AddRef comes before Release because the new clock may be the current one, which could
    // otherwise lose its last reference here. Null removes the clock.
    if (clock)
        clock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

// Having no clock is still a success: the caller gets null and S_OK. A clock comes with a
// reference that the caller must release.
STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins)
{
    if (!pins)
        return E_POINTER;
    *pins = new (std::nothrow) CEnumPins(this);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

// Compares with the same name that CBasePin::QueryId gives out, so an id from there finds its pin
// again. The match is case-sensitive, and the first of two pins with equal names wins.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin)
{
    if (!id || !pin)
        return E_POINTER;
    *pin = nullptr;
    CAutoLock lock(m_pLock);
    for (int i = 0, count = GetPinCount(); i < count; ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && std::wcscmp(candidate->Name(), id) == 0)
            return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info)
{
    if (!info)
        return E_POINTER;
    CopyName(m_pName, info->achName, MAX_FILTER_NAME);
    info->pGraph = m_pGraph;
    // The caller receives this reference and must release pGraph when it is not null.
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name)
{
    CAutoLock lock(m_pLock);
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        // The graph holds the filter: keep its event sink uncounted.
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            m_pSink = sink;
            sink->Release();
        }
    }
    m_pName = name ? name : L"";
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* info)
{
    if (info)
        *info = nullptr;
    return Com::NotImplemented("QueryVendorInfo");
}

BOOL CBaseFilter::IsActive()
{
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
}

BOOL CBaseFilter::IsStopped() { return m_State == State_Stopped; }

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    IMediaEventSink* sink = m_pSink;
    if (!sink)
        return E_NOTIMPL;
    // For these two events a zero param2 is replaced by this filter's IBaseFilter pointer, so the
    // sink can tell who sent it. No reference is added for it.
    if (code == EC_COMPLETE || code == EC_ERRORABORT)
        param2 = param2 ? param2 : reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& time)
{
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    const HRESULT hr = m_pClock->GetTime(&time);
    if (FAILED(hr))
        return hr;
    // Times are in 100 ns units: a clock at 50,000,000 and a start of 30,000,000 give 20,000,000,
    // two seconds into the stream. The result is negative before the start.
    time -= m_tStart;
    return S_OK;
}

// --- CBasePin --------------------------------------------------------------

CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr, hr), m_pName(name ? name : L""), m_dir(direction), m_pLock(lock),
      m_pFilter(filter)
{
}

CBasePin::~CBasePin()
{
    if (m_Connected)
        m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IPin))
        return GetInterface(static_cast<IPin*>(this), object);
    if (IsEqualIID(iid, IID_IQualityControl))
        return GetInterface(static_cast<IQualityControl*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// A caller that holds only a pin thereby keeps the whole filter alive.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// The type may be null, partial or complete; null lets the pins agree on anything. The lock is
// held through the whole negotiation, including the calls into the other pin.
STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    if (!receivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    CMediaType partial;
    if (type && FAILED(partial.Set(*type)))
        return E_OUTOFMEMORY;
    return AgreeMediaType(receivePin, type ? &partial : nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial)
{
    // A complete type gets a single attempt; neither pin's own list is searched.
    if (partial && !partial->IsPartiallySpecified())
        return AttemptConnection(receivePin, partial);

    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        // With m_bTryMyTypesFirst FALSE, round 0 compares true with false, so the receiver's types
        // go first and round 1 takes this pin's. With TRUE the order is reversed.
        const bool mine = (round == 0) == (m_bTryMyTypesFirst != FALSE);
        IEnumMediaTypes* types = nullptr;
        const HRESULT got = mine ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
        if (FAILED(got) || !types)
            continue;
        const HRESULT hr = TryMediaTypes(receivePin, partial, types);
        types->Release();
        if (SUCCEEDED(hr))
            return hr;
        // Plain refusals leave the general answer in place. A more specific error replaces it, and
        // the later round's wins.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES)
            failure = hr;
    }
    return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types)
{
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        const HRESULT hr = types->Next(1, &next, &fetched);
        if (hr != S_OK || fetched != 1 || !next) {
            // The type list changed during the walk, so the search starts again from the first
            // type, and types already refused may be tried once more.
            if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
                types->Reset();
                continue;
            }
            return failure;
        }
        CMediaType candidate;
        const HRESULT copied = candidate.Set(*next);
        DeleteMediaType(next);
        if (FAILED(copied))
            return copied;
        if (partial && !candidate.MatchesPartial(partial))
            continue;
        const HRESULT attempt = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(attempt))
            return attempt;
        if (attempt != E_FAIL && attempt != E_INVALIDARG && attempt != VFW_E_TYPE_NOT_ACCEPTED)
            failure = attempt;
        else if (failure == VFW_E_NO_ACCEPTABLE_TYPES)
            failure = VFW_E_NO_ACCEPTABLE_TYPES;
    }
}

// Ends either connected with S_OK or with the pin unconnected again, so TryMediaTypes can call it
// with the next type.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type)
{
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // BreakConnect runs even after a failed check, since an override of CheckConnect may have
        // acquired something before it failed.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        // Any success code but S_OK counts as a refusal: S_FALSE becomes VFW_E_TYPE_NOT_ACCEPTED,
        // and TryMediaTypes moves on without keeping it as the reason.
        return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = receivePin;
    m_Connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr))
                return S_OK;
            // The peer has recorded the connection by now and must be told to drop it. Earlier
            // failures need no such call.
            receivePin->Disconnect();
        }
    }
    // Runs while m_Connected is still set, so an override can reach the peer while it cleans up.
    BreakConnect();
    m_Connected->Release();
    m_Connected = nullptr;
    FreeMediaType(m_mt);
    m_mt.InitMediaType();
    return hr;
}

// The receiving half of AttemptConnection. It does not search: it judges the one offered type, and
// after a refusal it is up to the connector to propose another.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    if (!connector || !type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType offered;
    if (FAILED(offered.Set(*type)))
        return E_OUTOFMEMORY;
    hr = CheckMediaType(&offered);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        m_Connected->Release();
        m_Connected = nullptr;
        m_mt = CMediaType();
    }
    return hr;
}

STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// BreakConnect can veto: if it fails, the connection and its type stay as they were. A pin that is
// not connected answers S_FALSE, which is a success code.
HRESULT CBasePin::DisconnectInternal()
{
    if (!m_Connected)
        return S_FALSE;
    const HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt = CMediaType();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin)
{
    if (!pin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pin = m_Connected;
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // Zeroed so that a caller who frees the type regardless of the result finds no format
        // block.
        std::memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info)
{
    if (!info)
        return E_POINTER;
    info->pFilter = m_pFilter;
    // The caller must release pFilter when done with the info.
    m_pFilter->AddRef();
    info->dir = m_dir;
    CopyName(m_pName, info->achName, MAX_PIN_NAME);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction)
{
    if (!direction)
        return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) { return CopyText(m_pName, id); }

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    CMediaType offered;
    if (FAILED(offered.Set(*type)))
        return E_OUTOFMEMORY;
    const HRESULT hr = CheckMediaType(&offered);
    // Errors and other success codes all turn into S_FALSE, so the caller gets a plain yes or no.
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types)
{
    if (!types)
        return E_POINTER;
    *types = new (std::nothrow) CEnumMediaTypes(this);
    return *types ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*)
{
    return Com::NotImplemented("QueryInternalConnections");
}

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink)
{
    // Kept without a reference, so whoever sets the sink must keep it alive or clear it with null.
    m_pQSink = sink;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) { return m_mt.Set(*type); }

// The base pin prefers no types: position 0 already ends the list, and a negative position is an
// error.
HRESULT CBasePin::GetMediaType(int position, CMediaType*) { return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS; }

HRESULT CBasePin::CheckConnect(IPin* pin)
{
    PIN_DIRECTION direction;
    const HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr))
        return hr;
    return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::BreakConnect() { return S_OK; }
