// The upload results dialog against a scripted uploader on the real pipe,
// on a manual clock; and the size grip.
#include "recorder/upload/results_dlg.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_test_support.h"
#include "testing/golden.h"
#include "recorder/upload/uploader_communicator.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/ui/sys_colors.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/launch.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

namespace {

using RecorderUploadTest::FakeAnswer;
using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;
using RecorderUploadTest::TestMainFrame;

// Converts to UTF-8 so that gtest can compare and print it as plain text; a wide literal gets here
// through CString's converting constructor.
std::string Text(const CString& text) { return Win32::ToUtf8(text); }

// The scripted answers of one run. Polls count from 1, and from poll linkAtPoll on the link is
// handed out: with 3, polls 1 and 2 get an empty link. A test may give just the leading fields;
// the rest keep their defaults, such as an empty endpoint that counts as available.
struct Uploader {
    int linkAtPoll = 0; // 0: never
    const wchar_t* link = L"";
    bool cloud = false;
    const wchar_t* endpoint = L"";
    bool endpointAvailable = true;
};

// What a test can check once the dialog is gone. textMovedDown and shownText come from live
// windows, so they keep their defaults when the dialog closes by itself before they are read.
struct Outcome {
    INT_PTR result = 0;
    ResultsState state = ResultsConnecting;
    std::string link;
    int polls = 0;
    bool cleared = false;
    std::vector<std::wstring> opened;
    int textMovedDown = 0;
    std::string shownText;
};

// Takes one dialog from DoModal to its end. The work on the open window has to be queued before
// DoModal, which blocks until the dialog closes; the requests and launches are read afterwards, so
// those made during closing count too.
Outcome RunDialog(ResultsState initial, const Uploader& uploader, int ticks, const char* golden = nullptr)
{
    // Declared before the pipe, whose handler refers to it, so that it outlives the pipe.
    int polls = 0;
    FakeUploaderPipe pipe([&](const ReceivedRequest& request) {
        if (request.taskName == L"GetPresentationUrl") {
            ++polls;
            if (uploader.linkAtPoll && polls >= uploader.linkAtPoll)
                return FakeUploaderPipe::Reply(CString(L"ErrorCode=0;FromVorlaneCloud=") + (uploader.cloud ? L"1" : L"0") +
                                               L";PresentationUrl=" + uploader.link + L";");
            return FakeUploaderPipe::Reply(L"ErrorCode=0;FromVorlaneCloud=0;PresentationUrl=;");
        }
        if (request.taskName == L"GetLastEndpoint")
            return FakeUploaderPipe::Reply(uploader.endpoint);
        if (request.taskName == L"IsEndpointAvailable")
            return FakeUploaderPipe::Reply(uploader.endpointAvailable ? L"True" : L"False");
        return FakeUploaderPipe::Reply(L"");
    });
    CUploaderCommunicator communicator;
    TestMainFrame frame(&communicator);
    Win32::LaunchRecorder launches;
    Outcome outcome;
    // On the real clock the number of polls would depend on the machine's speed. Here each pass of
    // the loop below moves time on by 100 and then lets the dialog handle its messages.
    Ui::Test::SetManualTicks(true);
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        HWND text = ::GetDlgItem(dialog, 0xE900);
        // A cloud link closes the dialog in mid-loop, so the window is checked before each step
        // and once more before anything is read from it.
        for (int i = 0; i < ticks && ::IsWindow(dialog); ++i) {
            Ui::Test::AdvanceTicks(100);
            Ui::Test::PumpMessages();
        }
        if (!::IsWindow(dialog))
            return;
        if (golden)
            Vorlane::Testing::ExpectMatchesGolden(dialog, RecorderUploadTest::GoldenFolder(), golden);
        // Against the placeholder the text took the place of.
        RECT before{}, after{};
        ::GetWindowRect(::GetDlgItem(dialog, 1112), &before);
        ::GetWindowRect(text, &after);
        // Both rectangles are in screen coordinates, so the difference does not depend on where
        // the dialog opened. Positive means further down.
        outcome.textMovedDown = after.top - before.top;
        // One character more than the length, because GetWindowTextW writes a terminating null.
        // The second resize cuts the string to the count it returns, which leaves the null out.
        std::wstring shown(static_cast<size_t>(::GetWindowTextLengthW(text)) + 1, L'\0');
        shown.resize(static_cast<size_t>(::GetWindowTextW(text, shown.data(), static_cast<int>(shown.size()))));
        outcome.shownText = Win32::ToUtf8(shown);
        ::PostMessage(dialog, WM_COMMAND, 1147, 0);
    });
    CResultsDlg dialog(&frame, initial, L"2024-03-04 10:00:00 +0100");
    outcome.result = dialog.DoModal();
    Ui::Test::SetManualTicks(false);
    outcome.state = dialog.GetState();
    outcome.link = Text(dialog.GetLink());
    outcome.polls = polls;
    for (const auto& request : pipe.Requests())
        outcome.cleared = outcome.cleared || request.taskName == L"ClearPresentationUrls";
    for (const auto& launch : launches.Launches())
        outcome.opened.push_back(launch.arguments.at(0));
    return outcome;
}

