// The writer's file mode: what ffprobe and ffmpeg read back, the order
// rules, refused types and buffers, a full disk, and one stream from NV12
// and I420 of the same picture.

#include "platform/outside/scrivan/scrivan.h"
#include "platform/outside/scrivan/scrivan_test_support.h"

#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/mf_guids.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace ScrivanTest;
using Vorlane::Scrivan::EncoderWriterFactory;
using Vorlane::Scrivan::IEncoderWriter;

namespace {

std::unique_ptr<IEncoderWriter> NewWriter()
{
    EncoderWriterFactory factory;
    return std::unique_ptr<IEncoderWriter>(factory.CreateEncoderWriter(true, nullptr));
}

std::filesystem::path OutputPath(const char* name) { return Vorlane::Testing::CurrentRoot() / name; }

struct FileCase {
    const char* name;
    const GUID* subtype;
    UINT32 width, height, rate;
    bool bottomUp;
    UINT32 audioRate, audioChannels;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FileMode : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileMode, FfprobeReadsMainProfileAacAndTheConfiguredFormat)
{
    const FileCase& c = GetParam();
    const std::filesystem::path file = OutputPath("out.mp4");
    auto writer = NewWriter();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->SetOutputFile(file.wstring().c_str(), 0));

    const int natural = NaturalStride(*c.subtype, c.width);
    const int stride = c.bottomUp ? -natural : natural;
    int video = -1, audio = -1;
    ASSERT_TRUE(writer->AddVideoStream(&video, RawVideoType(*c.subtype, c.width, c.height, c.rate, 1, stride),
                                       H264Type(c.width, c.height, c.rate, 1), 75));
    ASSERT_TRUE(writer->AddAudioStream(&audio, PcmType(c.audioRate, 2), AacType(c.audioRate, c.audioChannels)));
    EXPECT_EQ(video, 0);
    EXPECT_EQ(audio, 1);
    ASSERT_EQ(writer->Prepare(), S_OK);
    ASSERT_EQ(writer->StartWriting(), S_OK);

