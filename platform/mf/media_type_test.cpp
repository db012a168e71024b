/*
 * Tests the media type object and its conversions to and from AM_MEDIA_TYPE and wave formats. Most
 * conversion tests build a source structure by hand, turn it into a media type, check the
 * attributes, then convert back and compare the bytes. Others feed in inconsistent sizes,
 * rectangles and header lengths and expect an error code, or start from a bare type to see which
 * defaults are filled in. The last two tests cover the comparison flags and the arithmetic for
 * frame rates, strides and image sizes.
 */
#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/wave_format_ex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

// EXPECT is used here and in the readers below because a gtest ASSERT can't stand in a function
// that returns a value.
CComPtr<IMFMediaType> NewType()
{
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    return type;
}

UINT32 U32(IMFMediaType* type, REFGUID key)
{
    // The odd starting value keeps a failed read from passing as a plausible 0 or 1 in the
    // caller's comparison.
    UINT32 value = 0xDEADBEEF;
    EXPECT_EQ(type->GetUINT32(key, &value), S_OK);
    return value;
}

// Serves frame sizes as well as ratios: both are stored as one 64-bit attribute with the first
// number in the high half, so 640x480 reads back as {640, 480}.
std::pair<UINT32, UINT32> Pair(IMFMediaType* type, REFGUID key)
{
    UINT32 a = 0;
    UINT32 b = 0;
    EXPECT_EQ(MFGetAttributeRatio(type, key, &a, &b), S_OK);
    return {a, b};
}

// A null value pointer asks only whether the key exists, so this works for an attribute of any
// kind.
bool Has(IMFMediaType* type, REFGUID key) { return SUCCEEDED(type->GetItem(key, nullptr)); }

GUID Guid(IMFMediaType* type, REFGUID key)
{
    GUID value{};
    EXPECT_EQ(type->GetGUID(key, &value), S_OK);
    return value;
}

// A filter-graph type owning its format block.
struct AmType {
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> block;
    // Sets the size and pointer anew on each call, since the block may have been resized or the
    // struct copied since the last one. The result points into this object: don't change the block
    // while it is in use, and don't pass it to DeleteMediaType, which would free memory the vector
    // owns.
    AM_MEDIA_TYPE* get()
    {
        mt.cbFormat = static_cast<ULONG>(block.size());
        mt.pbFormat = block.empty() ? nullptr : block.data();
        return &mt;
    }
};

// Builds the type from the raw bytes of a header structure, followed by the tail. The fixed-size
// flag is set to the opposite of the temporal one. The format size and pointer stay empty until
// get() fills them in.
template <class Header>
AmType VideoAm(REFGUID subtype, REFGUID formatType, const Header& header, BOOL temporal, ULONG sampleSize,
               const std::vector<BYTE>& tail = {})
{
    AmType am;
    am.mt.majortype = MEDIATYPE_Video;
    am.mt.subtype = subtype;
    am.mt.formattype = formatType;
    am.mt.bFixedSizeSamples = !temporal;
    am.mt.bTemporalCompression = temporal;
    am.mt.lSampleSize = sampleSize;
    const auto* bytes = reinterpret_cast<const BYTE*>(&header);
    am.block.assign(bytes, bytes + sizeof header);
    am.block.insert(am.block.end(), tail.begin(), tail.end());
    return am;
}

// Leaves the rectangles, bit rate and image size at zero; a test that needs them sets them
// afterwards. The time per frame is in units of 100 ns, and a negative height means a top-down
// picture.
VIDEOINFOHEADER Vih(LONG width, LONG height, WORD bits, DWORD compression, REFERENCE_TIME timePerFrame)
{
    VIDEOINFOHEADER v{};
    v.AvgTimePerFrame = timePerFrame;
    v.bmiHeader.biSize = 40;
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = bits;
    v.bmiHeader.biCompression = compression;
    return v;
}

// Converts back to the same format type and checks every field against the original.
void ExpectRoundTrip(IMFMediaType* type, AmType& original)
{
    // Asks for the original's format type by name, so this does not test how the converter chooses
    // one. A failed ASSERT leaves only this helper, and the calling test goes on.
    AM_MEDIA_TYPE* back = nullptr;
    ASSERT_EQ(MFCreateAMMediaTypeFromMFMediaType(type, original.mt.formattype, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back->majortype, original.mt.majortype));
    EXPECT_TRUE(IsEqualGUID(back->subtype, original.mt.subtype));
    EXPECT_TRUE(IsEqualGUID(back->formattype, original.mt.formattype));
    EXPECT_EQ(back->bFixedSizeSamples, original.mt.bFixedSizeSamples);
    EXPECT_EQ(back->bTemporalCompression, original.mt.bTemporalCompression);
    EXPECT_EQ(back->lSampleSize, original.mt.lSampleSize);
    // The sizes must agree before the memcmp, which would otherwise read past the shorter block.
    ASSERT_EQ(back->cbFormat, original.block.size());
    EXPECT_EQ(std::memcmp(back->pbFormat, original.block.data(), back->cbFormat), 0);
    DeleteMediaType(back);
}

