/*
 * Translates between Windows media subtypes or wave format tags and FFmpeg's pixel formats, codecs
 * and sample formats. The lookups scan constant tables from the top and stop at the first match,
 * in both directions. Several Windows names may lead to one FFmpeg value, so row order decides
 * which name comes back, and a round trip need not return the name it began with. PCM and float
 * audio are handled in code instead of tables, because there the tag alone does not settle the
 * format.
 */
#include "platform/av/formats.h"

#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/mf_guids.h"

namespace Av {
namespace {

// One pixel format under its names in both frameworks. The lookups dereference mediaFoundation
// without a check, so every row must set it.
struct PixelRow {
    const GUID* directShow; // null when the filter graph has no subtype
    const GUID* mediaFoundation;
    AVPixelFormat format;
};

// I420 and IYUV both stand for AV_PIX_FMT_YUV420P. I420 comes first and is therefore the subtype
// returned for that format; swapping the two rows would change the answer.
const PixelRow kPixels[] = {
    {&MEDIASUBTYPE_RGB32, &MFVideoFormat_RGB32, AV_PIX_FMT_BGR0},
    {&MEDIASUBTYPE_ARGB32, &MFVideoFormat_ARGB32, AV_PIX_FMT_BGRA},
    {&MEDIASUBTYPE_RGB24, &MFVideoFormat_RGB24, AV_PIX_FMT_BGR24},
    {&MEDIASUBTYPE_RGB565, &MFVideoFormat_RGB565, AV_PIX_FMT_RGB565LE},
    {&MEDIASUBTYPE_RGB555, &MFVideoFormat_RGB555, AV_PIX_FMT_RGB555LE},
    {&MEDIASUBTYPE_RGB8, &MFVideoFormat_RGB8, AV_PIX_FMT_PAL8},
    {&MEDIASUBTYPE_NV12, &MFVideoFormat_NV12, AV_PIX_FMT_NV12},
    {&MEDIASUBTYPE_I420, &MFVideoFormat_I420, AV_PIX_FMT_YUV420P},
    {&MEDIASUBTYPE_IYUV, &MFVideoFormat_IYUV, AV_PIX_FMT_YUV420P},
    {&MEDIASUBTYPE_YUY2, &MFVideoFormat_YUY2, AV_PIX_FMT_YUYV422},
    {&MEDIASUBTYPE_UYVY, &MFVideoFormat_UYVY, AV_PIX_FMT_UYVY422},
    {&MEDIASUBTYPE_YVYU, &MFVideoFormat_YVYU, AV_PIX_FMT_YVYU422},
    {&MEDIASUBTYPE_P010, &MFVideoFormat_P010, AV_PIX_FMT_P010LE},
    {&MEDIASUBTYPE_P016, &MFVideoFormat_P016, AV_PIX_FMT_P016LE},
    {&MEDIASUBTYPE_Y210, &MFVideoFormat_Y210, AV_PIX_FMT_Y210LE},
};

struct CodecRow {
    const GUID* subtype;
    AVCodecID codec;
};

// Where several subtypes share a codec, the first row is the one SubtypeOfVideoCodec returns:
// MFVideoFormat_H264 rather than the _ES form, MFVideoFormat_DVSD for DV and MFVideoFormat_MP4V
// for MPEG-4. Add further aliases below the preferred row.
const CodecRow kVideoCodecs[] = {
    {&MFVideoFormat_H264, AV_CODEC_ID_H264},     {&MFVideoFormat_H264_ES, AV_CODEC_ID_H264},
    {&MFVideoFormat_HEVC, AV_CODEC_ID_HEVC},     {&MFVideoFormat_HEVC_ES, AV_CODEC_ID_HEVC},
    {&MFVideoFormat_MJPG, AV_CODEC_ID_MJPEG},    {&MFVideoFormat_DVSD, AV_CODEC_ID_DVVIDEO},
    {&MEDIASUBTYPE_DVSD, AV_CODEC_ID_DVVIDEO},   {&MFVideoFormat_DVHD, AV_CODEC_ID_DVVIDEO},
    {&MFVideoFormat_DVSL, AV_CODEC_ID_DVVIDEO},  {&MFVideoFormat_DV25, AV_CODEC_ID_DVVIDEO},
    {&MFVideoFormat_DV50, AV_CODEC_ID_DVVIDEO},  {&MFVideoFormat_MP4V, AV_CODEC_ID_MPEG4},
    {&MFVideoFormat_M4S2, AV_CODEC_ID_MPEG4},    {&MFVideoFormat_MP4S, AV_CODEC_ID_MSMPEG4V3},
    {&MFVideoFormat_MP43, AV_CODEC_ID_MSMPEG4V3}, {&MFVideoFormat_MPEG2, AV_CODEC_ID_MPEG2VIDEO},
    {&MFVideoFormat_MPG1, AV_CODEC_ID_MPEG1VIDEO}, {&MFVideoFormat_H263, AV_CODEC_ID_H263},
    {&MFVideoFormat_WMV1, AV_CODEC_ID_WMV1},     {&MFVideoFormat_WMV2, AV_CODEC_ID_WMV2},
    {&MFVideoFormat_WMV3, AV_CODEC_ID_WMV3},     {&MFVideoFormat_WVC1, AV_CODEC_ID_VC1},
};

struct TagRow {
    WORD tag;
    AVCodecID codec;
};

// Three tags lead to AAC, and the first, WAVE_FORMAT_MPEG_HEAAC, is what WaveTagOfAudioCodec gives
// back.
const TagRow kAudioCodecs[] = {
    {WAVE_FORMAT_MPEG_HEAAC, AV_CODEC_ID_AAC},  {WAVE_FORMAT_MPEG_ADTS_AAC, AV_CODEC_ID_AAC},
    {WAVE_FORMAT_RAW_AAC1, AV_CODEC_ID_AAC},    {WAVE_FORMAT_MPEGLAYER3, AV_CODEC_ID_MP3},
    {WAVE_FORMAT_MPEG, AV_CODEC_ID_MP2},        {WAVE_FORMAT_WMAUDIO2, AV_CODEC_ID_WMAV2},
    {WAVE_FORMAT_WMAUDIO3, AV_CODEC_ID_WMAPRO}, {WAVE_FORMAT_WMAUDIO_LOSSLESS, AV_CODEC_ID_WMALOSSLESS},
    {WAVE_FORMAT_IMA_ADPCM, AV_CODEC_ID_ADPCM_IMA_WAV}, {WAVE_FORMAT_ADPCM, AV_CODEC_ID_ADPCM_MS},
    {WAVE_FORMAT_DTS, AV_CODEC_ID_DTS},         {WAVE_FORMAT_AMR_NB, AV_CODEC_ID_AMR_NB},
    {WAVE_FORMAT_AMR_WB, AV_CODEC_ID_AMR_WB},
};

} // namespace

AVPixelFormat PixelFormatOfSubtype(REFGUID subtype)
{
    // Either framework's GUID matches, so the caller need not say which one the subtype came from.
    for (const PixelRow& row : kPixels)
        if (IsEqualGUID(*row.mediaFoundation, subtype) || (row.directShow && IsEqualGUID(*row.directShow, subtype)))
            return row.format;
    return AV_PIX_FMT_NONE;
}

std::optional<GUID> SubtypeOfPixelFormat(AVPixelFormat format, bool useDirectShow)
{
    for (const PixelRow& row : kPixels)
        if (row.format == format) {
            // The first row with the format settles the answer: if it has no filter graph subtype,
            // the result is empty and later rows are not tried.
            if (useDirectShow)
                return row.directShow ? std::optional<GUID>(*row.directShow) : std::nullopt;
            return *row.mediaFoundation;
        }
    return std::nullopt;
}

AVCodecID VideoCodecOfSubtype(REFGUID subtype)
{
    for (const CodecRow& row : kVideoCodecs)
        if (IsEqualGUID(*row.subtype, subtype))
            return row.codec;
    return AV_CODEC_ID_NONE;
}

// The inverse of VideoCodecOfSubtype up to aliases: MFVideoFormat_H264_ES gives AV_CODEC_ID_H264,
// which comes back as MFVideoFormat_H264.
std::optional<GUID> SubtypeOfVideoCodec(AVCodecID codec)
{
    for (const CodecRow& row : kVideoCodecs)
        if (row.codec == codec)
            return *row.subtype;
    return std::nullopt;
}

// The bit depth matters for PCM and float alone; for tags from the table it is ignored, so a
// compressed format may pass 0. PCM with a depth outside the four cases, such as 12, gives
// AV_CODEC_ID_NONE and does not fall through to the table.
AVCodecID AudioCodecOfWaveTag(WORD tag, WORD bitsPerSample)
{
    if (tag == WAVE_FORMAT_PCM) {
        switch (bitsPerSample) {
        case 8:
            return AV_CODEC_ID_PCM_U8;
        case 16:
            return AV_CODEC_ID_PCM_S16LE;
        case 24:
            return AV_CODEC_ID_PCM_S24LE;
        case 32:
            return AV_CODEC_ID_PCM_S32LE;
        default:
            return AV_CODEC_ID_NONE;
        }
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT)
        return bitsPerSample == 32 ? AV_CODEC_ID_PCM_F32LE
                                   : bitsPerSample == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_NONE;
    for (const TagRow& row : kAudioCodecs)
        if (row.tag == tag)
            return row.codec;
    return AV_CODEC_ID_NONE;
}

// The sample width is lost on the way: 16-bit and 24-bit PCM both give WAVE_FORMAT_PCM, so whoever
// fills in a wave format must set the bits per sample separately.
WORD WaveTagOfAudioCodec(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
        return WAVE_FORMAT_PCM;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
        return WAVE_FORMAT_IEEE_FLOAT;
    default:
        break;
    }
    for (const TagRow& row : kAudioCodecs)
        if (row.codec == codec)
            return row.tag;
    return 0;
}

// Does not succeed wherever AudioCodecOfWaveTag does. 24-bit PCM has the codec
// AV_CODEC_ID_PCM_S24LE but no sample format, because FFmpeg has no packed 24-bit one; such audio
// has to go through a decoder.
AVSampleFormat SampleFormatOfWaveTag(WORD tag, WORD bitsPerSample)
{
    if (tag == WAVE_FORMAT_PCM)
        return bitsPerSample == 8    ? AV_SAMPLE_FMT_U8
               : bitsPerSample == 16 ? AV_SAMPLE_FMT_S16
               : bitsPerSample == 32 ? AV_SAMPLE_FMT_S32
                                     : AV_SAMPLE_FMT_NONE;
    if (tag == WAVE_FORMAT_IEEE_FLOAT)
        return bitsPerSample == 32 ? AV_SAMPLE_FMT_FLT : bitsPerSample == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_NONE;
    return AV_SAMPLE_FMT_NONE;
}

} // namespace Av
