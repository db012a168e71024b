/*
 * Joins one input pin and one output pin to a filter that turns each arriving sample into an
 * outgoing one. The pins mostly forward connection, type, flush and segment calls to virtual
 * methods of the filter. A sample enters through the input pin's Receive, which holds m_csReceive
 * while the filter transforms and delivers it. State changes and flushes use m_csFilter instead,
 * and Stop takes m_csFilter before m_csReceive. The input has to be connected before the output,
 * because output types are judged against the input's current type. The in-place classes pass the
 * same buffer on when both pins share an allocator, and copy it otherwise.
 */
#include "platform/dshow/transform.h"

#include <cstring>
#include <cwchar>

// --- CTransformInputPin ----------------------------------------------------

CTransformInputPin::CTransformInputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* hr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, hr, name), m_pTransformFilter(filter)
{
}

HRESULT CTransformInputPin::CheckConnect(IPin* pin)
{
    // The filter's hook is asked first, so it can veto a peer before the base class looks at it.
    // Only failure codes veto; other success codes go on.
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    return FAILED(hr) ? hr : CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect()
{
    // The hook's result is dropped, so a filter can clean up here but cannot prevent the
    // disconnection.
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin)
{
    // If the hook fails, the base class's completion step does not run and the caller gets the
    // hook's error.
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type)
{
    HRESULT hr = m_pTransformFilter->CheckInputType(type);
    // S_FALSE from CheckInputType means no, but a caller testing with FAILED() would take it for
    // acceptance, so it becomes a real error code.
    if (hr != S_OK)
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    // Once the output is connected its type is settled, so a new input type must also be
    // convertible to that one.
    if (output && output->IsConnected())
        return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type)
{
    // The pin takes the type before the filter hears of it, so the filter's SetMediaType can
    // already read it from the pin.
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::CheckStreaming()
{
    // A sample or end of stream has nowhere to go without an output, so that is reported before
    // the base class checks the pin's own state.
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* sample)
{
    // Held through transform and delivery. Stop takes the same lock, so it waits for a sample in
    // progress before it calls StopStreaming.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Any result but S_OK, S_FALSE included, returns to upstream with the sample untransformed.
    if (hr == S_OK)
        hr = m_pTransformFilter->Receive(sample);
    return hr;
}

STDMETHODIMP CTransformInputPin::EndOfStream()
{
    // The receive lock keeps the end of stream behind a sample that another thread is still
    // transforming.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    const HRESULT hr = CheckStreaming();
    return hr == S_OK ? m_pTransformFilter->EndOfStream() : hr;
}

STDMETHODIMP CTransformInputPin::BeginFlush()
{
    // The receive lock must not be taken here: a Receive blocked downstream holds it, and the
    // flush is what frees that thread. Waiting for it would deadlock.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // This pin enters the flushing state before downstream does, so new samples are turned away
    // while the flush travels on.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    return FAILED(hr) ? hr : m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush()
{
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The reverse of BeginFlush: downstream leaves the flush first, and only then does this pin
    // accept samples again. Otherwise a new sample could reach a pin that is still flushing.
    const HRESULT hr = m_pTransformFilter->EndFlush();
    return FAILED(hr) ? hr : CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // The segment is recorded on this pin first, then sent on by the filter; only the filter's
    // result is returned.
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

// --- CTransformOutputPin ---------------------------------------------------

CTransformOutputPin::CTransformOutputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* hr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, hr, name), m_pTransformFilter(filter)
{
}

CTransformOutputPin::~CTransformOutputPin() = default;

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // Only the two seeking interfaces are special; every other request takes the base class's
    // path.
    if (!IsEqualIID(iid, IID_IMediaSeeking) && !IsEqualIID(iid, IID_IMediaPosition))
        return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
    // Two threads may ask at once; the lock makes sure that just one helper is created. It is made
    // on the first request and then kept for the life of the pin.
    std::lock_guard<std::mutex> lock(m_positionLock);
    if (!m_pPosition) {
        HRESULT hr = S_OK;
        // Aggregated by the pin: its references count on the pin (and so on the filter).
        m_pPosition.reset(new (std::nothrow) CPosPassThru(L"Transform output seeking", static_cast<IPin*>(this), &hr,
                                                          m_pTransformFilter->m_pInput));
        // Dropping a half-built helper leaves m_pPosition empty, so a later request tries again.
        // Either kind of failure is reported as E_OUTOFMEMORY.
        if (!m_pPosition || FAILED(hr)) {
            m_pPosition.reset();
            *object = nullptr;
            return E_OUTOFMEMORY;
        }
    }
    // The non-delegating form is needed. The helper's ordinary QueryInterface goes to its outer
    // object, this pin, and would re-enter this method while m_positionLock is held.
    return m_pPosition->NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CTransformOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    return CBaseOutputPin::Connect(receivePin, type);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin)
{
    // Tested ahead of the hook, so the filter's CheckConnect for the output may count on a
    // connected input.
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect()
{
    // As on the input pin, the hook runs first and its result cannot stop the disconnection.
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
    return FAILED(hr) ? hr : CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    return m_pTransformFilter->DecideBufferSize(allocator, request);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type)
{
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input->IsConnected())
        return E_UNEXPECTED;
    // The pair is judged as a whole: the input's current type stays fixed and the proposed type is
    // the output side.
    return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type)
{
    const HRESULT hr = CBaseOutputPin::SetMediaType(type);
    return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type)
{
    // The types on offer depend on the input, so there is no list before it is connected. The
    // filter numbers the types and decides where the list ends.
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    return m_pTransformFilter->GetMediaType(position, type);
}

// --- CTransformFilter ------------------------------------------------------

CTransformFilter::CTransformFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid)
{
}

// The filter owns both pins. They are still null if GetPin never ran, and deleting null does
// nothing.
CTransformFilter::~CTransformFilter()
{
    delete m_pInput;
    delete m_pOutput;
}

// Called from GetPin rather than from the constructor, where a derived class's override would not
// yet be in effect.
CTransformInputPin* CTransformFilter::CreateInputPin(HRESULT* hr)
{
    return new CTransformInputPin(L"Transform input pin", this, hr, L"XForm In");
}

CTransformOutputPin* CTransformFilter::CreateOutputPin(HRESULT* hr)
{
    return new CTransformOutputPin(L"Transform output pin", this, hr, L"XForm Out");
}

CBasePin* CTransformFilter::GetPin(int index)
{
    // Both pins are made together on the first call, so testing the input alone is enough. Methods
    // that use the pins without a null check depend on GetPin having run.
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = CreateInputPin(&hr);
        m_pOutput = CreateOutputPin(&hr);
    }
    switch (index) {
    case 0:
        return m_pInput;
    case 1:
        return m_pOutput;
    default:
        return nullptr;
    }
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR id, IPin** pin)
{
    if (!id || !pin)
        return E_POINTER;
    // Makes sure the pins exist before their pointers are used. The ids compared below are fixed
    // strings, separate from the names given to the pins, so in-place filters answer to them too.
    GetPin(0);
    if (std::wcscmp(id, L"In") == 0)
        return GetInterface(static_cast<IPin*>(m_pInput), reinterpret_cast<void**>(pin));
    if (std::wcscmp(id, L"Out") == 0)
        return GetInterface(static_cast<IPin*>(m_pOutput), reinterpret_cast<void**>(pin));
    return CBaseFilter::FindPin(id, pin);
}