TEST(MediaTypeConvert, Rgb32BottomUpThirtyFrames)
{
    // 333333 units of 100 ns are not exactly a thirtieth of a second, yet the rate is expected as
    // a clean 30/1.
    VIDEOINFOHEADER v = Vih(640, 480, 32, 0, 333333);
    v.bmiHeader.biSizeImage = 640 * 480 * 4;
    AmType am = VideoAm(MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, v, FALSE, 640 * 480 * 4);
    CComPtr<IMFMediaType> type = NewType();
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(type, am.get()), S_OK);
    EXPECT_TRUE(IsEqualGUID(Guid(type, MF_MT_MAJOR_TYPE), MFMediaType_Video));
    EXPECT_TRUE(IsEqualGUID(Guid(type, MF_MT_SUBTYPE), MFVideoFormat_RGB32));
    EXPECT_TRUE(IsEqualGUID(Guid(type, MF_MT_AM_FORMAT_TYPE), FORMAT_VideoInfo));
    EXPECT_EQ(U32(type, MF_MT_FIXED_SIZE_SAMPLES), 1u);
    EXPECT_EQ(U32(type, MF_MT_SAMPLE_SIZE), 1228800u);
    EXPECT_EQ(U32(type, MF_MT_ALL_SAMPLES_INDEPENDENT), 1u);
    EXPECT_EQ(Pair(type, MF_MT_FRAME_SIZE), std::make_pair(640u, 480u));
    EXPECT_EQ(Pair(type, MF_MT_FRAME_RATE), std::make_pair(30u, 1u));
    EXPECT_EQ(U32(type, MF_MT_INTERLACE_MODE), static_cast<UINT32>(MFVideoInterlace_Progressive));
    EXPECT_EQ(Pair(type, MF_MT_PIXEL_ASPECT_RATIO), std::make_pair(1u, 1u));
    // The positive height means bottom-up rows, which the type records as a negative stride: 640
    // pixels of 4 bytes give -2560.
    EXPECT_EQ(static_cast<INT32>(U32(type, MF_MT_DEFAULT_STRIDE)), -2560);
    // The source rectangle and bit rate are zero in the header, and zero here means not given, so
    // no attribute is stored for either.
    EXPECT_FALSE(Has(type, MF_MT_MINIMUM_DISPLAY_APERTURE));
    EXPECT_FALSE(Has(type, MF_MT_AVG_BITRATE));
    UINT32 count = 0;
    type->GetCount(&count);
    // Eleven is the number of attributes read one by one above. The count catches a conversion
    // that stores something extra.
    EXPECT_EQ(count, 11u);
    BOOL compressed = TRUE;
    type->IsCompressedFormat(&compressed);
    EXPECT_FALSE(compressed);
    ExpectRoundTrip(type, am);
}

TEST(MediaTypeConvert, Rgb24TopDownKeepsAPositiveStride)
{
    // The negative height asks for top-down rows. The frame size keeps only 240, so the sign of
    // the stride is what lets the round trip bring back -240.
    VIDEOINFOHEADER v = Vih(322, -240, 24, 0, 400000);
    v.bmiHeader.biSizeImage = 968 * 240;
    AmType am = VideoAm(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, v, FALSE, 968 * 240);
    CComPtr<IMFMediaType> type = NewType();
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(type, am.get()), S_OK);
    EXPECT_EQ(Pair(type, MF_MT_FRAME_SIZE), std::make_pair(322u, 240u));
    EXPECT_EQ(static_cast<INT32>(U32(type, MF_MT_DEFAULT_STRIDE)), 968); // 322*3 padded to 4
    EXPECT_EQ(Pair(type, MF_MT_FRAME_RATE), std::make_pair(25u, 1u));
    ExpectRoundTrip(type, am);
}

TEST(MediaTypeConvert, Yuy2VideoInfo2FourByThreeIsPixelAspectSixteenFifteen)
{
    VIDEOINFOHEADER2 v{};
    // The visible part is 704 pixels wide, inside a frame of 720.
    v.rcSource = RECT{8, 0, 712, 576};
    v.rcTarget = v.rcSource;
    v.AvgTimePerFrame = 400000;
    v.dwInterlaceFlags = AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First;
    v.dwPictAspectRatioX = 4;
    v.dwPictAspectRatioY = 3;
    v.dwBitRate = 720 * 576 * 16 * 25;
    v.bmiHeader.biSize = 40;
    v.bmiHeader.biWidth = 720;
    v.bmiHeader.biHeight = 576;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 16;
    v.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    v.bmiHeader.biSizeImage = 720 * 576 * 2;
    AmType am = VideoAm(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, v, FALSE, 720 * 576 * 2);
    CComPtr<IMFMediaType> type = NewType();
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(type, am.get()), S_OK);
    // The header gives the aspect of the whole picture, the type that of one pixel: 4*576 to 3*720
    // is 2304:2160, or 16:15. The full width of 720 is used; the 704 of the source rectangle would
    // give 12:11.
    EXPECT_EQ(Pair(type, MF_MT_PIXEL_ASPECT_RATIO), std::make_pair(16u, 15u));
    // Interlaced with field 1 first becomes interleaved fields with the upper one first.
    EXPECT_EQ(U32(type, MF_MT_INTERLACE_MODE), static_cast<UINT32>(MFVideoInterlace_FieldInterleavedUpperFirst));
    // The height is positive as in the RGB32 test, but YUV rows run top-down whatever its sign, so
    // the stride is +1440: 720 pixels of 2 bytes.
    EXPECT_EQ(static_cast<INT32>(U32(type, MF_MT_DEFAULT_STRIDE)), 1440);
    EXPECT_EQ(U32(type, MF_MT_AVG_BITRATE), 720u * 576 * 16 * 25);
    MFVideoArea area{};
    UINT32 size = 0;
    ASSERT_EQ(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area, &size),
              S_OK);
    // The rectangle's edges become an offset and an extent: left 8 and right 712 give offset 8 and
    // width 704.
    EXPECT_EQ(area.OffsetX.value, 8);
    EXPECT_EQ(area.Area.cx, 704);
    EXPECT_EQ(area.Area.cy, 576);
    ExpectRoundTrip(type, am);
}

