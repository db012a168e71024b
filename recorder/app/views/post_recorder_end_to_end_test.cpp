// A real recording on the post-recording page: the capture engine records
// five seconds of the headless screen with the simulated microphone, the
// page runs the finalizing progress, the real preview reports its load, and
// the picture the page shows is the recording's first frame as the AVI file
// and the screen codec give it.

#include "recorder/app/views/post_recorder_test_support.h"

#include "timeline/engine/timeline_test_support.h"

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

    PostPageTest::Picture first;
    ASSERT_EQ(PostPageTest::DecodeFirstFrame(recording.screen, first), "");
    auto* window = dynamic_cast<CMoviePreview*>(preview);
    ASSERT_TRUE(window);
    long differing = -1;
    Ui::Test::Image shown;
    // The renderer paints on its own thread, a moment after it has the frame.
    PumpUntil([&] {
        shown = Ui::Test::RenderWindow(window->m_hWnd);
        differing = PostPageTest::DifferingPixels(shown, window->VideoRect(), first, 24);
        return differing == 0;
    });
    EXPECT_EQ(differing, 0) << "the preview shows the first frame as decoded";
}
