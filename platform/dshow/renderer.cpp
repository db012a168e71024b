/*
 * Presents samples on the streaming thread, holding each one in Receive until the sync source says
 * it is due or a state change releases it. The input pin runs its base class's part of a call and
 * hands the rest to the renderer. Stop, Pause, Run and BeginFlush change the shared state under
 * m_RendererLock and then call WakeReceive, so the waiting thread looks at that state again. Where
 * both locks are needed, m_InterfaceLock is taken before m_RendererLock. End of stream is reported
 * once, after a sample still in Receive has finished.
 */
#include "platform/dshow/renderer.h"

#include "platform/dshow/seeking.h"
#include "platform/win32/thread.h"

#include <cwchar>

// --- CRendererInputPin -----------------------------------------------------

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* hr, LPCWSTR name)
    : CBaseInputPin(L"Renderer pin", renderer, &renderer->m_InterfaceLock, hr, name), m_pRenderer(renderer)
{
}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* sample)
{
    // Compared with S_OK rather than tested with FAILED: a flushing pin answers S_FALSE, a success
    // code, and its sample must not reach the renderer.
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return m_pRenderer->Receive(sample);
}

STDMETHODIMP CRendererInputPin::EndOfStream()
{
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_pRenderer->EndOfStream();
}

STDMETHODIMP CRendererInputPin::BeginFlush()
{
    // The pin starts its flush first; the other way round, a sample it still let through would
    // meet m_bAbort and fail with VFW_E_WRONG_STATE.
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush()
{
    // The reverse order of BeginFlush: m_bAbort is cleared before the pin lets samples through
    // again, or the first one after the flush could be refused.
    const HRESULT hr = m_pRenderer->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* type) { return m_pRenderer->CheckMediaType(type); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* type)
{
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    return FAILED(hr) ? hr : m_pRenderer->SetMediaType(type);
}

HRESULT CRendererInputPin::BreakConnect()
{
    // The renderer's result is dropped, so it cannot keep the base class from breaking the
    // connection.
    m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT hr = m_pRenderer->CompleteConnect(receivePin);
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CRendererInputPin::Inactive() { return CBaseInputPin::Inactive(); }

// --- CBaseRenderer ---------------------------------------------------------

CBaseRenderer::CBaseRenderer(REFCLSID clsid, LPCWSTR name, LPUNKNOWN outer, HRESULT* hr)
    : CBaseFilter(name, outer, &m_InterfaceLock, clsid, hr)
{
    m_RenderIdle.Set();
}

CBaseRenderer::~CBaseRenderer()
{
    // The filter owns the pin and deletes it outright; the position object is given back through
    // the non-delegating count taken when it was made.
    delete m_pInputPin;
    if (m_pPosition)
        m_pPosition->NonDelegatingRelease();
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMediaSeeking) || IsEqualIID(iid, IID_IMediaPosition)) {
        CAutoLock lock(&m_InterfaceLock);
        // Made on the first request and kept, so both interfaces come from one object.
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            m_pPosition = new (std::nothrow) CRendererPosPassThru(L"Renderer position", GetOwner(), &hr, GetPin(0));
            if (!m_pPosition)
                return E_OUTOFMEMORY;
            // The non-delegating count is used because a plain AddRef goes to the owner, and the
            // filter would then keep itself alive.
            m_pPosition->NonDelegatingAddRef();
        }
        return m_pPosition->NonDelegatingQueryInterface(iid, object);
    }
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

CBasePin* CBaseRenderer::GetPin(int index)
{
    CAutoLock lock(&m_InterfaceLock);
    // The pin is made on first use, which is why other methods call GetPin(0) before they touch
    // m_pInputPin.
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = new CRendererInputPin(this, &hr, L"In");
    }
    return index == 0 ? m_pInputPin : nullptr;
}

STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR id, IPin** pin)
{
    if (!id || !pin)
        return E_POINTER;
    if (std::wcscmp(id, L"In") != 0) {
        *pin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    return GetInterface(static_cast<IPin*>(GetPin(0)), reinterpret_cast<void**>(pin));
}

void CBaseRenderer::WakeReceive()
{
    // Callers hold m_RendererLock. With m_dwAdvise at 0 the waiting thread asks the clock again,
    // using the m_tStart of that moment, and ignores a late m_RenderEvent.
    if (m_dwAdvise && m_pClock)
        m_pClock->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
    m_ThreadSignal.Set();
}

STDMETHODIMP CBaseRenderer::Stop()
{
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped)
        return S_OK;
    {
        CAutoLock rendering(&m_RendererLock);
        m_State = State_Stopped;
        m_bAbort = TRUE; // a sample waiting in Receive leaves unrendered
        ++m_flushGeneration;
        m_bEOS = FALSE;
        m_bEOSDelivered = FALSE;
        m_bStreaming = FALSE;
        m_evComplete.Reset();
        WakeReceive();
    }
    // m_RendererLock is free again here, since the woken thread needs it to leave Receive.
    GetPin(0);
    if (m_pInputPin->IsConnected())
        m_pInputPin->Inactive();
    return OnStopStreaming();
}

