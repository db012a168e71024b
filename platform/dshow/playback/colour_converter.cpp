// The colour space converter: YUV and RGB pictures to RGB32 first, then
// RGB24, RGB565 and RGB555, by libswscale (bit-exact). Equal input and
// output types pass each sample on uncopied.

#include "platform/av/convert.h"
#include "platform/av/formats.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/transform.h"

#include <log4cxx/logger.h>

namespace DShow {
namespace {

// Settles the formats while connecting and does the pixel work while streaming. The type checks
// admit only pairs of pictures of one size; StartStreaming() then reads the two agreed types and
// sets the pass-through, chroma and row-order flags and, if needed, the scaler. Receive() and
// Transform() rely on that state for each sample, so StartStreaming() has to succeed before
// samples arrive. In pass-through there is no scaler and Receive() goes round Transform().
log4cxx::LoggerPtr ColourConverterLog() { return log4cxx::Logger::getLogger("DShow.ColourConverter"); }

const GUID* const kInputs[] = {&MEDIASUBTYPE_YUY2,   &MEDIASUBTYPE_UYVY,   &MEDIASUBTYPE_NV12,  &MEDIASUBTYPE_I420,
                               &MEDIASUBTYPE_YV12,   &MEDIASUBTYPE_RGB24,  &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB565,
                               &MEDIASUBTYPE_RGB32,  &MEDIASUBTYPE_ARGB32};
// The order is the order of preference: GetMediaType() offers them by position, and position 4
// ends the list.
const GUID* const kOutputs[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB555};

bool Listed(const GUID* const* begin, const GUID* const* end, REFGUID subtype)
{
    return std::any_of(begin, end, [&](const GUID* listed) { return IsEqualGUID(*listed, subtype); });
}

class ColourConverter : public CTransformFilter {
public:
    ColourConverter(LPUNKNOWN outer, HRESULT*) : CTransformFilter(L"Color Space Converter", outer, CLSID_Colour) {}

    // A listed subtype isn't enough; PictureOfType() must also be able to read a picture from the
    // format.
    HRESULT CheckInputType(const CMediaType* type) override
    {
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        if (!Listed(std::begin(kInputs), std::end(kInputs), *type->Subtype()) ||
            !Detail::PictureOfType(*type, width, height, format))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    // Each offer takes its size and frame time from the connected input, so without that
    // connection there is nothing to offer.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        if (position < 0)
            return E_INVALIDARG;
        if (position >= static_cast<int>(std::size(kOutputs)))
            return VFW_S_NO_MORE_ITEMS;
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        const CMediaType& input = m_pInput->CurrentMediaType();
        if (!Detail::PictureOfType(input, width, height, format))
            return E_UNEXPECTED;
        const VIDEOINFOHEADER* info = input.VideoInfo();
        return Detail::MakePictureType(*kOutputs[position], width, height, info ? info->AvgTimePerFrame : 0, *type);
    }
    // The sizes must be equal because only the pixel format is converted; StartStreaming() keeps a
    // single width and height for both sides.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        int inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
        AVPixelFormat inFormat = AV_PIX_FMT_NONE, outFormat = AV_PIX_FMT_NONE;
        if (!Detail::PictureOfType(*in, inWidth, inHeight, inFormat) ||
            !Listed(std::begin(kOutputs), std::end(kOutputs), *out->Subtype()) ||
            !Detail::PictureOfType(*out, outWidth, outHeight, outFormat) || inWidth != outWidth ||
            inHeight != outHeight)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        return Detail::SetBufferProperties(allocator, request, 1,
                                           static_cast<long>(m_pOutput->CurrentMediaType().GetSampleSize()));
    }