class ResultsDialog : public GdiplusTest::Started {};

} // namespace

// The link comes with the third of five steps, so two steps remain in which a dialog that went on
// polling would raise the count above 3. Braces and backslash are control characters in RTF: the
// link must come back unchanged, and the sentence around it must still be readable.
TEST_F(ResultsDialog, PutsTheLinkIntoTheTextWhenItArrives)
{
    const Outcome outcome = RunDialog(ResultsSubmittedCheckStatus, {3, L"https://h/p?q=\"}\\{", false}, 5);
    EXPECT_EQ(outcome.polls, 3) << "polling stops with the link";
    EXPECT_EQ(outcome.state, ResultsSubmittedCheckStatus);
    EXPECT_EQ(outcome.link, "https://h/p?q=\"}\\{");
    EXPECT_TRUE(outcome.cleared);
    EXPECT_TRUE(outcome.opened.empty());
    EXPECT_NE(outcome.shownText.find("Check the status of your presentation now."), std::string::npos)
        << outcome.shownText;
}

// The first answer already carries the cloud flag, so the dialog ends with IDOK by itself and the
// remaining steps are not taken. The state moves from ResultsNeedsProfile to ResultsOpenLink, and
// the link is launched exactly once.
TEST_F(ResultsDialog, ACloudLinkClosesItAndOpensTheBrowser)
{
    const Outcome outcome = RunDialog(ResultsNeedsProfile, {1, L"https://cloud.test/p/1", true}, 3);
    EXPECT_EQ(outcome.result, IDOK);
    EXPECT_EQ(outcome.state, ResultsOpenLink);
    ASSERT_EQ(outcome.opened.size(), 1u);
    EXPECT_EQ(Text(CString(outcome.opened[0].c_str())), "https://cloud.test/p/1");
}

// Covers two ways of getting no usable link: the empty one is never offered (linkAtPoll 0), while
// the file link is offered from the first poll on, with the cloud flag that would open a web link.
// Both must run through all 60 polls; 61 steps leave one more than that.
TEST_F(ResultsDialog, WithoutAWebLinkItTimesOutAndMovesTheText)
{
    for (const wchar_t* link : {L"", L"file:///etc/passwd"}) {
        const Outcome outcome = RunDialog(ResultsSubmittedCheckStatus, {link[0] ? 1 : 0, link, true}, 61);
        EXPECT_EQ(outcome.state, ResultsLinkTimedOut) << Text(link);
        EXPECT_EQ(outcome.polls, 60) << "60 unanswered polls";
        EXPECT_TRUE(outcome.opened.empty()) << "nothing but http(s) is opened";
        EXPECT_TRUE(outcome.cleared);
        // 300 twips are 300/1440 inch, which at 96 pixels an inch is 20 pixels.
        EXPECT_EQ(outcome.textMovedDown, 20) << "300 twips at 96 DPI";
    }
}

