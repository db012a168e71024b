/*
 * Checks a media sample against its media type, finds where its planes lie in the locked buffer,
 * and scales them through Av::Scaler into an opaque picture with black bars. Convert drives this:
 * it looks the subtype up in a table, locks the buffer for the rest of the call, and checks pitch
 * and length before forming a plane pointer. The scaler and its key carry over from one sample to
 * the next, and nothing here guards them, so calls on one converter must not overlap.
 */
#include "platform/outside/glimpsa/preview_frame.h"

#include "platform/av/convert.h"
#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"
#include "platform/mmtypes/mf_guids.h"

#include <algorithm>

namespace Vorlane::Glimpsa {

namespace {

// Packed is a single plane. Nv12 has a chroma plane of interleaved pairs at the luma pitch. I420
// has two separate chroma planes at half that pitch.
enum class Layout { Packed, Nv12, I420 };

struct ShownFormat {
    // MinimumStride and Convert compare this pointer, not the GUID's value, to recognise YUY2, so
    // the table entry must point at MFVideoFormat_YUY2 itself.
    const GUID* subtype;
    AVPixelFormat pixels;
    Layout layout;
    int bytesPerPixel; // of the first plane
};

// Media Foundation's RGB names describe the pixel as a number. In memory blue comes first, hence
// the BGR formats, and BGR0 ignores RGB32's fourth byte.
constexpr ShownFormat kFormats[] = {
    {&MFVideoFormat_YUY2, AV_PIX_FMT_YUYV422, Layout::Packed, 2},
    {&MFVideoFormat_NV12, AV_PIX_FMT_NV12, Layout::Nv12, 1},
    {&MFVideoFormat_I420, AV_PIX_FMT_YUV420P, Layout::I420, 1},
    {&MFVideoFormat_RGB24, AV_PIX_FMT_BGR24, Layout::Packed, 3},
    {&MFVideoFormat_RGB32, AV_PIX_FMT_BGR0, Layout::Packed, 4},
    {&MFVideoFormat_ARGB32, AV_PIX_FMT_BGRA, Layout::Packed, 4},
};

const ShownFormat* FindFormat(REFGUID subtype)
{
    for (const ShownFormat& format : kFormats)
        if (IsEqualGUID(*format.subtype, subtype))
            return &format;
    return nullptr;
}

// The smallest stride the format's rows take: YUY2 in whole pixel pairs, RGB
// padded to 4 bytes as bitmaps are.
std::int64_t MinimumStride(const ShownFormat& format, UINT32 width)
{
    // Two pixels share four bytes, so an odd width still takes a whole pair: width 5 gives 12
    // bytes, not 10.
    if (format.subtype == &MFVideoFormat_YUY2)
        return (std::int64_t{width} + 1) / 2 * 4;
    const std::int64_t row = std::int64_t{width} * format.bytesPerPixel;
    // An RGB24 row of 5 pixels is 15 bytes and becomes 16; NV12 and I420 rows are not padded.
    return format.layout == Layout::Packed ? (row + 3) / 4 * 4 : row;
}

// The stride the type gives, else the minimum.
std::int64_t StrideOf(IMFMediaType* type, const ShownFormat& format, UINT32 width)
{
    UINT32 stored = 0;
    // The attribute is stored unsigned but holds a signed number, so the cast brings back the
    // minus sign of a bottom-up picture. Zero counts as not given.
    if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stored)) && stored != 0)
        return static_cast<INT32>(stored);
    return MinimumStride(format, width);
}

// The largest rectangle of the source's shape inside width x height.
void Fit(UINT32 sourceWidth, UINT32 sourceHeight, int width, int height, RECT& fit)
{
    std::int64_t fitWidth = width, fitHeight = height;
    // Cross-multiplying compares the two shapes without fractions. For 1920 x 1080 in 800 x 800,
    // 1536000 exceeds 864000, so the width is filled and the height becomes 1729920 / 3840 = 450,
    // with top at 175. Adding half the divisor rounds to the nearest pixel.
    if (std::int64_t{sourceWidth} * height > std::int64_t{sourceHeight} * width)
        fitHeight = (std::int64_t{sourceHeight} * width * 2 + sourceWidth) / (2 * std::int64_t{sourceWidth});
    else
        fitWidth = (std::int64_t{sourceWidth} * height * 2 + sourceHeight) / (2 * std::int64_t{sourceHeight});
    // An extreme shape can round to nothing: 16384 x 1 in 100 x 100 gives height 0, raised here to
    // 1. Both target sides must be at least 1, which Convert ensures before calling.
    fitWidth = std::clamp<std::int64_t>(fitWidth, 1, width);
    fitHeight = std::clamp<std::int64_t>(fitHeight, 1, height);
    fit.left = static_cast<LONG>((width - fitWidth) / 2);
    fit.top = static_cast<LONG>((height - fitHeight) / 2);
    fit.right = fit.left + static_cast<LONG>(fitWidth);
    fit.bottom = fit.top + static_cast<LONG>(fitHeight);
}

