/*
 * Thins video to a target rate by dropping samples in Receive before the base class handles them;
 * the picture data is not touched. The control methods and the streaming thread share m_grid and
 * m_tolerance under m_lock.
 */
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
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0) || rate > 1000)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    m_grid.SetRate(rate);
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
    // A slot left from an earlier run would hold back frames whose times start again near zero.
    m_grid.Reset();
    return S_OK;
}

HRESULT FrameRateFilter::Receive(IMediaSample* sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    if (timed) {
        std::lock_guard<std::mutex> guard(m_lock);
        REFERENCE_TIME grid = 0;
        // A dropped frame still returns S_OK, since S_FALSE would tell upstream to stop sending.
        if (!m_grid.Due(start, &grid))
            return S_OK;
        // With a period of 400000 and a tolerance of 20000, a start of 410000 becomes 400000 to
        // 800000. A negative tolerance turns this off.
        if (m_tolerance >= 0 && std::llabs(start - grid) <= m_tolerance) {
            REFERENCE_TIME snappedStart = grid;
            REFERENCE_TIME snappedStop = grid + static_cast<REFERENCE_TIME>(std::llround(m_grid.Period()));
            sample->SetTime(&snappedStart, &snappedStop);
        }
    }
    return CTransInPlaceFilter::Receive(sample);
}

} // namespace Sorvanti