TEST(MediaTypeConvert, Nv12At2997)
{
    VIDEOINFOHEADER v = Vih(1280, 720, 12, MAKEFOURCC('N', 'V', '1', '2'), 333667);
    v.bmiHeader.biSizeImage = 1280 * 720 * 3 / 2;
    AmType am = VideoAm(MEDIASUBTYPE_NV12, FORMAT_VideoInfo, v, FALSE, 1280 * 720 * 3 / 2);
    CComPtr<IMFMediaType> type = NewType();
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(type, am.get()), S_OK);
    // 333667 units must be recognised as the broadcast rate 30000/1001 rather than reduced to some
    // fraction close to it.
    EXPECT_EQ(Pair(type, MF_MT_FRAME_RATE), std::make_pair(30000u, 1001u));
    // For a planar format the stride is that of the luma plane, one byte a pixel. The 12 bits a
    // pixel count only towards the image size, 1280*720*3/2 = 1382400.
    EXPECT_EQ(static_cast<INT32>(U32(type, MF_MT_DEFAULT_STRIDE)), 1280);
    ExpectRoundTrip(type, am);
    UINT32 image = 0;
    EXPECT_EQ(MFCalculateImageSize(MFVideoFormat_NV12, 1280, 720, &image), S_OK);
    EXPECT_EQ(image, 1382400u);
}

TEST(MediaTypeConvert, CompressedMjpgAndLowerCaseDv)
{
    struct Row {
        GUID subtype;
        LONG width, height;
        DWORD fourcc;
    };
    // The second row has a lower-case code. The subtype must keep that case, since an upper-case
    // version would be a different GUID.
    const Row rows[] = {{MEDIASUBTYPE_MJPG, 1920, 1080, MAKEFOURCC('M', 'J', 'P', 'G')},
                        {MEDIASUBTYPE_dvsd, 720, 480, MAKEFOURCC('d', 'v', 's', 'd')}};
    for (const Row& row : rows) {
        VIDEOINFOHEADER v = Vih(row.width, row.height, 0, row.fourcc, 333667);
        v.bmiHeader.biBitCount = 0;
        AmType am = VideoAm(row.subtype, FORMAT_VideoInfo, v, TRUE, 0);
        am.mt.bFixedSizeSamples = FALSE;
        CComPtr<IMFMediaType> type = NewType();
        ASSERT_EQ(MFInitMediaTypeFromAMMediaType(type, am.get()), S_OK);
        EXPECT_TRUE(IsEqualGUID(Guid(type, MF_MT_SUBTYPE), row.subtype)); // as is
        // The temporal flag alone decides this. It is set for both rows, so both types count as
        // compressed with dependent samples.
        EXPECT_EQ(U32(type, MF_MT_ALL_SAMPLES_INDEPENDENT), 0u);
        // A compressed picture has no row length, and a sample size of 0 means not known, so
        // neither attribute is stored.
        EXPECT_FALSE(Has(type, MF_MT_DEFAULT_STRIDE));
        EXPECT_FALSE(Has(type, MF_MT_SAMPLE_SIZE));
        BOOL compressed = FALSE;
        type->IsCompressedFormat(&compressed);
        EXPECT_TRUE(compressed);
        ExpectRoundTrip(type, am);
    }
}

TEST(MediaTypeConvert, H264WithSequenceHeaderInMpeg2VideoInfo)
{
    const std::vector<BYTE> sequence = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
    // The structure ends in a one-element array that stands for a header of variable length. The
    // block is therefore measured from that field's offset plus the 14 header bytes; sizeof would
    // count the placeholder element too.
    std::vector<BYTE> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sequence.size());
    MPEG2VIDEOINFO m{};
    m.hdr.AvgTimePerFrame = 166833;
    m.hdr.dwBitRate = 4000000;
    m.hdr.dwPictAspectRatioX = 16;
    m.hdr.dwPictAspectRatioY = 9;
    m.hdr.bmiHeader.biSize = 40;
    m.hdr.bmiHeader.biWidth = 1280;
    m.hdr.bmiHeader.biHeight = 720;
    m.hdr.bmiHeader.biPlanes = 1;
    m.hdr.bmiHeader.biCompression = MAKEFOURCC('H', '2', '6', '4');
    m.cbSequenceHeader = static_cast<DWORD>(sequence.size());
    m.dwProfile = 66;
    m.dwLevel = 30;
    m.dwFlags = 4;
    // Only the fixed part is copied from the structure; the sequence header then goes in where the
    // placeholder element would be.
    std::memcpy(block.data(), &m, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), sequence.data(), sequence.size());
    AmType am;
    am.mt.majortype = MEDIATYPE_Video;
    am.mt.subtype = MEDIASUBTYPE_H264;
    am.mt.formattype = FORMAT_MPEG2Video;
    am.mt.bTemporalCompression = TRUE;
    am.block = block;
    CComPtr<IMFMediaType> type = NewType();
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(type, am.get()), S_OK);
    EXPECT_EQ(U32(type, MF_MT_MPEG2_PROFILE), 66u);
    EXPECT_EQ(U32(type, MF_MT_MPEG2_LEVEL), 30u);
    EXPECT_EQ(U32(type, MF_MT_MPEG2_FLAGS), 4u);
    EXPECT_EQ(Pair(type, MF_MT_FRAME_RATE), std::make_pair(60000u, 1001u));
    // A 16:9 picture of 1280x720 has square pixels: 16*720 and 9*1280 are both 11520.
    EXPECT_EQ(Pair(type, MF_MT_PIXEL_ASPECT_RATIO), std::make_pair(1u, 1u));
    // The buffer is larger than needed, and the size reported by GetBlob trims it, so the
    // comparison also checks the stored length.
    std::vector<UINT8> header(64);
    UINT32 size = 0;
    ASSERT_EQ(type->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), 64, &size), S_OK);
    header.resize(size);
    EXPECT_EQ(header, sequence);
    ExpectRoundTrip(type, am);

    // GUID_NULL chooses MPEG2Video for H.264 without a stored format type.
    type->DeleteItem(MF_MT_AM_FORMAT_TYPE);
    AM_MEDIA_TYPE* chosen = nullptr;
    ASSERT_EQ(MFCreateAMMediaTypeFromMFMediaType(type, GUID_NULL, &chosen), S_OK);
    EXPECT_TRUE(IsEqualGUID(chosen->formattype, FORMAT_MPEG2Video));
    DeleteMediaType(chosen);
}

