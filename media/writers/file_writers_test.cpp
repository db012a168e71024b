// The two file writers on their own: what the Windows Media writer takes
// and refuses, its discontinuity flag and multi-buffer samples, and the MP4
// writer's stream sizes, rates and output types.

#include "media/writers/mp4_file_writer.h"
#include "media/writers/wmv_writer.h"
#include "media/writers/writers_test_support.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

using namespace WritersTest;
using Vorlane::Testing::CurrentRoot;

CComPtr<IQvxMediaTypeInfo> InfoOf(IMFMediaType* type)
{
    CComPtr<IQvxMediaTypeInfo> info;
    info.Attach(new CQvxMediaInfoMF(type));
    return info;
}

// Returns the path of the profile, not its contents. It is looked up beside the test's executable
// through /proc, so the file must lie there, whatever the working directory is.
CString CameraProfileText()
{
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Ovanta_Camera_Video_and_Audio_CBR.prx";
    return CString(Win32::WideFromUtf8(path.string()).c_str());
}

// Media Foundation runs for the length of each test body. Writers are locals of the tests, so they
// are gone before it is shut down.
class FileWritersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }
};

TEST_F(FileWritersTest, TheWindowsMediaWriterTakesOneStreamOfEachKind)
{
    CWMVWriter writer(CameraProfileText());
    CComPtr<IQvxMediaTypeInfo> video = InfoOf(VideoType(MFVideoFormat_YUY2, 320, 240, 15));
    CComPtr<IQvxMediaTypeInfo> audio = InfoOf(PcmType(44100, 2));
    // The ids depend on the kind of stream, not on the order of adding: video gets 2 although it
    // comes first. A second stream of a kind is refused, even in another format or size.
    EXPECT_EQ(writer.AddStream(video), 2);
    EXPECT_EQ(writer.AddStream(audio), 1);
    EXPECT_EQ(writer.AddStream(InfoOf(VideoType(MFVideoFormat_NV12, 640, 480, 30))), -1);
    EXPECT_EQ(writer.AddStream(audio), -1);
    EXPECT_FALSE(writer.WriteBlankVideoFrame(2, 0, 666666)) << "no frame size before Open";
    EXPECT_FALSE(writer.WriteData(3, nullptr, 0, 0, 0));
}

