/*
 * Generates small media files with the ffmpeg program and checks the detector's answers against
 * ffprobe's reading of the same files. Make writes a file, Open hands it to the detector, Probe
 * parses ffprobe's text into one field map per stream, and ExpectStreamMatches compares the
 * current stream with one map. Streams are paired by position, so Probe must leave out the same
 * ones as the detector. A second test gives the detector missing, empty, cut and malformed files
 * and checks the error codes.
 */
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
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh detector, created through COM by its CLSID, and a folder for its files.
class MediaDetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before CoCreateInstance, which needs COM set up on this thread.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(detector.CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        folder = fs::path(std::getenv("VORLANE_ROOT")) / "media";
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        // Released by hand because the member's destructor runs only after TearDown, when COM is
        // already shut down for the thread.
        detector.Release();
        CoUninitialize();
    }

    // A file made by the ffmpeg program from test sources.
    fs::path Make(const std::string& name, const std::string& arguments)
    {
        const fs::path path = folder / name;
        const std::string command = std::string(VORLANE_FFMPEG_PROGRAM) + " -nostdin -loglevel error -y " +
                                    arguments + " '" + path.string() + "'";
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a path cannot do.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // The temporary BSTR lives until the call returns, which is enough because put_Filename copies
    // the text.
    HRESULT Open(const fs::path& path) { return detector->put_Filename(CComBSTR(path.wstring().c_str())); }

    CComPtr<IMediaDet> detector;
    fs::path folder;
};

// Both inputs last one second, and each string ends in a space so that further arguments can be
// appended directly.
constexpr const char* kVideo = "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 ";
constexpr const char* kAudio = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";

using Fields = std::map<std::string, std::string>;

// ffprobe's view of a file's video and audio streams, cover art left out.
std::vector<Fields> Probe(const fs::path& path)
{
    // nw=0 keeps the [STREAM] and [/STREAM] lines in the output, which the parser below uses to
    // tell one stream from the next.
    const std::string command = std::string(VORLANE_FFPROBE) +
                                " -v error -show_entries stream=codec_type,width,height,avg_frame_rate,r_frame_rate,"
                                "sample_rate,channels,duration,codec_tag:stream_disposition=attached_pic:format=duration"
                                " -of default=nw=0 '" + path.string() + "'";
    std::vector<Fields> streams;
    FILE* pipe = popen(command.c_str(), "r");
    // The empty list does not pass unnoticed: the calling test asserts that at least one stream
    // was found.
    if (!pipe)
        return streams;
    // current collects the fields of the stream being read, and format takes those found outside a
    // stream section.
    Fields current, format;
    bool inStream = false;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // The line end must go, or the comparisons with the section names would never match.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text == "[STREAM]") {
            inStream = true;
            // Without this, a field missing from one stream would keep the value of the stream
            // before it.
            current.clear();
        } else if (text == "[/STREAM]") {
            inStream = false;
            // Indexing a map adds an empty value for a missing key, so a stream with no
            // attached_pic field passes the test below as an ordinary one.
            const std::string type = current["codec_type"];
            if ((type == "video" || type == "audio") && current["DISPOSITION:attached_pic"] != "1")
                streams.push_back(current);
        } else if (const auto equals = text.find('='); equals != std::string::npos) {
            (inStream ? current : format)[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    pclose(pipe);
    // Copied after the loop, when the format section has been read wherever it stood in the
    // output.
    for (Fields& stream : streams)
        stream["format_duration"] = format["duration"];
    return streams;
}

// Reads ffprobe's fractions: "25/1" gives 25 and "30000/1001" about 29.97. "0/0", its way to say
// unknown, gives 0 instead of dividing by zero, and text without a slash is read as a plain
// number.
double Rational(const std::string& text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::atof(text.c_str());
    const double den = std::atof(text.c_str() + slash + 1);
    return den ? std::atof(text.substr(0, slash).c_str()) / den : 0;
}

// Gives -1 for a field that is missing or "N/A", so a caller can tell unknown from a real 0.
double Number(const Fields& fields, const char* key)
{
    const auto found = fields.find(key);
    return found == fields.end() || found->second == "N/A" ? -1 : std::atof(found->second.c_str());
}

// Checks the current stream against ffprobe's fields.
void ExpectStreamMatches(IMediaDet* detector, const Fields& probe, const GUID& videoFormat, DWORD fourcc, WORD bits)
{
    // A failed ASSERT in this helper ends only the helper; the caller's loop goes on to the next
    // stream.
    const bool video = probe.at("codec_type") == "video";
    GUID major{};
    ASSERT_EQ(detector->get_StreamType(&major), S_OK);
    EXPECT_TRUE(IsEqualGUID(major, video ? MEDIATYPE_Video : MEDIATYPE_Audio));
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(detector->get_StreamMediaType(&type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type.majortype, major));
    double rate = 0, length = 0;
    double expectedLength = Number(probe, "duration");
    // The same order as in the detector: the stream's own duration first, then that of the file.
    if (expectedLength < 0)
        expectedLength = Number(probe, "format_duration");
    if (video) {
        EXPECT_TRUE(IsEqualGUID(type.formattype, videoFormat));
        ASSERT_EQ(detector->get_FrameRate(&rate), S_OK);
        double expectedRate = Rational(probe.at("avg_frame_rate"));
        // Follows get_FrameRate, which also turns to the base rate when the average is unknown.
        if (expectedRate <= 0)
            expectedRate = Rational(probe.at("r_frame_rate"));
        EXPECT_NEAR(rate, expectedRate, 0.001);
        // A DV type carries a DVINFO block with no bitmap header, so width, height and bit count
        // are not compared for it.
        if (IsEqualGUID(videoFormat, FORMAT_DvInfo)) {
            EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_dvsd));
            EXPECT_GE(type.cbFormat, sizeof(DVINFO));
        } else {
            // The bitmap header lies at 48 (VideoInfo) or 72 (VideoInfo2, MPEG2Video).
            const size_t at = IsEqualGUID(type.formattype, FORMAT_VideoInfo) ? 48 : 72;
            // Checked before the cast below, which would otherwise read past the block. The header
            // is 40 bytes, so at least 88 or 112 are needed.
            ASSERT_GE(type.cbFormat, at + sizeof(BITMAPINFOHEADER));
            const auto* bitmap = reinterpret_cast<const BITMAPINFOHEADER*>(type.pbFormat + at);
            EXPECT_EQ(bitmap->biWidth, std::stoi(probe.at("width")));
            EXPECT_EQ(bitmap->biHeight, std::stoi(probe.at("height")));
            EXPECT_EQ(bitmap->biBitCount, bits);
            EXPECT_EQ(bitmap->biCompression, fourcc);
            // Uncompressed RGB has 0 here, and its subtype is not built from a FourCC.
            if (fourcc) {
                EXPECT_TRUE(IsEqualGUID(type.subtype, MmTypes::FourCCGuid(fourcc)));
            }
        }
        ASSERT_EQ(detector->get_StreamLength(&length), S_OK);
        // Allows a difference of one frame, 0.04 s at 25 fps. The max keeps the division defined
        // if the rate came back as 0.
        EXPECT_NEAR(length, expectedLength, 1.0 / std::max(rate, 1.0) + 1e-6);
    } else {
        EXPECT_TRUE(IsEqualGUID(type.formattype, FORMAT_WaveFormatEx));
        ASSERT_GE(type.cbFormat, sizeof(WAVEFORMATEX));
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        EXPECT_EQ(wave->nSamplesPerSec, static_cast<DWORD>(std::stoi(probe.at("sample_rate"))));
        EXPECT_EQ(wave->nChannels, std::stoi(probe.at("channels")));
        // The block must be exactly the header plus the extra bytes that cbSize announces, with
        // nothing left over.
        EXPECT_EQ(type.cbFormat, sizeof(WAVEFORMATEX) + wave->cbSize);
        EXPECT_TRUE(IsEqualGUID(type.subtype, MmTypes::WaveTagGuid(wave->wFormatTag)));
        EXPECT_NE(wave->wFormatTag, 0);
        EXPECT_EQ(detector->get_FrameRate(&rate), E_INVALIDARG);
        ASSERT_EQ(detector->get_StreamLength(&length), S_OK);
        // 0.05 s is 2205 samples at 44100 Hz.
        EXPECT_NEAR(length, expectedLength, 0.05);
    }
    FreeMediaType(type);
}

