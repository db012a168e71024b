/*
 * Answers seeking calls made on an output by finding the filters connected upstream of the inputs,
 * looked up afresh for each call. Most calls go to input 0 alone through REFERENCE_CALL, which
 * returns that filter's own answer. SetTimeFormat and SetPositions walk the inputs in order and
 * end with E_NOTIMPL at the first one without upstream seeking. SetPositions also publishes the
 * new start and wakes the streaming side before the first upstream filter is asked to seek.
 */
#include "timeline/filters/multi_pos_pass_thru.h"

#include "timeline/filters/time_arithmetic.h"
#include "timeline/filters/video_track_mixer_pins.h"

CMultiPosPassThru::CMultiPosPassThru(LPUNKNOWN outer, HRESULT* result, const CArray<IPin*>& inputs,
                                     std::atomic<REFERENCE_TIME>* mixTime, HANDLE newFrameEvent)
    : CMediaPosition(L"pospasthrough", outer, result), m_mixTime(mixTime), m_newFrameEvent(newFrameEvent)
{
    // Copies the pointers without taking references, so the pins must outlive this object.
    m_inputs.Copy(inputs);
    // Written only on failure, which leaves alone any error the base constructor has stored.
    if (result && inputs.IsEmpty())
        *result = E_POINTER;
}

STDMETHODIMP CMultiPosPassThru::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    // The base class answers IMediaPosition but not IMediaSeeking, so that one is handed out here.
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CMediaPosition::NonDelegatingQueryInterface(iid, object);
}

template <class I>
HRESULT CMultiPosPassThru::Upstream(INT_PTR index, I** object)
{
    *object = nullptr;
    // No such input, no connection and no such interface all end as E_NOTIMPL, with *object null,
    // so callers have a single failure to handle.
    if (index >= m_inputs.GetSize() || !m_inputs[index])
        return E_NOTIMPL;
    IPin* peer = nullptr;
    if (FAILED(m_inputs[index]->ConnectedTo(&peer)) || !peer)
        return E_NOTIMPL;
    const HRESULT hr = peer->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(object));
    // The peer pin can go at once: the interface obtained from it carries its own reference, which
    // the caller must release.
    peer->Release();
    if (FAILED(hr) || !*object) {
        *object = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

// The call on the first input's upstream interface.
#define REFERENCE_CALL(Interface, call)                \
    Interface* upstream = nullptr;                     \
    HRESULT hr = Upstream<Interface>(0, &upstream);    \
    if (FAILED(hr))                                    \
        return hr;                                     \
    hr = upstream->call;                               \
    upstream->Release();                               \
    return hr;

STDMETHODIMP CMultiPosPassThru::GetCapabilities(DWORD* capabilities)
{
    // The macro is the whole body, returns included, so nothing placed after it would run. It
    // releases the interface after the call and passes on the upstream result.
    REFERENCE_CALL(IMediaSeeking, GetCapabilities(capabilities))
}
STDMETHODIMP CMultiPosPassThru::CheckCapabilities(DWORD* capabilities)
{
    REFERENCE_CALL(IMediaSeeking, CheckCapabilities(capabilities))
}
STDMETHODIMP CMultiPosPassThru::IsFormatSupported(const GUID* format)
{
    REFERENCE_CALL(IMediaSeeking, IsFormatSupported(format))
}
STDMETHODIMP CMultiPosPassThru::QueryPreferredFormat(GUID* format)
{
    REFERENCE_CALL(IMediaSeeking, QueryPreferredFormat(format))
}
STDMETHODIMP CMultiPosPassThru::GetTimeFormat(GUID* format) { REFERENCE_CALL(IMediaSeeking, GetTimeFormat(format)) }
STDMETHODIMP CMultiPosPassThru::IsUsingTimeFormat(const GUID* format)
{
    REFERENCE_CALL(IMediaSeeking, IsUsingTimeFormat(format))
}
STDMETHODIMP CMultiPosPassThru::GetDuration(LONGLONG* duration)
{
    REFERENCE_CALL(IMediaSeeking, GetDuration(duration))
}
STDMETHODIMP CMultiPosPassThru::GetStopPosition(LONGLONG* stop) { REFERENCE_CALL(IMediaSeeking, GetStopPosition(stop)) }
STDMETHODIMP CMultiPosPassThru::GetCurrentPosition(LONGLONG* current)
{
    REFERENCE_CALL(IMediaSeeking, GetCurrentPosition(current))
}
STDMETHODIMP CMultiPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                  const GUID* sourceFormat)
{
    REFERENCE_CALL(IMediaSeeking, ConvertTimeFormat(target, targetFormat, source, sourceFormat))
}
STDMETHODIMP CMultiPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    // Positions come back as the first input's upstream filter gives them; the seek offset is not
    // added.
    REFERENCE_CALL(IMediaSeeking, GetPositions(current, stop))
}
STDMETHODIMP CMultiPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    REFERENCE_CALL(IMediaSeeking, GetAvailable(earliest, latest))
}
STDMETHODIMP CMultiPosPassThru::GetRate(double* rate) { REFERENCE_CALL(IMediaSeeking, GetRate(rate)) }
STDMETHODIMP CMultiPosPassThru::GetPreroll(LONGLONG* preroll) { REFERENCE_CALL(IMediaSeeking, GetPreroll(preroll)) }

