#include "platform/outside/sorvanti/filters.h"

#include <cmath>

namespace Sorvanti {

FrameRateFilter::FrameRateFilter(LPUNKNOWN outer)
    : CTransInPlaceFilter(L"Frame Rate", outer, CLSID_FrameRateFilter, nullptr, false)
{
}

STDMETHODIMP FrameRateFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, Com::IidOf<IFrameRateControl>()))
        return GetInterface(static_cast<IFrameRateControl*>(this), object);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT FrameRateFilter::SetTargetFrameRate(float rate)
{
    if (!(rate > 0) || rate > 1000)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    m_rate = rate;
    return S_OK;
}

HRESULT FrameRateFilter::SetSyncSampleTimes(LONGLONG tolerance)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_tolerance = tolerance;
    return S_OK;
}

HRESULT FrameRateFilter::CheckInputType(const CMediaType* type)
{
    return IsEqualGUID(*type->Type(), MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FrameRateFilter::StartStreaming()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nextSlot = 0;
    return S_OK;
}

HRESULT FrameRateFilter::Receive(IMediaSample* sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    if (timed) {
        std::lock_guard<std::mutex> guard(m_lock);
        const double period = 1e7 / m_rate;
        // The frame passes when it reaches the next grid point (less a quarter
        // of the grid's period, so jitter does not drop frames).
        const double due = m_nextSlot * period - period / 4;
        if (static_cast<double>(start) < due)
            return S_OK;
        const LONGLONG slot = std::llround(static_cast<double>(start) / period);
        m_nextSlot = std::max(m_nextSlot, slot) + 1;
        const REFERENCE_TIME grid = static_cast<REFERENCE_TIME>(std::llround(slot * period));
        if (m_tolerance >= 0 && std::llabs(start - grid) <= m_tolerance) {
            REFERENCE_TIME snappedStart = grid;
            REFERENCE_TIME snappedStop = grid + static_cast<REFERENCE_TIME>(std::llround(period));
            sample->SetTime(&snappedStart, &snappedStop);
        }
    }
    return CTransInPlaceFilter::Receive(sample);
}

} // namespace Sorvanti