// A sample's buffer, locked until it goes: in place with its own pitch when it
// is a picture buffer that names its memory, else in its contiguous form.
class LockedBuffer {
public:
    // Failure is reported only by Data() staying null, so the caller must test that before using
    // anything else.
    explicit LockedBuffer(IMFSample* sample)
    {
        DWORD count = 0;
        if (FAILED(sample->GetBufferCount(&count)) || count == 0)
            return;
        const HRESULT hr =
            count == 1 ? sample->GetBufferByIndex(0, &m_buffer) : sample->ConvertToContiguousBuffer(&m_buffer);
        if (FAILED(hr) || !m_buffer)
            return;
        // Lock2DSize gives the start and length of the memory as well as the pitch, which Convert
        // needs for its bounds check.
        if (SUCCEEDED(m_buffer->QueryInterface(IID_PPV_ARGS(&m_picture)))) {
            BYTE* scanline0 = nullptr;
            BYTE* start = nullptr;
            LONG pitch = 0;
            DWORD length = 0;
            if (SUCCEEDED(m_picture->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline0, &pitch, &start, &length))) {
                if (scanline0 && start && pitch != 0) {
                    m_data = start;
                    m_length = length;
                    m_scanline0 = scanline0;
                    m_pitch = pitch;
                    return;
                }
                m_picture->Unlock2D();
            }
            // The destructor chooses its unlock call by this pointer, so it must be null before
            // falling back to the plain Lock.
            m_picture.Release();
        }
        DWORD maximum = 0;
        if (FAILED(m_buffer->Lock(&m_data, &maximum, &m_length)) || !m_data) {
            m_data = nullptr;
            m_buffer.Release();
            return;
        }
        m_length = std::min(m_length, maximum);
    }
    ~LockedBuffer()
    {
        // Undoes whichever lock succeeded; a null m_data means none is held.
        if (m_data && m_picture)
            m_picture->Unlock2D();
        else if (m_data)
            m_buffer->Unlock();
    }
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;

    const BYTE* Data() const { return m_data; }
    DWORD Length() const { return m_length; }
    // Where the top row starts in Data() and the pitch, for a picture buffer.
    bool HasPitch() const { return m_scanline0 != nullptr; }
    // Meaningful only when HasPitch() is true. In a bottom-up buffer this is the offset of the
    // last row in memory.
    std::int64_t Scanline0Offset() const { return m_scanline0 - m_data; }
    std::int64_t Pitch() const { return m_pitch; }

private:
    CComPtr<IMFMediaBuffer> m_buffer;
    CComPtr<IMF2DBuffer2> m_picture; // set while locked in place
    // Non-null exactly while a lock is held.
    BYTE* m_data = nullptr;
    DWORD m_length = 0;
    const BYTE* m_scanline0 = nullptr;
    LONG m_pitch = 0;
};

} // namespace

// Returns string literals, so the caller frees nothing. Count and values outside the enumeration
// give "?".
const char* SampleFaultText(SampleFault fault)
{
    switch (fault) {
    case SampleFault::None:
        return "none";
    case SampleFault::NoSample:
        return "no sample or media type";
    case SampleFault::NoBuffer:
        return "no readable buffer";
    case SampleFault::UnknownSubtype:
        return "a subtype that is not shown";
    case SampleFault::NoFrameSize:
        return "no frame size";
    case SampleFault::BadFrameSize:
        return "a frame side of 0 or above 16384";
    case SampleFault::BadStride:
        return "a stride shorter than a row";
    case SampleFault::ShortBuffer:
        return "a buffer shorter than the picture";
    case SampleFault::ConversionFailed:
        return "the conversion failed";
    case SampleFault::Count:
        break;
    }
    return "?";
}

// Defined here because the header only forward-declares Av::Scaler, and unique_ptr needs the
// complete type to destroy it.
PreviewConverter::PreviewConverter() = default;
PreviewConverter::~PreviewConverter() = default;

