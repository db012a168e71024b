/*
 * Scales RGB video frames to a chosen size with GDI+, either stretched over the whole output or
 * fitted inside it with coloured bars. The application supplies an output type and a size;
 * CheckInputType() records the input layout, GetMediaType() writes the size into the stored output
 * type, and DecideBufferSize() and Transform() read it from there. That order matters, because
 * without a stored output type these later steps fail. The settings and both formats are shared
 * under m_csState, which Transform() holds only while copying what it needs.
 */
#include "filters/smooth_scale_filter.h"

#include "filters/filter_info.h"
#include "filters/letterbox_color.h"
#include "filters/push_source.h"
#include "filters/velmora_classes.h"
#include "platform/gdi/gdiplus/gdiplus.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Velmora {

namespace {

log4cxx::LoggerPtr SmoothScaleFilterLog() { return log4cxx::Logger::getLogger("Velmora.CSmoothScaleFilter"); }

constexpr LONG kMaxSide = 32767;

// Rows are padded to whole 4-byte units: 101 pixels of 24 bits are 303 bytes, and (2424 + 31) / 32
// * 4 gives 304. The 64-bit product keeps the multiplication from overflowing.
LONG RowBytes(LONG width, WORD bits) { return static_cast<LONG>(((static_cast<long long>(width) * bits + 31) / 32) * 4); }

// A GDI+ bitmap over a frame buffer as its header describes it: a positive
// height is bottom-up, so the top row is the last in memory.
Gdiplus::Bitmap* Wrap(const BITMAPINFOHEADER& header, BYTE* bits)
{
    const LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    const LONG stride = RowBytes(header.biWidth, header.biBitCount);
    const Gdiplus::PixelFormat format = header.biBitCount == 24 ? Gdiplus::PixelFormat24bppRGB : Gdiplus::PixelFormat32bppRGB;
    // The negative stride walks the rows backwards. For 4 by 3 pixels of 32 bits the stride is 16:
    // the first row is at byte 32, the next at 16, the last at 0. The bitmap uses the caller's
    // memory without copying it, so the buffer must outlive it.
    if (header.biHeight > 0)
        return new (std::nothrow)
            Gdiplus::Bitmap(header.biWidth, height, -stride, format, bits + static_cast<std::ptrdiff_t>(height - 1) * stride);
    return new (std::nothrow) Gdiplus::Bitmap(header.biWidth, height, stride, format, bits);
}

// The drawn rectangle that keeps the aspect ratio: the picture divided by the
// larger of its ratios to the frame (frame sides below 2 count as 1).
Gdiplus::Rect Letterboxed(long long inW, long long inH, long long outW, long long outH)
{
    const long long divW = outW < 2 ? 1 : outW, divH = outH < 2 ? 1 : outH;
    long long drawnW, drawnH;
    // Cross-multiplying compares the ratios without rounding. For 1920 by 1080 in 800 by 800,
    // 1,536,000 >= 864,000, so the width fills the frame, the height is 1080 * 800 / 1920 = 450,
    // and the top offset is (800 - 450) / 2 = 175.
    if (inW * divH >= inH * divW) {   // inW / divW >= inH / divH
        drawnW = divW;
        drawnH = inH * divW / inW;
    } else {
        drawnW = inW * divH / inH;
        drawnH = divH;
    }
    return Gdiplus::Rect(static_cast<INT>((outW - drawnW) / 2), static_cast<INT>((outH - drawnH) / 2),
                         static_cast<INT>(drawnW), static_cast<INT>(drawnH));
}

} // namespace

CSmoothScaleFilter::CSmoothScaleFilter(LPUNKNOWN outer, HRESULT* hr)
    : CTransformFilter(kSmoothScaleName, outer, CLSID_SmoothScaleFilter)
{
    // The filter draws with GDI+, whoever else has started it.
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Gdiplus::Ok) {
        // Remembered so that the destructor shuts GDI+ down only if this object's own startup
        // succeeded.
        m_gdiplusStarted = true;
    } else {
        LOG4CXX_ERROR(SmoothScaleFilterLog(), "CSmoothScaleFilter(): GDI+ did not start");
        if (hr)
            *hr = E_FAIL;
    }
}

