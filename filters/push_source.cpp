/*
 * Carries a one-pin source from connection to delivery: it offers the type, sizes the buffer,
 * opens a segment when the thread starts, and flushes and restarts after a seek. Derived streams
 * supply the type, the byte count and the counter reset. Seek positions and the counter are shared
 * with the streaming thread, so they are guarded by m_cSharedState.
 */
#include "filters/push_source.h"

#include "filters/filter_info.h"

namespace Velmora {

int CPushSource::GetPinCount() { return CSource::GetPinCount() > 0 ? 1 : 0; }

CBasePin* CPushSource::GetPin(int) { return CSource::GetPin(0); }

STDMETHODIMP CPushSource::QueryFilterInfo(FILTER_INFO* info) { return QueryFilterInfoOwnName(this, info); }

CPushStream::CPushStream(LPCWSTR objectName, HRESULT* hr, CSource* filter, LPCWSTR pinName)
    : CSourceStream(objectName, hr, filter, pinName),
      CSourceSeeking(objectName, static_cast<IPin*>(this), hr, &m_cSharedState)
{
    m_dwSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanGetStopPos |
                      AM_SEEKING_CanGetDuration;
}

STDMETHODIMP CPushStream::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
}

HRESULT CheckTypePosition(int position, const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    if (position < 0)
        return E_INVALIDARG;
    return position > 0 ? VFW_S_NO_MORE_ITEMS : S_OK;
}

HRESULT CPushStream::GetMediaType(int position, CMediaType* type)
{
    const HRESULT hr = CheckTypePosition(position, type);
    // VFW_S_NO_MORE_ITEMS is a success code, so the comparison is with S_OK; a FAILED() test would
    // offer the type again at position 1.
    return hr != S_OK ? hr : OfferType(type);
}

LONG CPushStream::ConnectedVideoBytes()
{
    const VIDEOINFOHEADER* info = m_mt.VideoInfo();
    if (!info)
        return 0;
    // A size above the LONG range becomes 0, because the cast would turn it negative;
    // DecideBufferSize() refuses a buffer size of 0.
    const DWORD size = m_mt.GetSampleSize() ? m_mt.GetSampleSize() : GetBitmapSize(&info->bmiHeader);
    return size > 0x7FFFFFFFu ? 0 : static_cast<LONG>(size);
}

HRESULT CPushStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (!allocator || !request)
        return E_POINTER;
    const LONG bytes = BufferBytes();
    if (bytes <= 0)
        return E_FAIL;
    request->cBuffers = 1;
    request->cbBuffer = bytes;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

HRESULT CPushStream::OnThreadStartPlay()
{
    REFERENCE_TIME start, stop;
    {
        // Copies both times under the lock, then releases it before calling downstream.
        CAutoLock lock(&m_cSharedState);
        start = m_rtStart;
        stop = m_rtStop;
    }
    return DeliverNewSegment(start, stop, 1.0);
}

HRESULT CPushStream::ChangeStart() { return RestartWithFlush(true); }

HRESULT CPushStream::RestartWithFlush(bool resetCounter)
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (!ThreadExists()) {
        if (resetCounter) {
            CAutoLock seek(&m_cSharedState);
            ResetCounter();
        }
        return S_OK;
    }
    // The flush comes first so that a delivery blocked downstream returns and the thread can end.
    // The seeking lock is not held while stopping, since a thread filling a sample may need it to
    // finish.
    DeliverBeginFlush();
    // A thread waiting for a buffer leaves when the allocator decommits.
    if (m_pAllocator)
        m_pAllocator->Decommit();
    StopThread();
    // The counter changes only once the thread that uses it has stopped; Active() then starts a
    // thread that opens the new segment.
    if (resetCounter) {
        CAutoLock seek(&m_cSharedState);
        ResetCounter();
    }
    DeliverEndFlush();
    return Active();
}

REFERENCE_TIME CPushStream::SeekStart()
{
    CAutoLock lock(&m_cSharedState);
    return m_rtStart;
}

} // namespace Velmora