// Fills in the derived fields as PCM defines them: 2 channels of 16 bits give an alignment of 4,
// and at 44100 Hz 176400 bytes a second. Tests for other formats start from this and overwrite the
// tag, so for them the derived values may mean little.
WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * rate;
    return w;
}

// 6 channels, 24 valid bits in 32.
WAVEFORMATEXTENSIBLE SixChannels24In32()
{
    WAVEFORMATEXTENSIBLE six{};
    // The plain part describes the 32-bit container, so the alignment is 24 bytes for six
    // channels. The 24 valid bits go only in the extensible part.
    six.Format = Pcm(6, 48000, 32);
    six.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The 22 bytes are what the extensible structure adds to the 18 of WAVEFORMATEX. The mask
    // below has six bits set, one for each channel.
    six.Format.cbSize = 22;
    six.Samples.wValidBitsPerSample = 24;
    six.dwChannelMask = 0x3F;
    six.SubFormat = MFAudioFormat_PCM;
    return six;
}

// Converts the wave format to a type and back and expects the same bytes.
void ExpectWaveRoundTrip(const void* format, UINT32 size, IMFMediaType* type)
{
    // The caller passes in the type and can go on to check its attributes after the round trip.
    // The size covers the whole format, including the bytes after the base structure.
    ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type, static_cast<const WAVEFORMATEX*>(format), size), S_OK);
    WAVEFORMATEX* back = nullptr;
    UINT32 backSize = 0;
    ASSERT_EQ(MFCreateWaveFormatExFromMFMediaType(type, &back, &backSize), S_OK);
    ASSERT_EQ(backSize, size);
    EXPECT_EQ(std::memcmp(back, format, size), 0);
    CoTaskMemFree(back);
}

TEST(MediaTypeConvert, WaveFormatsRoundTripFieldForField)
{
    struct Row {
        const char* name;
        std::vector<BYTE> bytes;
        GUID subtype;
        bool independent;
    };
    // Copies the structure as it is at that moment, so fields such as cbSize must be set before
    // the call.
    auto bytesOf = [](const auto& value) {
        const auto* p = reinterpret_cast<const BYTE*>(&value);
        return std::vector<BYTE>(p, p + sizeof value);
    };
    WAVEFORMATEX floatFormat = Pcm(2, 48000, 32);
    floatFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    const WAVEFORMATEXTENSIBLE six = SixChannels24In32();
    HEAACWAVEINFO aac{};
    aac.wfx.wFormatTag = WAVE_FORMAT_MPEG_HEAAC;
    aac.wfx.nChannels = 2;
    aac.wfx.nSamplesPerSec = 44100;
    aac.wfx.nAvgBytesPerSec = 16000;
    aac.wfx.nBlockAlign = 1;
    aac.wfx.wBitsPerSample = 16;
    // Twelve bytes are the AAC fields after the base structure; two more are the configuration
    // appended below, outside the structure.
    aac.wfx.cbSize = 12 + 2;
    aac.wPayloadType = 1;
    aac.wAudioProfileLevelIndication = 0x29;
    std::vector<BYTE> aacBytes = bytesOf(aac);
    aacBytes.push_back(0x12); // AudioSpecificConfig
    aacBytes.push_back(0x10);
    IMAADPCMWAVEFORMAT ima{};
    ima.wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    ima.wfx.nChannels = 1;
    ima.wfx.nSamplesPerSec = 22050;
    ima.wfx.nAvgBytesPerSec = 11100;
    ima.wfx.nBlockAlign = 512;
    ima.wfx.wBitsPerSample = 4;
    ima.wfx.cbSize = 2;
    // A mono block of 512 bytes starts with a 4-byte header that holds one sample, and the other
    // 508 bytes hold two samples each: 508*2 + 1 = 1017.
    ima.wSamplesPerBlock = 1017;
    // The extensible row expects the PCM subtype, which comes from its SubFormat and not from its
    // tag. The last column says whether the samples-independent attribute must exist, which is so
    // only for the uncompressed rows.
    const Row rows[] = {
        {"PCM 44.1k stereo 16", bytesOf(Pcm(2, 44100, 16)), MFAudioFormat_PCM, true},
        {"PCM 48k mono 8", bytesOf(Pcm(1, 48000, 8)), MFAudioFormat_PCM, true},
        {"PCM 48k stereo 16", bytesOf(Pcm(2, 48000, 16)), MFAudioFormat_PCM, true},
        {"float", bytesOf(floatFormat), MFAudioFormat_Float, true},
        {"extensible 6 channels 24 in 32", bytesOf(six), MFAudioFormat_PCM, true},
        {"AAC", aacBytes, MFAudioFormat_AAC, false},
        {"IMA ADPCM 22050 mono", bytesOf(ima), MmTypes::WaveTagGuid(WAVE_FORMAT_IMA_ADPCM), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CComPtr<IMFMediaType> type = NewType();
        ExpectWaveRoundTrip(row.bytes.data(), static_cast<UINT32>(row.bytes.size()), type);
        // Each row begins with a WAVEFORMATEX, whatever follows it. Copying it out avoids reading
        // a structure in place from a byte buffer.
        WAVEFORMATEX head;
        std::memcpy(&head, row.bytes.data(), sizeof head);
        EXPECT_TRUE(IsEqualGUID(Guid(type, MF_MT_MAJOR_TYPE), MFMediaType_Audio));
        EXPECT_TRUE(IsEqualGUID(Guid(type, MF_MT_SUBTYPE), row.subtype));
        EXPECT_EQ(U32(type, MF_MT_AUDIO_NUM_CHANNELS), head.nChannels);
        EXPECT_EQ(U32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND), head.nSamplesPerSec);
        EXPECT_EQ(U32(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND), head.nAvgBytesPerSec);
        EXPECT_EQ(U32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT), head.nBlockAlign);
        EXPECT_EQ(U32(type, MF_MT_AUDIO_BITS_PER_SAMPLE), head.wBitsPerSample);
        EXPECT_EQ(U32(type, MF_MT_AUDIO_PREFER_WAVEFORMATEX), 1u);
        EXPECT_EQ(Has(type, MF_MT_ALL_SAMPLES_INDEPENDENT), row.independent);
    }
}