CSmoothScaleFilter::~CSmoothScaleFilter()
{
    if (m_gdiplusStarted)
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

CUnknown* CSmoothScaleFilter::CreateInstance(LPUNKNOWN outer, HRESULT* hr)
{
    auto* filter = new (std::nothrow) CSmoothScaleFilter(outer, hr);
    // The constructor reports a GDI+ failure only through hr, so hr must be valid and hold a
    // success code on entry.
    if (filter && FAILED(*hr)) {
        delete filter;
        return nullptr;
    }
    // The pins are made at the first request for one.
    if (!filter || !filter->GetPin(0) || !filter->GetPin(1)) {
        *hr = E_OUTOFMEMORY;
        delete filter;
        return nullptr;
    }
    return filter;
}

STDMETHODIMP CSmoothScaleFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IResize))
        return GetInterface(static_cast<IResize*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CSmoothScaleFilter::QueryFilterInfo(FILTER_INFO* info) { return QueryFilterInfoOwnName(this, info); }

STDMETHODIMP CSmoothScaleFilter::get_Size(int* height, int* width, LONG*)
{
    if (!height || !width)
        return E_INVALIDARG;
    CAutoLock lock(&m_csState);
    *height = m_height;
    *width = m_width;
    return S_OK;
}

STDMETHODIMP CSmoothScaleFilter::get_InputSize(int* height, int* width)
{
    if (!height || !width)
        return E_INVALIDARG;
    if (!Input() || !Input()->IsConnected())
        return E_FAIL;
    AM_MEDIA_TYPE type{};
    if (FAILED(Input()->ConnectionMediaType(&type)))
        return E_FAIL;
    // Stays E_FAIL unless the format block is large enough to hold a video header.
    HRESULT hr = E_FAIL;
    if (type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        *width = info->bmiHeader.biWidth;
        *height = info->bmiHeader.biHeight;
        hr = S_OK;
    }
    // The connection type is a copy with its own format block, so it is freed whether or not the
    // block was usable.
    FreeMediaType(type);
    return hr;
}

STDMETHODIMP CSmoothScaleFilter::put_Size(int height, int width, LONG flag)
{
    // Zero is accepted here, but GetMediaType() then offers no type.
    if (height < 0 || width < 0)
        return E_INVALIDARG;
    CAutoLock lock(&m_csState);
    // The size reaches the output header at the next GetMediaType(), whereas Transform() reads the
    // flag for each frame. Flag 0 stretches the picture; any other value keeps its aspect ratio.
    m_height = height;
    m_width = width;
    m_flag = flag;
    return S_OK;
}

STDMETHODIMP CSmoothScaleFilter::get_MediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_INVALIDARG;
    CAutoLock lock(&m_csState);
    if (!m_hasOutputType)
        return E_FAIL;
    return CopyMediaType(type, &m_outputType);
}

STDMETHODIMP CSmoothScaleFilter::put_MediaType(const AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_INVALIDARG;
    CAutoLock lock(&m_csState);
    // Copies into a local first, so a failure here leaves the stored type as it was.
    CMediaType copy;
    if (FAILED(copy.Set(*type)))
        return E_OUTOFMEMORY;
    m_outputType = copy;
    m_hasOutputType = true;
    return S_OK;
}