// The list states build their link from the last endpoint instead of polling for it: what follows
// the last slash is replaced by the page name, and an endpoint without a slash is replaced whole.
// An endpoint that is empty or not available turns the state into ResultsOffline with no link.
TEST_F(ResultsDialog, ListSubmissionsLinkToThePresentationsPageOfTheEndpoint)
{
    struct Case {
        ResultsState state;
        const wchar_t* endpoint;
        bool available;
        ResultsState shown;
        const char* link;
    };
    const Case cases[] = {
        {ResultsListSubmittedOne, L"https://srv.test/api/rest.ashx", true, ResultsListSubmittedOne,
         "https://srv.test/api/UserPresentations.aspx"},
        {ResultsListSubmittedMany, L"rest.ashx", true, ResultsListSubmittedMany, "UserPresentations.aspx"},
        {ResultsListSubmittedOne, L"https://srv.test/api/rest.ashx", false, ResultsOffline, ""},
        {ResultsListSubmittedMany, L"", true, ResultsOffline, ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunDialog(c.state, {0, L"", false, c.endpoint, c.available}, 2);
        EXPECT_EQ(outcome.state, c.shown) << Text(c.endpoint);
        EXPECT_EQ(outcome.link, c.link) << Text(c.endpoint);
        EXPECT_EQ(outcome.polls, 0);
    }
}

// The uploader has a link ready from the first poll, so a state that polled by mistake would show
// up in the count. Of these four states just the batch one moves its text down, by the same 20
// pixels as the timeout.
TEST_F(ResultsDialog, FinalStatesAskTheUploaderNothing)
{
    for (ResultsState state : {ResultsSavedToDevice, ResultsOffline, ResultsHostNotified, ResultsSubmittedBatch}) {
        const Outcome outcome = RunDialog(state, {1, L"https://h/p", false}, 3);
        EXPECT_EQ(outcome.state, state);
        EXPECT_EQ(outcome.polls, 0);
        EXPECT_FALSE(outcome.cleared);
        EXPECT_EQ(outcome.textMovedDown, state == ResultsSubmittedBatch ? 20 : 0);
    }
}

// Compares one picture per case. With 0 steps the dialog is caught before the clock moves, which
// is how the connecting look is taken; 1 step lets the first answer arrive and 61 reach the
// timeout.
TEST_F(ResultsDialog, LooksOfTheStates)
{
    struct Case {
        ResultsState state;
        Uploader uploader;
        int ticks;
        const char* golden;
    };
    const Case cases[] = {
        {ResultsSubmittedCheckStatus, {}, 0, "results_connecting"},
        {ResultsSubmittedCheckStatus, {1, L"https://h/p", false}, 1, "results_submitted_link"},
        {ResultsNeedsProfile, {1, L"https://h/p", false}, 1, "results_needs_profile"},
        {ResultsListSubmittedMany, {0, L"", false, L"https://h/rest.ashx", true}, 1, "results_submitted_many"},
        {ResultsSubmittedCheckStatus, {}, 61, "results_timed_out"},
        {ResultsSavedToDevice, {}, 0, "results_saved_to_device"},
        {ResultsOffline, {}, 0, "results_offline"},
        {ResultsHostNotified, {}, 0, "results_host_notified"},
        {ResultsSubmittedBatch, {}, 0, "results_batch"},
    };
    // The outcome can be dropped because RunDialog does the comparison while the window is open. A
    // case must therefore not close its dialog: a cloud link would skip the comparison without
    // failing.
    for (const Case& c : cases)
        RunDialog(c.state, c.uploader, c.ticks, c.golden);
}