TEST(MediaTypeConvert, ExtensibleAndAacCarryTheirExtraFields)
{
    const WAVEFORMATEXTENSIBLE six = SixChannels24In32();
    CComPtr<IMFMediaType> type = NewType();
    ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type, &six.Format, sizeof six), S_OK);
    EXPECT_EQ(U32(type, MF_MT_AUDIO_VALID_BITS_PER_SAMPLE), 24u);
    EXPECT_EQ(U32(type, MF_MT_AUDIO_CHANNEL_MASK), 0x3Fu);
    // The 22 extra bytes are fully expressed by the valid bits, the channel mask and the subtype,
    // so no user data is left over.
    EXPECT_FALSE(Has(type, MF_MT_USER_DATA));

    // The same type object is used again on purpose: what the six-channel format left in it must
    // be gone after this second conversion.
    HEAACWAVEINFO aac{};
    aac.wfx.wFormatTag = WAVE_FORMAT_MPEG_HEAAC;
    aac.wfx.nChannels = 2;
    aac.wfx.nSamplesPerSec = 48000;
    aac.wfx.cbSize = 12;
    aac.wPayloadType = 0;
    aac.wAudioProfileLevelIndication = 0x29;
    ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type, &aac.wfx, sizeof aac), S_OK);
    // A payload type of 0 is a real value and must be stored, not treated as missing.
    EXPECT_EQ(U32(type, MF_MT_AAC_PAYLOAD_TYPE), 0u);
    EXPECT_EQ(U32(type, MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION), 0x29u);
    UINT32 user = 0;
    EXPECT_EQ(type->GetBlobSize(MF_MT_USER_DATA, &user), S_OK);
    // User data holds what follows the base structure, here the 12 bytes of AAC fields. The
    // payload type and profile level are in there and are also given as attributes of their own.
    EXPECT_EQ(user, 12u);
    EXPECT_FALSE(Has(type, MF_MT_AUDIO_VALID_BITS_PER_SAMPLE)); // emptied first
}

TEST(MediaTypeConvert, WaveFormatsThatDoNotFitTheirSizeAreRefused)
{
    // Its cbSize of 2 claims 20 bytes in all. The rows offer 17, less than the base structure, and
    // 18, which has no room for those two bytes.
    WAVEFORMATEX adpcm = Pcm(1, 22050, 4);
    adpcm.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    adpcm.cbSize = 2;
    WAVEFORMATEXTENSIBLE shortExt{};
    shortExt.Format = Pcm(2, 48000, 16);
    shortExt.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The buffer itself has the full 40 bytes; it is the stated 10 extra bytes, fewer than the 22
    // an extensible format needs, that must cause the refusal.
    shortExt.Format.cbSize = 10;
    struct Row {
        const char* name;
        const WAVEFORMATEX* format;
        UINT32 size;
    };
    const Row rows[] = {{"shorter than the structure", &adpcm, 17},
                        {"cbSize beyond the size", &adpcm, 18},
                        {"extensible below 22", &shortExt.Format, sizeof shortExt}};
    for (const Row& row : rows) {
        CComPtr<IMFMediaType> type = NewType();
        // A marker attribute: it survives only if the format is checked before the type is
        // emptied.
        type->SetUINT32(MF_MT_AVG_BITRATE, 5);
        EXPECT_EQ(MFInitMediaTypeFromWaveFormatEx(type, row.format, row.size), E_INVALIDARG) << row.name;
        EXPECT_TRUE(Has(type, MF_MT_AVG_BITRATE)) << row.name; // untouched on refusal
    }
    // PCM carries nothing after the structure: a stray cbSize is not read.
    WAVEFORMATEX pcm = Pcm(4, 48000, 16);
    // If it were believed, the format would need 118 bytes, and the 18 given would be refused.
    pcm.cbSize = 100;
    CComPtr<IMFMediaType> type = NewType();
    EXPECT_EQ(MFInitMediaTypeFromWaveFormatEx(type, &pcm, 18), S_OK);
}