TEST_F(FileWritersTest, OnlyTheFirstSoundAfterAResumeIsADiscontinuity)
{
    const std::filesystem::path file = CurrentRoot() / "resumed.wmv";
    CWMVWriter writer(CameraProfileText());
    ASSERT_EQ(writer.AddStream(InfoOf(VideoType(MFVideoFormat_YUY2, 320, 240, 15))), 2);
    ASSERT_EQ(writer.AddStream(InfoOf(PcmType(44100, 2))), 1);
    ASSERT_TRUE(writer.Open(CString(Win32::WideFromUtf8(file.string()).c_str())));

    // Each frame in two buffers, top half then bottom half.
    const std::vector<BYTE> frame = GridFrame(MFVideoFormat_YUY2, 320, 240);
    const std::vector<BYTE> top(frame.begin(), frame.begin() + frame.size() / 2);
    const std::vector<BYTE> bottom(frame.begin() + frame.size() / 2, frame.end());
    // Sound of 100 ms chunks whose written times jump by 1 s after a resume
    // at 1 s, and by 1 s again at 3.5 s without one.
    int nextFrame = 0;
    for (int chunk = 0; chunk < 20; ++chunk) {
        // Chunk 10 is written at 2 s, right after chunk 9 ended at 1 s. Chunk 15 is written at 3.5
        // s, after chunk 14 ended at 2.5 s. Only the first jump has a resume before it.
        const LONGLONG shift = chunk < 10 ? 0 : chunk < 15 ? kSecond : 2 * kSecond;
        const LONGLONG at = chunk * kSecond / 10 + shift;
        // Writes the frames that begin before this chunk ends, so video keeps level with the sound
        // and also fills the jumped seconds. For chunk 0 these are the frames at 0 and 66.7 ms.
        // Multiplying before dividing keeps rounding from adding up: frame 15 starts at exactly 1
        // s.
        for (; nextFrame * kSecond / 15 < at + kSecond / 10; ++nextFrame) {
            CComPtr<IMFSample> sample = MakeSample(top, nextFrame * kSecond / 15, kSecond / 15);
            CComPtr<IMFMediaBuffer> second;
            ASSERT_EQ(MFCreateMemoryBuffer(static_cast<DWORD>(bottom.size()), &second), S_OK);
            BYTE* bytes = nullptr;
            second->Lock(&bytes, nullptr, nullptr);
            std::memcpy(bytes, bottom.data(), bottom.size());
            second->Unlock();
            // A new memory buffer has a current length of 0; without this the bottom half would
            // count as empty.
            second->SetCurrentLength(static_cast<DWORD>(bottom.size()));
            sample->AddBuffer(second);
            ASSERT_TRUE(writer.WriteSample(2, sample));
        }
        if (chunk == 10) {
            // Has to come between chunks 9 and 10, since it is the next sound written that gets
            // the discontinuity.
            ASSERT_TRUE(writer.OnSourcesResumed());
        }
        // The tone continues from chunk to chunk: 4410 frames are 100 ms at 44.1 kHz, and chunk 3
        // begins at frame 13230.
        const std::vector<BYTE> tone = Tone(44100, 2, chunk * 4410, 4410);
        ASSERT_TRUE(writer.WriteData(1, tone.data(), static_cast<DWORD>(tone.size()), at, at + kSecond / 10));
    }
    EXPECT_TRUE(writer.WriteBlankVideoFrame(2, nextFrame * kSecond / 15, (nextFrame + 1) * kSecond / 15));
    EXPECT_TRUE(writer.Close());

    const std::map<std::string, std::string> probe = MediaTesting::Probe(file);
    // The order of the streams in the file is not assumed; with two of them, audio is 1 if it is
    // not 0.
    const int audio = probe.at("streams.stream.0.codec_type") == "audio" ? 0 : 1;
    const std::vector<double> times = MediaTesting::PacketTimes(file, audio);
    ASSERT_GT(times.size(), 20u);
    std::vector<double> gaps;
    // Collects the times at which sound goes on after a hole of more than half a second. Ordinary
    // packets lie much closer together, and both written jumps are 1 s.
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > 0.5)
            gaps.push_back(times[i]);
    ASSERT_EQ(gaps.size(), 1u) << "the jump without a resume follows the count";
    // The hole ends where chunk 10 was written, at 2 s, give or take the packet boundaries.
    EXPECT_NEAR(gaps[0], 2.0, 0.05);

    const std::vector<std::vector<std::uint8_t>> frames = MediaTesting::DecodeFrames(file, 320, 240);
    ASSERT_GT(frames.size(), 10u);
    // Compared by likeness because the video is compressed with loss. Halves joined in the wrong
    // order, or one missing, would fall far below 30 dB.
    EXPECT_GE(MediaTesting::Psnr(frames[5], MediaTesting::GridPicture(320, 240)), 30.0)
        << "the buffers are joined in order";
}

class Mp4WriterTest : public FileWritersTest {
protected:
    // Built with the fixture object, before SetUp has started Media Foundation, so only calls that
    // work without it belong here.
    CComPtr<IQvxMediaTypeInfo> video = InfoOf(VideoType(MFVideoFormat_NV12, 1280, 720, 30));
    CComPtr<IQvxMediaTypeInfo> audio = InfoOf(PcmType(48000, 2));
};

TEST_F(Mp4WriterTest, StreamsNeedTheEncoderWriterAndSizesAndRatesComeBeforeOpen)
{
    CMp4FileWriter writer;
    EXPECT_EQ(writer.AddStream(video), -1) << "no encoder-writer yet";
    // A null provider is accepted and is enough to let streams be added; from then on ids count up
    // from 0 in the order of adding.
    ASSERT_TRUE(writer.SetDeviceManagerProvider(nullptr));
    ASSERT_EQ(writer.AddStream(video), 0);
    ASSERT_EQ(writer.AddStream(audio), 1);
    EXPECT_FALSE(writer.SetStreamFrameSize(5, 640, 360)) << "no such stream";
    EXPECT_TRUE(writer.SetStreamFrameSize(0, 640, 360));
    // A stream's size can be set once. The second try fails and changes nothing, so 640 x 360 is
    // what the output type and the file must show below.
    EXPECT_FALSE(writer.SetStreamFrameSize(0, 320, 180)) << "the first size stays";
    EXPECT_TRUE(writer.SetStreamFrameRate(0, 30));
    EXPECT_FALSE(writer.SetStreamFrameRate(0, 15));
    EXPECT_FALSE(writer.SetStreamFormat(0, video));
    EXPECT_FALSE(writer.WriteBlankVideoFrame(0, kSecond, 0)) << "not open";

    const std::filesystem::path file = CurrentRoot() / "sized.mp4";
    ASSERT_TRUE(writer.Open(CString(Win32::WideFromUtf8(file.string()).c_str())));
    EXPECT_FALSE(writer.SetStreamFrameSize(0, 1280, 720));
    EXPECT_FALSE(writer.SetStreamFrameRate(1, 48));

    CComPtr<IMFMediaType> input, output;
    ASSERT_EQ(video->GetMFMediaType(&input), S_OK);
    // The input type still says 1280 x 720; the size and the rate of the output must come from the
    // values set on the stream.
    ASSERT_EQ(writer.BuildOutputType(0, true, input, &output), S_OK);
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    MFGetAttributeSize(output, MF_MT_FRAME_SIZE, &width, &height);
    MFGetAttributeRatio(output, MF_MT_FRAME_RATE, &numerator, &denominator);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 360u);
    EXPECT_EQ(numerator, 30u);
    EXPECT_EQ(denominator, 1u);

    // One unit of 100 ns too early is enough for a refusal.
    EXPECT_FALSE(writer.WriteBlankVideoFrame(0, kSecond, kSecond - 1)) << "the end before the start";
    EXPECT_TRUE(writer.WriteBlankVideoFrame(0, 0, kSecond / 30));
    EXPECT_FALSE(writer.WriteBlankVideoFrame(1, 0, kSecond / 30)) << "no frame size of a sound stream";
    EXPECT_TRUE(writer.Close());
    // Shows that the size set on the stream reached the encoded file and not just the type built
    // above.
    EXPECT_EQ(MediaTesting::Probe(file)["streams.stream.0.width"], "640");
}

