/*
 * Turns uncompressed video into one RGB subtype at the same size. RgbOutputFilter settles the
 * types, sizes the buffers and remembers both layouts in SetMediaType; ForceColorFilter adds the
 * conversion. A change of type on either pin calls Reset, which drops the scaler, and Transform
 * makes a new one from the stored layouts at the next frame.
 */
#include "platform/outside/sorvanti/filters.h"

#include <log4cxx/logger.h>

namespace Sorvanti {
namespace {
log4cxx::LoggerPtr ForceColorLog() { return log4cxx::Logger::getLogger("Sorvanti.RgbOutputFilter"); }
} // namespace

// Only the address of target is kept, so it must outlive the filter.
RgbOutputFilter::RgbOutputFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, const RgbTarget& target)
    : CTransformFilter(name, outer, clsid), m_target(&target)
{
}

HRESULT RgbOutputFilter::CheckInputType(const CMediaType* type)
{
    return LayoutOf(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT RgbOutputFilter::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    const auto input = LayoutOf(*in), output = LayoutOf(*out);
    if (!input || !output || !IsEqualGUID(*out->Subtype(), *m_target->subtype) || output->width != input->width ||
        output->height != input->height)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Offers a single type built from the connected input, so the input pin has to be connected first.
// The frame duration is carried over.
HRESULT RgbOutputFilter::GetMediaType(int position, CMediaType* type)
{
    if (!m_pInput->IsConnected())
        return E_UNEXPECTED;
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    const CMediaType& input = m_pInput->CurrentMediaType();
    const auto layout = LayoutOf(input);
    if (!layout)
        return E_UNEXPECTED;
    return MakeRgbType(*m_target, layout->width, layout->height, input.VideoInfo()->AvgTimePerFrame, type);
}

// A type that LayoutOf cannot read empties the stored layout, and Buffers then refuses to work.
HRESULT RgbOutputFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type)
{
    (direction == PINDIR_INPUT ? m_in : m_out) = LayoutOf(*type);
    Reset();
    return S_OK;
}

HRESULT RgbOutputFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (!m_out)
        return E_UNEXPECTED;
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(m_out->imageBytes));
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may succeed and still grant less than was asked, so the granted size is held
    // against a whole frame.
    return actual.cbBuffer < static_cast<LONG>(m_out->imageBytes) ? E_FAIL : S_OK;
}

// Callers must compare the result with S_OK: S_FALSE passes a FAILED test although a buffer is too
// short for a whole frame.
HRESULT RgbOutputFilter::Buffers(IMediaSample* in, IMediaSample* out, BYTE** source, BYTE** target)
{
    if (!m_in || !m_out)
        return E_UNEXPECTED;
    if (FAILED(in->GetPointer(source)) || FAILED(out->GetPointer(target)))
        return E_POINTER;
    if (static_cast<DWORD>(in->GetActualDataLength()) < m_in->imageBytes ||
        static_cast<DWORD>(out->GetSize()) < m_out->imageBytes) {
        LOG4CXX_WARN(ForceColorLog(), "Buffers(): a short sample of " << in->GetActualDataLength() << " bytes dropped");
        return S_FALSE;
    }
    return S_OK;
}

ForceColorFilter::ForceColorFilter(LPUNKNOWN outer, REFCLSID clsid, const RgbTarget& target)
    : RgbOutputFilter(L"ForceColor", outer, clsid, target)
{
}

HRESULT ForceColorFilter::Transform(IMediaSample* in, IMediaSample* out)
{
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    if (const HRESULT hr = Buffers(in, out, &source, &target); hr != S_OK)
        return hr;
    if (!m_scaler) {
        if (const HRESULT hr = Av::Scaler::Create({m_in->width, m_in->height, m_in->format},
                                                  {m_out->width, m_out->height, m_out->format}, m_scaler);
            FAILED(hr))
            return hr;
    }
    std::uint8_t* sourcePlanes[4];
    std::uint8_t* targetPlanes[4];
    int sourceStrides[4], targetStrides[4];
    m_in->Planes(source, sourcePlanes, sourceStrides);
    m_out->Planes(target, targetPlanes, targetStrides);
    if (const HRESULT hr = m_scaler->Convert(sourcePlanes, sourceStrides, targetPlanes, targetStrides); FAILED(hr))
        return hr;
    // The buffer may be larger than the frame, so the length in use has to be set.
    out->SetActualDataLength(static_cast<LONG>(m_out->imageBytes));
    return S_OK;
}

} // namespace Sorvanti
