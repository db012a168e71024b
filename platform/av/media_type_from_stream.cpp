/*
 * Translates FFmpeg's description of a demuxed stream into an AM_MEDIA_TYPE with its format block.
 * MediaTypeFromStream clears the type, hands it to VideoType or AudioType, and frees whatever they
 * allocated if they fail, so neither cleans up on its own. Both get their block from
 * AllocateFormat before writing into it. For video, the codec and the pixel shape decide between
 * DVINFO, MPEG2VIDEOINFO, VIDEOINFOHEADER2 and VIDEOINFOHEADER.
 */
#include "platform/av/media_type_from_stream.h"

#include "platform/com/memory.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/video_info.h"
#include "platform/mmtypes/wave_format.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Av {
namespace {

HRESULT AllocateFormat(AM_MEDIA_TYPE& type, const GUID& formatType, size_t bytes)
{
    // cbFormat is a ULONG, so a larger size could not be recorded.
    if (bytes > std::numeric_limits<ULONG>::max())
        return E_INVALIDARG;
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (!type.pbFormat)
        return E_OUTOFMEMORY;
    // Callers fill only some of the fields and rely on the rest being zero; a DVINFO block stays
    // zero throughout.
    std::memset(type.pbFormat, 0, bytes);
    type.cbFormat = static_cast<ULONG>(bytes);
    type.formattype = formatType;
    return S_OK;
}

// Uses the stream's frame rate, or baseRate when that is not positive, and gives the time per
// frame in 100 ns units, rounded to the nearest; 0 means unknown. A rate of 30000/1001 gives
// 10,000,000 * 1001 / 30000 = 333,666.67, so 333,667.
REFERENCE_TIME FrameDuration(const StreamInfo& stream)
{
    const AVRational rate = stream.frameRate.num > 0 && stream.frameRate.den > 0 ? stream.frameRate : stream.baseRate;
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    return static_cast<REFERENCE_TIME>(static_cast<double>(UNITS) * rate.den / rate.num + 0.5);
}

// H.264 and DV get one fixed code whatever tag the container carried. Other compressed codecs keep
// the stream's own tag; only without one is the RIFF table asked, which gives 0 for a codec it
// does not list.
DWORD VideoFourCC(const AVCodecParameters& parameters)
{
    switch (parameters.codec_id) {
    case AV_CODEC_ID_H264:
        return MAKEFOURCC('H', '2', '6', '4');
    case AV_CODEC_ID_DVVIDEO:
        return MAKEFOURCC('d', 'v', 's', 'd');
    case AV_CODEC_ID_RAWVIDEO:
        return 0; // uncompressed RGB
    default:
        break;
    }
    if (parameters.codec_tag)
        return parameters.codec_tag;
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_tag(tables, parameters.codec_id);
}

void FillBitmap(BITMAPINFOHEADER& bitmap, const AVCodecParameters& parameters, DWORD fourcc, WORD bits)
{
    bitmap.biSize = sizeof(BITMAPINFOHEADER);
    bitmap.biWidth = parameters.width;
    bitmap.biHeight = parameters.height;
    bitmap.biPlanes = 1;
    bitmap.biBitCount = bits;
    bitmap.biCompression = fourcc;
    // Rows are padded to whole 32-bit words: 101 pixels of 24 bits are 2424 bits, (2424 + 31) / 32
    // = 76 words, so 304 bytes.
    const std::uint64_t row = (static_cast<std::uint64_t>(parameters.width) * bits + 31) / 32 * 4;
    const std::uint64_t image = row * static_cast<std::uint64_t>(std::max(parameters.height, 0));
    // An image too large for the DWORD field is given as 0 rather than cut to its low bits.
    bitmap.biSizeImage = image <= 0xFFFFFFFFu ? static_cast<DWORD>(image) : 0;
}

HRESULT VideoType(const StreamInfo& stream, const AVCodecParameters& parameters, AM_MEDIA_TYPE& type)
{
    type.majortype = MEDIATYPE_Video;
    const REFERENCE_TIME frame = FrameDuration(stream);
    const DWORD bitRate = static_cast<DWORD>(std::clamp<std::int64_t>(parameters.bit_rate, 0, 0xFFFFFFFF));
    const DWORD fourcc = VideoFourCC(parameters);
    WORD bits = static_cast<WORD>(std::clamp(parameters.bits_per_coded_sample, 0, 32));
    if (parameters.codec_id == AV_CODEC_ID_RAWVIDEO) {
        // The pixel format overrides bits_per_coded_sample here; anything but BGR24 is described
        // as 32 bits.
        bits = parameters.format == AV_PIX_FMT_BGR24 ? 24 : 32;
        type.subtype = bits == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
        type.bFixedSizeSamples = TRUE;
    } else if (parameters.codec_id == AV_CODEC_ID_MPEG2VIDEO) {
        type.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
        type.bTemporalCompression = TRUE;
    } else {
        type.subtype = MmTypes::FourCCGuid(fourcc);
        // DV and MJPEG code each frame by itself, so a sample does not depend on its neighbours.
        type.bTemporalCompression = parameters.codec_id != AV_CODEC_ID_DVVIDEO && parameters.codec_id != AV_CODEC_ID_MJPEG;
    }
    if (bits == 0)
        bits = 24;

    if (parameters.codec_id == AV_CODEC_ID_DVVIDEO) {
        HRESULT hr = AllocateFormat(type, FORMAT_DvInfo, sizeof(DVINFO));
        // A DV frame has a fixed size per system: 144000 bytes with 576 lines, 120000 with 480. If
        // the allocation failed, hr still says so and the caller frees the type.
        type.lSampleSize = parameters.height >= 576 ? 144000 : 120000;
        type.bFixedSizeSamples = TRUE;
        return hr;
    }
    const bool mpeg = parameters.codec_id == AV_CODEC_ID_H264 || parameters.codec_id == AV_CODEC_ID_MPEG2VIDEO;
    const AVRational sar = stream.sampleAspect;
    const bool aspect = sar.num > 0 && sar.den > 0 && sar.num != sar.den;
    if (mpeg || aspect) {
        const size_t extra = mpeg && parameters.extradata_size > 0 ? static_cast<size_t>(parameters.extradata_size) : 0;
        // dwSequenceHeader is a one-DWORD array at the end of the structure which the extradata
        // extends, so the size is counted from its offset. Its 4 bytes are kept even without
        // extradata, while cbSequenceHeader then says 0.
        const size_t bytes = mpeg ? offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + std::max<size_t>(extra, 4)
                                  : sizeof(VIDEOINFOHEADER2);
        HRESULT hr = AllocateFormat(type, mpeg ? FORMAT_MPEG2Video : FORMAT_VideoInfo2, bytes);
        if (FAILED(hr))
            return hr;
        // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so this pointer serves both layouts.
        auto* header = reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat);
        header->dwBitRate = bitRate;
        header->AvgTimePerFrame = frame;
        // The picture's aspect is its size times the sample aspect: 720x576 with 16:15 gives
        // 11520:8640, reduced to 4:3. Without a usable sample aspect, pixels count as square.
        std::int64_t x = parameters.width, y = parameters.height;
        if (aspect) {
            x *= sar.num;
            y *= sar.den;
        }
        int ax = 0, ay = 0;
        av_reduce(&ax, &ay, x, y, std::numeric_limits<int>::max());
        header->dwPictAspectRatioX = static_cast<DWORD>(ax);
        header->dwPictAspectRatioY = static_cast<DWORD>(ay);
        FillBitmap(header->bmiHeader, parameters, fourcc, bits);
        if (mpeg) {
            auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(type.pbFormat);
            info->cbSequenceHeader = static_cast<DWORD>(extra);
            info->dwProfile = parameters.profile > 0 ? static_cast<DWORD>(parameters.profile) : 0;
            info->dwLevel = parameters.level > 0 ? static_cast<DWORD>(parameters.level) : 0;
            if (extra)
                std::memcpy(info->dwSequenceHeader, parameters.extradata, extra);
        }
        return S_OK;
    }
    HRESULT hr = AllocateFormat(type, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER));
    if (FAILED(hr))
        return hr;
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    info->dwBitRate = bitRate;
    info->AvgTimePerFrame = frame;
    FillBitmap(info->bmiHeader, parameters, fourcc, bits);
    type.lSampleSize = type.bFixedSizeSamples ? info->bmiHeader.biSizeImage : 0;
    return S_OK;
}