STDMETHODIMP CBaseRenderer::Pause()
{
    CAutoLock lock(&m_InterfaceLock);
    GetPin(0);
    const FILTER_STATE old = m_State;
    if (old == State_Paused)
        return S_OK;
    // The pin and the derived class start before m_State changes, so a failure in either leaves
    // the state at stopped.
    if (old == State_Stopped) {
        if (m_pInputPin->IsConnected()) {
            const HRESULT hr = m_pInputPin->Active();
            if (FAILED(hr))
                return hr;
        }
        const HRESULT hr = OnStartStreaming();
        if (FAILED(hr))
            return hr;
    }
    CAutoLock rendering(&m_RendererLock);
    if (old == State_Stopped) {
        m_bAbort = FALSE;
        m_bStreaming = TRUE;
        m_evComplete.Reset();
    }
    m_State = State_Paused;
    // With a sample held, end of stream seen or nothing connected that could send one, the pause
    // is complete and GetState need not wait.
    if (m_pMediaSample || m_bEOS || !m_pInputPin->IsConnected())
        m_evComplete.Set();
    WakeReceive();
    return S_OK;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME start)
{
    CAutoLock lock(&m_InterfaceLock);
    // Pause takes m_InterfaceLock a second time on this thread, which a critical section allows.
    if (m_State == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    CAutoLock rendering(&m_RendererLock);
    // Stored before WakeReceive, so the woken thread advises against the new start time.
    m_tStart = start;
    m_State = State_Running;
    WakeReceive();
    // With a sample still in Receive, the end of Receive sends the completion instead, so it
    // follows the last sample.
    if (m_bEOS && !m_bInReceive)
        SendEndOfStreamLocked();
    return S_OK;
}

STDMETHODIMP CBaseRenderer::GetState(DWORD milliseconds, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    *state = m_State;
    if (*state != State_Paused)
        return S_OK;
    // Waits without holding a lock, because Receive needs m_RendererLock to set this event.
    return m_evComplete.Wait(milliseconds) ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

BOOL CBaseRenderer::HaveCurrentSample()
{
    CAutoLock rendering(&m_RendererLock);
    return m_pMediaSample != nullptr;
}

void CBaseRenderer::SendEndOfStreamLocked()
{
    if (m_bEOSDelivered)
        return;
    m_bEOSDelivered = TRUE;
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample)
{
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // A sample with a start but no stop is timed too, as GetTime then returns a success code.
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    unsigned generation = 0;
    {
        CAutoLock rendering(&m_RendererLock);
        if (m_bEOS)
            return VFW_E_SAMPLE_REJECTED_EOS;
        if (m_bAbort || m_State == State_Stopped)
            return VFW_E_WRONG_STATE;
        if (m_pMediaSample)
            return E_UNEXPECTED; // one streaming thread at a time
        m_pMediaSample = sample;
        m_pMediaSample->AddRef();
        m_bInReceive = TRUE;
        generation = m_flushGeneration;
        if (m_State == State_Paused) {
            m_evComplete.Set();
            OnReceiveFirstSample(sample);
        }
    }

    bool render = false;
    for (;;) {
        {
            CAutoLock rendering(&m_RendererLock);
            // The generation catches a flush that began and ended before this thread woke.
            // EndFlush has cleared m_bAbort by then, but a sample taken at generation 3 finds 4
            // and leaves.
            if (m_bAbort || generation != m_flushGeneration)
                break;
            if (m_State == State_Running) {
                if (!timed || !m_pClock) {
                    render = true;
                    break;
                }
                if (!m_dwAdvise) {
                    m_RenderEvent.Reset();
                    // In 100 ns units, a start of 5,000,000 with a RenderAhead of 1,000,000 is due
                    // at 4,000,000; a start of 0 gives -1,000,000 and is rendered at once.
                    const REFERENCE_TIME due = start - RenderAhead();
                    if (due < 0 || FAILED(m_pClock->AdviseTime(m_tStart, due,
                                                    reinterpret_cast<HEVENT>(static_cast<HANDLE>(m_RenderEvent)),
                                                    &m_dwAdvise))) {
                        m_dwAdvise = 0;
                        render = true; // a time the clock cannot wait for: now
                        break;
                    }
                }
            }
            // Reset under the lock that Stop, Pause, Run and BeginFlush hold when they signal.
            // Reset after unlocking, it could wipe out a change made in between, and the wait
            // would miss it.
            m_ThreadSignal.Reset();
        }
        const HANDLE handles[2] = {m_RenderEvent, m_ThreadSignal};
        const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
            CAutoLock rendering(&m_RendererLock);
            // The event counts only while its advise stands; otherwise the loop goes round and
            // decides from the current state.
            if (m_State == State_Running && m_dwAdvise && !m_bAbort) {
                m_dwAdvise = 0;
                render = true;
                break;
            }
        }
    }

    HRESULT hr = S_OK;
    if (render) {
        // A flush since the sample came due drops it; else a flush waits for it.
        CAutoLock rendering(&m_RendererLock);
        render = !m_bAbort && generation == m_flushGeneration;
        if (render) {
            m_renderingThread = ::GetCurrentThreadId();
            m_RenderIdle.Reset();
        }
    }
    if (render) {
        // Runs without m_RendererLock, so a slow render does not block Pause or Stop;
        // m_renderingThread and m_RenderIdle tell BeginFlush about it.
        OnRenderStart(sample);
        hr = DoRenderSample(sample);
        OnRenderEnd(sample);
        CAutoLock rendering(&m_RendererLock);
        m_renderingThread = 0;
        m_RenderIdle.Set();
    }
    {
        CAutoLock rendering(&m_RendererLock);
        // A sample dropped by a flush or stop comes through here too, and Receive then returns
        // S_OK.
        m_pMediaSample = nullptr;
        m_bInReceive = FALSE;
        if (m_bEOS && m_State == State_Running)
            SendEndOfStreamLocked();
    }
    sample->Release();
    return hr;
}

HRESULT CBaseRenderer::EndOfStream()
{
    CAutoLock rendering(&m_RendererLock);
    if (m_State == State_Stopped)
        return S_OK;
    m_bEOS = TRUE;
    // No further sample will come, so a pause still waiting for its first one is complete.
    m_evComplete.Set();
    if (m_State == State_Running && !m_bInReceive)
        SendEndOfStreamLocked();
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush()
{
    bool waitForRender = false;
    {
        CAutoLock rendering(&m_RendererLock);
        m_bAbort = TRUE;
        ++m_flushGeneration;
        m_bEOS = FALSE;
        m_bEOSDelivered = FALSE;
        // The held sample is leaving, so a paused filter is incomplete until a new sample or end
        // of stream arrives.
        if (m_State == State_Paused)
            m_evComplete.Reset();
        WakeReceive();
        // A flush started from inside DoRenderSample must not wait for its own thread, which would
        // never finish.
        waitForRender = m_renderingThread != 0 && m_renderingThread != ::GetCurrentThreadId();
    }
    // No sample of the flushed stream is rendered once the flush has begun.
    if (waitForRender)
        m_RenderIdle.Wait();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush()
{
    CAutoLock rendering(&m_RendererLock);
    // Stays set in the stopped state; Pause clears it when the filter leaves that state.
    m_bAbort = m_State == State_Stopped;
    return S_OK;
}