SampleFault PreviewConverter::Convert(IMFSample* sample, IMFMediaType* type, int width, int height,
                                      PreviewFrame& out)
{
    if (!sample || !type)
        return SampleFault::NoSample;
    GUID subtype{};
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return SampleFault::UnknownSubtype;
    const ShownFormat* format = FindFormat(subtype);
    if (!format)
        return SampleFault::UnknownSubtype;
    UINT32 sourceWidth = 0, sourceHeight = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &sourceWidth, &sourceHeight)))
        return SampleFault::NoFrameSize;
    if (sourceWidth == 0 || sourceHeight == 0 || sourceWidth > kMaxSampleSide || sourceHeight > kMaxSampleSide)
        return SampleFault::BadFrameSize;

    // Must outlive the scaling below, since the plane pointers lead straight into this memory.
    LockedBuffer buffer(sample);
    if (!buffer.Data())
        return SampleFault::NoBuffer;

    // The buffer's own pitch first, then the type's stride, then the format's
    // minimum. A negative one runs bottom-up; planar pictures are read top-down
    // whatever sign the type's stride has, and a bottom-up buffer is refused.
    const bool packed = format->layout == Layout::Packed;
    const std::int64_t stride = buffer.HasPitch() ? buffer.Pitch() : StrideOf(type, *format, sourceWidth);
    const std::int64_t pitch = stride < 0 ? -stride : stride;
    const bool bottomUp = stride < 0 && packed;
    // The test is on bytes really used, so an RGB24 row of 5 pixels passes with a pitch of 15
    // although the default would be 16.
    if (pitch < std::int64_t{sourceWidth} * format->bytesPerPixel ||
        (format->subtype == &MFVideoFormat_YUY2 && pitch < MinimumStride(*format, sourceWidth)) ||
        (buffer.HasPitch() && stride < 0 && !packed))
        return SampleFault::BadStride;
    // Chroma covers two rows at a time, so an odd height rounds up.
    const std::int64_t chromaRows = (std::int64_t{sourceHeight} + 1) / 2;
    const std::int64_t chromaPitch = (pitch + 1) / 2;
    // For I420 at 640 x 360 with pitch 640 this is 230400 + 2 * 320 * 180 = 345600 bytes. The last
    // row counts with its full pitch.
    std::int64_t needed = pitch * sourceHeight;
    if (format->layout == Layout::Nv12)
        needed += pitch * chromaRows;
    else if (format->layout == Layout::I420)
        needed += 2 * chromaPitch * chromaRows;

    // Where the picture's lowest byte lies in the buffer: a bottom-up top row is its last.
    std::int64_t first = 0;
    if (buffer.HasPitch())
        first = buffer.Scanline0Offset() - (bottomUp ? pitch * (sourceHeight - 1) : 0);
    // Covers both ends of the buffer; 64-bit sums keep a large pitch from wrapping past the check.
    if (first < 0 || first + needed > buffer.Length())
        return SampleFault::ShortBuffer;

    const std::uint8_t* data = buffer.Data() + first;
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
    // Bottom-up rows are read from the last one in memory backwards, by a negative stride.
    planes[0] = bottomUp ? data + pitch * (sourceHeight - 1) : data;
    strides[0] = static_cast<int>(bottomUp ? -pitch : pitch);
    if (format->layout == Layout::Nv12) {
        planes[1] = data + pitch * sourceHeight;
        strides[1] = static_cast<int>(pitch);
    } else if (format->layout == Layout::I420) {
        planes[1] = data + pitch * sourceHeight;
        planes[2] = planes[1] + chromaPitch * chromaRows;
        strides[1] = strides[2] = static_cast<int>(chromaPitch);
    }

    // A target without area is no fault: the sample has been checked and the result is an empty
    // picture.
    if (width <= 0 || height <= 0) {
        out.width = out.height = 0;
        out.pixels.clear();
        return SampleFault::None;
    }
    RECT fit;
    Fit(sourceWidth, sourceHeight, width, height, fit);
    const Key key{format->pixels, static_cast<int>(sourceWidth), static_cast<int>(sourceHeight),
                  static_cast<int>(fit.right - fit.left), static_cast<int>(fit.bottom - fit.top)};
    if (!m_scaler || !(key == m_key)) {
        // Dropped before Create, so that after a failure the next call tries again rather than
        // pairing an old scaler with a new key.
        m_scaler.reset();
        if (FAILED(Av::Scaler::Create({key.width, key.height, format->pixels},
                                      {key.fitWidth, key.fitHeight, AV_PIX_FMT_BGRA}, m_scaler)))
            return SampleFault::ConversionFailed;
        m_key = key;
    }

    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
    // Starting at the fitted corner while stepping by whole window rows leaves the bars black. At
    // width 800, top 175 and left 0, the corner is pixel 140000.
    std::uint32_t* corner = out.pixels.data() + static_cast<std::size_t>(fit.top) * width + fit.left;
    std::uint8_t* const targets[4] = {reinterpret_cast<std::uint8_t*>(corner), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {width * 4, 0, 0, 0};
    if (FAILED(m_scaler->Convert(planes, strides, targets, targetStrides)))
        return SampleFault::ConversionFailed;
    // The preview is opaque, whatever alpha the source carried.
    for (LONG y = fit.top; y < fit.bottom; ++y) {
        std::uint32_t* row = out.pixels.data() + static_cast<std::size_t>(y) * width;
        for (LONG x = fit.left; x < fit.right; ++x)
            row[x] |= 0xFF000000u;
    }
    return SampleFault::None;
}

} // namespace Vorlane::Glimpsa