STDMETHODIMP CTransformFilter::Stop()
{
    CAutoLock lock(&m_csFilter);
    // A repeated Stop does nothing, so StopStreaming runs once for each time the filter leaves the
    // stopped state.
    if (m_State == State_Stopped)
        return S_OK;
    GetPin(0);
    // Decommit the input first: upstream's wait for a buffer ends, and then
    // the receive lock is free.
    if (m_pInput->IsConnected())
        m_pInput->Inactive();
    // Waits for a Receive in progress to finish. From here on no sample arriving through the input
    // pin is inside Transform, so StopStreaming may release what Transform uses.
    CAutoLock receiving(&m_csReceive);
    if (m_pOutput->IsConnected())
        m_pOutput->Inactive();
    // The filter counts as stopped even if StopStreaming fails; the error is only reported.
    // Clearing m_bEOSDelivered lets the next Pause send an end of stream again.
    const HRESULT hr = StopStreaming();
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return hr;
}

STDMETHODIMP CTransformFilter::Pause()
{
    CAutoLock lock(&m_csFilter);
    GetPin(0);
    HRESULT hr = S_OK;
    // Streaming starts only on the way from stopped to paused. Pausing a running filter goes
    // straight to the base class.
    if (m_State == State_Stopped) {
        if (!m_pInput->IsConnected()) {
            // With no input, neither data nor an end of stream will ever arrive, and downstream
            // would wait for it. It is told at once, and the flag keeps that to one time per run.
            if (m_pOutput->IsConnected() && !m_bEOSDelivered) {
                m_pOutput->DeliverEndOfStream();
                m_bEOSDelivered = TRUE;
            }
        } else if (m_pOutput->IsConnected()) {
            // A frame dropped at the end of the last run must not mark the first sample of this
            // one.
            m_bSampleSkipped = FALSE;
            m_bQualityChanged = FALSE;
            hr = StartStreaming();
        }
    }
    // If StartStreaming failed, the base class is not called and its error is returned.
    if (SUCCEEDED(hr))
        hr = CBaseFilter::Pause();
    return hr;
}