TEST(MediaTypeConvert, PcmGetsComputedAlignmentAndBecomesExtensibleAboveTwoChannels)
{
    // 2 channels, 16 bits, 48000 Hz without alignment or rate: align 4, 192000 bytes a second.
    CComPtr<IMFMediaType> type = NewType();
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    WAVEFORMATEX* wave = nullptr;
    UINT32 size = 0;
    ASSERT_EQ(MFCreateWaveFormatExFromMFMediaType(type, &wave, &size), S_OK);
    EXPECT_EQ(size, 18u);
    EXPECT_EQ(wave->nBlockAlign, 4);
    EXPECT_EQ(wave->nAvgBytesPerSec, 192000u);
    CoTaskMemFree(wave);

    // Only the channel count changes. With more than two channels the plain structure no longer
    // does, so the size grows from 18 to 18 + 22 = 40.
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 4);
    ASSERT_EQ(MFCreateWaveFormatExFromMFMediaType(type, &wave, &size), S_OK);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(wave->cbSize, 22);
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, wave, sizeof ext);
    EXPECT_TRUE(IsEqualGUID(ext.SubFormat, MFAudioFormat_PCM));
    // The type has no valid-bits attribute, so the container's 16 bits are taken.
    EXPECT_EQ(ext.Samples.wValidBitsPerSample, 16);
    CoTaskMemFree(wave);

    // Alignment and byte rate can be worked out, but nothing can supply the sample rate, so the
    // conversion fails.
    type->DeleteItem(MF_MT_AUDIO_SAMPLES_PER_SECOND);
    EXPECT_EQ(MFCreateWaveFormatExFromMFMediaType(type, &wave, &size), MF_E_INVALIDMEDIATYPE);
}

TEST(MediaTypeConvert, AudioTypeGivesAWaveFormatAmTypeWithAlignmentAsSampleSize)
{
    WAVEFORMATEX pcm = Pcm(2, 44100, 16);
    CComPtr<IMFMediaType> type = NewType();
    ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type, &pcm, sizeof pcm), S_OK);
    AM_MEDIA_TYPE* am = nullptr;
    // With GUID_NULL the converter picks the format block itself, and for audio that is the wave
    // format.
    ASSERT_EQ(MFCreateAMMediaTypeFromMFMediaType(type, GUID_NULL, &am), S_OK);
    EXPECT_TRUE(IsEqualGUID(am->formattype, FORMAT_WaveFormatEx));
    EXPECT_TRUE(IsEqualGUID(am->subtype, MEDIASUBTYPE_PCM));
    EXPECT_EQ(am->bFixedSizeSamples, TRUE);
    EXPECT_EQ(am->bTemporalCompression, FALSE);
    // One sample frame is the unit of fixed size: 2 channels of 16 bits make 4 bytes.
    EXPECT_EQ(am->lSampleSize, 4u);
    ASSERT_EQ(am->cbFormat, 18u);
    EXPECT_EQ(std::memcmp(am->pbFormat, &pcm, 18), 0);

    // And back: the AM attributes join the wave ones.
    CComPtr<IMFMediaType> again = NewType();
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(again, am), S_OK);
    EXPECT_EQ(U32(again, MF_MT_SAMPLE_SIZE), 4u);
    EXPECT_EQ(U32(again, MF_MT_AUDIO_BLOCK_ALIGNMENT), 4u);
    DeleteMediaType(am);
}

TEST(MediaTypeConvert, RepresentationsAndDefaultsOfABareVideoType)
{
    CComPtr<IMFMediaType> type = NewType();
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB565);
    // The tiny size keeps the numbers easy to follow: 4 pixels of 2 bytes make a row of 8 bytes,
    // and two rows make the 16 expected below as both sample size and image size.
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 4, 2);

    AM_MEDIA_TYPE* am = nullptr;
    ASSERT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&am)), S_OK);
    EXPECT_TRUE(IsEqualGUID(am->formattype, FORMAT_VideoInfo));
    EXPECT_TRUE(IsEqualGUID(am->subtype, MEDIASUBTYPE_RGB565));
    EXPECT_EQ(am->bFixedSizeSamples, TRUE); // uncompressed defaults
    EXPECT_EQ(am->bTemporalCompression, FALSE);
    EXPECT_EQ(am->lSampleSize, 16u);
    // The 12 extra bytes are three DWORD colour masks. A 565 layout needs them because plain
    // 16-bit RGB means 555; compression 3 (BI_BITFIELDS) announces them.
    ASSERT_EQ(am->cbFormat, sizeof(VIDEOINFOHEADER) + 12);
    VIDEOINFOHEADER v;
    std::memcpy(&v, am->pbFormat, sizeof v);
    EXPECT_EQ(v.bmiHeader.biHeight, -2); // stride absent: top-down
    EXPECT_EQ(v.bmiHeader.biCompression, 3u);
    EXPECT_EQ(v.bmiHeader.biBitCount, 16);
    EXPECT_EQ(v.bmiHeader.biSizeImage, 16u);
    DWORD masks[3];
    std::memcpy(masks, am->pbFormat + sizeof v, sizeof masks);
    // The red mask covers the top five of the 16 bits.
    EXPECT_EQ(masks[0], 0xF800u);
    type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, am);

    ASSERT_EQ(type->GetRepresentation(FORMAT_VideoInfo2, reinterpret_cast<void**>(&am)), S_OK);
    VIDEOINFOHEADER2 v2;
    std::memcpy(&v2, am->pbFormat, sizeof v2);
    // With no pixel aspect stored, pixels count as square, so the picture aspect is 4:2 reduced to
    // 2:1.
    EXPECT_EQ(v2.dwPictAspectRatioX, 2u); // 4x2 square pixels
    EXPECT_EQ(v2.dwPictAspectRatioY, 1u);
    EXPECT_EQ(v2.dwInterlaceFlags, 0u);
    type->FreeRepresentation(FORMAT_VideoInfo2, am);

    // The two refusals come from different places: the converter rejects the DV format type, while
    // GetRepresentation itself turns away GUID_NULL before converting.
    EXPECT_EQ(type->GetRepresentation(FORMAT_DvInfo, reinterpret_cast<void**>(&am)), MF_E_UNSUPPORTED_REPRESENTATION);
    EXPECT_EQ(type->GetRepresentation(GUID_NULL, reinterpret_cast<void**>(&am)), MF_E_UNSUPPORTED_REPRESENTATION);
    // A video header can't be filled in without a width and height, so a missing frame size is an
    // error and gets no default.
    type->DeleteItem(MF_MT_FRAME_SIZE);
    EXPECT_EQ(MFCreateAMMediaTypeFromMFMediaType(type, FORMAT_VideoInfo, &am), MF_E_INVALIDMEDIATYPE);

    // Compressed without attributes: FALSE, TRUE, 0.
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    // Puts back the frame size deleted above; without it this conversion would fail like the last
    // one.
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 64, 64);
    ASSERT_EQ(MFCreateAMMediaTypeFromMFMediaType(type, FORMAT_VideoInfo, &am), S_OK);
    EXPECT_EQ(am->bFixedSizeSamples, FALSE);
    EXPECT_EQ(am->bTemporalCompression, TRUE);
    EXPECT_EQ(am->lSampleSize, 0u);
    DeleteMediaType(am);
}

