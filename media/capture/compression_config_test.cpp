// Compression configurations: the encoder's output type from a camera's or
// a microphone's uncompressed type.

#include "media/capture/compression_config.h"

#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"

#include <gtest/gtest.h>

namespace {

// Sets only the major type and subtype, so each test decides which of the other attributes are
// there and which are missing.
CComPtr<IMFMediaType> Uncompressed(REFGUID major, REFGUID subtype)
{
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, major);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    return type;
}

// The fallback is a value no test expects, so a missing attribute fails the comparison and is not
// mistaken for a real 0.
UINT32 Value(IMFMediaType* type, REFGUID key) { return MFGetAttributeUINT32(type, key, 0xFFFFFFFF); }

class CompressionConfigTest : public ::testing::Test {
protected:
    // Media Foundation is started and shut down around each test; the types are locals of the test
    // body, so they are released before TearDown.
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }
};

TEST_F(CompressionConfigTest, TheDefaultVideoConfigurationKeepsSizeAndRateInH264)
{
    CComPtr<IMFMediaType> input = Uncompressed(MFMediaType_Video, MFVideoFormat_NV12);
    MFSetAttributeSize(input, MF_MT_FRAME_SIZE, 1280, 720);
    MFSetAttributeRatio(input, MF_MT_FRAME_RATE, 30, 1);
    CVideoCompressionConfig config;
    EXPECT_EQ(config.GetQuality(), 75u);
    CComPtr<IMFMediaType> output;
    ASSERT_EQ(config.CreateOutputType(input, &output), S_OK);
    GUID major{}, subtype{};
    output->GetGUID(MF_MT_MAJOR_TYPE, &major);
    output->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Video));
    EXPECT_TRUE(IsEqualGUID(subtype, MFVideoFormat_H264));
    // The reads below are not checked themselves; zeros left by a failed one would fail the
    // comparisons.
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    MFGetAttributeSize(output, MF_MT_FRAME_SIZE, &width, &height);
    MFGetAttributeRatio(output, MF_MT_FRAME_RATE, &numerator, &denominator);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 720u);
    EXPECT_EQ(numerator, 30u);
    EXPECT_EQ(denominator, 1u);
}

TEST_F(CompressionConfigTest, AMissingInputValueOrArgumentIsTheFailure)
{
    // Each input lacks one attribute. Size is read before rate, so noRate gets past the first read
    // and fails at the second; noBits likewise passes the channel count and fails at the bits.
    CComPtr<IMFMediaType> noSize = Uncompressed(MFMediaType_Video, MFVideoFormat_YUY2);
    MFSetAttributeRatio(noSize, MF_MT_FRAME_RATE, 30, 1);
    CComPtr<IMFMediaType> noRate = Uncompressed(MFMediaType_Video, MFVideoFormat_YUY2);
    MFSetAttributeSize(noRate, MF_MT_FRAME_SIZE, 640, 480);
    CComPtr<IMFMediaType> noBits = Uncompressed(MFMediaType_Audio, MFAudioFormat_PCM);
    noBits->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    noBits->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);

    CVideoCompressionConfig video;
    CAudioCompressionConfig audio;
    CComPtr<IMFMediaType> output;
    EXPECT_EQ(video.CreateOutputType(noSize, &output), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(video.CreateOutputType(noRate, &output), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(audio.CreateOutputType(noBits, &output), MF_E_ATTRIBUTENOTFOUND);
    // The same pointer went through all three failures, so this shows that none of them left a
    // type behind.
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(video.CreateOutputType(nullptr, &output), E_POINTER);
    // noSize would also fail its first read, so E_POINTER shows that the arguments are checked
    // before any attribute is read.
    EXPECT_EQ(video.CreateOutputType(noSize, nullptr), E_POINTER);
    EXPECT_EQ(audio.CreateOutputType(nullptr, &output), E_POINTER);
    EXPECT_EQ(audio.CreateOutputType(noBits, nullptr), E_POINTER);
}

TEST_F(CompressionConfigTest, TheDefaultAudioConfigurationGivesAacOfTheInputsChannelsAndRate)
{
    CComPtr<IMFMediaType> input = Uncompressed(MFMediaType_Audio, MFAudioFormat_PCM);
    input->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    input->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    input->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    CAudioCompressionConfig config;
    EXPECT_EQ(config.GetQuality(), 0u);
    CComPtr<IMFMediaType> output;
    ASSERT_EQ(config.CreateOutputType(input, &output), S_OK);
    GUID subtype{};
    output->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(subtype, MFAudioFormat_AAC));
    EXPECT_EQ(Value(output, MF_MT_AUDIO_NUM_CHANNELS), 2u);
    EXPECT_EQ(Value(output, MF_MT_AUDIO_SAMPLES_PER_SECOND), 48000u);
    // The bit depth is not handed to the helper directly. It gets 16 * 2 / 8 = 4 bytes and 2
    // channels, and the value expected here agrees with them: 4 * 8 / 2 = 16.
    EXPECT_EQ(Value(output, MF_MT_AUDIO_BITS_PER_SAMPLE), 16u);
}

} // namespace
