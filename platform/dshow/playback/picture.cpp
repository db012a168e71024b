// Uncompressed picture types and their layout in sample buffers.

#include "platform/av/formats.h"
#include "platform/dshow/playback/playback_internal.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace DShow::Detail {
namespace {

// RGB formats differ from YUV in three ways here: their rows are stored bottom-up, their bit count
// includes padding, and biCompression is not a FOURCC. An unknown format counts as not RGB.
bool IsRgb(AVPixelFormat format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

} // namespace

HRESULT MakePictureType(REFGUID subtype, int width, int height, REFERENCE_TIME frameTime, CMediaType& type)
{
    const AVPixelFormat format = Av::PixelFormatOfSubtype(subtype);
    if (format == AV_PIX_FMT_NONE || width <= 0 || height <= 0)
        return E_INVALIDARG;
    // Rows are padded to 4 bytes, as in a DIB: 5 pixels of RGB24 take 15 bytes and are stored in
    // 16. PicturePlanes uses the same alignment, so a buffer of this size passes its length check.
    const int bytes = av_image_get_buffer_size(format, width, height, 4);
    if (bytes <= 0)
        return E_INVALIDARG;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!info)
        return E_OUTOFMEMORY;
    info->AvgTimePerFrame = frameTime;
    BITMAPINFOHEADER& header = info->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    // RGB by its bytes per pixel (RGB32's padding byte counts), YUV by its average bits.
    header.biBitCount = static_cast<WORD>(IsRgb(format) ? av_image_get_linesize(format, 1, 0) * 8
                                                        : av_get_bits_per_pixel(av_pix_fmt_desc_get(format)));
    header.biCompression = IsRgb(format) ? kBitmapRgb : subtype.Data1;
    header.biSizeImage = static_cast<DWORD>(bytes);
    type.SetSampleSize(static_cast<ULONG>(bytes));
    type.SetTemporalCompression(FALSE);
    return S_OK;
}

// Reads the picture's size and pixel format from either video header. The outputs may be written
// even when the result is false, so they count only on true.
bool PictureOfType(const CMediaType& type, int& width, int& height, AVPixelFormat& format)
{
    if (!IsEqualGUID(*type.Type(), MEDIATYPE_Video))
        return false;
    const BITMAPINFOHEADER* header = nullptr;
    if (const VIDEOINFOHEADER* info = type.VideoInfo())
        header = &info->bmiHeader;
    else if (const VIDEOINFOHEADER2* info2 = type.VideoInfo2())
        header = &info2->bmiHeader;
    if (!header)
        return false;
    // YV12 is reported as YUV420P although it stores its V plane ahead of U, so the format alone
    // does not tell a caller the chroma order.
    format = IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_YV12) ? AV_PIX_FMT_YUV420P : Av::PixelFormatOfSubtype(*type.Subtype());
    // ARGB32 is taken as RGB32: the alpha byte is not read.
    if (format == AV_PIX_FMT_BGRA)
        format = AV_PIX_FMT_BGR0;
    width = header->biWidth;
    // A negative height marks top-down rows; only the amount is returned, so -480 gives 480 and
    // the direction is dropped. The value is widened before negation because the lowest 32-bit
    // number has no positive counterpart.
    height = header->biHeight < 0 ? -static_cast<std::int64_t>(header->biHeight) : header->biHeight;
    return format != AV_PIX_FMT_NONE && width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           std::int64_t{width} * height <= kMaxPixels;
}

// Finds the planes and strides inside a sample buffer without copying, and fails if the buffer is
// too short for the picture. For RGB, row 0 is the top of the picture although the memory is
// bottom-up: with 4 rows of 8 bytes, planes[0] moves on by 24 and the stride becomes -8.
bool PicturePlanes(AVPixelFormat format, int width, int height, BYTE* buffer, long length, std::uint8_t* planes[4],
                   int strides[4])
{
    const int bytes = av_image_get_buffer_size(format, width, height, 4);
    if (bytes <= 0 || length < bytes)
        return false;
    if (av_image_fill_arrays(planes, strides, buffer, format, width, height, 4) < 0)
        return false;
    if (IsRgb(format)) {
        planes[0] += static_cast<std::ptrdiff_t>(height - 1) * strides[0];
        strides[0] = -strides[0];
    }
    return true;
}

// Reverses the row order without touching pixels. Only plane 0 is changed, so this suits packed
// formats and not planar ones. A second call with the same height restores the first state.
void SamplePlanes::FlipRows(int height)
{
    planes[0] += static_cast<std::ptrdiff_t>(height - 1) * strides[0];
    strides[0] = -strides[0];
}

bool TransformPlanes(IMediaSample* in, AVPixelFormat inFormat, int inWidth, int inHeight, SamplePlanes& input,
                     IMediaSample* out, AVPixelFormat outFormat, int outWidth, int outHeight, SamplePlanes& output)
{
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    in->GetPointer(&source);
    out->GetPointer(&target);
    // The input is measured by the data it actually holds, the output by its capacity, since
    // nothing has been written to it yet.
    return PicturePlanes(inFormat, inWidth, inHeight, source, in->GetActualDataLength(), input.planes,
                         input.strides) &&
           PicturePlanes(outFormat, outWidth, outHeight, target, out->GetSize(), output.planes, output.strides);
}

// Raises the request to the given minimums and never lowers what the other side asked for. An
// allocator may accept and still grant less, so the granted buffer size is checked; the granted
// count is not.
HRESULT SetBufferProperties(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, long buffers, long bytes)
{
    request->cBuffers = std::max<LONG>(request->cBuffers, static_cast<LONG>(buffers));
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(bytes));
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// Logs at most once per second. Suppressed calls leave m_last alone, so a constant stream of
// errors still shows up: of calls at 0.0, 0.4, 0.9 and 1.1 s, the first and the last are logged.
void RateLimitedWarning::Warn(const log4cxx::LoggerPtr& logger, const char* text, HRESULT hr)
{
    const auto now = std::chrono::steady_clock::now();
    if (m_last != std::chrono::steady_clock::time_point{} && now - m_last < std::chrono::seconds(1))
        return;
    m_last = now;
    LOG4CXX_WARN(logger, text << ": 0x" << std::hex << hr);
}

} // namespace DShow::Detail