// Accepting a type also stores its format block, and Transform() reads incoming frames by the
// block accepted last.
HRESULT CSmoothScaleFilter::CheckInputType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    if (!IsEqualGUID(*type->FormatType(), FORMAT_VideoInfo) || !IsEqualGUID(*type->Type(), MEDIATYPE_Video) ||
        (!IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_RGB32) && !IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_RGB24)))
        return E_INVALIDARG;
    // Frames are read as the header describes them: it must describe a whole frame.
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return E_INVALIDARG;
    const BITMAPINFOHEADER& h = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    // Widened before negating, because the lowest LONG has no positive counterpart in 32 bits.
    const long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    // The stated image size must cover each padded row; a header that leaves biSizeImage at 0 is
    // therefore refused.
    if (h.biWidth <= 0 || height == 0 || h.biWidth > kMaxSide || height > kMaxSide ||
        (h.biBitCount != 24 && h.biBitCount != 32) ||
        static_cast<long long>(h.biSizeImage) < height * RowBytes(h.biWidth, h.biBitCount))
        return E_INVALIDARG;
    CAutoLock lock(&m_csState);
    try {
        m_inputFormat.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    } catch (const std::bad_alloc&) {
        // An empty block makes Transform() return E_FAIL instead of reading frames by an older
        // layout.
        m_inputFormat.clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CSmoothScaleFilter::GetMediaType(int position, CMediaType* type)
{
    if (const HRESULT hr = CheckTypePosition(position, type); hr != S_OK)
        return hr;
    CAutoLock lock(&m_csState);
    if (!m_hasOutputType)
        return E_FAIL;
    // An unset or oversized dimension ends the list of types. The limit also keeps the image size
    // below in range.
    if (m_width <= 0 || m_height <= 0 || m_width > kMaxSide || m_height > kMaxSide)
        return VFW_S_NO_MORE_ITEMS;
    // The stored block takes the size; one too small for a header grows to one.
    if (m_outputType.cbFormat < sizeof(VIDEOINFOHEADER) || !m_outputType.pbFormat) {
        // Saved first because AllocFormatBuffer() can replace the block; the old bytes then go
        // back over the zeroed header.
        std::vector<BYTE> kept(m_outputType.pbFormat, m_outputType.pbFormat + m_outputType.cbFormat);
        BYTE* block = m_outputType.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
        if (!block)
            return E_OUTOFMEMORY;
        std::memset(block, 0, sizeof(VIDEOINFOHEADER));
        std::memcpy(block, kept.data(), std::min(kept.size(), sizeof(VIDEOINFOHEADER)));
    }
    BITMAPINFOHEADER& h = reinterpret_cast<VIDEOINFOHEADER*>(m_outputType.pbFormat)->bmiHeader;
    h.biWidth = m_width;
    // The height is positive, so the output is bottom-up, and Wrap() addresses it that way.
    h.biHeight = m_height;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biPlanes = 1;
    h.biBitCount = 32;
    // At 32 bits a row needs no padding. Even 32767 * 32767 * 4 = 4,294,705,156 fits in a DWORD.
    h.biSizeImage = static_cast<DWORD>(m_width) * static_cast<DWORD>(m_height) * 4;

    type->InitMediaType();
    type->SetType(&MEDIATYPE_Video);
    type->SetFormatType(&FORMAT_VideoInfo);
    // The offered type receives its own copy of the block, independent of later changes to
    // m_outputType.
    if (!type->SetFormat(m_outputType.pbFormat, m_outputType.cbFormat))
        return E_OUTOFMEMORY;
    type->SetTemporalCompression(FALSE);
    type->SetSubtype(&MEDIASUBTYPE_RGB32);
    type->SetSampleSize(h.biSizeImage);
    return S_OK;
}

HRESULT CSmoothScaleFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (!allocator || !request)
        return E_POINTER;
    LONG bytes = 0;
    {
        CAutoLock lock(&m_csState);
        if (!m_hasOutputType || m_outputType.cbFormat < sizeof(VIDEOINFOHEADER))
            return E_FAIL;
        // An image size above the LONG range turns negative here and is refused by the check
        // below.
        bytes = static_cast<LONG>(reinterpret_cast<const VIDEOINFOHEADER*>(m_outputType.pbFormat)->bmiHeader.biSizeImage);
    }
    if (bytes <= 0)
        return E_FAIL;
    // Five buffers are requested only if the other side stated no number of its own.
    if (request->cBuffers == 0)
        request->cBuffers = 5;
    request->cbBuffer = bytes;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may succeed yet grant less than requested, so both the size and the count are
    // checked.
    return actual.cbBuffer < bytes || actual.cBuffers < request->cBuffers ? E_FAIL : S_OK;
}