TEST_F(MediaDetTest, DescribesEachKindOfFileAsFfprobeDoes)
{
    // A single frame saved as a picture, which song.m4a below takes as its cover. Both ffprobe's
    // list and the detector must leave it out, so that file counts one stream.
    const fs::path cover = Make("cover.png", std::string(kVideo) + "-frames:v 1");
    const std::string coverInput = " -i '" + cover.string() + "' ";
    // The last three fields describe the video stream, so rows with sound alone fill them with
    // GUID_NULL and zeros. The DV row also has zeros, as its bitmap fields are not compared.
    // aspect.avi differs from mjpeg.avi by its non-square pixels, which call for VideoInfo2.
    const struct {
        const char* name;
        std::string arguments;
        GUID videoFormat;
        DWORD fourcc; // of the video stream's bitmap header
        WORD bits;
    } cases[] = {
        {"mjpeg.avi", std::string(kVideo) + kAudio + "-c:v mjpeg -c:a pcm_s16le -shortest", FORMAT_VideoInfo,
         MAKEFOURCC('M', 'J', 'P', 'G'), 24},
        {"rgb24.avi", std::string(kVideo) + "-c:v rawvideo -pix_fmt bgr24", FORMAT_VideoInfo, 0, 24},
        {"aspect.avi", std::string(kVideo) + "-vf setsar=16/15 -c:v mjpeg", FORMAT_VideoInfo2,
         MAKEFOURCC('M', 'J', 'P', 'G'), 24},
        {"pal.dv", "-f lavfi -i testsrc=size=720x576:rate=25:duration=1 -c:v dvvideo -pix_fmt yuv420p -f dv",
         FORMAT_DvInfo, 0, 0},
        {"mono.wav", std::string(kAudio) + "-ac 1", GUID_NULL, 0, 0},
        {"clip.wmv", std::string(kVideo) + kAudio + "-c:v wmv2 -c:a wmav2 -shortest", FORMAT_VideoInfo,
         MAKEFOURCC('W', 'M', 'V', '2'), 24},
        {"clip.mp4", std::string(kVideo) + kAudio + "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
         FORMAT_MPEG2Video, MAKEFOURCC('H', '2', '6', '4'), 24},
        {"talk.mp3", std::string(kAudio), GUID_NULL, 0, 0},
        {"silent.mp4", std::string(kVideo) + "-c:v libx264 -pix_fmt yuv420p", FORMAT_MPEG2Video,
         MAKEFOURCC('H', '2', '6', '4'), 24},
        {"song.m4a", std::string(kAudio) + coverInput + "-map 0:a -map 1:v -c:a aac -c:v png -disposition:v:0 attached_pic",
         GUID_NULL, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Make(c.name, c.arguments);
        const std::vector<Fields> probed = Probe(path);
        // Without this, a failed ffprobe run and a detector that found nothing would agree on 0
        // streams and pass.
        ASSERT_FALSE(probed.empty());
        ASSERT_EQ(Open(path), S_OK);
        long count = 0;
        ASSERT_EQ(detector->get_OutputStreams(&count), S_OK);
        // Fatal on a mismatch, because the loop uses the detector's count to index probed.
        ASSERT_EQ(count, static_cast<long>(probed.size()));
        for (long i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(detector->put_CurrentStream(i), S_OK);
            ExpectStreamMatches(detector, probed[i], c.videoFormat, c.fourcc, c.bits);
        }
        // With count streams the last valid position is count - 1, so this is the first one past
        // the end.
        EXPECT_EQ(detector->put_CurrentStream(count), E_INVALIDARG);
        EXPECT_EQ(detector->put_CurrentStream(-1), E_INVALIDARG);
    }
}

TEST_F(MediaDetTest, BadFilesGiveErrorsNotCrashes)
{
    long count = 0;
    // Nothing has been opened yet, which is an error and not a count of 0.
    EXPECT_EQ(detector->get_OutputStreams(&count), E_UNEXPECTED);
    EXPECT_EQ(Open(folder / "missing.avi"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The file exists, so it passes the check for a missing file and has to fail later, as a
    // format error.
    std::ofstream(folder / "empty.avi").close();
    std::ofstream(folder / "text.mp4") << "not a movie at all\n";
    const fs::path good = Make("good.avi", std::string(kVideo) + "-c:v mjpeg");
    const auto size = fs::file_size(good);
    fs::copy_file(good, folder / "truncated.avi");
    fs::resize_file(folder / "truncated.avi", size / 3);
    for (const char* name : {"empty.avi", "text.mp4"}) {
        EXPECT_EQ(Open(folder / name), VFW_E_INVALID_FILE_FORMAT) << name;
        // The failed open must also leave the detector closed, not with an empty list that could
        // be queried.
        EXPECT_EQ(detector->get_OutputStreams(&count), E_UNEXPECTED) << name;
    }
    EXPECT_EQ(Open(folder), VFW_E_INVALID_FILE_FORMAT); // a folder
    const HRESULT truncated = Open(folder / "truncated.avi");
    // Either result is accepted, since the start of the file survives the cut and may be enough to
    // describe the stream.
    EXPECT_TRUE(truncated == S_OK || truncated == VFW_E_INVALID_FILE_FORMAT);
    // Content decides, not the name.
    fs::copy_file(Make("voice.wav", std::string(kAudio) + "-ac 1"), folder / "misnamed.avi");
    ASSERT_EQ(Open(folder / "misnamed.avi"), S_OK);
    ASSERT_EQ(detector->get_OutputStreams(&count), S_OK);
    EXPECT_EQ(count, 1);
    // A wave header with absurd fields: an error or no usable stream, never a crash.
    {
        const unsigned char header[] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                                        ' ', 16, 0, 0, 0, 1, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF,
                                        0xFF, 0xFF, 0xFF, 'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF};
        // The temporary stream is destroyed at the end of this statement, so the bytes are on disk
        // before Open reads them. Binary mode keeps them unchanged.
        std::ofstream(folder / "absurd.wav", std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
        const HRESULT absurd = Open(folder / "absurd.wav");
        // If the file opens, at most one stream may be listed; if not, the code must be the format
        // error and no other.
        if (SUCCEEDED(absurd)) {
            ASSERT_EQ(detector->get_OutputStreams(&count), S_OK);
            EXPECT_LE(count, 1);
        } else {
            EXPECT_EQ(absurd, VFW_E_INVALID_FILE_FORMAT);
        }
    }
    // A name that is an address is only ever a file name.
    EXPECT_EQ(detector->put_Filename(CComBSTR(L"http://127.0.0.1:9/x.avi")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A null name is refused before the stored name and streams are touched.
    EXPECT_EQ(detector->put_Filename(nullptr), E_INVALIDARG);
}

} // namespace