TEST(MediaTypeConvert, InconsistentVideoBlocksAreRefused)
{
    // Valid as it stands, so each row below fails only for the one thing it changes.
    VIDEOINFOHEADER good = Vih(640, 480, 32, 0, 333333);
    struct Row {
        const char* name;
        LONG width, height;
        size_t cut;
    };
    // A negative width is refused although a negative height is allowed, since only the height's
    // sign carries a meaning. The last row cuts one byte off the block, leaving it shorter than
    // its header.
    const Row rows[] = {{"zero width", 0, 480, 0},
                        {"zero height", 640, 0, 0},
                        {"huge width", 1 << 20, 480, 0},
                        {"negative width", -640, 480, 0},
                        {"short block", 640, 480, 1}};
    for (const Row& row : rows) {
        VIDEOINFOHEADER v = good;
        v.bmiHeader.biWidth = row.width;
        v.bmiHeader.biHeight = row.height;
        AmType am = VideoAm(MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, v, FALSE, 0);
        am.block.resize(am.block.size() - row.cut);
        CComPtr<IMFMediaType> type = NewType();
        EXPECT_EQ(MFInitMediaTypeFromAMMediaType(type, am.get()), MF_E_INVALIDMEDIATYPE) << row.name;
    }
    // Source rectangles whose extent or offsets no aperture holds; their
    // differences overflow 32 bits.
    const RECT rectangles[] = {{-1, 0, 0x7FFFFFFF, 480},
                               {0, std::numeric_limits<LONG>::min(), 640, 0x7FFFFFFF},
                               {0x10000, 0, 0x10010, 480},
                               {0, 0, (1 << 16) + 1, 480}};
    // In turn: a width of 0x80000000, one past the largest LONG; a height of 4294967295; an offset
    // of 65536, too big for the aperture's 16-bit field although the width is only 16; and a width
    // of 65537, one more than the next test accepts.
    for (const RECT& r : rectangles) {
        VIDEOINFOHEADER v = good;
        v.rcSource = r;
        AmType am = VideoAm(MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, v, FALSE, 0);
        CComPtr<IMFMediaType> type = NewType();
        EXPECT_EQ(MFInitMediaTypeFromAMMediaType(type, am.get()), MF_E_INVALIDMEDIATYPE)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    // An MPEG-2 block whose sequence header runs past cbFormat.
    MPEG2VIDEOINFO m{};
    // The frame size is valid, so it is the claimed 1000 header bytes that must be refused: the
    // block ends right after the structure's single placeholder element.
    m.hdr.bmiHeader.biWidth = 64;
    m.hdr.bmiHeader.biHeight = 64;
    m.cbSequenceHeader = 1000;
    AmType am = VideoAm(MEDIASUBTYPE_H264, FORMAT_MPEG2Video, m, TRUE, 0);
    CComPtr<IMFMediaType> type = NewType();
    EXPECT_EQ(MFInitMediaTypeFromAMMediaType(type, am.get()), MF_E_INVALIDMEDIATYPE);
}

TEST(MediaTypeConvert, ApertureOutOfRangeIsRefusedNotWrapped)
{
    struct Row {
        LONG cx, cy;
        HRESULT expected;
    };
    // With the offset of 32767 set below, the first row's right edge would overflow a LONG. The
    // last row has the greatest width expected to pass.
    const Row rows[] = {{0x7FFFFFFF, 8, MF_E_INVALIDMEDIATYPE},
                        {8, 0x7FFFFFFF, MF_E_INVALIDMEDIATYPE},
                        {-8, 8, MF_E_INVALIDMEDIATYPE},
                        {1 << 16, 8, S_OK}};
    for (const Row& row : rows) {
        CComPtr<IMFMediaType> type = NewType();
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 64, 64);
        MFVideoArea area{};
        // The largest value the offset's signed 16-bit field can hold.
        area.OffsetX.value = 32767;
        area.OffsetY.value = 16;
        area.Area.cx = row.cx;
        area.Area.cy = row.cy;
        type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof area);
        AM_MEDIA_TYPE* am = nullptr;
        ASSERT_EQ(MFCreateAMMediaTypeFromMFMediaType(type, FORMAT_VideoInfo2, &am), row.expected) << row.cx;
        // For the refused rows the pointer stays null, and there is nothing to check or free.
        if (!am)
            continue;
        VIDEOINFOHEADER2 v;
        std::memcpy(&v, am->pbFormat, sizeof v);
        EXPECT_EQ(v.rcSource.left, 32767);
        // Offset and extent turn back into edges: 32767 + 65536 = 98303 on the right, and 16 + 8 =
        // 24 at the bottom.
        EXPECT_EQ(v.rcSource.right, 32767 + (1 << 16));
        EXPECT_EQ(v.rcSource.bottom, 24);
        DeleteMediaType(am);
    }
}