// A filter that keeps CTransformFilter::Receive must override this. It is not pure virtual because
// in-place filters use the one-argument Transform and have no need of it.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// On success the caller owns one reference to *out and must release it. On failure *out is not
// written.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** out)
{
    // Times and flags come from the input pin's record of the sample being received, so this
    // belongs inside a Receive call. The sample argument supplies only the media times.
    const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    // Hints for the allocator: a non-key frame that follows a dropped one, for example, sets both
    // flags.
    const DWORD flags = (m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0) |
                        (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? AM_GBF_NOTASYNCPOINT : 0);
    REFERENCE_TIME start = props->tStart;
    REFERENCE_TIME stop = props->tStop;
    const bool timed = props->dwSampleFlags & AM_SAMPLE_TIMEVALID;
    const bool stopValid = props->dwSampleFlags & AM_SAMPLE_STOPVALID;
    IMediaSample* created = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&created, timed ? &start : nullptr, stopValid ? &stop : nullptr,
                                              flags);
    if (FAILED(hr))
        return hr;
    // Buffers are reused, so an untimed sample must clear the times explicitly or it would carry
    // those of an earlier one.
    if (timed)
        created->SetTime(&start, stopValid ? &stop : nullptr);
    else
        created->SetTime(nullptr, nullptr);
    created->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    created->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    // A gap reported by upstream and a frame dropped here look the same to downstream. The flag is
    // cleared right after, so one drop marks one sample.
    if ((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) || m_bSampleSkipped)
        created->SetDiscontinuity(TRUE);
    m_bSampleSkipped = FALSE;
    LONGLONG mediaStart = 0;
    LONGLONG mediaEnd = 0;
    if (sample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
        created->SetMediaTime(&mediaStart, &mediaEnd);
    IMediaSample2* sample2 = nullptr;
    // IMediaSample2 is optional; a sample without it is still delivered, just without these extra
    // fields.
    if (SUCCEEDED(created->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
        // The type-specific flags and the stream id travel too.
        AM_SAMPLE2_PROPERTIES outProps{};
        // Reading the properties first means the times and flags set above are written back
        // unchanged.
        if (SUCCEEDED(sample2->GetProperties(sizeof(outProps), reinterpret_cast<BYTE*>(&outProps)))) {
            outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
            outProps.dwStreamId = props->dwStreamId;
            outProps.pMediaType = nullptr;
            // The size stops just before pMediaType, so SetProperties leaves the media type and
            // the buffer fields after it alone.
            outProps.cbData = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
            sample2->SetProperties(outProps.cbData, reinterpret_cast<BYTE*>(&outProps));
        }
        sample2->Release();
    }
    *out = created;
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample)
{
    const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    // Samples of other streams, such as control data, are not media and pass through untouched.
    if (props->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(sample);
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr))
        return hr;
    // S_OK delivers the output, S_FALSE drops it, and a failure goes back to upstream with nothing
    // delivered.
    hr = Transform(sample, out);
    if (SUCCEEDED(hr)) {
        if (hr == S_OK) {
            hr = m_pOutput->Deliver(out);
            m_bSampleSkipped = FALSE;
        } else {
            // S_FALSE: the frame is dropped; the next carries a discontinuity.
            m_bSampleSkipped = TRUE;
            // Upstream would read S_FALSE from Receive as a request to stop sending, so a dropped
            // frame is reported as success.
            hr = S_OK;
        }
    }
    // Gives up the reference from InitializeOutputSample on every path; downstream holds its own
    // if it keeps the sample.
    out->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream()
{
    // No frames are held back here, so the end goes straight on. A filter that queues frames must
    // override this and deliver them first.
    return m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformFilter::BeginFlush() { return m_pOutput->IsConnected() ? m_pOutput->DeliverBeginFlush() : S_OK; }
HRESULT CTransformFilter::EndFlush() { return m_pOutput->IsConnected() ? m_pOutput->DeliverEndFlush() : S_OK; }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}

// --- in place --------------------------------------------------------------

CTransInPlaceInputPin::CTransInPlaceInputPin(LPCWSTR objectName, CTransInPlaceFilter* filter, HRESULT* hr,
                                             LPCWSTR name)
    : CTransformInputPin(objectName, filter, hr, name), m_pTIPFilter(filter)
{
}

STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransInPlaceOutputPin* output = m_pTIPFilter->OutputPin();
    if (output && output->IsConnected() && output->ConnectedIMemInputPin())
        return output->ConnectedIMemInputPin()->GetAllocator(allocator);
    return CTransformInputPin::GetAllocator(allocator);
}

