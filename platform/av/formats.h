#pragma once
// Media subtypes and wave format tags as FFmpeg's pixel formats, sample
// formats and codecs, and back. Both frameworks' subtypes are known (their
// RGB GUIDs differ). RGB subtypes are the Windows byte orders (RGB32 is
// B, G, R, X in memory); their rows run bottom-up only in Windows bitmaps,
// which the caller handles with a negative stride.

#include "platform/av/ffmpeg.h"
#include "platform/win32/guid.h"

#include <optional>

namespace Av {

// AV_PIX_FMT_NONE for a subtype that is not an uncompressed format known here.
AVPixelFormat PixelFormatOfSubtype(REFGUID subtype);
// The filter graph's subtype (useDirectShow) or Media Foundation's.
std::optional<GUID> SubtypeOfPixelFormat(AVPixelFormat format, bool useDirectShow);

// AV_CODEC_ID_NONE for a subtype that is no compressed video format known here.
AVCodecID VideoCodecOfSubtype(REFGUID subtype);
std::optional<GUID> SubtypeOfVideoCodec(AVCodecID codec);

// The codec of a wave format tag; PCM by its bits per sample (8, 16, 24, 32),
// IEEE float by 32 or 64. AV_CODEC_ID_NONE when unknown.
AVCodecID AudioCodecOfWaveTag(WORD tag, WORD bitsPerSample);
// The tag of an audio codec; 0 when none.
WORD WaveTagOfAudioCodec(AVCodecID codec);

// The packed sample format of uncompressed audio: PCM 8 (unsigned), 16, 32
// bits, float 32, 64; AV_SAMPLE_FMT_NONE otherwise (24-bit PCM has none).
AVSampleFormat SampleFormatOfWaveTag(WORD tag, WORD bitsPerSample);

} // namespace Av