HRESULT CSmoothScaleFilter::Transform(IMediaSample* in, IMediaSample* out)
{
    if (!in || !out)
        return E_POINTER;
    BITMAPINFOHEADER inHeader{}, outHeader{};
    LONG flag = 0;
    {
        // Copies the headers and the flag, then unlocks, so setters need not wait for the drawing
        // and one frame uses one set of values.
        CAutoLock lock(&m_csState);
        if (m_inputFormat.size() < sizeof(VIDEOINFOHEADER) || !m_hasOutputType ||
            m_outputType.cbFormat < sizeof(VIDEOINFOHEADER))
            return E_FAIL;
        inHeader = reinterpret_cast<const VIDEOINFOHEADER*>(m_inputFormat.data())->bmiHeader;
        outHeader = reinterpret_cast<const VIDEOINFOHEADER*>(m_outputType.pbFormat)->bmiHeader;
        flag = m_flag;
    }
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    HRESULT hr = in->GetPointer(&source);
    if (FAILED(hr))
        return hr;
    hr = out->GetPointer(&target);
    if (FAILED(hr))
        return hr;

    // Identical headers mean the same size, depth and row order, so the frame is copied without
    // scaling. The smaller of data length and capacity bounds the copy, and a negative length
    // counts as 0 before the cast to an unsigned size.
    if (std::memcmp(&inHeader, &outHeader, sizeof(BITMAPINFOHEADER)) == 0) {
        const LONG bytes = std::max<LONG>(0, std::min(in->GetActualDataLength(), out->GetSize()));
        std::memcpy(target, source, static_cast<std::size_t>(bytes));
        out->SetActualDataLength(bytes);
        return S_OK;
    }

    const LONG inW = inHeader.biWidth, inH = inHeader.biHeight < 0 ? -inHeader.biHeight : inHeader.biHeight;
    const LONG outW = outHeader.biWidth, outH = outHeader.biHeight < 0 ? -outHeader.biHeight : outHeader.biHeight;
    const long long inBytes = static_cast<long long>(inH) * RowBytes(inW, inHeader.biBitCount);
    const long long outBytes = static_cast<long long>(outH) * RowBytes(outW, 32);
    if (outW <= 0 || outH <= 0 || outHeader.biBitCount != 32)
        return E_FAIL;
    // Drawing reads and writes whole images, so both buffers must hold one. S_FALSE tells the base
    // class to drop the frame without stopping the stream. The exchange returns the old value, so
    // only the first short frame is logged.
    if (in->GetActualDataLength() < inBytes || out->GetSize() < outBytes) {
        if (!m_reportedShort.exchange(true))
            LOG4CXX_WARN(SmoothScaleFilterLog(), "Transform(): dropping a frame of " << in->GetActualDataLength() << " bytes for "
                                                                       << inBytes << " bytes of image");
        return S_FALSE;
    }

    {
        // This scope destroys the graphics object and both bitmaps, which refer to the sample
        // buffers, before the length is set and the sample handed on.
        std::unique_ptr<Gdiplus::Bitmap> picture(Wrap(inHeader, source));
        std::unique_ptr<Gdiplus::Bitmap> frame(Wrap(outHeader, target));
        if (picture && frame && picture->GetLastStatus() == Gdiplus::Ok && frame->GetLastStatus() == Gdiplus::Ok) {
            Gdiplus::Graphics graphics(frame.get());
            graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
            graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
            // Pixel edges on the grid: the bars cover whole pixels up to the frame's edges.
            graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
            if (flag == 0) {
                graphics.DrawImage(picture.get(), Gdiplus::Rect(0, 0, outW, outH));
            } else {
                const Gdiplus::Rect drawn = Letterboxed(inW, inH, outW, outH);
                graphics.DrawImage(picture.get(), drawn);
                // With the picture's rectangle excluded, the full-frame fill below paints only the
                // bars; excluding it before DrawImage() would suppress the picture.
                graphics.ExcludeClip(drawn);
                const COLORREF colour = LetterboxColor().load(std::memory_order_relaxed);
                // A COLORREF keeps red in its low byte while a GDI+ colour keeps blue there, so
                // the channels are passed one by one, with full opacity.
                Gdiplus::SolidBrush bars(Gdiplus::Color(255, GetRValue(colour), GetGValue(colour), GetBValue(colour)));
                graphics.FillRectangle(&bars, 0, 0, outW, outH);
            }
        }
    }
    // Reports the whole image as valid data: an 800 by 450 frame has 1,440,000 bytes.
    out->SetActualDataLength(static_cast<LONG>(outBytes));
    return S_OK;
}

} // namespace Velmora
