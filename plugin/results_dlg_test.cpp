// The results dialog with a real controller against a scripted uploader on
// the pipe, on the manual clock.
#include "plugin/results_dlg.h"

#include "plugin/call_thread.h"
#include "plugin/controller.h"
#include "plugin/controller_test_support.h"
#include "plugin/dialog_position.h"
#include "plugin/plugin_strings.h"
#include "plugin/resources/plugin_resources.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/win_app.h"
#include "platform/outside/editorhost/editor_host.h"
#include "platform/shell/launch.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/test_api.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "recorder/upload/upload_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace YarbekPlugin {
namespace {

using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;

// The quote and the braces must come through unchanged, though braces are control characters in
// rich text. The link holds no semicolon, because the reply to GetPresentationUrl is split at
// semicolons.
constexpr wchar_t kLink[] = L"https://ovanta.example/Play/1a2b?x=\"}{";

// What the uploader answers. linkAtPoll counts from 1: with 3, the first two polls get an empty
// link and the third gets the link.
struct Script {
    const wchar_t* upload = L"SUCCESS";
    int linkAtPoll = 0; // 0: never
    bool cloud = false;
    const wchar_t* link = kLink;
};

// What one run left behind. The texts and the picture are taken while the dialog is still open;
// the result and state follow once it has closed, and the reports, tasks and polls once the
// controller is gone.
struct Outcome {
    INT_PTR result = 0;
    int state = -1;
    std::wstring shownText;
    std::wstring mainButton;
    std::wstring linkField;
    bool copyVisible = false;
    std::vector<float> progress;
    std::vector<CString> tasks;
    int polls = 0;
    Ui::Test::Image picture; // as it was closed
};

std::wstring TextOf(HWND window)
{
    // One character more than the text, as GetWindowTextW also writes a terminator. It returns the
    // length without it, so the resize cuts it off: for "OK" the buffer holds 3 characters and the
    // result 2.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

class ResultsDialog : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        RegisterPluginStrings(nullptr);
        // From here the six seconds of waiting pass only as far as Run() advances the ticks, not
        // in real time.
        Win32::SetManualTicks(true);
    }
    void TearDown() override
    {
        Win32::ResetClock();
        GdiplusTest::Started::TearDown();
    }