TEST_F(Mp4WriterTest, OutputTypesAreMainProfileH264AndAacAtTwelveThousandBytesASecond)
{
    CMp4FileWriter writer;
    ASSERT_TRUE(writer.SetDeviceManagerProvider(nullptr));
    ASSERT_EQ(writer.AddStream(video), 0);
    ASSERT_EQ(writer.AddStream(audio), 1);

    CComPtr<IMFMediaType> videoInput, videoOutput, audioInput, audioOutput;
    ASSERT_EQ(video->GetMFMediaType(&videoInput), S_OK);
    ASSERT_EQ(audio->GetMFMediaType(&audioInput), S_OK);
    ASSERT_EQ(writer.BuildOutputType(0, true, videoInput, &videoOutput), S_OK);
    ASSERT_EQ(writer.BuildOutputType(1, false, audioInput, &audioOutput), S_OK);

    GUID subtype{};
    videoOutput->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(subtype, MFVideoFormat_H264));
    // 77 is the number of the H.264 Main profile.
    EXPECT_EQ(MFGetAttributeUINT32(videoOutput, MF_MT_MPEG2_PROFILE, 0), 77u);
    // The default of 1 tells a stored 0 from a missing attribute: the bit rate must be present and
    // zero.
    EXPECT_EQ(MFGetAttributeUINT32(videoOutput, MF_MT_AVG_BITRATE, 1), 0u);
    UINT32 width = 0, height = 0;
    MFGetAttributeSize(videoOutput, MF_MT_FRAME_SIZE, &width, &height);
    EXPECT_EQ(width, 1280u) << "the capture size without an override";
    // These describe uncompressed frames, so they must not be carried over from the input type;
    // reading a missing attribute fails.
    for (const GUID* gone : {&MF_MT_SAMPLE_SIZE, &MF_MT_DEFAULT_STRIDE, &MF_MT_FIXED_SIZE_SAMPLES,
                             &MF_MT_ALL_SAMPLES_INDEPENDENT}) {
        UINT32 value = 0;
        EXPECT_TRUE(FAILED(videoOutput->GetUINT32(*gone, &value)));
    }

    audioOutput->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(subtype, MFAudioFormat_AAC));
    EXPECT_EQ(MFGetAttributeUINT32(audioOutput, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), 48000u);
    EXPECT_EQ(MFGetAttributeUINT32(audioOutput, MF_MT_AUDIO_NUM_CHANNELS, 0), 2u);
    // 12000 bytes a second are 96 kbit/s.
    EXPECT_EQ(MFGetAttributeUINT32(audioOutput, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0), 12000u);
    EXPECT_EQ(MFGetAttributeUINT32(audioOutput, MF_MT_AUDIO_BITS_PER_SAMPLE, 0), 16u);
    // Unlike in the video type, this attribute must be present here and be 0; if it were missing,
    // the default of 1 would be returned.
    EXPECT_EQ(MFGetAttributeUINT32(audioOutput, MF_MT_FIXED_SIZE_SAMPLES, 1), 0u);
    UINT32 value = 0;
    EXPECT_TRUE(FAILED(audioOutput->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &value)));
}

} // namespace
