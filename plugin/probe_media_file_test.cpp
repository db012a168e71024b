/*
 * Checks ProbeMediaFile against real files, most of them written by the ffmpeg program just before
 * the probe. A clip goes from MakeClip into Probe, which presets the outputs so that a test can
 * tell a written 0 from an output left alone. The tests cover the sizes and lengths of both ways
 * of probing, the zeros after a failure, and what a call leaves behind of COM and the media
 * platform.
 */
#include "plugin/probe_media_file.h"

#include "platform/com/apartment.h"
#include "platform/mf/file/media_test_support.h"
#include "platform/mf/mfapi.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

fs::path MediaFolder()
{
    // VORLANE_ROOT must be set before these tests run: getenv gives null without it, and no path
    // can be built from null.
    const fs::path folder = fs::path(std::getenv("VORLANE_ROOT")) / "media";
    fs::create_directories(folder);
    return folder;
}

// A clip made by the ffmpeg program: testsrc of size and sample aspect, one
// second at 10 fps unless the arguments say otherwise.
fs::path MakeClip(const std::string& name, const std::string& size, const std::string& sar,
                  const std::vector<std::string>& codec)
{
    const fs::path path = MediaFolder() / name;
    // -nostdin keeps ffmpeg off the test's own input, and -y lets it replace a clip of an earlier
    // run instead of asking.
    std::vector<std::string> arguments = {VORLANE_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                          "-i", "testsrc=size=" + size + ":rate=10:duration=1", "-vf",
                                          "setsar=" + sar};
    // The codec options have to stand between the input and the output path, as ffmpeg applies
    // options to the file named next.
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    arguments.push_back(path.string());
    EXPECT_EQ(MediaTesting::RunProgram(arguments), 0) << name;
    return path;
}

bool Probe(const fs::path& path, int& width, int& height, double& seconds)
{
    // A failed probe must give zeros, so -1 shows up any output that the call did not write.
    width = height = -1;
    seconds = -1;
    return ProbeMediaFile(Win32::FromUtf8(path.string()), width, height, seconds);
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
const std::vector<std::string> kMjpeg = {"-c:v", "mjpeg"};

TEST(ProbeMediaFile, GivesSquarePixelSizesFromTheReaderAndStoredSizesFromTheDetector)
{
    // With 4/3 pixels 720 becomes 720 * 4 / 3 = 960 wide, and with 3/4 pixels 48 becomes 48 * 4 /
    // 3 = 64 high. The same 4/3 picture in an .avi stays at 720.
    const struct {
        const char* name;
        const char* size;
        const char* sar;
        const std::vector<std::string>& codec;
        int width, height;
    } cases[] = {
        // The reader corrects by the pixel aspect: wider pixels widen, taller ones heighten.
        {"pal.mp4", "720x576", "4/3", kH264, 960, 576},
        {"tall.mp4", "64x48", "3/4", kH264, 64, 64},
        {"square.MP4", "64x48", "1/1", kH264, 64, 48},
        {"clip.mov", "64x48", "1/1", kH264, 64, 48},
        // The detector gives the bitmap header's size, VIDEOINFOHEADER2 for a non-square aspect.
        {"pal.avi", "720x576", "4/3", kMjpeg, 720, 576},
        {"square.AVI", "64x48", "1/1", kMjpeg, 64, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = MakeClip(c.name, c.size, c.sar, c.codec);
        auto probed = MediaTesting::Probe(path);
        // Makes sure the clip carries the wanted aspect before its size is judged. The replace
        // swaps the one character at index 1, "4/3" to "4:3", so the first number in the table
        // must have a single digit.
        ASSERT_EQ(probed["streams.stream.0.sample_aspect_ratio"], std::string(c.sar).replace(1, 1, ":"));
        int width, height;
        double seconds;
        ASSERT_TRUE(Probe(path, width, height, seconds));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // A frame lasts 0.1 s at 10 fps, so the two lengths may differ by one frame and a little
        // rounding.
        EXPECT_NEAR(seconds, std::stod(probed["format.duration"]), 0.11);
    }
}

TEST(ProbeMediaFile, FailsWithZerosForWhatHoldsNoVideo)
{
    const fs::path folder = MediaFolder();
    const fs::path tone = folder / "tone.wav";
    ASSERT_EQ(MediaTesting::RunProgram({VORLANE_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=duration=1", tone.string()}),
              0);
    // Sound alone in an .avi brings the detector a well-formed file without video, as the .wav
    // does for the reader.
    const fs::path toneAvi = folder / "tone.avi";
    ASSERT_EQ(MediaTesting::RunProgram({VORLANE_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=duration=1", "-c:a", "pcm_s16le", toneAvi.string()}),
              0);
    std::ofstream(folder / "text.mp4") << "not a movie";
    std::ofstream(folder / "text.avi") << "RIFF";
    fs::create_directories(folder / "folder.mp4");
    for (const fs::path& path : {tone, toneAvi, folder / "text.mp4", folder / "text.avi", folder / "folder.mp4",
                                 folder / "missing.mp4", folder / "missing.avi"}) {
        SCOPED_TRACE(path.filename().string());
        int width, height;
        double seconds;
        EXPECT_FALSE(Probe(path, width, height, seconds));
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_EQ(seconds, 0);
    }
}

// COM and the media platform are started and ended around each probe on a
// bare thread, and left as they were on a thread that had them.
TEST(ProbeMediaFile, PairsItsStartsOfComAndTheMediaPlatform)
{
    const fs::path clip = MakeClip("clip.mp4", "64x48", "1/1", kH264);
    const fs::path avi = MakeClip("clip.avi", "64x48", "1/1", kMjpeg);
    // A new thread has no apartment of its own, whatever the test's main thread has set up.
    std::thread bare([&] {
        for (const fs::path& path : {clip, avi}) {
            int width, height;
            double seconds;
            EXPECT_TRUE(Probe(path, width, height, seconds));
            EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
            // The shutdown serves as a question: a start left over from the probe would make it
            // succeed.
            EXPECT_EQ(MFShutdown(), MF_E_PLATFORM_NOT_INITIALIZED);
        }
    });
    bare.join();

    std::thread prepared([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        for (const fs::path& path : {clip, avi}) {
            int width, height;
            double seconds;
            EXPECT_TRUE(Probe(path, width, height, seconds));
            EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::MultiThreaded);
        }
        // The first shutdown matches this thread's own start and the second finds nothing left, so
        // the probes neither took a start away nor added one.
        EXPECT_EQ(MFShutdown(), S_OK);
        EXPECT_EQ(MFShutdown(), MF_E_PLATFORM_NOT_INITIALIZED);
        CoUninitialize();
        EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
    });
    prepared.join();
}

} // namespace
