// Media files through the file source: an uncompressed AVI (exact), an
// H.264 MP4 (against ffmpeg's own decoding), and an AVI whose codec is not
// installed.

#include "platform/des/render/render_test_fixture.h"

#include "platform/des/frame_grid.h"
#include "platform/vfw/avi_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace RenderTesting;
namespace fs = std::filesystem;

// The coded pictures, the groups and the ffmpeg frames share this size, so pixels can be compared
// one to one without scaling.
constexpr LONG kWidth = 320, kHeight = 240;

// VORLANE_ROOT must be set in the environment before a test here runs, because the result of
// getenv goes straight into the path.
fs::path Root() { return fs::path(std::getenv("VORLANE_ROOT")); }

// An AVI of frames coded as the coded source codes them, of the bit depth given.
void WriteCodedAvi(const fs::path& path, int clip, LONG width, LONG height, WORD bits, int frames,
                   FOURCC handler = 0)
{
    Vfw::AviWriter writer;
    ASSERT_EQ(writer.Create(path), S_OK);
    BITMAPINFOHEADER format = Vfw::RgbFormat(width, height, bits);
    // Only the header and the stream handler name the codec; the pictures written below stay plain
    // RGB.
    if (handler)
        format.biCompression = handler;
    ASSERT_EQ(writer.AddVideoStream(format, handler, 15, 1), S_OK);
    // AVI rows are padded to a multiple of four bytes: a width of 321 at 24 bits needs 963 bytes
    // and gets a stride of 964.
    const size_t stride = ((width * bits / 8) + 3) & ~size_t{3};
    std::vector<BYTE> picture(stride * static_cast<size_t>(height));
    for (int f = 0; f < frames; ++f) {
        for (LONG row = 0; row < height; ++row) {
            const LONG visual = height - 1 - row; // bottom-up
            for (LONG x = 0; x < width; ++x) {
                BYTE* pixel = &picture[static_cast<size_t>(row) * stride + static_cast<size_t>(x) * bits / 8];
                pixel[0] = static_cast<BYTE>(clip);
                // The frame number is split over two bytes, low byte first, so frame 300 is stored
                // as 44 and 1; ReadCode joins them again.
                pixel[1] = static_cast<BYTE>(f & 0xFF);
                pixel[2] = static_cast<BYTE>(f >> 8);
                if (bits == 32)
                    pixel[3] = visual < height / 2 ? 0xFF : 0x40;
            }
        }
        ASSERT_EQ(writer.WriteVideoFrame(picture.data(), static_cast<DWORD>(picture.size()), true), S_OK);
    }
    ASSERT_EQ(writer.Close(), S_OK);
}

// Decoded BGRA frames of a file as ffmpeg makes them, bottom row last.
std::vector<BYTE> FfmpegFrame(const fs::path& path, int frame, LONG width, LONG height)
{
    // The backslash keeps ffmpeg's filter parser from taking the comma inside eq() as the start of
    // another filter, and the single quotes keep the shell from touching either.
    const std::string command = std::string(VORLANE_FFMPEG) + " -v error -i '" + path.string() +
                                "' -vf 'select=eq(n\\," + std::to_string(frame) +
                                ")' -frames:v 1 -f rawvideo -pix_fmt bgra - 2>/dev/null";
    std::vector<BYTE> bytes(static_cast<size_t>(width * height * 4));
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    const size_t read = std::fread(bytes.data(), 1, bytes.size(), pipe);
    ::pclose(pipe);
    // A short read means that ffmpeg failed or the file has no such frame. The empty result lets
    // the caller tell this from a real picture.
    return read == bytes.size() ? bytes : std::vector<BYTE>{};
}

class RenderFilesTest : public RenderTest {};

// The 24-bit file reaches the RGB32-only test resizer through a converter.
TEST_F(RenderFilesTest, AnUncompressedAviShowsItsExactFramesDirectAndConverted)
{
    const fs::path direct = Root() / "coded32.avi";
    const fs::path converted = Root() / "coded24.avi";
    WriteCodedAvi(direct, 1, kWidth, kHeight, 32, 30);
    WriteCodedAvi(converted, 2, kWidth, kHeight, 24, 30);
    auto group = Group(VideoType(kWidth, kHeight));
    auto track = Track(group);
    // A third of a second is five frames at 15 per second, so this clip opens on media frame 5 and
    // its last picture is frame 14.
    Clip(track, 0, kSecond, kSecond / 3, kSecond + kSecond / 3, direct.wstring(), nullptr);
    Clip(track, kSecond, 2 * kSecond, 0, kSecond, converted.wstring(), nullptr);
    CComQIPtr<IRenderEngine2>(engine.p)->SetResizerGUID(kTestResizer);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());
    const auto frames = sinks[0]->Frames();
    ASSERT_EQ(frames.size(), 30u);
    struct Row {
        size_t frame;
        int clip, media;
    };
    // The rows check both ends of each clip. Group frame 15 is the first of the second clip, whose
    // media starts at 0, so frame 29 shows media frame 14.
    for (const Row& row : {Row{0, 1, 5}, Row{9, 1, 14}, Row{15, 2, 0}, Row{29, 2, 14}}) {
        SCOPED_TRACE(row.frame);
        const Code code = ReadCode(frames[row.frame].bytes, kWidth, kHeight, 7, 3);
        EXPECT_EQ(code.clip, row.clip);
        EXPECT_EQ(code.frame, row.media);
    }
}