STDMETHODIMP CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // This pin must accept the allocator before it is offered to downstream; a failure here ends
    // the whole attempt.
    HRESULT hr = CTransformInputPin::NotifyAllocator(allocator, readOnly);
    if (FAILED(hr))
        return hr;
    CTransInPlaceOutputPin* output = m_pTIPFilter->OutputPin();
    // Only one combination rules out sharing: read-only buffers and a filter that writes to them.
    // The allocators then differ and Receive works on a copy.
    if (output && output->IsConnected() && output->ConnectedIMemInputPin() &&
        !(readOnly && m_pTIPFilter->ModifiesData())) {
        // Share it downstream too; if downstream says no, we copy.
        if (SUCCEEDED(output->ConnectedIMemInputPin()->NotifyAllocator(allocator, readOnly)))
            output->AdoptAllocator(allocator);
    }
    return S_OK;
}

STDMETHODIMP CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** types)
{
    if (!types)
        return E_POINTER;
    // The type passes through unchanged, so the types this pin can take are those of the pin
    // downstream.
    CTransInPlaceOutputPin* output = m_pTIPFilter->OutputPin();
    if (!output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return output->GetConnected()->EnumMediaTypes(types);
}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* type)
{
    HRESULT hr = m_pTIPFilter->CheckInputType(type);
    if (hr != S_OK)
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    CTransInPlaceOutputPin* output = m_pTIPFilter->OutputPin();
    // Downstream has to take the very same type, so it is asked directly. Any answer but S_OK,
    // S_FALSE included, is a refusal.
    if (output && output->IsConnected())
        return output->GetConnected()->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

CTransInPlaceOutputPin::CTransInPlaceOutputPin(LPCWSTR objectName, CTransInPlaceFilter* filter, HRESULT* hr,
                                               LPCWSTR name)
    : CTransformOutputPin(objectName, filter, hr, name), m_pTIPFilter(filter)
{
}

STDMETHODIMP CTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** types)
{
    if (!types)
        return E_POINTER;
    // The mirror of the input pin: the types come from the pin upstream.
    CTransInPlaceInputPin* input = m_pTIPFilter->InputPin();
    if (!input || !input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return input->GetConnected()->EnumMediaTypes(types);
}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* type)
{
    CTransInPlaceInputPin* input = m_pTIPFilter->InputPin();
    if (!input->IsConnected())
        return E_UNEXPECTED;
    // The type passes through unchanged.
    if (input->CurrentMediaType() != *type)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return m_pTIPFilter->CheckInputType(type);
}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* downstream, IMemAllocator** allocator)
{
    CTransInPlaceInputPin* input = m_pTIPFilter->InputPin();
    // Upstream's allocator is tried first, since sharing it spares a copy of every sample.
    // Downstream must agree through NotifyAllocator.
    IMemAllocator* shared = input->PeekAllocator();
    if (shared && !(input->IsReadOnly() && m_pTIPFilter->ModifiesData()) &&
        SUCCEEDED(downstream->NotifyAllocator(shared, input->IsReadOnly()))) {
        // The new reference is taken before the old one is released, so the allocator survives
        // even if both are the same object. On entry *allocator must be null or hold a reference.
        shared->AddRef();
        if (*allocator)
            (*allocator)->Release();
        *allocator = shared;
        return S_OK;
    }
    // With no sharing the base class picks an allocator, and Receive then copies each sample into
    // its buffers.
    return CTransformOutputPin::DecideAllocator(downstream, allocator);
}

