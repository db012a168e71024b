/*
 * Plays scripted sequences of upload results and link answers against ResultsProgress, without a
 * dialog or an uploader. Each Round holds a start tick, the events in order of arrival and the
 * expected end; the one parameterized test feeds the events in, adds up the flags of the returned
 * steps and compares totals and final state. Time is plain arithmetic on the start tick, so no
 * clock has to be set.
 */
#include "plugin/results_dlg_state.h"

#include "plugin/resources/plugin_resources.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace YarbekPlugin {
namespace {

// One result reaching the dialog: the upload's (kind 6) or a link answer.
struct Event {
    enum Kind { Upload, Link } kind;
    int uploadResult = 0;
    const wchar_t* link = L"";
    bool fromCloud = false;
    DWORD at = 0; // ms after the dialog opened
};

Event Uploaded(int result) { return {Event::Upload, result}; }
Event Answer(const wchar_t* link, DWORD at, bool cloud = false) { return {Event::Link, 0, link, cloud, at}; }

// The three counts are totals over all events of the round. They show what the dialog would have
// been told to do, including by answers that came after the final state.
struct Round {
    const char* name;
    // The tick at which the dialog opens. A start of 0xFFFFF000 lies 4096 ticks before the wrap,
    // so the deadline 6000 ms later is tick 1904, and an answer at 5000 ms arrives at tick 904.
    DWORD start;
    std::vector<Event> events;
    int state;
    UINT message;
    UINT button;
    int doneReports;
    int polls;
    int clears;
    const wchar_t* link;
};

// GoogleTest finds this overload by argument lookup and prints the round's name instead of its raw
// bytes.
void PrintTo(const Round& round, std::ostream* out) { *out << round.name; }

class ResultsProgressRound : public ::testing::TestWithParam<Round> {};

TEST_P(ResultsProgressRound, EndsInTheRightStateWithTheRightCalls)
{
    const Round& round = GetParam();
    ResultsProgress progress(round.start);
    int done = 0, polls = 0, clears = 0, changes = 0;
    for (const Event& e : round.events) {
        const ResultsProgress::Step step = e.kind == Event::Upload
            ? progress.OnUploadDone(e.uploadResult)
            : progress.OnPresentationUrl(e.link, e.fromCloud, round.start + e.at);
        // The flags are bools, so each adds 0 or 1 to its count.
        done += step.reportDone;
        polls += step.pollAgain;
        clears += step.clearUrls;
        changes += step.stateChanged;
    }
    EXPECT_EQ(progress.GetState(), round.state);
    EXPECT_EQ(progress.MessageId(), round.message);
    EXPECT_EQ(progress.MainButtonTextId(), round.button);
    EXPECT_EQ(done, round.doneReports);
    EXPECT_EQ(polls, round.polls);
    EXPECT_EQ(clears, round.clears);
    // A repeated change would make the dialog show its final state again, so the count must be
    // exactly 1, or 0 while still connecting.
    EXPECT_EQ(changes, round.state == ResultsProgress::Connecting ? 0 : 1) << "the final state is shown once";
    EXPECT_EQ(progress.Link(), CString(round.link));
}

constexpr wchar_t kLink[] = L"https://ovanta.example/Play/1a2b";

// In NoLinkWithinSixSeconds the deadline is 1000 + 6000 = 7000. The empty answers at ticks 1000
// and 6999 ask for another poll, hence 2 polls; the one at 7001 ends the wait and clears the
// links, and the link at 7100 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ResultsProgressRound,
    ::testing::Values(
        Round{"CloudLinkAfterTwoSeconds", 1000,
              {Uploaded(0), Answer(L"", 0), Answer(kLink, 2000, true), Answer(L"https://late.example/", 2100, true)},
              ResultsProgress::LinkFromCloud, IDS_RESULTS_SUBMITTED, IDS_RESULTS_VIEW_NOW, 1, 1, 1, kLink},
        Round{"ServerLinkGivesTheStatusLink", 1000, {Uploaded(0), Answer(kLink, 300)},
              ResultsProgress::LinkFromServer, IDS_RESULTS_SUBMITTED_WITH_LINK, IDS_RESULTS_OK, 1, 0, 1, kLink},
        Round{"NoLinkWithinSixSeconds", 1000,
              {Uploaded(0), Answer(L"", 0), Answer(L"", 5999), Answer(L"", 6001), Answer(kLink, 6100)},
              ResultsProgress::NoLink, IDS_RESULTS_SUBMITTED, IDS_RESULTS_OK, 1, 2, 1, L""},
        Round{"ASlowUploadLetsTheFirstAnswerComeTooLate", 1000, {Uploaded(0), Answer(kLink, 9000)},
              ResultsProgress::NoLink, IDS_RESULTS_SUBMITTED, IDS_RESULTS_OK, 1, 0, 1, L""},
        // The deadline lies past the tick count's wrap.
        Round{"TheDeadlineHoldsAcrossTheTickWrap", 0xFFFFF000u,
              {Uploaded(0), Answer(L"", 10), Answer(L"", 5000), Answer(kLink, 5500, true)},
              ResultsProgress::LinkFromCloud, IDS_RESULTS_SUBMITTED, IDS_RESULTS_VIEW_NOW, 1, 2, 1, kLink},
        Round{"ALinkOfAnotherSchemeIsNoLink", 1000,
              {Uploaded(0), Answer(L"file:///etc/passwd", 100, true), Answer(L"javascript:alert(1)", 200),
               Answer(L"", 7000)},
              ResultsProgress::NoLink, IDS_RESULTS_SUBMITTED, IDS_RESULTS_OK, 1, 2, 1, L""},
        // A job the uploader did not take is never reported as done, and the
        // answers that were under way change nothing.
        Round{"AFailedHandOffShowsTheFailure", 1000, {Uploaded(-1), Answer(L"", 100), Answer(kLink, 200, true)},
              ResultsProgress::NoLink, IDS_RESULTS_HANDOFF_FAILED, IDS_RESULTS_OK, 0, 0, 0, L""},
        Round{"ConnectingUntilAnAnswerComes", 1000, {Uploaded(0)}, ResultsProgress::Connecting,
              IDS_RESULTS_CONNECTING, 0u, 1, 0, 0, L""}),
    [](const ::testing::TestParamInfo<Round>& info) { return std::string(info.param.name); });

} // namespace
} // namespace YarbekPlugin
