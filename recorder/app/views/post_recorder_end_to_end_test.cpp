// A real recording on the post-recording page: the capture engine records
// five seconds of the headless screen with the simulated microphone, the
// page runs the finalizing progress, the real preview reports its load, and
// the picture the page shows is the recording's first frame as the AVI file
// and the screen codec give it.

#include "recorder/app/views/post_recorder_test_support.h"

#include "timeline/engine/timeline_test_support.h"

#include "platform/vfw/avi_reader.h"
#include "platform/vfw/codec_manager.h"
#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using EngineTesting::kSecond;
using PostPageTest::PostPageFixture;
using PostPageTest::TestPostRecorderView;

namespace {

// ffprobe's stream entries of a file: "0.codec_tag_string" -> "qvx2".
std::map<std::string, std::string> Probe(const std::filesystem::path& file)
{
    std::map<std::string, std::string> entries;
    const std::string command = std::string(VORLANE_FFPROBE) +
                                " -v error -show_entries stream=index,codec_type,codec_tag_string,duration -of "
                                "default=nw=1 '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return entries;
    char line[512];
    std::string index = "0";
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = text.substr(0, equals);
        const std::string value = text.substr(equals + 1);
        if (key == "index")
            index = value;
        else
            entries[index + "." + key] = value;
    }
    ::pclose(pipe);
    return entries;
}

// The first video frame of an AVI file as 24-bit bottom-up RGB, decoded by
// the installed codec of its format.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<BYTE> bgr;   // bottom-up rows padded to 4 bytes

    // R, G, B of the pixel at (x, y) from the top.
    COLORREF At(int x, int y) const
    {
        const int stride = (width * 3 + 3) & ~3;
        const BYTE* p = bgr.data() + static_cast<size_t>(height - 1 - y) * stride + x * 3;
        return RGB(p[2], p[1], p[0]);
    }
};

std::string DecodeFirstFrame(const std::filesystem::path& file, Picture& picture)
{
    Vfw::AviReader reader;
    if (FAILED(reader.Open(file, FILE_SHARE_READ)))
        return "the AVI file does not open";
    int video = -1;
    for (int i = 0; i < reader.StreamCount(); ++i)
        if (reader.Stream(i).header.fccType == streamtypeVIDEO)
            video = i;
    if (video < 0 || reader.Stream(video).chunks.empty())
        return "no video frame";
    const Vfw::AviStream& stream = reader.Stream(video);
    std::vector<BYTE> format(stream.format);
    auto* in = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    std::vector<BYTE> data(stream.chunks[0].size);
    if (FAILED(reader.ReadChunk(video, 0, data.data(), data.size())))
        return "the first frame does not read";
    HIC codec = ICOpen(ICTYPE_VIDEO, in->biCompression, ICMODE_DECOMPRESS);
    if (!codec)
        return "no codec for the screen's format";
    BITMAPINFOHEADER out{};
    out.biSize = sizeof out;
    out.biWidth = in->biWidth;
    out.biHeight = in->biHeight;
    out.biPlanes = 1;
    out.biBitCount = 24;
    out.biCompression = BI_RGB;
    picture.width = in->biWidth;
    picture.height = in->biHeight;
    picture.bgr.assign(static_cast<size_t>((picture.width * 3 + 3) & ~3) * picture.height, 0);
    out.biSizeImage = static_cast<DWORD>(picture.bgr.size());
    std::string failure;
    if (ICDecompressBegin(codec, in, &out) != ICERR_OK ||
        ICDecompress(codec, 0, in, data.data(), &out, picture.bgr.data()) != ICERR_OK)
        failure = "the codec does not decode the first frame";
    ICDecompressEnd(codec);
    ICClose(codec);
    return failure;
}

// Pixels inside the video rectangle (inset by a tenth on each side) that
// differ from the frame at the matching place by more than tolerance.
long DifferingPixels(const Ui::Test::Image& shown, const RECT& video, const Picture& frame, int tolerance)
{
    const int width = video.right - video.left;
    const int height = video.bottom - video.top;
    if (width <= 0 || height <= 0)
        return -1;
    long differing = 0;
    for (int y = video.top + height / 10; y < video.bottom - height / 10; ++y)
        for (int x = video.left + width / 10; x < video.right - width / 10; ++x) {
            const COLORREF a = shown.At(x, y);
            const COLORREF b = frame.At((x - video.left) * frame.width / width, (y - video.top) * frame.height / height);
            if (a == CLR_INVALID || std::abs(GetRValue(a) - GetRValue(b)) > tolerance ||
                std::abs(GetGValue(a) - GetGValue(b)) > tolerance || std::abs(GetBValue(a) - GetBValue(b)) > tolerance)
                ++differing;
        }
    return differing;
}

} // namespace

class PostRecordingEndToEnd : public PostPageFixture {
protected:
    // The capture engine records on a machine of its own, before the frame.
    void BeforeFrame() override
    {
        ASSERT_EQ(EngineTesting::SetUpProgram(), "");
        options.seconds = 5;
        options.camera = "";
        ASSERT_EQ(EngineTesting::MakeRecording(options, recording), "");
    }

    EngineTesting::RecordingOptions options;
    EngineTesting::Recording recording;
};

TEST_F(PostRecordingEndToEnd, ARecordingIsFinalizedLoadedAndShownFromItsFirstFrame)
{
    UseRecording(recording, options.seconds);

    // The files as an independent reader sees them.
    const auto probe = Probe(recording.screen);
    EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    EXPECT_NEAR(std::stod(probe.at("0.duration")), options.seconds, 0.5);
    EXPECT_EQ(probe.at("1.codec_type"), "audio");
    const auto sound = Probe(recording.systemSound);
    EXPECT_EQ(sound.at("0.codec_type"), "audio");

    // The page of a fresh recording: the finalizing progress until the frame,
    // once the recording stopped, has the preview built.
    TestPostRecorderView* page = ShowPostPage(false, false);
    ASSERT_TRUE(page);
    ASSERT_TRUE(PumpUntil([] { return ::FindWindow(nullptr, L"Finalizing Presentation") != nullptr; }));
    EXPECT_FALSE(page->trimmingButton.IsWindowEnabled());
    page->ReloadPreview();
    ASSERT_TRUE(PumpUntil([&] {
        return page->trimmingButton.IsWindowEnabled() && !::FindWindow(nullptr, L"Finalizing Presentation");
    })) << "the load enables trimming and ends the progress";

    IMoviePreview* preview = page->GetPreview();
    ASSERT_TRUE(preview);
    EXPECT_NEAR(static_cast<double>(preview->GetDuration()), 5.0 * kSecond, 0.5 * kSecond);
    EXPECT_EQ(page->GetTrimControl()->duration, preview->GetDuration());
    ASSERT_TRUE(PumpUntil([&] { return preview->IsReady() && !preview->IsRunning(); }));
    EXPECT_EQ(preview->GetPosition(), 0);

    Picture first;
    ASSERT_EQ(DecodeFirstFrame(recording.screen, first), "");
    auto* window = dynamic_cast<CMoviePreview*>(preview);
    ASSERT_TRUE(window);
    long differing = -1;
    Ui::Test::Image shown;
    // The renderer paints on its own thread, a moment after it has the frame.
    PumpUntil([&] {
        shown = Ui::Test::RenderWindow(window->m_hWnd);
        differing = DifferingPixels(shown, window->VideoRect(), first, 24);
        return differing == 0;
    });
    EXPECT_EQ(differing, 0) << "the preview shows the first frame as decoded";
}
