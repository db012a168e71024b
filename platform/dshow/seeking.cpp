/*
 * Answers DirectShow position and seeking calls in two ways: by forwarding them upstream, or from
 * values kept in a source pin. In the pass-through, an IMediaPosition call in seconds is converted
 * to 100 ns units and goes through the matching IMediaSeeking method, which finds the connected
 * peer, calls it and releases it. The renderer variant answers the current position itself once a
 * sample time has been registered. The source side stores start, stop and rate under a lock it is
 * given, then calls the Change hooks with that lock released so that derived pins can restart
 * delivery.
 */
#include "platform/dshow/seeking.h"

#include <cmath>

namespace {

// 2^62 - 1, half the LONGLONG range: adding two such values gives 2^63 - 2, which still fits
// without overflow.
constexpr LONGLONG kEndOfTime = 0x3FFFFFFFFFFFFFFFLL;

// UNITS is 10,000,000 per second, so 1.5 s becomes 15,000,000. Rounding to nearest keeps a product
// that lands just below a whole unit from being cut one unit short.
LONGLONG ToUnits(REFTIME seconds) { return static_cast<LONGLONG>(std::llround(seconds * UNITS)); }
REFTIME ToSeconds(LONGLONG units) { return static_cast<REFTIME>(units) / UNITS; }

} // namespace

// --- CMediaPosition --------------------------------------------------------

CMediaPosition::CMediaPosition(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr) : CUnknown(name, outer, hr) {}

STDMETHODIMP CMediaPosition::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    // IMediaPosition derives from IDispatch, so one pointer serves both requests.
    if (IsEqualIID(iid, IID_IMediaPosition) || IsEqualIID(iid, IID_IDispatch))
        return GetInterface(static_cast<IMediaPosition*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CMediaPosition::GetTypeInfoCount(UINT* count)
{
    // A count of 0 tells automation clients that there is no type information, which agrees with
    // the refusals of the other three IDispatch methods.
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP CMediaPosition::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    // The output is cleared even though the call fails, so a caller that releases whatever it got
    // back does not touch a stray pointer.
    if (info)
        *info = nullptr;
    return Com::NotImplemented("GetTypeInfo");
}

STDMETHODIMP CMediaPosition::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return Com::NotImplemented("GetIDsOfNames");
}

STDMETHODIMP CMediaPosition::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return Com::NotImplemented("Invoke");
}

// --- CPosPassThru ----------------------------------------------------------

CPosPassThru::CPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, IPin* input)
    : CMediaPosition(name, outer, hr), m_pPin(input)
{
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    // IMediaSeeking is a second base with its own vtable, so the cast must select that subobject;
    // the IMediaPosition and IDispatch requests are left to the base class.
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CMediaPosition::NonDelegatingQueryInterface(iid, object);
}

// Looks the peer up afresh on each call instead of caching it, so reconnecting the input pin needs
// no bookkeeping here. No pin, no connection and a peer without IMediaSeeking all come back as the
// same E_NOTIMPL.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** seeking)
{
    *seeking = nullptr;
    IPin* peer = nullptr;
    if (!m_pPin || FAILED(m_pPin->ConnectedTo(&peer)) || !peer)
        return E_NOTIMPL;
    const HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking));
    // ConnectedTo handed over a counted pin. The interface obtained from it carries its own
    // reference, so the pin can go whether or not the query succeeded.
    peer->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Expands to a whole method body, including its return, so nothing can follow it in a method. The
// peer is released after the call whatever the result; without a peer the method returns E_NOTIMPL
// and leaves the caller's outputs untouched.
#define PASS_THROUGH(call)                        \
    IMediaSeeking* peer = nullptr;                \
    HRESULT hr = GetPeerSeeking(&peer);           \
    if (FAILED(hr))                               \
        return hr;                                \
    hr = peer->call;                              \
    peer->Release();                              \
    return hr;

// The forwarders pass pointers and flags on unchecked, null included, so argument validation and
// the choice of time format belong to the upstream pin.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* capabilities) { PASS_THROUGH(GetCapabilities(capabilities)) }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* capabilities) { PASS_THROUGH(CheckCapabilities(capabilities)) }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* format) { PASS_THROUGH(IsFormatSupported(format)) }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* format) { PASS_THROUGH(QueryPreferredFormat(format)) }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* format) { PASS_THROUGH(GetTimeFormat(format)) }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* format) { PASS_THROUGH(IsUsingTimeFormat(format)) }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* format) { PASS_THROUGH(SetTimeFormat(format)) }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* duration) { PASS_THROUGH(GetDuration(duration)) }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* stop) { PASS_THROUGH(GetStopPosition(stop)) }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* current) { PASS_THROUGH(GetCurrentPosition(current)) }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                             const GUID* sourceFormat)
{
    PASS_THROUGH(ConvertTimeFormat(target, targetFormat, source, sourceFormat))
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    PASS_THROUGH(SetPositions(current, currentFlags, stop, stopFlags))
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) { PASS_THROUGH(GetPositions(current, stop)) }
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    PASS_THROUGH(GetAvailable(earliest, latest))
}
STDMETHODIMP CPosPassThru::SetRate(double rate) { PASS_THROUGH(SetRate(rate)) }
STDMETHODIMP CPosPassThru::GetRate(double* rate) { PASS_THROUGH(GetRate(rate)) }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* preroll) { PASS_THROUGH(GetPreroll(preroll)) }
#undef PASS_THROUGH

