// The switch's output pin: the group's type and buffers, and the seeking
// interfaces through which the group is positioned.

#include "platform/des/render/switch.h"
#include "platform/des/render/type_position.h"

#include "platform/mmtypes/dshow_guids.h"

#include <algorithm>
#include <cmath>

namespace Des {
namespace {

constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

bool IsMediaTime(const GUID* format) { return format && IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME); }

// Rounds to the nearest unit because a double may land just under a whole count, where truncation
// would lose one unit. With UNITS at 10,000,000 per second, 2.5 s becomes 25,000,000.
LONGLONG ToUnits(REFTIME seconds) { return static_cast<LONGLONG>(std::llround(seconds * UNITS)); }
REFTIME ToSeconds(LONGLONG units) { return static_cast<REFTIME>(units) / UNITS; }

// A position after a SetPositions flag: absolute, relative to the old one, or unchanged.
HRESULT Positioned(const LONGLONG* value, DWORD flags, LONGLONG old, LONGLONG& result)
{
    // The mask removes modifier bits such as AM_SEEKING_ReturnTime before the choice. On a
    // failure, result keeps the caller's value.
    switch (flags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_NoPositioning:
        result = old;
        return S_OK;
    case AM_SEEKING_AbsolutePositioning:
        if (!value)
            return E_POINTER;
        result = *value;
        return S_OK;
    case AM_SEEKING_RelativePositioning:
    case AM_SEEKING_IncrementalPositioning:
        if (!value)
            return E_POINTER;
        result = old + *value;
        return S_OK;
    }
    return E_INVALIDARG;
}

} // namespace

// Sizes the largest sample of the group from its media type. A type without the expected format
// block gives 0, which DecideBufferSize refuses unless the request already names a size.
long GroupBufferBytes(const PlanGroup& group)
{
    const CMediaType type(group.mediaType);
    if (group.isVideo) {
        const VIDEOINFOHEADER* info = type.VideoInfo();
        if (info)
            return static_cast<long>(GetBitmapSize(&info->bmiHeader));
        const VIDEOINFOHEADER2* info2 = type.VideoInfo2();
        return info2 ? static_cast<long>(GetBitmapSize(&info2->bmiHeader)) : 0;
    }
    const WAVEFORMATEX* format = type.WaveFormat();
    if (!format)
        return 0;
    // The longest grid interval holds at most ceil(rate / fps) + 1 samples.
    const double samples = std::ceil(format->nSamplesPerSec / group.grid.Rate()) + 1;
    // At 48,000 Hz and 25 fps this is 1,920 + 1 = 1,921 samples, and with 4-byte blocks 7,684
    // bytes.
    return static_cast<long>(samples) * format->nBlockAlign;
}

// IMediaPosition in seconds over the pin's IMediaSeeking.
class SwitchOutputPin::Position : public CMediaPosition {
public:
    // The pin is passed as the owning unknown, so references taken on this object count on the
    // pin. The cast to IPin picks one of the pin's several IUnknown bases, which would otherwise
    // be ambiguous.
    Position(SwitchOutputPin* pin, HRESULT* hr)
        : CMediaPosition(NAME("Switch position"), static_cast<IPin*>(pin), hr), m_pin(pin)
    {
    }

    STDMETHODIMP get_Duration(REFTIME* length) override { return Get(length, &IMediaSeeking::GetDuration); }
    STDMETHODIMP put_CurrentPosition(REFTIME time) override
    {
        LONGLONG current = ToUnits(time);
        return m_pin->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    STDMETHODIMP get_CurrentPosition(REFTIME* time) override
    {
        return Get(time, &IMediaSeeking::GetCurrentPosition);
    }
    STDMETHODIMP get_StopTime(REFTIME* time) override { return Get(time, &IMediaSeeking::GetStopPosition); }
    STDMETHODIMP put_StopTime(REFTIME time) override
    {
        LONGLONG stop = ToUnits(time);
        return m_pin->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
    }
    STDMETHODIMP get_PrerollTime(REFTIME* time) override
    {
        if (!time)
            return E_POINTER;
        *time = 0;
        return S_OK;
    }
    STDMETHODIMP put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
    STDMETHODIMP put_Rate(double rate) override { return m_pin->SetRate(rate); }
    STDMETHODIMP get_Rate(double* rate) override { return m_pin->GetRate(rate); }
    STDMETHODIMP CanSeekForward(LONG* can) override { return Can(can); }
    STDMETHODIMP CanSeekBackward(LONG* can) override { return Can(can); }

private:
    // Runs one of the pin's LONGLONG getters, chosen by member pointer, and converts its result.
    // units starts at 0, so a getter that fails without writing yields 0 seconds along with its
    // error code.
    HRESULT Get(REFTIME* seconds, HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*))
    {
        if (!seconds)
            return E_POINTER;
        LONGLONG units = 0;
        const HRESULT hr = (static_cast<IMediaSeeking*>(m_pin)->*get)(&units);
        *seconds = ToSeconds(units);
        return hr;
    }
    static HRESULT Can(LONG* can)
    {
        if (!can)
            return E_POINTER;
        *can = -1; // OATRUE
        return S_OK;
    }
    // Not counted: the pin owns this object, and a counted reference back would keep both alive.
    SwitchOutputPin* m_pin;
};

