#pragma once
// What the playback filters share inside the library.

#include "platform/av/ffmpeg.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/playback/playback.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <chrono>

namespace DShow::Testing {
// The video decoder's thread count as the benchmark sets it; 0: automatic.
inline std::atomic<int> g_decoderThreads{0};
} // namespace DShow::Testing

namespace DShow::Detail {

CUnknown* CreateFileSource(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateMediaSplitter(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateAviSplitter(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateAviDecompressor(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateVideoDecoder(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateAudioDecoder(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateColourConverter(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateClassicRenderer(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateMixingRenderer7(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateMixingRenderer9(LPUNKNOWN outer, HRESULT* hr);
// VFW_E_NO_AUDIO_HARDWARE without a wave-out device.
CUnknown* CreateAudioRenderer(LPUNKNOWN outer, HRESULT* hr);

inline constexpr DWORD kBitmapRgb = 0;       // BI_RGB
inline constexpr DWORD kBitmapBitFields = 3; // BI_BITFIELDS
inline constexpr int kMaxSide = 32767;
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// An uncompressed picture type: VIDEOINFOHEADER of subtype, width x height,
// the frame time given; RGB rows bottom-up.
HRESULT MakePictureType(REFGUID subtype, int width, int height, REFERENCE_TIME frameTime, CMediaType& type);
// Width, height and pixel format of an uncompressed picture type (VIDEOINFO
// or VIDEOINFO2); false for another type or a size beyond the limits.
bool PictureOfType(const CMediaType& type, int& width, int& height, AVPixelFormat& format);
// Planes and strides of a picture in a sample buffer of length bytes, as
// libswscale takes them (RGB rows bottom-up: a negative stride); false when
// the buffer is too small.
bool PicturePlanes(AVPixelFormat format, int width, int height, BYTE* buffer, long length, std::uint8_t* planes[4],
                   int strides[4]);

// A picture's planes and strides in a sample, as PicturePlanes gives them.
struct SamplePlanes {
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    // RGB rows stored top-down (a negative height): the first plane read the other way.
    void FlipRows(int height);
};
// The picture of a transform's input (its data) and output (its whole
// buffer); false when either sample is too small for its picture.
bool TransformPlanes(IMediaSample* in, AVPixelFormat inFormat, int inWidth, int inHeight, SamplePlanes& input,
                     IMediaSample* out, AVPixelFormat outFormat, int outWidth, int outHeight, SamplePlanes& output);

// Asks for at least buffers buffers of bytes bytes; E_FAIL when the
// allocator gives smaller ones.
HRESULT SetBufferProperties(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, long buffers, long bytes);

// A warning logged at most once a second (damaged packets come in runs).
class RateLimitedWarning {
public:
    void Warn(const log4cxx::LoggerPtr& logger, const char* text, HRESULT hr);

private:
    std::chrono::steady_clock::time_point m_last{};
};

} // namespace DShow::Detail
