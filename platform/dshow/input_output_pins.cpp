/*
 * Moves media samples from an output pin to the input pin connected to it, and settles which
 * allocator supplies their buffers. On connection, CheckConnect stores the peer's IMemInputPin,
 * then CompleteConnect uses it to negotiate the allocator, which a CBaseInputPin peer also keeps
 * through NotifyAllocator. Active must commit that allocator before buffers can be fetched,
 * Inactive decommits it and BreakConnect gives it up. Samples travel through m_pInputPin, while
 * end of stream, flushes and segments go through the connected IPin.
 */
#include "platform/dshow/filters.h"

#include "platform/com/memory.h"

#include <cstring>
#include <cwchar>

// --- CBaseOutputPin --------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name)
    : CBasePin(objectName, filter, lock, hr, name, PINDIR_OUTPUT)
{
}

// BreakConnect nulls both pointers, so these releases matter for a pin destroyed without it.
CBaseOutputPin::~CBaseOutputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
    if (m_pInputPin)
        m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    IMemInputPin* input = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (FAILED(hr) || !input)
        return E_NOINTERFACE;
    // The check may run again before a connection is made or after one failed, so a reference from
    // an earlier run is dropped first. The new one comes from QueryInterface and needs no further
    // AddRef.
    if (m_pInputPin)
        m_pInputPin->Release();
    m_pInputPin = input;
    return S_OK;
}

// Depends on CheckConnect having stored m_pInputPin; with a null pointer DecideAllocator returns
// E_POINTER.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator) {
        // Decommit comes before Release because the peer may still hold the allocator, and
        // decommitting wakes a thread that is blocked in GetBuffer.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::Inactive()
{
    m_bRunTimeError = FALSE;
    return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) { return CreateMemoryAllocator(allocator); }

// Tries the peer's allocator first and falls back to one from InitAllocator if any step of that
// fails. On success the candidate's reference passes to *allocator, which the pin must release
// later.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* input, IMemAllocator** allocator)
{
    if (!input || !allocator)
        return E_POINTER;
    // The old value is released, so *allocator must be null or an owned reference on entry, never
    // uninitialised.
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    ALLOCATOR_PROPERTIES requested{};
    // The result is ignored because a peer need not have requirements: CBaseInputPin answers
    // E_NOTIMPL and the fields stay zero. An alignment of 0 is then raised to 1, the smallest
    // usable value.
    input->GetAllocatorRequirements(&requested);
    if (requested.cbAlign == 0)
        requested.cbAlign = 1;

    IMemAllocator* candidate = nullptr;
    HRESULT hr = input->GetAllocator(&candidate);
    if (SUCCEEDED(hr) && candidate) {
        // DecideBufferSize may alter the properties, so each attempt works on its own copy and the
        // fallback starts from the peer's original request.
        ALLOCATOR_PROPERTIES props = requested;
        hr = DecideBufferSize(candidate, &props);
        if (SUCCEEDED(hr)) {
            hr = input->NotifyAllocator(candidate, FALSE);
            if (SUCCEEDED(hr)) {
                *allocator = candidate;
                return S_OK;
            }
        }
        candidate->Release();
        candidate = nullptr;
    }
    hr = InitAllocator(&candidate);
    if (FAILED(hr))
        return hr;
    ALLOCATOR_PROPERTIES props = requested;
    hr = DecideBufferSize(candidate, &props);
    if (SUCCEEDED(hr))
        hr = input->NotifyAllocator(candidate, FALSE);
    if (FAILED(hr)) {
        candidate->Release();
        return hr;
    }
    *allocator = candidate;
    return S_OK;
}

// Can block until a buffer is free, unless the flags ask the allocator not to wait.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags)
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

// Passes on the peer's answer unchanged. S_FALSE, which CheckStreaming gives during a flush, is a
// success code but means the sample was not taken.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample)
{
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() { return m_Connected ? m_Connected->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverBeginFlush() { return m_Connected ? m_Connected->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverEndFlush() { return m_Connected ? m_Connected->EndFlush() : VFW_E_NOT_CONNECTED; }

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return m_Connected ? m_Connected->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// --- CBaseInputPin ---------------------------------------------------------

CBaseInputPin::CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name)
    : CBasePin(objectName, filter, lock, hr, name, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMemInputPin))
        return GetInterface(static_cast<IMemInputPin*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // Created on first request and then reused until NotifyAllocator replaces it or BreakConnect
    // drops it. The caller receives a reference of its own.
    if (!m_pAllocator) {
        const HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
        if (FAILED(hr))
            return hr;
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // AddRef must precede Release: the peer often hands back the very allocator it got from
    // GetAllocator, and releasing first could destroy it.
    allocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The order sets the priority: a pin that is both flushing and in error reports S_FALSE. As that
// is a success code, callers must test for S_OK instead of using FAILED.
HRESULT CBaseInputPin::CheckStreaming()
{
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// Decides whether the sample may be processed and records its properties in m_SampleProps; it does
// not touch the media data.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    CMediaType changed;
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
        hr = sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
        sample2->Release();
        if (FAILED(hr))
            return hr;
        if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType)
            changed.Set(*m_SampleProps.pMediaType);
    } else {
        AM_SAMPLE2_PROPERTIES props{};
        props.cbData = sizeof(props);
        hr = sample->GetTime(&props.tStart, &props.tStop);
        if (SUCCEEDED(hr)) {
            props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
            // A sample with a start time but no stop time yields VFW_S_NO_STOP_TIME, which
            // succeeds without being S_OK, so just the start is marked valid.
            if (hr == S_OK)
                props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        // These queries answer S_FALSE for "no", which SUCCEEDED would take for "yes".
        if (sample->IsSyncPoint() == S_OK)
            props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (sample->IsPreroll() == S_OK)
            props.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (sample->IsDiscontinuity() == S_OK)
            props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        AM_MEDIA_TYPE* type = nullptr;
        if (sample->GetMediaType(&type) == S_OK && type) {
            props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            changed.Set(*type);
            DeleteMediaType(type); // not kept: the sample's own copy is not reachable here
        }
        sample->GetPointer(&props.pbBuffer);
        props.lActual = sample->GetActualDataLength();
        props.cbBuffer = sample->GetSize();
        m_SampleProps = props;
    }
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && CheckMediaType(&changed) != S_OK) {
        // From here on CheckStreaming turns samples away with VFW_E_RUNTIME_ERROR, until EndFlush
        // or Inactive clears the flag. The stream is ended and the graph is told to abort.
        m_bRunTimeError = TRUE;
        EndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
        return VFW_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

// Stops at the first result other than S_OK. If the second of three samples gets S_FALSE,
// *processed is 1 and S_FALSE is returned; a count of zero gives S_OK.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed)
{
    if (!samples || !processed)
        return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (count-- > 0) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

// S_OK means that Receive might block, the cautious answer for callers that must not wait.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    // While this is set, a connected, running or paused pin answers Receive with S_FALSE, so no
    // new sample gets in before EndFlush.
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    // A missing allocator is no error here, unlike in the output pin, so an unconnected input
    // stops cleanly.
    return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