// Treats the upstream figure as media time: 25,000,000 units are reported as 2.5 seconds. On
// failure the caller's variable keeps its old value and the upstream error is returned.
STDMETHODIMP CPosPassThru::get_Duration(REFTIME* length)
{
    if (!length)
        return E_POINTER;
    LONGLONG units = 0;
    const HRESULT hr = GetDuration(&units);
    if (SUCCEEDED(hr))
        *length = ToSeconds(units);
    return hr;
}

STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME time)
{
    LONGLONG units = ToUnits(time);
    // The null stop goes with NoPositioning, so a seek to a new position leaves the stop time
    // alone.
    return SetPositions(&units, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* time)
{
    if (!time)
        return E_POINTER;
    LONGLONG units = 0;
    // A virtual call: in a CRendererPosPassThru it reaches the override, so IMediaPosition and
    // IMediaSeeking clients see the same current position.
    const HRESULT hr = GetCurrentPosition(&units);
    if (SUCCEEDED(hr))
        *time = ToSeconds(units);
    return hr;
}

STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* time)
{
    if (!time)
        return E_POINTER;
    LONGLONG units = 0;
    const HRESULT hr = GetStopPosition(&units);
    if (SUCCEEDED(hr))
        *time = ToSeconds(units);
    return hr;
}

STDMETHODIMP CPosPassThru::put_StopTime(REFTIME time)
{
    LONGLONG units = ToUnits(time);
    // Mirror image of put_CurrentPosition: the start is marked NoPositioning and only the stop
    // moves.
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &units, AM_SEEKING_AbsolutePositioning);
}

STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* time)
{
    if (!time)
        return E_POINTER;
    LONGLONG units = 0;
    const HRESULT hr = GetPreroll(&units);
    if (SUCCEEDED(hr))
        *time = ToSeconds(units);
    return hr;
}

// IMediaSeeking can report a preroll but has no method to set one, so there is nothing to forward
// this to.
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME) { return Com::NotImplemented("put_PrerollTime"); }
// A rate is a plain ratio, so it needs no unit conversion in either direction.
STDMETHODIMP CPosPassThru::put_Rate(double rate) { return SetRate(rate); }
STDMETHODIMP CPosPassThru::get_Rate(double* rate) { return GetRate(rate); }

// The answer is an automation boolean, where true is -1 and not 1. When the capabilities cannot be
// read the output is still written, as 0, and the error is returned beside it.
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* can)
{
    if (!can)
        return E_POINTER;
    DWORD caps = 0;
    const HRESULT hr = GetCapabilities(&caps);
    *can = SUCCEEDED(hr) && (caps & AM_SEEKING_CanSeekForwards) ? -1 : 0;
    return hr;
}

STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* can)
{
    if (!can)
        return E_POINTER;
    DWORD caps = 0;
    const HRESULT hr = GetCapabilities(&caps);
    *can = SUCCEEDED(hr) && (caps & AM_SEEKING_CanSeekBackwards) ? -1 : 0;
    return hr;
}

CRendererPosPassThru::CRendererPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, IPin* input)
    : CPosPassThru(name, outer, hr, input)
{
}

// Records the start of a sample as the current position. A sample without a time returns S_FALSE
// and leaves the previous position in force; the stop time is fetched only because GetTime
// delivers both.
HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* sample)
{
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (FAILED(sample->GetTime(&start, &stop)))
        return S_FALSE;
    std::lock_guard<std::mutex> lock(m_lock);
    m_StartMedia = start;
    m_bReset = false;
    return S_OK;
}

// Only the flag changes; from here until the next registered sample, position queries go upstream
// again.
HRESULT CRendererPosPassThru::ResetMediaTime()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bReset = true;
    return S_OK;
}

STDMETHODIMP CRendererPosPassThru::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    {
        // The lock covers just the flag and the stored time. Its scope ends before the upstream
        // call below, so no other filter is entered while it is held.
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bReset) {
            *current = m_StartMedia;
            return S_OK;
        }
    }
    return CPosPassThru::GetCurrentPosition(current);
}

// --- MediaTimeSeeking ------------------------------------------------------