SwitchOutputPin::SwitchOutputPin(SwitchFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBaseOutputPin(NAME("Switch output"), filter, lock, hr, L"Output"), m_switch(filter),
      m_position(std::make_unique<Position>(this, hr))
{
}

// Defined here because destroying m_position needs the full Position class, which is declared
// above and not in the header.
SwitchOutputPin::~SwitchOutputPin() = default;

STDMETHODIMP SwitchOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    // The non-delegating call is required: the plain QueryInterface of the position object
    // forwards to its owner, this pin, and would come straight back here without end.
    if (IsEqualIID(iid, IID_IMediaPosition))
        return m_position->NonDelegatingQueryInterface(iid, object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT SwitchOutputPin::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    return *type == CMediaType(m_switch->Group().mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SwitchOutputPin::GetMediaType(int position, CMediaType* type)
{
    // Compared with S_OK rather than tested with FAILED, because DirectShow reports the end of a
    // type list with a success code, VFW_S_NO_MORE_ITEMS, and type must not be filled then.
    if (const HRESULT hr = CheckOneTypePosition(position, type); hr != S_OK)
        return hr;
    return type->Set(m_switch->Group().mediaType);
}

HRESULT SwitchOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (!allocator || !request)
        return E_POINTER;
    // The request arrives with the downstream wishes, and the maxima raise them without lowering
    // any. Two buffers let one be filled while the other is still held downstream.
    request->cBuffers = std::max<long>(request->cBuffers, 2);
    request->cbBuffer = std::max<long>(request->cbBuffer, GroupBufferBytes(m_switch->Group()));
    request->cbAlign = std::max<long>(request->cbAlign, 1);
    if (request->cbBuffer <= 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may succeed yet grant less than was asked. Smaller buffers could not hold a
    // full sample, so the connection fails here instead of during streaming.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

STDMETHODIMP SwitchOutputPin::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = kCapabilities;
    return S_OK;
}

STDMETHODIMP SwitchOutputPin::CheckCapabilities(DWORD* capabilities)
{
    return MediaTimeSeeking::CheckCapabilities(kCapabilities, capabilities);
}

STDMETHODIMP SwitchOutputPin::IsFormatSupported(const GUID* format)
{
    return MediaTimeSeeking::IsFormatSupported(format);
}

STDMETHODIMP SwitchOutputPin::QueryPreferredFormat(GUID* format) { return MediaTimeSeeking::GetTimeFormat(format); }
STDMETHODIMP SwitchOutputPin::GetTimeFormat(GUID* format) { return MediaTimeSeeking::GetTimeFormat(format); }

STDMETHODIMP SwitchOutputPin::IsUsingTimeFormat(const GUID* format)
{
    return MediaTimeSeeking::IsFormatSupported(format);
}

STDMETHODIMP SwitchOutputPin::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    // Nothing is stored: media time is the sole format, and GUID_NULL, which is TIME_FORMAT_NONE,
    // is accepted without changing it.
    return IsMediaTime(format) || IsEqualGUID(*format, GUID_NULL) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP SwitchOutputPin::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    *duration = m_switch->Duration();
    return S_OK;
}

STDMETHODIMP SwitchOutputPin::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    *stop = m_switch->StopPosition();
    return S_OK;
}

STDMETHODIMP SwitchOutputPin::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    *current = m_switch->CurrentPosition();
    return S_OK;
}

STDMETHODIMP SwitchOutputPin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    // Null stands for the current format, which is media time, so the accepted names all mean the
    // same unit and the conversion is a plain copy.
    const bool targetOk = !targetFormat || IsMediaTime(targetFormat) || IsEqualGUID(*targetFormat, GUID_NULL);
    const bool sourceOk = !sourceFormat || IsMediaTime(sourceFormat) || IsEqualGUID(*sourceFormat, GUID_NULL);
    if (!targetOk || !sourceOk)
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP SwitchOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    LONGLONG newCurrent = 0, newStop = 0;
    // Both targets are worked out before the switch is touched, so a bad pointer in either half
    // leaves the position and the stop as they were.
    HRESULT hr = Positioned(current, currentFlags, m_switch->CurrentPosition(), newCurrent);
    if (SUCCEEDED(hr))
        hr = Positioned(stop, stopFlags, m_switch->StopPosition(), newStop);
    if (FAILED(hr))
        return hr;
    const LONGLONG duration = m_switch->Duration();
    newCurrent = std::clamp<LONGLONG>(newCurrent, 0, duration);
    // The current position is clamped first because it is the lower bound here, and std::clamp
    // needs that bound not to exceed the upper one. With a duration of 100,000,000, a current of
    // 80,000,000 and a stop of 50,000,000, the stop is raised to 80,000,000.
    newStop = std::clamp<LONGLONG>(newStop, newCurrent, duration);
    // Seek takes both values, so a move of the current position also carries a changed or clamped
    // stop. A change of the stop alone goes to SetStop, and with neither flagged the switch is
    // left alone.
    if ((currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning)
        hr = m_switch->Seek(newCurrent, newStop);
    else if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning)
        hr = m_switch->SetStop(newStop);
    // The caller gets the clamped value, which may differ from the one passed in. The pointer test
    // is needed because AM_SEEKING_NoPositioning permits null.
    if ((currentFlags & AM_SEEKING_ReturnTime) && current)
        *current = newCurrent;
    if ((stopFlags & AM_SEEKING_ReturnTime) && stop)
        *stop = newStop;
    return hr;
}

STDMETHODIMP SwitchOutputPin::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    if (current)
        *current = m_switch->CurrentPosition();
    if (stop)
        *stop = m_switch->StopPosition();
    return S_OK;
}

STDMETHODIMP SwitchOutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    if (earliest)
        *earliest = 0;
    if (latest)
        *latest = m_switch->Duration();
    return S_OK;
}

STDMETHODIMP SwitchOutputPin::SetRate(double rate) { return rate == 1.0 ? S_OK : E_INVALIDARG; }

STDMETHODIMP SwitchOutputPin::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

STDMETHODIMP SwitchOutputPin::GetPreroll(LONGLONG* preroll)
{
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

} // namespace Des
