/*
 * Runs push sources: a filter keeps a list of its pins, and a pin produces samples on a thread of
 * its own. Pins enter the list in their constructor and leave it in their destructor. Active
 * starts the thread, which loops through getting a buffer, filling it and delivering it until a
 * stop, a refusal downstream or the end of the data. Stopping relies on the allocator being
 * decommitted before the join, because the thread may be blocked waiting for a buffer.
 */
#include "platform/dshow/source.h"

#include <algorithm>
#include <cwchar>

CSource::CSource(LPCWSTR name, LPUNKNOWN outer, CLSID clsid, HRESULT* hr)
    : CBaseFilter(name, outer, &m_cStateLock, clsid, hr)
{
}

CSource::~CSource()
{
    // Pins remove themselves as they go.
    while (!m_paStreams.empty())
        delete m_paStreams.back();
}

int CSource::GetPinCount()
{
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int index)
{
    CAutoLock lock(&m_cStateLock);
    return index >= 0 && index < static_cast<int>(m_paStreams.size()) ? m_paStreams[index] : nullptr;
}

STDMETHODIMP CSource::FindPin(LPCWSTR id, IPin** pin) { return CBaseFilter::FindPin(id, pin); }

HRESULT CSource::AddPin(CSourceStream* pin)
{
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(pin);
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin)
{
    CAutoLock lock(&m_cStateLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
    if (it == m_paStreams.end())
        return S_FALSE;
    m_paStreams.erase(it);
    IncrementPinVersion();
    return S_OK;
}

CSourceStream::CSourceStream(LPCWSTR objectName, HRESULT* hr, CSource* filter, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), hr, name), m_pFilter(filter)
{
    filter->AddPin(this);
}

CSourceStream::~CSourceStream()
{
    StopThread();
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    // A thread whose loop has finished stays joinable until StopThread joins it, so a repeated
    // Active does not replay the stream.
    if (m_thread.joinable())
        return S_OK;
    hr = OnThreadCreate();
    if (FAILED(hr))
        return hr;
    // Must be cleared before the thread starts, or the loop would see the previous stop request
    // and exit at once.
    m_stop = false;
    m_thread = std::thread([this] {
        if (SUCCEEDED(OnThreadStartPlay()))
            DoBufferProcessingLoop();
    });
    return S_OK;
}

void CSourceStream::StopThread()
{
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
        // Runs on the stopping thread after the join, and only if there was a thread, which pairs
        // it with OnThreadCreate.
        OnThreadDestroy();
    }
}

HRESULT CSourceStream::Inactive()
{
    const HRESULT hr = CBaseOutputPin::Inactive();
    StopThread();
    return hr;
}

HRESULT CSourceStream::RestartStreaming()
{
    if (!m_pAllocator)
        return VFW_E_NOT_CONNECTED;
    // The thread leaves its wait for a buffer when the allocator decommits.
    m_pAllocator->Decommit();
    StopThread();
    if (m_pFilter->IsStopped())
        return S_OK;
    return Active();
}

HRESULT CSourceStream::DoBufferProcessingLoop()
{
    while (!m_stop) {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return S_OK; // decommitted: the filter is stopping
        // A stop can arrive during the wait for a buffer, so it is checked again before filling.
        if (m_stop) {
            sample->Release();
            return S_OK;
        }
        hr = FillBuffer(sample);
        if (hr == S_OK) {
            hr = Deliver(sample);
            sample->Release();
            if (hr != S_OK)
                return S_OK; // downstream refused (flushing, stopped or an error it reports itself)
            continue;
        }
        // Reached at the end of the data or on a failed fill; both end the stream downstream, but
        // only a failure also raises the abort event.
        sample->Release();
        if (FAILED(hr))
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        DeliverEndOfStream();
        return hr;
    }
    return S_OK;
}