HRESULT MediaTimeSeeking::CheckCapabilities(DWORD supported, DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    // The request has to be saved before masking, since the result depends on comparing the two.
    // With 0x37 supported, asking 0x0A leaves 0x02 and gives S_FALSE, while asking 0x08 leaves 0
    // and gives E_FAIL. Asking for nothing compares equal and gives S_OK.
    const DWORD asked = *capabilities;
    *capabilities &= supported;
    if (*capabilities == asked)
        return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT MediaTimeSeeking::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

HRESULT MediaTimeSeeking::GetTimeFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

// --- CSourceSeeking --------------------------------------------------------

CSourceSeeking::CSourceSeeking(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, CCritSec* lock)
    : CUnknown(name, outer, hr), m_rtDuration(kEndOfTime), m_rtStop(kEndOfTime),
      m_dwSeekingCaps(AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                      AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration),
      m_pLock(lock)
{
}

STDMETHODIMP CSourceSeeking::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = m_dwSeekingCaps;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* capabilities)
{
    return MediaTimeSeeking::CheckCapabilities(m_dwSeekingCaps, capabilities);
}

STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* format)
{
    return MediaTimeSeeking::IsFormatSupported(format);
}
STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* format) { return MediaTimeSeeking::GetTimeFormat(format); }

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }
// With a single format, being supported and being in use are the same question, so another format
// gets S_FALSE here, whereas SetTimeFormat rejects it with E_INVALIDARG.
STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *duration = m_rtDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *stop = m_rtStop;
    return S_OK;
}

// The renderer answers the current position.
STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG*) { return Com::NotImplemented("GetCurrentPosition"); }

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                               const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    // A null format stands for the one currently set, which here can only be media time. Both ends
    // are then the same format, and the conversion is a plain copy.
    const auto isMedia = [](const GUID* format) {
        return !format || IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME);
    };
    if (!isMedia(targetFormat) || !isMedia(sourceFormat))
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    // The mask separates the positioning mode from modifier flags such as AM_SEEKING_ReturnTime. A
    // mode of 0 means no positioning, and only then may the matching pointer be null.
    const DWORD startBits = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopBits = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((startBits && !current) || (stopBits && !stop))
        return E_POINTER;
    {
        CAutoLock lock(m_pLock);
        if (startBits == AM_SEEKING_AbsolutePositioning)
            m_rtStart = *current;
        else if (startBits == AM_SEEKING_RelativePositioning)
            m_rtStart += *current;
        // The start is settled first because an incremental stop counts from the new start: start
        // 20,000,000 with an incremental stop of 5,000,000 gives 25,000,000. A relative stop is
        // added to the old stop instead.
        if (stopBits == AM_SEEKING_AbsolutePositioning)
            m_rtStop = *stop;
        else if (stopBits == AM_SEEKING_IncrementalPositioning)
            m_rtStop = m_rtStart + *stop;
        else if (stopBits == AM_SEEKING_RelativePositioning)
            m_rtStop += *stop;
        // The caller's variable is both input and output, so the resulting absolute position may
        // be written back only after the offset in it has been used.
        if (startBits && (currentFlags & AM_SEEKING_ReturnTime))
            *current = m_rtStart;
        if (stopBits && (stopFlags & AM_SEEKING_ReturnTime))
            *stop = m_rtStop;
    }
    // The hooks run after the lock's scope has ended: one that joins a streaming thread would
    // deadlock if that thread were waiting for the same lock. They take no arguments and find the
    // new values in the members. A failing ChangeStart skips ChangeStop.
    HRESULT hr = S_OK;
    if (startBits)
        hr = ChangeStart();
    if (SUCCEEDED(hr) && stopBits)
        hr = ChangeStop();
    return hr;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    CAutoLock lock(m_pLock);
    if (current)
        *current = m_rtStart;
    if (stop)
        *stop = m_rtStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    // The whole range from 0 to the duration counts as available, and either pointer may be null.
    CAutoLock lock(m_pLock);
    if (earliest)
        *earliest = 0;
    if (latest)
        *latest = m_rtDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double rate)
{
    double old = 0;
    {
        // The new rate is stored before asking because ChangeRate has no parameter and reads the
        // member. If a hook refuses rates of 0 or less, SetRate(-1) at rate 1.0 stores -1, gets
        // the failure and puts 1.0 back.
        CAutoLock lock(m_pLock);
        old = m_dRateSeeking;
        m_dRateSeeking = rate;
    }
    // ChangeRate decides; a refused rate is put back.
    const HRESULT hr = ChangeRate();
    if (FAILED(hr)) {
        CAutoLock lock(m_pLock);
        m_dRateSeeking = old;
    }
    return hr;
}

STDMETHODIMP CSourceSeeking::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *rate = m_dRateSeeking;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* preroll)
{
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}
