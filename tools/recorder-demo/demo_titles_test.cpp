// The driver's reading of the recorder's frame titles: each page's title,
// the user it names, the elapsed time, and titles it must not guess at.

#include "tools/recorder-demo/demo_titles.h"

#include <gtest/gtest.h>

#include <vector>

namespace RecorderDemo {
namespace {

// Runs a table of titles through ReadFrameTitle and compares kind, selfHosted, user and elapsed
// seconds for each row. The first rows are titles the recorder shows; most of the later ones
// differ from a known form by a small detail and have to come back as Unknown.
TEST(FrameTitles, ReadsThePageTheUserAndTheElapsedTime)
{
    struct Case {
        std::wstring title;
        TitleKind kind;
        bool selfHosted;
        // Empty both for "Not Logged In" and for titles that name no user; kind tells these apart.
        std::wstring user;
        // -1 wherever no time is reported. "[00:00:03] Recording" expects it too: its stamp is
        // valid, but the missing dots reject the whole title.
        int elapsed;
    };
    // The near misses break one rule each: a hyphen in place of the dash, nothing after the dash,
    // a one-digit second, 61 minutes, no space after the bracket.
    for (const Case& c : std::vector<Case>{
             {L"Vorlane Ovanta Recorder (Self-Hosted) \u2014 Not Logged In", TitleKind::Start, true, L"", -1},
             {L"Vorlane Ovanta Recorder \u2014 Not Logged In", TitleKind::Start, false, L"", -1},
             {L"Vorlane Ovanta Recorder \u2014 demo", TitleKind::Start, false, L"demo", -1},
             {L"Vorlane Ovanta Recorder \u2014 Demo Presenter (Guest)", TitleKind::Start, false,
              L"Demo Presenter (Guest)", -1},
             {L"Vorlane Ovanta Recorder Review \u2014 demo", TitleKind::Review, false, L"demo", -1},
             {L"Vorlane Ovanta Recorder Review (Self-Hosted) \u2014 demo", TitleKind::Review, true, L"demo", -1},
             {L"[00:00:03] Recording...", TitleKind::Recording, false, L"", 3},
             {L"[01:02:03] Recording...", TitleKind::Recording, false, L"", 3723},
             {L"[00:00:07] Paused", TitleKind::Paused, false, L"", 7},
             {L"Stopped", TitleKind::Stopped, false, L"", -1},
             // Nothing else is taken for a page.
             {L"", TitleKind::Unknown, false, L"", -1},
             {L"Vorlane Ovanta Recorder Review", TitleKind::Unknown, false, L"", -1},
             {L"Vorlane Ovanta Recorder", TitleKind::Opening, false, L"", -1},
             {L"Vorlane Ovanta Recorder ", TitleKind::Unknown, false, L"", -1},
             {L"Vorlane Ovanta Recorder \u2014 ", TitleKind::Unknown, false, L"", -1},
             {L"Vorlane Ovanta Recorder - demo", TitleKind::Unknown, false, L"", -1},
             {L"Vorlane Ovanta Portable Recorder", TitleKind::Unknown, false, L"", -1},
             {L"[00:00:3] Recording...", TitleKind::Unknown, false, L"", -1},
             {L"[00:61:00] Recording...", TitleKind::Unknown, false, L"", -1},
             {L"[00:00:03] Recording", TitleKind::Unknown, false, L"", -1},
             {L"[00:00:03]Recording...", TitleKind::Unknown, false, L"", -1},
         }) {
        const FrameTitle read = ReadFrameTitle(c.title);
        // The title's length in the message helps to find the failing row; the expectations are
        // non-fatal, so the remaining rows still run.
        EXPECT_EQ(read.kind, c.kind) << c.title.size();
        EXPECT_EQ(read.selfHosted, c.selfHosted) << c.title.size();
        EXPECT_EQ(read.user, c.user) << c.title.size();
        EXPECT_EQ(read.elapsedSeconds, c.elapsed) << c.title.size();
    }
}

} // namespace
} // namespace RecorderDemo