    HRESULT StartStreaming() override
    {
        const CMediaType& in = m_pInput->CurrentMediaType();
        const CMediaType& out = m_pOutput->CurrentMediaType();
        // ARGB32 and RGB32 lay out their bytes alike; the fourth is alpha in one and padding in
        // the other, so the sample can pass as it is.
        m_passThrough = IsEqualGUID(*in.Subtype(), *out.Subtype()) ||
                        (IsEqualGUID(*in.Subtype(), MEDIASUBTYPE_ARGB32) && IsEqualGUID(*out.Subtype(), MEDIASUBTYPE_RGB32));
        // Both calls write m_width and m_height. CheckTransform() has required equal sizes, so the
        // second call leaves them as they were.
        if (!Detail::PictureOfType(in, m_width, m_height, m_inFormat) ||
            !Detail::PictureOfType(out, m_width, m_height, m_outFormat))
            return E_UNEXPECTED;
        // YV12 is I420 with its chroma planes swapped.
        m_swapChroma = IsEqualGUID(*in.Subtype(), MEDIASUBTYPE_YV12);
        m_inverted = TopDownRgb(in);
        // A top-down input needs its rows turned even when the subtypes agree, so it gives up
        // pass-through and goes through the scaler.
        if (m_passThrough && !m_inverted)
            return S_OK;
        m_passThrough = false;
        const HRESULT hr = Av::Scaler::Create({m_width, m_height, m_inFormat}, {m_width, m_height, m_outFormat}, m_scaler);
        if (FAILED(hr))
            LOG4CXX_WARN(ColourConverterLog(), "StartStreaming(): no conversion: 0x" << std::hex << hr);
        return hr;
    }
    HRESULT StopStreaming() override
    {
        m_scaler.reset();
        return S_OK;
    }

    // In pass-through the input sample itself goes downstream, so no output buffer is taken and no
    // bytes are copied.
    HRESULT Receive(IMediaSample* sample) override
    {
        if (!m_passThrough)
            return CTransformFilter::Receive(sample);
        CAutoLock lock(&m_csReceive);
        return m_pOutput->Deliver(sample);
    }

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        // The scaler is missing before StartStreaming(), after StopStreaming() and when its
        // creation failed.
        if (!m_scaler)
            return E_UNEXPECTED;
        Detail::SamplePlanes input, output;
        if (!Detail::TransformPlanes(in, m_inFormat, m_width, m_height, input, out, m_outFormat, m_width, m_height,
                                     output)) {
            LOG4CXX_WARN(ColourConverterLog(), "Transform(): a sample is smaller than its picture; skipped");
            // S_FALSE drops this one sample and lets the stream go on, where an error code would
            // end it.
            return S_FALSE;
        }
        // Only the pointers change places: YV12 stores V before U, and the scaler was set up for
        // the order of I420.
        if (m_swapChroma)
            std::swap(input.planes[1], input.planes[2]);
        if (m_inverted)
            input.FlipRows(m_height);
        const std::uint8_t* const constPlanes[4] = {input.planes[0], input.planes[1], input.planes[2], input.planes[3]};
        const HRESULT hr = m_scaler->Convert(constPlanes, input.strides, output.planes, output.strides);
        if (FAILED(hr))
            return hr;
        out->SetActualDataLength(static_cast<long>(m_pOutput->CurrentMediaType().GetSampleSize()));
        return S_OK;
    }

private:
    // A negative biHeight means top-down rows for RGB only; for YUV the sign doesn't change the
    // row order. YUY2 is ruled out by its subtype, so it isn't turned even if its compression
    // field says RGB.
    static bool TopDownRgb(const CMediaType& type)
    {
        const VIDEOINFOHEADER* info = type.VideoInfo();
        const bool rgb = !IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_YUY2) && info &&
                         (info->bmiHeader.biCompression == Detail::kBitmapRgb || info->bmiHeader.biCompression == Detail::kBitmapBitFields);
        return rgb && info->bmiHeader.biHeight < 0;
    }

    // Held only while streaming, and only when samples have to be converted.
    std::unique_ptr<Av::Scaler> m_scaler;
    AVPixelFormat m_inFormat = AV_PIX_FMT_NONE, m_outFormat = AV_PIX_FMT_NONE;
    int m_width = 0, m_height = 0;
    bool m_passThrough = false, m_swapChroma = false, m_inverted = false;
};

} // namespace

namespace Detail {
CUnknown* CreateColourConverter(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) ColourConverter(outer, hr); }
} // namespace Detail

} // namespace DShow