    // Runs the dialog for ms milliseconds of the manual clock, then presses
    // the control press (0: none, the dialog is closed with Escape).
    Outcome Run(const Script& script, int ms, int press)
    {
        // Declared before the pipe, whose handler refers to it, so that it is destroyed after the
        // pipe.
        std::atomic<int> polls{0};
        FakeUploaderPipe pipe([&](const ReceivedRequest& request) {
            if (request.taskName == L"Upload")
                return FakeUploaderPipe::Reply(script.upload);
            if (request.taskName == L"GetPresentationUrl") {
                // With linkAtPoll 0 the && stops before ++polls, so such a poll is counted
                // separately below. Otherwise each poll would be missed or counted twice.
                const bool found = script.linkAtPoll && ++polls >= script.linkAtPoll;
                if (!script.linkAtPoll)
                    ++polls;
                return FakeUploaderPipe::Reply(CString(L"ErrorCode=0;FromVorlaneCloud=") +
                                               (script.cloud ? L"1" : L"0") + L";PresentationUrl=" +
                                               (found ? script.link : L"") + L";");
            }
            return FakeUploaderPipe::Reply(L"");
        });
        EditorHost::CEditorHost host(EditorHost::Production{});
        Outcome outcome;
        {
            // The inner block destroys the dialog and the controller before the reports and
            // requests are read.
            Controller controller;
            controller.QueueUseSavedLogin(L"ann", L"ann@x.example", L"code", L"Ann");
            CStringArray files;
            CResultsDlg dialog(&controller, &files, &host, nullptr);
            // Registered before DoModal(), which does not return until this callback has had the
            // dialog closed.
            Ui::Test::RunInNextModalLoop([&](HWND window) {
                // Each step lets the next poll run once the dialog has queued it.
                const auto pollWaiting = [&] {
                    const auto kinds = controller.QueuedKinds();
                    return std::find(kinds.begin(), kinds.end(), CallGetPresentationUrl) != kinds.end();
                };
                // The first pass does not advance the clock, so it covers the poll made when the
                // dialog opens. With ms 1000 there are at most 10 advances of 100 ms; the loop
                // stops earlier once the state is final.
                for (int t = 0; t <= ms && dialog.GetState() == 0; t += 100) {
                    // Read before the clock moves, so that a poll set off by the advance counts as
                    // new.
                    const int before = polls.load();
                    if (t > 0)
                        Win32::AdvanceTicks(std::chrono::milliseconds(100));
                    // Waiting for the poll's answer alone would not do: the clock could then move
                    // before the dialog has queued its next poll, and the polls would no longer
                    // fall 100 ms apart.
                    PluginTest::PumpUntil(
                        [&] { return dialog.GetState() != 0 || (polls.load() > before && pollWaiting()); });
                }
                // The last answer may still be on its way when the loop ends, so the final state
                // gets up to two seconds of pumping.
                PluginTest::PumpUntil([&] { return dialog.GetState() != 0; }, std::chrono::seconds(2));
                // Closed at once: a restart or clearing still queued reaches
                // the uploader during the stop.
                outcome.shownText = TextOf(::GetDlgItem(window, 0xE900));
                outcome.mainButton = TextOf(::GetDlgItem(window, IDC_RESULTS_VIEW));
                // A hidden field reads as empty, so a text it may hold without showing it does not
                // count.
                outcome.linkField = ::IsWindowVisible(::GetDlgItem(window, IDC_RESULTS_LINK))
                    ? TextOf(::GetDlgItem(window, IDC_RESULTS_LINK))
                    : L"";
                outcome.copyVisible = ::IsWindowVisible(::GetDlgItem(window, IDC_RESULTS_COPY));
                outcome.picture = Ui::Test::RenderWindow(window);
                // Posted rather than sent, so the press is handled by the message loop after this
                // callback has returned.
                if (press)
                    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED),
                                   reinterpret_cast<LPARAM>(::GetDlgItem(window, press)));
                else
                    ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
            });
            outcome.result = dialog.DoModal();
            outcome.state = dialog.GetState();
            // Must come before the requests are read, because calls still queued reach the pipe
            // during the stop.
            controller.StopCallThread();
        }
        outcome.progress = host.ProgressReports();
        for (const ReceivedRequest& request : pipe.Requests())
            outcome.tasks.push_back(request.taskName);
        outcome.polls = polls;
        return outcome;
    }

    // A member, so it is constructed before SetUp() runs and outlives the dialogs opened in the
    // test body.
    CWinApp app{L"OvantaPlugin"};
};

bool Has(const std::vector<CString>& tasks, const wchar_t* task)
{
    return std::find(tasks.begin(), tasks.end(), CString(task)) != tasks.end();
}