void CTransInPlaceOutputPin::AdoptAllocator(IMemAllocator* allocator)
{
    // AddRef comes first, so adopting the allocator already in use cannot destroy it.
    allocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = allocator;
}

CTransInPlaceFilter::CTransInPlaceFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT*,
                                         bool modifiesData)
    : CTransformFilter(name, outer, clsid), m_bModifiesData(modifiesData)
{
}

// Overrides must return a CTransInPlaceInputPin, and CreateOutputPin a CTransInPlaceOutputPin:
// InputPin() and OutputPin() cast without checking.
CTransformInputPin* CTransInPlaceFilter::CreateInputPin(HRESULT* hr)
{
    return new CTransInPlaceInputPin(L"TransInPlace input pin", this, hr, L"Input");
}

CTransformOutputPin* CTransInPlaceFilter::CreateOutputPin(HRESULT* hr)
{
    return new CTransInPlaceOutputPin(L"TransInPlace output pin", this, hr, L"Output");
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // Own buffers (when copying) are sized like upstream's.
    ALLOCATOR_PROPERTIES upstream{};
    IMemAllocator* shared = InputPin()->PeekAllocator();
    if (shared)
        shared->GetProperties(&upstream);
    ALLOCATOR_PROPERTIES wanted = *request;
    // Each field takes the larger of the two requests. If downstream asks for 1 buffer of 0 bytes
    // and upstream has 4 of 65536, the result is 4 of 65536. The floor of 1 covers the case where
    // upstream has no allocator and both are zero; a prefix may stay zero.
    wanted.cBuffers = std::max<LONG>({wanted.cBuffers, upstream.cBuffers, 1});
    wanted.cbBuffer = std::max<LONG>({wanted.cbBuffer, upstream.cbBuffer, 1});
    wanted.cbAlign = std::max<LONG>({wanted.cbAlign, upstream.cbAlign, 1});
    wanted.cbPrefix = std::max<LONG>(wanted.cbPrefix, upstream.cbPrefix);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&wanted, &actual);
}

HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION direction, IPin* receivePin)
{
    // A new input type may need the output reconnected; the graph does that.
    (void)direction;
    (void)receivePin;
    return S_OK;
}

BOOL CTransInPlaceFilter::UsingDifferentAllocators() const
{
    return m_pInput->Allocator() != m_pOutput->Allocator();
}

IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* source)
{
    IMediaSample* out = nullptr;
    // Null tells Receive that no buffer was available. Otherwise the caller owns the returned
    // sample.
    if (FAILED(InitializeOutputSample(source, &out)))
        return nullptr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    source->GetPointer(&from);
    out->GetPointer(&to);
    // Never past the destination buffer.
    const LONG length = std::min(source->GetActualDataLength(), out->GetSize());
    if (length > 0 && from && to)
        std::memcpy(to, from, length);
    out->SetActualDataLength(length);
    AM_MEDIA_TYPE* type = nullptr;
    // A sample carries a type only when the format changes. The returned type belongs to this
    // method and is deleted once the copy has been given it.
    if (source->GetMediaType(&type) == S_OK && type) {
        out->SetMediaType(type);
        DeleteMediaType(type);
    }
    return out;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample)
{
    const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    if (props->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(sample);
    IMediaSample* target = sample;
    bool copied = false;
    // With one shared allocator the filter works directly in upstream's buffer; otherwise it works
    // on a copy from the output's allocator.
    if (UsingDifferentAllocators()) {
        target = Copy(sample);
        if (!target)
            return E_UNEXPECTED;
        copied = true;
    }
    HRESULT hr = Transform(target);
    if (SUCCEEDED(hr)) {
        if (hr == S_OK) {
            hr = m_pOutput->Deliver(target);
        } else {
            m_bSampleSkipped = TRUE;
            hr = S_OK;
        }
    }
    // Only the copy is owned here. The original sample belongs to the caller and must not be
    // released.
    if (copied)
        target->Release();
    return hr;
}
