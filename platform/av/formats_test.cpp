/*
 * Checks the format tables in both directions with rows of expected values. Pixel formats are
 * looked up from each framework's subtype and turned back into both; codecs and sample formats are
 * looked up from the same wave tag and bit depth. Values without a row must give the NONE value,
 * an empty optional or 0. Where several names share a codec, the checks also pin down which one is
 * preferred, so reordering a table can fail here.
 */
#include "platform/av/av.h"
#include "platform/mmtypes/mmtypes.h"

#include <gtest/gtest.h>

namespace {

TEST(AvFormats, SubtypesOfBothFrameworksMapToPixelFormatsAndBack)
{
    struct Case {
        GUID directShow, mediaFoundation;
        AVPixelFormat format;
    };
    const Case cases[] = {
        {MEDIASUBTYPE_RGB32, MFVideoFormat_RGB32, AV_PIX_FMT_BGR0},
        {MEDIASUBTYPE_ARGB32, MFVideoFormat_ARGB32, AV_PIX_FMT_BGRA},
        {MEDIASUBTYPE_RGB24, MFVideoFormat_RGB24, AV_PIX_FMT_BGR24},
        {MEDIASUBTYPE_RGB565, MFVideoFormat_RGB565, AV_PIX_FMT_RGB565LE},
        {MEDIASUBTYPE_NV12, MFVideoFormat_NV12, AV_PIX_FMT_NV12},
        {MEDIASUBTYPE_YUY2, MFVideoFormat_YUY2, AV_PIX_FMT_YUYV422},
        {MEDIASUBTYPE_UYVY, MFVideoFormat_UYVY, AV_PIX_FMT_UYVY422},
        {MEDIASUBTYPE_I420, MFVideoFormat_I420, AV_PIX_FMT_YUV420P},
    };
    for (const Case& c : cases) {
        // Names the pixel format in the message of a failing check, which would otherwise not tell
        // which row it came from.
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        EXPECT_EQ(Av::PixelFormatOfSubtype(c.directShow), c.format);
        EXPECT_EQ(Av::PixelFormatOfSubtype(c.mediaFoundation), c.format);
        // ASSERT ends the test here when there is no subtype, as the next line dereferences the
        // optional.
        ASSERT_TRUE(Av::SubtypeOfPixelFormat(c.format, true).has_value());
        EXPECT_TRUE(IsEqualGUID(*Av::SubtypeOfPixelFormat(c.format, true), c.directShow));
        EXPECT_TRUE(IsEqualGUID(*Av::SubtypeOfPixelFormat(c.format, false), c.mediaFoundation));
    }
    // A compressed subtype and the null GUID are not pixel formats, and planar GBRP has no row in
    // the table.
    EXPECT_EQ(Av::PixelFormatOfSubtype(MFVideoFormat_H264), AV_PIX_FMT_NONE);
    EXPECT_EQ(Av::PixelFormatOfSubtype(GUID_NULL), AV_PIX_FMT_NONE);
    EXPECT_FALSE(Av::SubtypeOfPixelFormat(AV_PIX_FMT_GBRP, false).has_value());
}

TEST(AvFormats, CompressedSubtypesAndWaveTagsMapToCodecs)
{
    EXPECT_EQ(Av::VideoCodecOfSubtype(MFVideoFormat_H264), AV_CODEC_ID_H264);
    // The codec table has no row under the names MEDIASUBTYPE_MJPG and MEDIASUBTYPE_dvsd. These
    // checks pass because the Media Foundation rows carry equal GUIDs, while MEDIASUBTYPE_DVSD has
    // a row of its own.
    EXPECT_EQ(Av::VideoCodecOfSubtype(MEDIASUBTYPE_MJPG), AV_CODEC_ID_MJPEG);
    EXPECT_EQ(Av::VideoCodecOfSubtype(MEDIASUBTYPE_dvsd), AV_CODEC_ID_DVVIDEO);
    EXPECT_EQ(Av::VideoCodecOfSubtype(MEDIASUBTYPE_DVSD), AV_CODEC_ID_DVVIDEO);
    EXPECT_EQ(Av::VideoCodecOfSubtype(MFVideoFormat_NV12), AV_CODEC_ID_NONE);
    EXPECT_TRUE(IsEqualGUID(*Av::SubtypeOfVideoCodec(AV_CODEC_ID_H264), MFVideoFormat_H264));

    struct Case {
        WORD tag, bits;
        AVCodecID codec;
        AVSampleFormat format;
    };
    // The rows keep the two lookups apart: 24-bit PCM has a codec but no sample format, 12-bit PCM
    // has neither, and compressed tags give a codec with a bit depth of 0. The unknown tag 0x1234
    // is refused although 16 bits would be a valid depth for PCM.
    const Case cases[] = {
        {WAVE_FORMAT_PCM, 8, AV_CODEC_ID_PCM_U8, AV_SAMPLE_FMT_U8},
        {WAVE_FORMAT_PCM, 16, AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16},
        {WAVE_FORMAT_PCM, 24, AV_CODEC_ID_PCM_S24LE, AV_SAMPLE_FMT_NONE},
        {WAVE_FORMAT_PCM, 12, AV_CODEC_ID_NONE, AV_SAMPLE_FMT_NONE},
        {WAVE_FORMAT_IEEE_FLOAT, 32, AV_CODEC_ID_PCM_F32LE, AV_SAMPLE_FMT_FLT},
        {WAVE_FORMAT_MPEG_HEAAC, 0, AV_CODEC_ID_AAC, AV_SAMPLE_FMT_NONE},
        {WAVE_FORMAT_MPEG_ADTS_AAC, 0, AV_CODEC_ID_AAC, AV_SAMPLE_FMT_NONE},
        {WAVE_FORMAT_RAW_AAC1, 0, AV_CODEC_ID_AAC, AV_SAMPLE_FMT_NONE},
        {WAVE_FORMAT_MPEGLAYER3, 0, AV_CODEC_ID_MP3, AV_SAMPLE_FMT_NONE},
        {0x1234, 16, AV_CODEC_ID_NONE, AV_SAMPLE_FMT_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Av::AudioCodecOfWaveTag(c.tag, c.bits), c.codec) << c.tag << "/" << c.bits;
        EXPECT_EQ(Av::SampleFormatOfWaveTag(c.tag, c.bits), c.format) << c.tag << "/" << c.bits;
    }
    // Three tags map to AAC, and the one in the first row of the table is expected back.
    EXPECT_EQ(Av::WaveTagOfAudioCodec(AV_CODEC_ID_AAC), WAVE_FORMAT_MPEG_HEAAC);
    EXPECT_EQ(Av::WaveTagOfAudioCodec(AV_CODEC_ID_PCM_S16LE), WAVE_FORMAT_PCM);
    EXPECT_EQ(Av::WaveTagOfAudioCodec(AV_CODEC_ID_VORBIS), 0);
}

} // namespace