HRESULT AudioType(const AVCodecParameters& parameters, AM_MEDIA_TYPE& type)
{
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    unsigned tag = av_codec_get_tag(tables, parameters.codec_id);
    // wFormatTag has 16 bits, so the container's tag is a fallback only when it fits.
    if (!tag && parameters.codec_tag <= 0xFFFF)
        tag = parameters.codec_tag;
    // cbSize is a WORD, and the whole block is held to 0xFFFF bytes; longer extradata is left out
    // entirely, not truncated.
    const size_t extra = parameters.extradata_size > 0 && static_cast<size_t>(parameters.extradata_size) <= 0xFFFF - sizeof(WAVEFORMATEX)
                             ? static_cast<size_t>(parameters.extradata_size)
                             : 0;
    HRESULT hr = AllocateFormat(type, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX) + extra);
    if (FAILED(hr))
        return hr;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MmTypes::WaveTagGuid(static_cast<WORD>(tag));
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
    wave->wFormatTag = static_cast<WORD>(tag);
    wave->nChannels = static_cast<WORD>(parameters.ch_layout.nb_channels);
    wave->nSamplesPerSec = static_cast<DWORD>(parameters.sample_rate);
    wave->wBitsPerSample = static_cast<WORD>(std::clamp(parameters.bits_per_coded_sample, 0, 64));
    // Without a usable block_align this is one sample across all channels: 2 channels of 16 bits
    // give 4 bytes. At 48000 Hz and with no bit rate known, the average below is then 192000 bytes
    // a second.
    wave->nBlockAlign = parameters.block_align > 0 && parameters.block_align <= 0xFFFF
                            ? static_cast<WORD>(parameters.block_align)
                            : static_cast<WORD>(wave->nChannels * wave->wBitsPerSample / 8);
    wave->nAvgBytesPerSec = parameters.bit_rate > 0 ? static_cast<DWORD>(std::min<std::int64_t>(parameters.bit_rate / 8, 0xFFFFFFFF))
                                                    : wave->nSamplesPerSec * wave->nBlockAlign;
    wave->cbSize = static_cast<WORD>(extra);
    // The extradata follows the structure directly, where readers of cbSize look for it.
    if (extra)
        std::memcpy(wave + 1, parameters.extradata, extra);
    type.bFixedSizeSamples = tag == WAVE_FORMAT_PCM;
    type.lSampleSize = type.bFixedSizeSamples ? wave->nBlockAlign : 0;
    return S_OK;
}

} // namespace

HRESULT MediaTypeFromStream(const StreamInfo& stream, const AVCodecParameters& parameters, AM_MEDIA_TYPE& type)
{
    // The old contents are overwritten, not freed, so a format block still held by type would
    // leak.
    type = AM_MEDIA_TYPE{};
    HRESULT hr = E_INVALIDARG;
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO)
        hr = VideoType(stream, parameters, type);
    else if (parameters.codec_type == AVMEDIA_TYPE_AUDIO)
        hr = AudioType(parameters, type);
    if (FAILED(hr))
        FreeMediaType(type);
    return hr;
}

} // namespace Av
