// Texts and media a timeline must survive: each either builds a graph that
// runs to its end or fails with its codes ending in 51, the engine released,
// and the worker takes the next text.

#include "timeline/engine/recording_fixture.h"
#include "timeline/engine/timeline_test_support.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSlide = "<slide color=\"#FF0000\" start=\"0\" stop=\"5000000\"/>";

class EngineBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SetUpProgram(), "");
        media = Vorlane::Testing::CurrentRoot() / "media";
        fs::create_directories(media);
        ASSERT_EQ(WriteTestAvi(media / "good.avi", 160, 120, 15, MAKEFOURCC('q', 'v', 'x', '2')), "");
    }

    // Builds text; a graph must run to its end, a failure end in 51. The
    // outcome, for the test to look at.
    std::string Survive(TestTimeline& timeline, const std::string& text, bool run = true)
    {
        const std::size_t seen = timeline.Outcomes().size();
        const std::size_t calls = timeline.ErrorCalls().size();
        timeline.SetTimelineXml(Win32::FromUtf8(text), FALSE);
        EXPECT_TRUE(timeline.WaitOutcomes(seen + 1));
        const std::string outcome = timeline.Outcomes().at(seen);
        if (outcome == "failed") {
            const auto errors = timeline.ErrorCalls();
            EXPECT_EQ(errors.size(), calls + 1);
            EXPECT_EQ(errors.back().back(), 51);
            EXPECT_EQ(timeline.Engine(), nullptr);
        } else if (run) {
            EXPECT_TRUE(RunToCompletion(timeline.Graph()));
        }
        return outcome;
    }

    std::string Clip(const fs::path& file) const { return "<video src=\"" + file.string() + "\"/>"; }

    fs::path media;
};

TEST_F(EngineBadInput, OddSizesRatesAndFilesEndInAGraphOrInErrorsAndTheWorkerGoesOn)
{
    // A cut-short copy and a file of no media.
    const std::string good = Vorlane::Testing::ReadFile(media / "good.avi");
    Vorlane::Testing::WriteFile(media / "cut.avi", good.substr(0, good.size() / 2));
    Vorlane::Testing::WriteFile(media / "noise.avi", std::string(5000, '\x5A'));
    struct Case {
        const char* what;
        std::string text;
        std::string outcome;
        bool run = true; // to its end
    };
    const Case cases[] = {
        {"no frames per second", std::string(kSlide) + "<videoproperties framespersecond=\"0\"/>", "applied 1"},
        {"two billion frames per second", std::string(kSlide) + "<videoproperties framespersecond=\"2000000000\"/>",
         "applied 1"},
        // Brought down to the largest side a group takes.
        {"a width beyond any group", std::string(kSlide) + "<videoproperties width=\"100000\" height=\"100\"/>",
         "applied 1"},
        {"a size of one pixel", std::string(kSlide) + "<videoproperties width=\"1\" height=\"1\"/>", "applied 1"},
        // No group is left of the picture.
        {"a frame-size limit of one byte", std::string(kSlide) + "<videoproperties maxframesize=\"1\"/>", "failed"},
        {"a missing file", Clip(media / "missing.avi"), "failed"},
        {"a file cut short", Clip(media / "cut.avi"), "applied 1"},
        {"a file of no media", Clip(media / "noise.avi"), "failed"},
        {"a slide of no length", "<slide color=\"#00FF00\" start=\"5\" stop=\"5\"/>", "applied 1"},
        // Playable, but its end lies ages away.
        {"times near the end of the range",
         "<slide color=\"#00FF00\" start=\"9223372036854775000\" stop=\"9223372036854775807\"/>", "applied 1",
         false},
    };
    TestTimeline timeline;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Survive(timeline, c.text, c.run), c.outcome);
    }
    EXPECT_EQ(Survive(timeline, Clip(media / "good.avi")), "applied 1") << "the worker took the next text";
}

TEST_F(EngineBadInput, AFileChangedBetweenItsProbeAndTheBuildFailsCleanly)
{
    TestTimeline timeline;
    const fs::path file = media / "changing.avi";
    fs::copy_file(media / "good.avi", file);
    timeline.beforeFilters = [&] {
        // After the text was read, before the render engine opens the file.
        std::ofstream(file, std::ios::trunc) << "no longer a movie";
    };
    EXPECT_EQ(Survive(timeline, Clip(file)), "failed");
    timeline.beforeFilters = nullptr;
    EXPECT_EQ(Survive(timeline, Clip(media / "good.avi")), "applied 1");
}

TEST_F(EngineBadInput, AHundredTimelinesInOneTextBuildOneAfterAnother)
{
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "<timeline>" + std::string(kSlide) + "</timeline>";
    TestTimeline timeline;
    timeline.SetTimelineXml(Win32::FromUtf8(text), FALSE);
    ASSERT_TRUE(timeline.WaitOutcomes(100));
    EXPECT_EQ(timeline.Outcomes(), std::vector<std::string>(100, "applied 1"));
    EXPECT_TRUE(timeline.ErrorCalls().empty());
    EXPECT_TRUE(RunToCompletion(timeline.Graph()));
}

} // namespace
} // namespace EngineTesting
