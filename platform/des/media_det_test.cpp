#include "platform/des/media_det.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/video_info.h"
#include "platform/mmtypes/wave_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class MediaDetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(detector.CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        folder = fs::path(std::getenv("VORLANE_ROOT")) / "media";
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        detector.Release();
        CoUninitialize();
    }

    // A file made by the ffmpeg program from test sources.
    fs::path Make(const std::string& name, const std::string& arguments)
    {
        const fs::path path = folder / name;
        const std::string command = std::string(VORLANE_FFMPEG_PROGRAM) + " -nostdin -loglevel error -y " +
                                    arguments + " '" + path.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    HRESULT Open(const fs::path& path) { return detector->put_Filename(CComBSTR(path.wstring().c_str())); }

    CComPtr<IMediaDet> detector;
    fs::path folder;
};

constexpr const char* kVideo = "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 ";
constexpr const char* kAudio = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";

TEST_F(MediaDetTest, DescribesEachKindOfFile)
{
    const struct {
        const char* name;
        std::string arguments;
        std::vector<GUID> majors;
        GUID videoFormat;
        DWORD fourcc; // of the video stream
        WORD bits;
    } cases[] = {
        {"mjpeg.avi", std::string(kVideo) + kAudio + "-c:v mjpeg -c:a pcm_s16le -shortest", {MEDIATYPE_Video, MEDIATYPE_Audio},
         FORMAT_VideoInfo, MAKEFOURCC('M', 'J', 'P', 'G'), 24},
        {"rgb24.avi", std::string(kVideo) + "-c:v rawvideo -pix_fmt bgr24", {MEDIATYPE_Video}, FORMAT_VideoInfo, 0, 24},
        {"aspect.avi", std::string(kVideo) + "-vf setsar=16/15 -c:v mjpeg", {MEDIATYPE_Video}, FORMAT_VideoInfo2,
         MAKEFOURCC('M', 'J', 'P', 'G'), 24},
        {"mono.wav", std::string(kAudio) + "-ac 1", {MEDIATYPE_Audio}, GUID_NULL, 0, 0},
        {"clip.mp4", std::string(kVideo) + kAudio + "-c:v libx264 -c:a aac -shortest", {MEDIATYPE_Video, MEDIATYPE_Audio},
         FORMAT_MPEG2Video, MAKEFOURCC('H', '2', '6', '4'), 24},
        {"talk.mp3", std::string(kAudio), {MEDIATYPE_Audio}, GUID_NULL, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(Make(c.name, c.arguments)), S_OK);
        long count = 0;
        ASSERT_EQ(detector->get_OutputStreams(&count), S_OK);
        ASSERT_EQ(count, static_cast<long>(c.majors.size()));
        for (long i = 0; i < count; ++i) {
            ASSERT_EQ(detector->put_CurrentStream(i), S_OK);
            GUID major{};
            ASSERT_EQ(detector->get_StreamType(&major), S_OK);
            EXPECT_TRUE(IsEqualGUID(major, c.majors[i])) << i;
            AM_MEDIA_TYPE type{};
            ASSERT_EQ(detector->get_StreamMediaType(&type), S_OK);
            double length = 0;
            ASSERT_EQ(detector->get_StreamLength(&length), S_OK);
            EXPECT_NEAR(length, 1.0, 0.1);
            double rate = 0;
            if (IsEqualGUID(major, MEDIATYPE_Video)) {
                EXPECT_TRUE(IsEqualGUID(type.formattype, c.videoFormat));
                // The bitmap header lies at 48 (VideoInfo) or 72 (VideoInfo2, MPEG2Video).
                const size_t at = IsEqualGUID(type.formattype, FORMAT_VideoInfo) ? 48 : 72;
                ASSERT_GE(type.cbFormat, at + sizeof(BITMAPINFOHEADER));
                const auto* bitmap = reinterpret_cast<const BITMAPINFOHEADER*>(type.pbFormat + at);
                EXPECT_EQ(bitmap->biWidth, 64);
                EXPECT_EQ(bitmap->biHeight, 48);
                EXPECT_EQ(bitmap->biBitCount, c.bits);
                EXPECT_EQ(bitmap->biCompression, c.fourcc);
                ASSERT_EQ(detector->get_FrameRate(&rate), S_OK);
                EXPECT_NEAR(rate, 25.0, 0.01);
            } else {
                EXPECT_TRUE(IsEqualGUID(type.formattype, FORMAT_WaveFormatEx));
                const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
                EXPECT_EQ(wave->nSamplesPerSec, 44100u);
                EXPECT_TRUE(IsEqualGUID(type.subtype, MmTypes::WaveTagGuid(wave->wFormatTag)));
                EXPECT_EQ(detector->get_FrameRate(&rate), E_INVALIDARG);
            }
            FreeMediaType(type);
        }
        EXPECT_EQ(detector->put_CurrentStream(count), E_INVALIDARG);
    }
}

TEST_F(MediaDetTest, BadFilesGiveErrorsNotCrashes)
{
    long count = 0;
    EXPECT_EQ(detector->get_OutputStreams(&count), E_UNEXPECTED);
    EXPECT_EQ(Open(folder / "missing.avi"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    std::ofstream(folder / "empty.avi").close();
    std::ofstream(folder / "text.mp4") << "not a movie at all\n";
    const fs::path good = Make("good.avi", std::string(kVideo) + "-c:v mjpeg");
    const auto size = fs::file_size(good);
    fs::copy_file(good, folder / "truncated.avi");
    fs::resize_file(folder / "truncated.avi", size / 3);
    for (const char* name : {"empty.avi", "text.mp4"}) {
        EXPECT_EQ(Open(folder / name), VFW_E_INVALID_FILE_FORMAT) << name;
        EXPECT_EQ(detector->get_OutputStreams(&count), E_UNEXPECTED) << name;
    }
    EXPECT_EQ(Open(folder), VFW_E_INVALID_FILE_FORMAT); // a folder
    const HRESULT truncated = Open(folder / "truncated.avi");
    EXPECT_TRUE(truncated == S_OK || truncated == VFW_E_INVALID_FILE_FORMAT);
    // A name that is an address is only ever a file name.
    EXPECT_EQ(detector->put_Filename(CComBSTR(L"http://127.0.0.1:9/x.avi")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(detector->put_Filename(nullptr), E_INVALIDARG);
}

} // namespace