TEST(MediaTypeCompare, IsEqualSetsEachFlagOnItsOwn)
{
    // Returns a fresh type on each call, so a change made for one row can't reach the next.
    auto base = [] {
        CComPtr<IMFMediaType> type = NewType();
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
        MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 640, 480);
        const UINT8 user[] = {1, 2};
        type->SetBlob(MF_MT_USER_DATA, user, 2);
        return type;
    };
    // The four comparison flags 1, 2, 4 and 8 together: major type, subtype, format data and user
    // data.
    constexpr DWORD all = 15;
    struct Row {
        const char* name;
        void (*change)(IMFMediaType*);
        DWORD flags;
    };
    // Changing the major type or subtype clears flag 4 as well, because both are themselves items
    // of the format data. User data is kept out of that set, so changing it clears only flag 8.
    const Row rows[] = {
        {"same", [](IMFMediaType*) {}, all},
        {"major", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); }, all & ~1u & ~4u},
        {"subtype", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2); }, all & ~2u & ~4u},
        {"format data", [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 1, 1); }, all & ~4u},
        {"user data",
         [](IMFMediaType* t) {
             const UINT8 other[] = {3};
             t->SetBlob(MF_MT_USER_DATA, other, 1);
         },
         all & ~8u},
        {"user data absent on one side", [](IMFMediaType* t) { t->DeleteItem(MF_MT_USER_DATA); }, all & ~8u},
        {"extra attribute: still a subset", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AVG_BITRATE, 1); }, all},
        {"frame rate range ignored",
         [](IMFMediaType* t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE_RANGE_MAX, 30, 1); }, all},
    };
    for (const Row& row : rows) {
        CComPtr<IMFMediaType> a = base();
        CComPtr<IMFMediaType> b = base();
        row.change(b);
        DWORD flags = 0;
        const HRESULT hr = a->IsEqual(b, &flags);
        EXPECT_EQ(flags, row.flags) << row.name;
        EXPECT_EQ(hr, row.flags == all ? S_OK : S_FALSE) << row.name;
        // The comparison is repeated with the sides swapped, since the extra or missing attribute
        // is then in the other type and the flags must not depend on that. Clearing them first
        // keeps the earlier result from passing for the new one.
        flags = 0;
        b->IsEqual(a, &flags);
        EXPECT_EQ(flags, row.flags) << row.name << " (reversed)";
    }
    CComPtr<IMFMediaType> a = base();
    DWORD flags = 0;
    EXPECT_EQ(a->IsEqual(nullptr, &flags), E_INVALIDARG);
}

TEST(MediaTypeCompare, RatesStridesAndSizes)
{
    // Times are 10,000,000*d/n rounded to the nearest unit: 7/2 gives 2857142.86, so 2857143. The
    // exception is 24000/1001, where division would give 417083; the 417188 expected here is Media
    // Foundation's fixed value for that rate.
    const std::tuple<UINT32, UINT32, UINT64> rates[] = {
        {60000, 1001, 166833}, {30000, 1001, 333667}, {24000, 1001, 417188}, {60, 1, 166667}, {50, 1, 200000},
        {30, 1, 333333},       {25, 1, 400000},       {24, 1, 416667},       {15, 1, 666667}, {10, 1, 1000000},
        {7, 2, 2857143}};
    for (const auto& [n, d, t] : rates) {
        UINT64 time = 0;
        MFFrameRateToAverageTimePerFrame(n, d, &time);
        EXPECT_EQ(time, t) << n << "/" << d;
    }
    // Times that belong to a known rate return exactly that rate. The last one belongs to none and
    // is reduced as a plain fraction: 10000000/123456 divided by 64 is 156250/1929.
    const std::tuple<UINT64, UINT32, UINT32> back[] = {
        {166833, 60000, 1001}, {333667, 30000, 1001}, {417188, 24000, 1001}, {333333, 30, 1},
        {1000000, 10, 1},      {400000, 25, 1},       {123456, 156250, 1929}};
    for (const auto& [t, n, d] : back) {
        UINT32 num = 0;
        UINT32 den = 0;
        MFAverageTimePerFrameToFrameRate(t, &num, &den);
        EXPECT_EQ(std::make_pair(num, den), std::make_pair(n, d)) << t;
    }
    // These strides are positive for RGB too: the function sees a format and a width but no
    // height, so row direction is not its concern. The 24-bit row is padded from 966 to 968 bytes,
    // and P010 takes 2 bytes for each luma sample.
    const std::tuple<DWORD, DWORD, LONG> strides[] = {
        {D3DFMT_X8R8G8B8, 640, 2560},         {D3DFMT_R8G8B8, 322, 968},
        {MAKEFOURCC('Y', 'U', 'Y', '2'), 720, 1440}, {MAKEFOURCC('N', 'V', '1', '2'), 1280, 1280},
        {MAKEFOURCC('P', '0', '1', '0'), 1920, 3840}};
    for (const auto& [code, width, expected] : strides) {
        LONG stride = 0;
        EXPECT_EQ(MFGetStrideForBitmapInfoHeader(code, width, &stride), S_OK);
        EXPECT_EQ(stride, expected) << code;
    }
    UINT32 size = 0;
    EXPECT_EQ(MFCalculateImageSize(MFVideoFormat_P010, 1920, 1080, &size), S_OK);
    // P010 has one and a half samples a pixel at 2 bytes each, which makes 3 bytes a pixel.
    EXPECT_EQ(size, 1920u * 1080 * 3);
    // The true size is far beyond 32 bits and must give an error, not a wrapped number.
    EXPECT_EQ(MFCalculateImageSize(MFVideoFormat_RGB32, 0x7FFFFFFF, 0x7FFFFFFF, &size), E_INVALIDARG);
    // The size of a compressed picture does not follow from its width and height.
    EXPECT_EQ(MFCalculateImageSize(MFVideoFormat_H264, 64, 64, &size), E_INVALIDARG);
}

} // namespace
