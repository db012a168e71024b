/*
 * Draws a list of effects onto 32-bit video frames as they pass through the filter, changing the
 * pixels in place. The setters and Transform share the effects and styles under m_effectsLock, so
 * neither changes in the middle of a frame. Transform moves the sample's times onto the segment's
 * clock, leaves early when no effect is active or the buffer does not fit its format, then runs a
 * raw pixel pass followed by a GDI+ pass. FixTimes and SetScale change the effects currently held,
 * so they belong after SetEffects.
 */
#include "timeline/effects/video_effects_filter.h"

#include "platform/des/des.h"
#include "platform/gdi/gdiplus/gdiplus.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

log4cxx::LoggerPtr VideoEffectsFilterLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CVideoEffectsFilter");
    return logger;
}

// Overflow needs both operands to have the same sign, so the sign of b alone picks the end:
// INT64_MAX + 1 stays INT64_MAX.
REFERENCE_TIME SaturatedAdd(REFERENCE_TIME a, REFERENCE_TIME b)
{
    REFERENCE_TIME sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b < 0 ? INT64_MIN : INT64_MAX;
    return sum;
}

} // namespace

CVideoEffectsFilter::CVideoEffectsFilter(LPCWSTR name, HRESULT* hr)
    : CTransInPlaceFilter(name, nullptr, CLSID_NULL, hr)
{
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Gdiplus::Ok) {
        // Remembered so that the destructor shuts down only what was started.
        m_gdiplusStarted = true;
    } else {
        LOG4CXX_ERROR(VideoEffectsFilterLog(), "CVideoEffectsFilter(): GDI+ did not start");
        if (hr)
            *hr = E_FAIL;
    }
}

CVideoEffectsFilter::~CVideoEffectsFilter()
{
    // The effects hold GDI+ images: gone before GDI+ shuts down.
    m_effects.clear();
    if (m_gdiplusStarted)
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

void CVideoEffectsFilter::SetEffects(const CArray<CVideoEffect*>& effects)
{
    CAutoLock lock(&m_effectsLock);
    m_effects.clear();
    for (INT_PTR i = 0; i < effects.GetSize(); ++i) {
        if (effects[i] == nullptr)
            continue;
        // The filter works on its own copies; the caller keeps its effects and may change or
        // delete them afterwards.
        std::unique_ptr<CVideoEffect> clone(effects[i]->Clone());
        if (!clone) {
            LOG4CXX_WARN(VideoEffectsFilterLog(), "SetEffects(): effect " << i << " could not be cloned");
            continue;
        }
        m_effects.push_back(std::move(clone));
    }
}

void CVideoEffectsFilter::SetStyles(const CObjectStyleMap& styles)
{
    CAutoLock lock(&m_effectsLock);
    m_styles = styles;
}

void CVideoEffectsFilter::FixTimes(IAMTimelineObj* group)
{
    if (group == nullptr)
        return;
    CAutoLock lock(&m_effectsLock);
    for (const auto& effect : m_effects)
        group->FixTimes(&effect->m_start, &effect->m_stop);
}

void CVideoEffectsFilter::SetScale(double scale)
{
    CAutoLock lock(&m_effectsLock);
    // Reaches only the effects held now. A later SetEffects brings in clones with the scale of
    // their originals.
    for (const auto& effect : m_effects)
        effect->m_scale = scale;
}

HRESULT CVideoEffectsFilter::CheckInputType(const CMediaType* type)
{
    if (type == nullptr)
        return E_POINTER;
    if (!IsEqualGUID(*type->FormatType(), FORMAT_VideoInfo) || !IsEqualGUID(*type->Type(), MEDIATYPE_Video) ||
        !IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_RGB32))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CVideoEffectsFilter::StartStreaming()
{
    // Allows one new frame warning per streaming run.
    m_warnedFrame = false;
    return S_OK;
}

bool CVideoEffectsFilter::FrameFits(const VIDEOINFOHEADER* format, IMediaSample* sample)
{
    if (format != nullptr) {
        const BITMAPINFOHEADER& header = format->bmiHeader;
        const std::int64_t width = header.biWidth;
        // A negative height marks a top-down picture. Widening before taking the absolute value
        // keeps the smallest 32-bit height from overflowing.
        const std::int64_t height = std::llabs(static_cast<std::int64_t>(header.biHeight));
        // A 640 x 480 frame needs 4 * 640 * 480 = 1228800 bytes. At the 32767 limits the product
        // passes the signed 32-bit range, hence the 64-bit operands.
        if (header.biBitCount == 32 && width > 0 && height > 0 && width <= 32767 && height <= 32767 &&
            4 * width * height <= sample->GetActualDataLength())
            return true;
    }
    // exchange returns the old value, so only the first misfit is logged and later ones do not
    // flood the log.
    if (!m_warnedFrame.exchange(true))
        LOG4CXX_WARN(VideoEffectsFilterLog(), "Transform(): a frame does not match its 32-bit picture; it passes undrawn");
    return false;
}

HRESULT CVideoEffectsFilter::Transform(IMediaSample* sample)
{
    CAutoLock lock(&m_effectsLock);
    if (m_effects.empty())
        return S_OK;
    BYTE* pixels = nullptr;
    if (sample == nullptr || FAILED(sample->GetPointer(&pixels)) || pixels == nullptr)
        return E_FAIL;
    REFERENCE_TIME start = 0, stop = 0;
    // A sample without times counts as lying at the start of the segment.
    if (FAILED(sample->GetTime(&start, &stop)))
        start = stop = 0;
    const REFERENCE_TIME segmentStart = m_pInput->CurrentStartTime();
    start = SaturatedAdd(start, segmentStart);
    stop = SaturatedAdd(stop, segmentStart);

    const bool active = std::any_of(m_effects.begin(), m_effects.end(),
                                    [&](const std::unique_ptr<CVideoEffect>& effect) { return effect->IsActiveAt(start); });
    if (!active)
        return S_OK;
    const VIDEOINFOHEADER* format = m_pInput->CurrentMediaType().VideoInfo();
    if (!FrameFits(format, sample))
        return S_OK;

    // All raw drawing comes before any GDI+ drawing, so boxes, text and images end up above the
    // cursor whatever their order in the list.
    for (const auto& effect : m_effects)
        effect->DrawRaw(m_styles, format, pixels, start, stop);

    BITMAPINFO info{};
    info.bmiHeader = format->bmiHeader;
    // Wraps the sample's own buffer, so what is drawn on it lands in the frame with no copy back.
    Gdiplus::Bitmap frame(&info, pixels);
    // A GDI+ failure does not stop the stream; the frame goes on with the raw pass alone.
    if (frame.GetLastStatus() != Gdiplus::Ok)
        return S_OK;
    // Declared after the bitmap it draws on, so it is destroyed first.
    Gdiplus::Graphics graphics(&frame);
    if (graphics.GetLastStatus() != Gdiplus::Ok)
        return S_OK;
    for (const auto& effect : m_effects)
        effect->Draw(m_styles, format, &graphics, start, stop);
    return S_OK;
}
