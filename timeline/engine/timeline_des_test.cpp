// The DES timelines the engine builds, dumped group by group: overlapping
// clips on two lanes with still frames during their transition, still
// frames asked at the end of their file, colour in the gaps, and the
// background group when the first track has no clips.

#include "timeline/engine/recording_fixture.h"
#include "timeline/engine/timeline_test_support.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

TEST(EngineDesTimelines, LanesStillFramesGapsAndTheBackgroundAreTheReviewedOnes)
{
    ASSERT_EQ(SetUpProgram(), "");
    const fs::path folder = Vorlane::Testing::CurrentRoot() / "media";
    fs::create_directories(folder);
    // a.avi and b.avi: 2 s each; c.avi: 1 s.
    ASSERT_EQ(WriteTestAvi(folder / "a.avi", 160, 120, 30), "");
    ASSERT_EQ(WriteTestAvi(folder / "b.avi", 160, 120, 30, 0, 30), "");
    ASSERT_EQ(WriteTestAvi(folder / "c.avi", 160, 120, 15, 0, 60), "");
    const std::string media = folder.string() + "/";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"two overlapping clips with a transition",
         "<video src=\"" + media + "a.avi\" start=\"0\"/><video src=\"" + media +
             "b.avi\" start=\"10000000\"/><transition start=\"10000000\" effect=\"Wipe\"/>"},
        {"still frames at, after and before the end of their file",
         "<stillframe src=\"" + media + "a.avi\" mediastart=\"20000000\" start=\"0\" stop=\"5000000\"/>"
         "<stillframe src=\"" + media + "a.avi\" mediastart=\"19950000\" start=\"5000000\" stop=\"10000000\"/>"
         "<stillframe src=\"" + media + "a.avi\" mediastart=\"5000000\" start=\"10000000\" stop=\"15000000\"/>"},
        {"colour in the gaps, to the end of the longest track",
         "<video src=\"" + media + "c.avi\" start=\"10000000\"/><video src=\"" + media +
             "c.avi\" start=\"30000000\"/><video src=\"" + media + "a.avi\" track=\"1\" start=\"0\"/>"},
        {"the background when the first track has no clips",
         "<video src=\"" + media + "c.avi\" track=\"1\" start=\"5000000\"/>"},
    };
    std::string dump;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTimeline timeline;
        timeline.SetTimelineXml(Win32::FromUtf8(c.text), FALSE);
        ASSERT_TRUE(timeline.WaitOutcomes(1));
        EXPECT_EQ(timeline.Outcomes(), (std::vector<std::string>{"applied 1"}));
        dump += std::string("== ") + c.what + "\n" + DumpTimeline(timeline.DesTimeline(), folder.string());
        EXPECT_TRUE(RunToCompletion(timeline.Graph()));
    }
    ExpectGolden(dump, fs::path(VORLANE_ENGINE_TESTDATA) / "des_timelines.golden");
}

} // namespace
} // namespace EngineTesting