STDMETHODIMP CMultiPosPassThru::SetRate(double rate)
{
    // Refused before looking upstream, so zero gives E_INVALIDARG even when nothing is connected.
    // Other rates go to the first input's filter only.
    if (rate == 0.0)
        return E_INVALIDARG;
    REFERENCE_CALL(IMediaSeeking, SetRate(rate))
}

STDMETHODIMP CMultiPosPassThru::get_Duration(REFTIME* length) { REFERENCE_CALL(IMediaPosition, get_Duration(length)) }
STDMETHODIMP CMultiPosPassThru::put_CurrentPosition(REFTIME time)
{
    // Unlike SetPositions, this moves the first input's filter alone and leaves the seek offset,
    // the mix time and the rings as they were. After put_CurrentPosition(3.0) on a fresh object,
    // SeekOffset() is still 0.
    REFERENCE_CALL(IMediaPosition, put_CurrentPosition(time))
}
STDMETHODIMP CMultiPosPassThru::get_CurrentPosition(REFTIME* time)
{
    REFERENCE_CALL(IMediaPosition, get_CurrentPosition(time))
}
STDMETHODIMP CMultiPosPassThru::get_StopTime(REFTIME* time) { REFERENCE_CALL(IMediaPosition, get_StopTime(time)) }
STDMETHODIMP CMultiPosPassThru::put_StopTime(REFTIME time) { REFERENCE_CALL(IMediaPosition, put_StopTime(time)) }
STDMETHODIMP CMultiPosPassThru::get_PrerollTime(REFTIME* time)
{
    REFERENCE_CALL(IMediaPosition, get_PrerollTime(time))
}
STDMETHODIMP CMultiPosPassThru::put_PrerollTime(REFTIME time)
{
    REFERENCE_CALL(IMediaPosition, put_PrerollTime(time))
}
STDMETHODIMP CMultiPosPassThru::get_Rate(double* rate) { REFERENCE_CALL(IMediaPosition, get_Rate(rate)) }
STDMETHODIMP CMultiPosPassThru::CanSeekForward(LONG* can) { REFERENCE_CALL(IMediaPosition, CanSeekForward(can)) }
STDMETHODIMP CMultiPosPassThru::CanSeekBackward(LONG* can) { REFERENCE_CALL(IMediaPosition, CanSeekBackward(can)) }

STDMETHODIMP CMultiPosPassThru::put_Rate(double rate)
{
    if (rate == 0.0)
        return E_INVALIDARG;
    REFERENCE_CALL(IMediaPosition, put_Rate(rate))
}
#undef REFERENCE_CALL

// Offers no media times: fails for any arguments and writes to neither.
HRESULT CMultiPosPassThru::GetMediaTime(LONGLONG*, LONGLONG*) { return E_FAIL; }

STDMETHODIMP CMultiPosPassThru::SetTimeFormat(const GUID* format)
{
    // Inputs before one without upstream seeking have already been given the new format when the
    // walk ends. S_OK means that each input was reached, not that each accepted the format.
    for (INT_PTR i = 0; i < m_inputs.GetSize(); ++i) {
        IMediaSeeking* upstream = nullptr;
        if (FAILED(Upstream<IMediaSeeking>(i, &upstream)))
            return E_NOTIMPL;
        upstream->SetTimeFormat(format);
        upstream->Release();
    }
    return S_OK;
}

STDMETHODIMP CMultiPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    // The flags word carries modifier bits too, so the positioning kind is masked out before it is
    // compared.
    const DWORD positioning = currentFlags & AM_SEEKING_PositioningBitsMask;
    // A seek that sets only the stop position skips this block: offset and mix time stay.
    if (current && positioning != AM_SEEKING_NoPositioning) {
        // A relative seek counts from the last seek's start: an offset of 20000000 and a step of
        // 10000000 give 30000000. Upstream filters still get the step and the relative flag as
        // passed in.
        const REFERENCE_TIME start = positioning == AM_SEEKING_RelativePositioning
                                         ? TimelineFilters::AddTimes(m_seekOffset.load(), *current)
                                         : *current;
        // Stored before any upstream filter seeks, because a source may restart delivery inside
        // that call and its new samples must meet the new offset.
        m_seekOffset = start;
        *m_mixTime = start;
        // A primary held for its secondaries leaves now: its upstream filter's
        // seek below waits for the streaming thread.
        ::SetEvent(m_newFrameEvent);
    }
    for (INT_PTR i = 0; i < m_inputs.GetSize(); ++i) {
        // Frames kept from before the seek would otherwise be paired with the first primary frame
        // after it. Pins of another class have no ring to free but are sought all the same.
        if (auto* pin = dynamic_cast<CVideoTrackMixerInputPin*>(m_inputs[i]))
            pin->FreeRing();
        IMediaSeeking* upstream = nullptr;
        // With a seekable primary and an unseekable secondary, a seek to 2 s reaches the primary's
        // filter and then ends here, with the offset already at 20000000.
        if (FAILED(Upstream<IMediaSeeking>(i, &upstream)))
            return E_NOTIMPL;
        upstream->SetPositions(current, currentFlags, stop, stopFlags);
        upstream->Release();
    }
    ::SetEvent(m_newFrameEvent);
    // As in SetTimeFormat, S_OK says that every input's filter was asked, whatever it answered.
    return S_OK;
}
