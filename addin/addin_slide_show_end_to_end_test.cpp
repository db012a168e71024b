// The presentation host started as its user starts it, with the add-in, on an
// X display of two monitors: a slide show on the second monitor, with the
// Record toggle down, makes the add-in start the real recorder program and
// record that monitor; the recording's screen file, its table of contents and
// its frames show the three slides, and the bar is back to Record at the end.

#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/codec_manager.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/text.h"
#include "testing/slide_show_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::kShowHeight;
using Vorlane::Testing::kShowSlides;
using Vorlane::Testing::kShowWidth;
using Vorlane::Testing::SlideShowRecording;
using Vorlane::Testing::TocEntry;

// The picture of the frame standing at seconds into the screen file, decoded
// through the qvx2 codec from the first frame on: a bottom-up 24-bit DIB.
std::vector<std::uint8_t> FrameAt(const fs::path& avi, double seconds, int width, int height, std::string* error)
{
    AVIFileInit();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    AVISTREAMINFOW info{};
    const bool opened = AVIFileOpenW(&file, Win32::WideFromUtf8(avi.string()).c_str(), OF_READ, nullptr) == S_OK &&
                        AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == S_OK &&
                        AVIStreamInfoW(stream, &info, sizeof info) == S_OK && info.dwScale > 0;
    if (stream)
        AVIStreamRelease(stream);
    if (file)
        AVIFileRelease(file);
    AVIFileExit();
    if (!opened) {
        *error = "the screen file's video stream does not open";
        return {};
    }
    const auto index = static_cast<std::size_t>(seconds * info.dwRate / info.dwScale);

    Vfw::AviReader reader;
    if (reader.Open(avi, FILE_SHARE_READ) != S_OK || reader.Stream(0).chunks.size() <= index) {
        *error = "no frame " + std::to_string(index);
        return {};
    }
    if (!VfwTesting::InstallQvx2()) {
        *error = "the qvx2 codec does not load";
        return {};
    }
    HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_DECOMPRESS);
    if (!hic) {
        *error = "the qvx2 codec does not open";
        return {};
    }
    BITMAPINFOHEADER compressed{};
    std::memcpy(&compressed, reader.Stream(0).format.data(), sizeof compressed);
    BITMAPINFOHEADER output = Vfw::RgbFormat(width, height, 24);
    std::vector<std::uint8_t> picture(output.biSizeImage), frame;
    bool ok = ICDecompressBegin(hic, &compressed, &output) == ICERR_OK;
    for (std::size_t i = 0; ok && i <= index; ++i) {
        const auto& chunk = reader.Stream(0).chunks.at(i);
        frame.resize(chunk.size);
        ok = reader.ReadChunk(0, i, frame.data(), frame.size()) == S_OK;
        compressed.biSizeImage = chunk.size;
        ok = ok && (chunk.size == 0 || ICDecompress(hic, 0, &compressed, frame.data(), &output, picture.data()) ==
                                           static_cast<DWORD>(ICERR_OK));
    }
    ICClose(hic);
    if (!ok)
        *error = "frame " + std::to_string(index) + " does not decode";
    return ok ? picture : std::vector<std::uint8_t>{};
}

// Points of the picture away from the slide's title, all of the colour.
std::string ColourMismatches(const std::vector<std::uint8_t>& picture, int width, int height, COLORREF colour)
{
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::string mismatches;
    const POINT probes[] = {{16, 16},          {width - 17, 16}, {16, height - 17}, {width - 17, height - 17},
                            {width / 2, height - 17}, {24, height / 2}, {width - 25, height / 2}};
    for (const POINT& p : probes) {
        const std::uint8_t* pixel = &picture[static_cast<std::size_t>(height - 1 - p.y) * stride + p.x * 3];
        if (std::abs(pixel[2] - GetRValue(colour)) > 12 || std::abs(pixel[1] - GetGValue(colour)) > 12 ||
            std::abs(pixel[0] - GetBValue(colour)) > 12)
            mismatches += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")=" + std::to_string(pixel[2]) +
                          "/" + std::to_string(pixel[1]) + "/" + std::to_string(pixel[0]);
    }
    return mismatches;
}

TEST(AddinSlideShowEndToEnd, AShowOnTheSecondMonitorIsRecordedByTheRealRecorder)
{
    SlideShowRecording show({VORLANE_POWERPNT, VORLANE_ADDIN_MODULE, VORLANE_RECORDER});
    ASSERT_NO_FATAL_FAILURE(show.Prepare());
    ASSERT_NO_FATAL_FAILURE(show.StartHost());
    ASSERT_NO_FATAL_FAILURE(show.Record());
    EXPECT_EQ(show.Quit(), 0);
    const Vorlane::Testing::Recording& recording = show.Files();
    const Vorlane::Testing::ShowTimes& times = show.Times();

    // The screen file: the show's monitor, for about the show's time.
    ASSERT_TRUE(fs::exists(recording.screen)) << recording.screen;
    const auto probe = VfwTesting::Probe(recording.screen);
    ASSERT_TRUE(probe.count("0.codec_tag_string")) << "ffprobe read no video stream";
    EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    EXPECT_EQ(probe.at("0.width"), std::to_string(kShowWidth));
    EXPECT_EQ(probe.at("0.height"), std::to_string(kShowHeight));
    const double seconds = probe.count("0.duration") ? std::strtod(probe.at("0.duration").c_str(), nullptr) : 0;
    const double shown = std::chrono::duration<double>(times.ended - times.begun).count();
    // It ran from before the first entry was seen until after the exit;
    // a frame's time of slack.
    const double recordedAtLeast = std::chrono::duration<double>(times.exited - times.firstEntry).count() - 0.1;
    EXPECT_LE(seconds, shown + 0.5) << "no longer than the show";
    EXPECT_GE(seconds, recordedAtLeast) << "from the show's begin to its end";

    // The table of contents: the three titles in order; at each entry's
    // time the frame shows that slide.
    const std::vector<TocEntry> entries = Vorlane::Testing::TocEntries(Vorlane::Testing::ReadFile(recording.toc));
    ASSERT_EQ(entries.size(), std::size(kShowSlides)) << Vorlane::Testing::ReadFile(recording.toc);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(kShowSlides[i].title);
        EXPECT_EQ(entries[i].title, kShowSlides[i].title);
        ASSERT_GE(entries[i].time, 0);
        EXPECT_LT(entries[i].time, seconds);
        std::string error;
        const std::vector<std::uint8_t> picture =
            FrameAt(recording.screen, entries[i].time, kShowWidth, kShowHeight, &error);
        ASSERT_FALSE(picture.empty()) << error;
        EXPECT_EQ(ColourMismatches(picture, kShowWidth, kShowHeight, kShowSlides[i].background), "")
            << "the frame at " << entries[i].time << " s";
    }
}

} // namespace