    const std::vector<BYTE> picture = HalfLightPicture(*c.subtype, c.width, c.height, stride);
    const std::vector<std::int16_t> tone = Tone(c.audioRate, 2, 440, 1.0, 0.5);
    const LONGLONG start = 123'456'789; // the file starts at 0 whatever the first time is
    const UINT32 chunk = c.audioRate / 100;
    UINT32 sent = 0;
    for (UINT32 frame = 0; frame < c.rate; ++frame) {
        const LONGLONG time = start + 10'000'000LL * frame / c.rate;
        HRESULT hr;
        while ((hr = writer->WriteVideoData(video, picture.data(), static_cast<DWORD>(picture.size()), time)) ==
               E_PENDING)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(hr, S_OK);
        for (; sent < c.audioRate * (frame + 1) / c.rate && sent + chunk <= tone.size() / 2; sent += chunk) {
            auto sample = MakeSample(&tone[sent * 2], chunk * 4, start + 10'000'000LL * sent / c.audioRate,
                                     100'000);
            ASSERT_EQ(writer->WriteAudioSample(audio, sample), S_OK);
        }
    }
    ASSERT_EQ(writer->Finish(), S_OK);

    auto probe = Probe(file);
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(probe["streams.stream.0.profile"], "Main");
    EXPECT_EQ(probe["streams.stream.0.has_b_frames"], "0");
    EXPECT_EQ(probe["streams.stream.0.width"], std::to_string(c.width));
    EXPECT_EQ(probe["streams.stream.0.height"], std::to_string(c.height));
    EXPECT_EQ(probe["streams.stream.0.avg_frame_rate"], std::to_string(c.rate) + "/1");
    EXPECT_EQ(probe["streams.stream.1.codec_name"], "aac");
    EXPECT_EQ(probe["streams.stream.1.profile"], "LC");
    EXPECT_EQ(probe["streams.stream.1.sample_rate"], std::to_string(c.audioRate));
    EXPECT_EQ(probe["streams.stream.1.channels"], std::to_string(c.audioChannels));
    EXPECT_NEAR(std::stod(probe["format.duration"]), 1.0, 0.1);
    EXPECT_TRUE(DecodesCleanly(file));

    // Upright: the light half on top.
    const auto grey = FirstFrameGrey(file, static_cast<int>(c.width), static_cast<int>(c.height));
    ASSERT_FALSE(grey.empty());
    EXPECT_GT(grey[c.width * 4 + c.width / 2], 150);
    EXPECT_LT(grey[c.width * (c.height - 4) + c.width / 2], 90);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FileMode,
    ::testing::Values(FileCase{"Yuy2_320x240_15", &MFVideoFormat_YUY2, 320, 240, 15, false, 48000, 2},
                      FileCase{"Nv12_1280x720_30", &MFVideoFormat_NV12, 1280, 720, 30, false, 44100, 1},
                      FileCase{"BottomUpRgb32_640x480_30", &MFVideoFormat_RGB32, 640, 480, 30, true, 48000, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileModeRates, AFasterInputKeepsOneFramePerOutputGridPoint)
{
    const std::filesystem::path file = OutputPath("half.mp4");
    auto writer = NewWriter();
    ASSERT_TRUE(writer->SetOutputFile(file.wstring().c_str(), 0));
    int video = -1;
    ASSERT_TRUE(writer->AddVideoStream(&video, RawVideoType(MFVideoFormat_YUY2, 320, 240, 30, 1),
                                       H264Type(320, 240, 15, 1), 75));
    ASSERT_EQ(writer->Prepare(), S_OK);
    ASSERT_EQ(writer->StartWriting(), S_OK);
    const std::vector<BYTE> picture = HalfLightPicture(MFVideoFormat_YUY2, 320, 240, 640);
    for (int frame = 0; frame < 30; ++frame) {
        HRESULT hr;
        while ((hr = writer->WriteVideoData(video, picture.data(), static_cast<DWORD>(picture.size()),
                                            333'333LL * frame)) == E_PENDING)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(hr, S_OK) << frame;
    }
    ASSERT_EQ(writer->Finish(), S_OK);
    auto probe = Probe(file);
    EXPECT_EQ(probe["streams.stream.0.nb_frames"], "15");
    EXPECT_EQ(probe["streams.stream.0.avg_frame_rate"], "15/1");
    EXPECT_TRUE(DecodesCleanly(file));
}

// The same moving picture with distinct U and V, as NV12 or as I420 with
// the given first-plane stride; frame moves it.
std::vector<BYTE> ColourPicture(REFGUID subtype, UINT32 width, UINT32 height, UINT32 stride, UINT32 frame)
{
    std::vector<BYTE> picture(static_cast<std::size_t>(stride) * height * 3 / 2, 0);
    std::mt19937 noise(frame);
    for (UINT32 y = 0; y < height; ++y)
        for (UINT32 x = 0; x < width; ++x)
            picture[y * stride + x] = static_cast<BYTE>(((x + 3 * frame) / 8 % 2 ? 180 : 60) + noise() % 16);
    BYTE* chroma = &picture[static_cast<std::size_t>(stride) * height];
    const bool nv12 = IsEqualGUID(subtype, MFVideoFormat_NV12);
    for (UINT32 y = 0; y < height / 2; ++y)
        for (UINT32 x = 0; x < width / 2; ++x) {
            const BYTE u = static_cast<BYTE>(64 + (x + frame) % 128), v = static_cast<BYTE>(200 - (y + 2 * frame) % 96);
            if (nv12) {
                chroma[y * stride + 2 * x] = u;
                chroma[y * stride + 2 * x + 1] = v;
            } else {
                chroma[y * (stride / 2) + x] = u;
                chroma[(height / 2 + y) * (stride / 2) + x] = v;
            }
        }
    return picture;
}

// The H.264 stream of a file's video as ffmpeg copies it out.
std::string H264Payload(const std::filesystem::path& file)
{
    return Capture({VORLANE_FFMPEG_PROGRAM, "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v", "-c",
                    "copy", "-f", "h264", "-"});
}

std::string EncodeColourFrames(REFGUID subtype, UINT32 width, UINT32 height, UINT32 stride, UINT32 outWidth,
                               UINT32 outHeight, const std::string& name)
{
    const std::filesystem::path file = Vorlane::Testing::CurrentRoot() / name;
    auto writer = NewWriter();
    int video = -1;
    EXPECT_TRUE(writer->SetOutputFile(file.wstring().c_str(), 0));
    if (!writer->AddVideoStream(&video, RawVideoType(subtype, width, height, 30, 1, static_cast<int>(stride)),
                                H264Type(outWidth, outHeight, 30, 1), 75))
        return {};
    EXPECT_EQ(writer->Prepare(), S_OK);
    EXPECT_EQ(writer->StartWriting(), S_OK);
    // No more frames than the queue holds, so none is refused.
    for (UINT32 frame = 0; frame < 8; ++frame) {
        const std::vector<BYTE> picture = ColourPicture(subtype, width, height, stride, frame);
        EXPECT_EQ(writer->WriteVideoData(video, picture.data(), static_cast<DWORD>(picture.size()),
                                         333'333LL * frame),
                  S_OK);
    }
    EXPECT_EQ(writer->Finish(), S_OK);
    return H264Payload(file);
}

TEST(FileModePictures, Nv12AndI420OfOnePictureEncodeToTheSameStream)
{
    struct Case {
        const char* what;
        UINT32 width, height, stride, outWidth, outHeight;
    };
    const Case cases[] = {
        {"same size", 320, 240, 320, 320, 240},
        {"padded rows", 320, 240, 352, 320, 240},
        {"scaled down", 640, 480, 640, 320, 240},
    };
    for (const Case& c : cases) {
        const std::string nv12 =
            EncodeColourFrames(MFVideoFormat_NV12, c.width, c.height, c.stride, c.outWidth, c.outHeight,
                               std::string(c.what) + " nv12.mp4");
        const std::string i420 =
            EncodeColourFrames(MFVideoFormat_I420, c.width, c.height, c.stride, c.outWidth, c.outHeight,
                               std::string(c.what) + " i420.mp4");
        ASSERT_GT(nv12.size(), 1000u) << c.what;
        EXPECT_TRUE(nv12 == i420) << c.what << ": " << nv12.size() << " bytes from NV12, " << i420.size()
                                  << " from I420";
    }
}

TEST(FileModeTypes, RefusesTypesItCannotEncode)
{
    struct Case {
        const char* what;
        CComPtr<IMFMediaType> input, output;
        bool video;
    };
    CComPtr<IMFMediaType> highProfile = H264Type(320, 240, 30, 1);
    highProfile->SetUINT32(MF_MT_MPEG2_PROFILE, 100);
    CComPtr<IMFMediaType> float64 = PcmType(48000, 2, 64);
    float64->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    CComPtr<IMFMediaType> badAlign = PcmType(48000, 2);
    badAlign->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 3);
    const Case cases[] = {
        {"odd width", RawVideoType(MFVideoFormat_YUY2, 321, 240, 30, 1), H264Type(320, 240, 30, 1), true},
        {"zero height", RawVideoType(MFVideoFormat_YUY2, 320, 0, 30, 1), H264Type(320, 240, 30, 1), true},
        {"oversized", RawVideoType(MFVideoFormat_NV12, 65536, 240, 30, 1), H264Type(320, 240, 30, 1), true},
        {"odd output", RawVideoType(MFVideoFormat_NV12, 320, 240, 30, 1), H264Type(320, 241, 30, 1), true},
        {"compressed input", RawVideoType(MFVideoFormat_MJPG, 320, 240, 30, 1), H264Type(320, 240, 30, 1), true},
        {"not Main", RawVideoType(MFVideoFormat_NV12, 320, 240, 30, 1), highProfile, true},
        {"stride too short", RawVideoType(MFVideoFormat_RGB32, 320, 240, 30, 1, 1200), H264Type(320, 240, 30, 1),
         true},
        {"bottom-up YUV", RawVideoType(MFVideoFormat_YUY2, 320, 240, 30, 1, -640), H264Type(320, 240, 30, 1), true},
        {"three output channels", PcmType(48000, 2), AacType(48000, 3), false},
        {"no AAC rate", PcmType(48000, 2), AacType(12345, 2), false},
        {"64-bit float", float64, AacType(48000, 2), false},
        {"block alignment", badAlign, AacType(48000, 2), false},
        {"video as audio", RawVideoType(MFVideoFormat_NV12, 320, 240, 30, 1), AacType(48000, 2), false},
    };
    for (const Case& c : cases) {
        auto writer = NewWriter();
        int stream = -7;
        const bool added = c.video ? writer->AddVideoStream(&stream, c.input, c.output, 75)
                                   : writer->AddAudioStream(&stream, c.input, c.output);
        EXPECT_FALSE(added) << c.what;
        EXPECT_EQ(stream, -7) << c.what;
    }
}

class FileModeOrder : public ::testing::Test {
protected:
    void AddStreams()
    {
        ASSERT_TRUE(writer->AddVideoStream(&video, RawVideoType(MFVideoFormat_NV12, 64, 48, 30, 1),
                                           H264Type(64, 48, 30, 1), 75));
        ASSERT_TRUE(writer->AddAudioStream(&audio, PcmType(48000, 2), AacType(48000, 2)));
    }
    std::unique_ptr<IEncoderWriter> writer = NewWriter();
    std::filesystem::path file = OutputPath("order.mp4");
    int video = -1, audio = -1;
};

TEST_F(FileModeOrder, OutOfOrderCallsAreInvalidRequests)
{
    EXPECT_EQ(writer->Prepare(), MF_E_INVALIDREQUEST); // no output
    EXPECT_FALSE(writer->SetOutputFile(file.wstring().c_str(), 1));
    EXPECT_FALSE(writer->SetOutputFile(L"http://example.invalid/x.mp4", 0));
    ASSERT_TRUE(writer->SetOutputFile(file.wstring().c_str(), 0));
    EXPECT_FALSE(writer->SetOutputFile(file.wstring().c_str(), 0));
    EXPECT_EQ(writer->Prepare(), MF_E_INVALIDREQUEST); // no streams
    AddStreams();
    EXPECT_EQ(writer->StartWriting(), MF_E_INVALIDREQUEST);
    ASSERT_EQ(writer->Prepare(), S_OK);
    EXPECT_EQ(writer->Prepare(), MF_E_INVALIDREQUEST);
    int late = -1;
    EXPECT_FALSE(writer->AddAudioStream(&late, PcmType(48000, 2), AacType(48000, 2)));
    const std::vector<BYTE> frame(64 * 48 * 3 / 2, 90);
    EXPECT_EQ(writer->WriteVideoData(video, frame.data(), static_cast<DWORD>(frame.size()), 0), MF_E_INVALIDREQUEST);
    EXPECT_EQ(writer->Finish(), MF_E_INVALIDREQUEST);
    ASSERT_EQ(writer->StartWriting(), S_OK);
    EXPECT_EQ(writer->ReservedSlot4(), E_NOTIMPL);
    EXPECT_EQ(writer->ReservedSlot12(), E_NOTIMPL);
    ASSERT_EQ(writer->WriteVideoData(video, frame.data(), static_cast<DWORD>(frame.size()), 0), S_OK);
    ASSERT_EQ(writer->Finish(), S_OK);
    EXPECT_EQ(writer->Finish(), MF_E_INVALIDREQUEST);
    EXPECT_EQ(writer->WriteVideoData(video, frame.data(), static_cast<DWORD>(frame.size()), 333'333),
              MF_E_INVALIDREQUEST);
    EXPECT_EQ(Probe(file)["streams.stream.0.codec_name"], "h264");
}

TEST_F(FileModeOrder, BadStreamsAndShortBuffersAreRefused)
{
    ASSERT_TRUE(writer->SetOutputFile(file.wstring().c_str(), 0));
    AddStreams();
    ASSERT_EQ(writer->Prepare(), S_OK);
    ASSERT_EQ(writer->StartWriting(), S_OK);
    const std::vector<BYTE> frame(64 * 48 * 3 / 2, 90);
    const std::int16_t pcm[6] = {};
    struct Case {
        const char* what;
        HRESULT result, expected;
    };
    const Case cases[] = {
        {"unknown stream", writer->WriteVideoData(7, frame.data(), static_cast<DWORD>(frame.size()), 0),
         MF_E_INVALIDSTREAMNUMBER},
        {"negative stream", writer->WriteAudioData(-1, reinterpret_cast<const BYTE*>(pcm), 4, 0, 0),
         MF_E_INVALIDSTREAMNUMBER},
        {"video into audio", writer->WriteVideoData(audio, frame.data(), static_cast<DWORD>(frame.size()), 0),
         MF_E_INVALIDSTREAMNUMBER},
        {"short frame", writer->WriteVideoData(video, frame.data(), static_cast<DWORD>(frame.size() - 1), 0),
         E_INVALIDARG},
        {"short frame sample", writer->WriteVideoSample(video, MakeSample(frame.data(), 100, 0, 0)), E_INVALIDARG},
        {"partial audio block", writer->WriteAudioData(audio, reinterpret_cast<const BYTE*>(pcm), 6, 0, 0),
         E_INVALIDARG},
        {"null sample", writer->WriteAudioSample(audio, nullptr), E_POINTER},
        {"whole blocks", writer->WriteAudioData(audio, reinterpret_cast<const BYTE*>(pcm), 8, 0, 0), S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(writer->Finish(), S_OK);
}

TEST_F(FileModeOrder, TheFileIsReadableByItsUserAlone)
{
    const mode_t old = ::umask(022);
    const bool set = writer->SetOutputFile(file.wstring().c_str(), 0);
    ::umask(old);
    ASSERT_TRUE(set);
    AddStreams();
    ASSERT_EQ(writer->Prepare(), S_OK);
    ASSERT_EQ(writer->StartWriting(), S_OK);
    const std::vector<BYTE> frame(64 * 48 * 3 / 2, 90);
    ASSERT_EQ(writer->WriteVideoData(video, frame.data(), static_cast<DWORD>(frame.size()), 0), S_OK);
    ASSERT_EQ(writer->Finish(), S_OK);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Probe(file)["streams.stream.0.codec_name"], "h264");
}

TEST(FileModeDisk, AFullDiskShowsAsAFailure)
{
    const std::filesystem::path file = OutputPath("full.mp4");
    const int code = Vorlane::Testing::RunInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto writer = NewWriter();
        int video = -1;
        if (!writer->SetOutputFile(file.wstring().c_str(), 0) ||
            !writer->AddVideoStream(&video, RawVideoType(MFVideoFormat_I420, 320, 240, 30, 1),
                                    H264Type(320, 240, 30, 1), 100) ||
            writer->Prepare() != S_OK || writer->StartWriting() != S_OK)
            return 2;
        std::mt19937 noise(7);
        std::vector<BYTE> frame(320 * 240 * 3 / 2);
        HRESULT failure = S_OK;
        for (int i = 0; i < 60 && SUCCEEDED(failure); ++i) {
            for (BYTE& b : frame)
                b = static_cast<BYTE>(noise());
            HRESULT hr = writer->WriteVideoData(video, frame.data(), static_cast<DWORD>(frame.size()),
                                                i * 333'333LL);
            while (hr == E_PENDING) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                hr = writer->WriteVideoData(video, frame.data(), static_cast<DWORD>(frame.size()), i * 333'333LL);
            }
            failure = hr;
        }
        const HRESULT finished = writer->Finish();
        return FAILED(finished) ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

} // namespace