TEST_F(ResultsDialog, ShowsEachOutcomeWithItsTextAndButtons)
{
    // The state numbers are those of ResultsProgress: 1 link from the cloud, 2 link from the
    // server, 3 no link. "no link in time" runs 6300 ms to pass the 6000 ms wait. "job refused"
    // would get a cloud link at its first poll, yet must end in state 3 because the refusal has
    // already ended the wait.
    const struct Case {
        const char* name;
        Script script;
        int ms;
        int state;
        const wchar_t* words;
        const wchar_t* button;
        bool copy;
        float progress; // 0: none reported
        const char* golden;
    } cases[] = {
        {"cloud link", {L"SUCCESS", 3, true}, 1000, 1, L"successfully submitted", L"View Now", true, 100.0f,
         "results_cloud_link"},
        {"server link", {L"SUCCESS", 2, false}, 1000, 2, L"Check the status of your presentation now.", L"OK", false,
         100.0f, "results_server_link"},
        {"no link in time", {L"SUCCESS", 0}, 6300, 3, L"successfully submitted", L"OK", false, 100.0f,
         "results_no_link"},
        {"job refused", {L"FAILED TO CREATE JOB FILE", 1, true}, 1000, 3, L"could not be handed to the uploader", L"OK",
         false, 0.0f, "results_hand_off_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Run(c.script, c.ms, 0);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_NE(outcome.shownText.find(c.words), std::wstring::npos) << Win32::ToUtf8(outcome.shownText);
        EXPECT_EQ(outcome.mainButton, c.button);
        EXPECT_EQ(outcome.copyVisible, c.copy);
        // The link field is expected only together with the copy button, which is the case for a
        // cloud link.
        EXPECT_EQ(outcome.linkField, c.copy ? std::wstring(kLink) : L"");
        if (c.progress > 0)
            EXPECT_EQ(outcome.progress, std::vector<float>{c.progress});
        else
            EXPECT_TRUE(outcome.progress.empty()) << "a refused job is never reported as done";
        // The links are cleared when the wait ends by a link or by the deadline. A refused job
        // ends it without clearing, so the task has to be absent there.
        EXPECT_EQ(Has(outcome.tasks, L"ClearPresentationUrls"), c.progress > 0);
        // Expected in every case, the refused job included.
        EXPECT_TRUE(Has(outcome.tasks, L"RestartUploads"));
        Vorlane::Testing::ExpectMatchesGolden(outcome.picture, VORLANE_PLUGIN_GOLDEN_DIR, c.golden);
    }
}

TEST_F(ResultsDialog, ConnectsWhereTheLastDialogWasMovedWithoutRecordingItsOwnMoves)
{
    struct Seen {
        bool shown = false;
        RECT window{};
        DialogPosition afterMove;
        Ui::Test::Image picture;
    };
    // LastDialogPosition is shared by the whole process, so the old value is kept and put back for
    // the tests that follow.
    const DialogPosition before = LastDialogPosition;
    LastDialogPosition = {140, 90};
    // Shared with the callback, which keeps its own reference to the results it fills in.
    auto seen = std::make_shared<Seen>();
    CStringArray files;
    CResultsDlg dialog(nullptr, &files, nullptr, nullptr); // nothing is queued: it stays connecting
    Ui::Test::RunInNextModalLoop([seen](HWND window) {
        seen->shown = true;
        ::GetWindowRect(window, &seen->window);
        // Taken before the move below, so the golden picture shows the dialog as it opened.
        seen->picture = Ui::Test::RenderWindow(window);
        ::SetWindowPos(window, nullptr, 5, 6, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        // Lets the dialog handle messages the move has left in the queue before the position is
        // read; otherwise a late recording would go unnoticed.
        Ui::Test::PumpMessages();
        seen->afterMove = LastDialogPosition;
        ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Put back before the first ASSERT, which would leave the test early on failure.
    LastDialogPosition = before;
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(dialog.GetState(), 0);
    EXPECT_EQ(seen->window.left, 140);
    EXPECT_EQ(seen->window.top, 90);
    // Still the position set above: the move to 5, 6 must not have been stored.
    EXPECT_EQ(seen->afterMove.x, 140);
    EXPECT_EQ(seen->afterMove.y, 90);
    Vorlane::Testing::ExpectMatchesGolden(seen->picture, VORLANE_PLUGIN_GOLDEN_DIR, "results_connecting");
}

TEST_F(ResultsDialog, AFailedHandOffStopsThePolling)
{
    // An empty upload reply is not "SUCCESS" and so counts as a failed hand-off. Over 3000 ms an
    // ongoing wait would make about 30 polls.
    const Outcome outcome = Run({L"", 0}, 3000, 0);
    EXPECT_EQ(outcome.state, 3);
    EXPECT_LE(outcome.polls, 1) << "only the poll queued before the failure was known";
}

TEST_F(ResultsDialog, ViewNowOpensTheCloudLinkAndCopyPutsItOnTheClipboard)
{
    {
        // Each run has its own recorder in its own block, so a launch from the first cannot be
        // counted in the second.
        Win32::LaunchRecorder launches;
        const Outcome outcome = Run({L"SUCCESS", 1, true}, 500, IDC_RESULTS_VIEW);
        EXPECT_EQ(outcome.result, IDOK);
        const auto opened = launches.Launches();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].arguments.at(0), kLink);
    }
    {
        Win32::LaunchRecorder launches;
        // The same control is pressed, but a link from the server makes it an OK button.
        const Outcome outcome = Run({L"SUCCESS", 1, false}, 500, IDC_RESULTS_VIEW);
        EXPECT_EQ(outcome.result, IDOK);
        EXPECT_TRUE(launches.Launches().empty()) << "OK only closes";
    }
    // Copying closes the dialog with IDOK as well, so the clipboard is read after the run.
    const Outcome copied = Run({L"SUCCESS", 1, true}, 500, IDC_RESULTS_COPY);
    EXPECT_EQ(copied.result, IDOK);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The handle stays the clipboard's: it is locked for reading and unlocked, never freed. The
    // text is copied into a wstring while the lock is held.
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(data))), kLink);
    GlobalUnlock(data);
    CloseClipboard();
}

} // namespace
} // namespace YarbekPlugin
