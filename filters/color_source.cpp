/*
 * Generates solid-colour video frames whose colour can be changed through automation while the
 * stream runs. A property put is converted to a double, then to a COLORREF, and stored atomically
 * in the stream; the next FillBuffer picks it up. Frame times come from a counter guarded by the
 * shared-state lock, not from a clock.
 */
#include "filters/color_source.h"

#include "filters/velmora_classes.h"
#include "platform/com/variant.h"
#include "platform/gdi/bitmaps.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Velmora {

namespace {

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;

// The colour a double stands for: truncated, modulo 2^32; nothing for NaN
// and infinities.
bool ColorFromDouble(double value, COLORREF* color)
{
    // Infinities and NaN have no remainder to wrap, so they are refused before the arithmetic.
    if (!std::isfinite(value))
        return false;
    // The fraction goes first, so -0.5 becomes 0 and does not wrap. 4294967303.0 leaves 7.
    double wrapped = std::fmod(std::trunc(value), 4294967296.0);
    // fmod keeps the sign of its first operand: -1.0 stays -1 and becomes 4294967295, which is
    // 0xFFFFFFFF.
    if (wrapped < 0)
        wrapped += 4294967296.0;
    *color = static_cast<COLORREF>(static_cast<std::uint64_t>(wrapped));
    return true;
}

} // namespace

CColorSourceStream::CColorSourceStream(HRESULT* hr, CColorSource* filter)
    : CPushStream(L"ColorSourceStream", hr, filter, L"ColorSource!")
{
    m_rtDuration = 0;
    m_rtStop = 0;
}

void CColorSourceStream::MakeOfferedType(CMediaType* type)
{
    type->InitMediaType();
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!info)
        return;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = kWidth;
    // A positive height means the rows are stored bottom-up.
    info->bmiHeader.biHeight = kHeight;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    info->bmiHeader.biCompression = BI_RGB;
    // Computed from the fields above, so it must follow them: 320 × 240 × 4 = 307,200.
    info->bmiHeader.biSizeImage = GetBitmapSize(&info->bmiHeader);
    info->bmiHeader.biClrImportant = 2;
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(&MEDIASUBTYPE_RGB32);
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(info->bmiHeader.biSizeImage);
}

HRESULT CColorSourceStream::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    // VideoInfo() is null for another format type or a block too short for the header, so both are
    // refused here.
    if (!IsEqualGUID(*type->Type(), MEDIATYPE_Video) || !type->IsFixedSize() ||
        !IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_RGB32) || !type->VideoInfo())
        return E_INVALIDARG;
    return S_OK;
}

LONG CColorSourceStream::BufferBytes() { return ConnectedVideoBytes(); }

HRESULT CColorSourceStream::FillBuffer(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    // Held until the counter has advanced, so the frame's times and its number stay in step.
    CAutoLock lock(&m_cSharedState);
    const LONGLONG n = m_iFrameNumber;
    const REFERENCE_TIME start = FrameTime(n);
    // The stop is the next frame's start, so rounding leaves no gap: frame 0 runs from 0 to
    // 666,667.
    REFERENCE_TIME stop = FrameTime(n + 1);

    BYTE* data = nullptr;
    const HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    const LONG size = sample->GetSize();
    if (size <= 0)
        return S_OK;

    // Read once, so a colour change during the fill cannot split the frame.
    const COLORREF color = Color();
    // A COLORREF has red in its low byte, the pixel has blue there: 0x00123456 becomes 0x00563412,
    // stored as 12 34 56 00.
    const std::uint32_t pixel = (static_cast<std::uint32_t>(GetRValue(color)) << 16) |
                                (static_cast<std::uint32_t>(GetGValue(color)) << 8) | GetBValue(color);
    BYTE bytes[4];
    std::memcpy(bytes, &pixel, sizeof bytes); // little-endian: blue, green, red, 0
    const LONG pixels = size / 4;
    for (LONG i = 0; i < pixels; ++i)
        std::memcpy(data + i * 4, bytes, 4);
    // Bytes short of a whole pixel are cleared: a 6-byte buffer holds one pixel and two zeros.
    std::memset(data + pixels * 4, 0, static_cast<size_t>(size - pixels * 4));
    sample->SetActualDataLength(size);

    ++m_iFrameNumber;
    REFERENCE_TIME startTime = start;
    sample->SetTime(&startTime, &stop);
    sample->SetSyncPoint(TRUE);
    return S_OK;
}

CColorSource::CColorSource(LPUNKNOWN outer, HRESULT* hr)
    : CPushSource(kColorSourceName, outer, CLSID_ColorSource, hr), CSourceProperty(L"Color")
{
}

CUnknown* CColorSource::CreateInstance(LPUNKNOWN outer, HRESULT* hr)
{
    return CreatePushSource<CColorSource, CColorSourceStream>(outer, hr);
}

STDMETHODIMP CColorSource::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IDispatch))
        return GetInterface(static_cast<IDispatch*>(this), object);
    return CPushSource::NonDelegatingQueryInterface(iid, object);
}

void CColorSource::PutProperty(const VARIANT& value)
{
    double number = 0;
    if (value.vt == VT_R8) {
        number = value.dblVal;
    } else {
        CComVariant converted;
        // A value that cannot be converted is dropped silently, and the old colour stays.
        if (FAILED(VariantChangeType(&converted, &value, 0, VT_R8)))
            return;
        number = converted.dblVal;
    }
    COLORREF color = 0;
    if (ColorFromDouble(number, &color))
        Stream()->SetColor(color);
}

} // namespace Velmora