TEST_F(RenderFilesTest, AnH264FileShowsWhatFfmpegDecodes)
{
    const fs::path path = Root() / "clip.mp4";
    // With -g 15 keyframes are at most 15 frames apart. The clip below starts half a second in, so
    // the wanted first picture need not be a keyframe.
    const std::string make = std::string(VORLANE_FFMPEG) +
                             " -v error -y -f lavfi -i testsrc=size=320x240:rate=15 -t 2 -c:v libx264 "
                             "-pix_fmt yuv420p -g 15 '" +
                             path.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    auto group = Group(VideoType(kWidth, kHeight));
    Clip(Track(group), 0, kSecond, kSecond / 2, 3 * kSecond / 2, path.wstring(), nullptr);
    CComQIPtr<IRenderEngine2>(engine.p)->SetResizerGUID(kTestResizer);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());
    const auto frames = sinks[0]->Frames();
    ASSERT_EQ(frames.size(), 15u);
    for (int k : {0, 7, 14}) {
        SCOPED_TRACE(k);
        // Half a second is 7.5 frames at 15 per second. The picture on show at that moment is
        // frame 7, so group frame k is compared with file frame k + 7.
        const std::vector<BYTE> expected = FfmpegFrame(path, k + 7, kWidth, kHeight);
        ASSERT_FALSE(expected.empty());
        // ffmpeg's rows are top-down; the group's bottom-up.
        double difference = 0;
        for (LONG y = 0; y < kHeight; ++y)
            for (LONG x = 0; x < kWidth * 4; x += 4)
                for (int c = 0; c < 3; ++c)
                    difference += std::abs(int(frames[k].bytes[(static_cast<size_t>(kHeight - 1 - y) * kWidth * 4) + x + c]) -
                                           int(expected[static_cast<size_t>(y) * kWidth * 4 + x + c]));
        // This is the mean difference per colour byte, on a scale of 255, over 320 * 240 * 3 =
        // 230,400 bytes. Alpha is left out by the inner loop.
        EXPECT_LT(difference / (kWidth * kHeight * 3), 6.0);
    }
}

TEST_F(RenderFilesTest, AFileCutShortEndsItsClipEarlyAndTheGroupStillCompletes)
{
    const fs::path path = Root() / "cut.avi";
    WriteCodedAvi(path, 1, kWidth, kHeight, 32, 30);
    // The pictures are all of one size and make up nearly the whole file, so about two thirds of
    // the 30 remain.
    fs::resize_file(path, fs::file_size(path) * 2 / 3);
    auto group = Group(VideoType(kWidth, kHeight));
    Clip(Track(group), 0, 2 * kSecond, 0, 2 * kSecond, path.wstring(), nullptr);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());
    const auto frames = sinks[0]->Frames();
    ASSERT_EQ(frames.size(), 30u);
    // The last frame the file still holds stays up to the clip's end.
    const int last = ReadCode(frames.back().bytes, kWidth, kHeight, 0, 0).frame;
    // The upper bound proves that the cut really cost frames, the lower one that a fair part of
    // the file was still played.
    EXPECT_GT(last, 5);
    EXPECT_LT(last, 29);
    // Clip and media both start at 0 at the same rate, so up to the cut each group frame shows the
    // media frame of its own number.
    EXPECT_EQ(ReadCode(frames[static_cast<size_t>(last)].bytes, kWidth, kHeight, 0, 0).frame, last);
}

TEST_F(RenderFilesTest, AnAviInACodecThatIsNotInstalledFailsTheBuildAndLeavesNothing)
{
    const fs::path path = Root() / "screen.avi";
    WriteCodedAvi(path, 1, kWidth, kHeight, 24, 5, MAKEFOURCC('q', 'v', 'x', 'c'));
    auto group = Group(VideoType(kWidth, kHeight));
    Clip(Track(group), 0, kSecond, 0, kSecond, path.wstring(), nullptr);
    // The engine is called directly because Build returns at the first failure, before the checks
    // on what is left behind.
    EXPECT_TRUE(FAILED(engine->ConnectFrontEnd()));
    CComPtr<IGraphBuilder> none;
    // With no graph built the call still succeeds but hands out a null pointer, so the result code
    // alone does not show that a graph exists.
    EXPECT_EQ(engine->GetFilterGraph(&none), S_OK);
    EXPECT_FALSE(none);
    CComPtr<IPin> pin;
    EXPECT_EQ(engine->GetGroupOutputPin(0, &pin), E_UNEXPECTED);
}

} // namespace
