// Productions in the editor stand-in that sign in with user name and
// password (the server's browser sign-in off): the refusals the sign-in
// dialog explains and the metadata a sign-in takes from the editor into the
// job.
#include "plugin/production_round_support.h"

#include "recorder/upload/upload_test_support.h"

#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

namespace {

using namespace ProductionRound;
using Vorlane::OvantaServer::FaultRule;
using namespace std::chrono_literals;

constexpr int kUserName = 8001;
constexpr int kPassword = 8002;
// These two have the values of IDOK and IDCANCEL, the ids a dialog's default and cancel buttons
// usually carry.
constexpr int kLogIn = 1;
constexpr int kCancel = 2;
constexpr int kTitle = 8007;
constexpr int kDescription = 8008;
constexpr int kSubmit = 8024;
constexpr int kResultsMain = 8048;

// One production runs through the sign-in, profile and results dialogs. The same sign-in dialog
// takes an attempt without a password, four refused ones and the one that succeeds, then the title
// and description are followed from the editor to the profile dialog and on to the server's
// record.
TEST(ProductionRoundForm, RefusalsKeepTheSignInOpenAndTheSignInTakesTheEditorsMetadata)
{
    RoundPeers peers(RoundSettings{});
    ASSERT_TRUE(peers.Ready());
    // The editor names its types in its own case.
    peers.Production().metadata = {{L"title", L"Cells <1> & more"},
                                   {L"DESCRIPTION", L"Line one"},
                                   {L"record time", EditorHost::FormatRecordTime(RoundRecordTime())}};

    Ui::Test::MessageBoxResponder boxes;
    // An unexpected box fails the test but is still answered, so the round does not hang on it.
    boxes.OnUnexpected([](const Ui::Test::MessageBoxCall& box) {
        ADD_FAILURE() << "a box nobody expected: " << Win32::ToUtf8(box.text.c_str());
        return IDOK;
    });
    // A code other than 0 is put into the server as a fault, which refuses even the right
    // password. With 0 the server judges for itself, so that row alone has to type a wrong one.
    const struct {
        const char* what;
        int serverCode; // 0: the server's own answer to the password
        const wchar_t* password;
        const wchar_t* text;
    } refusals[] = {
        {"a locked account", 8, L"secret", L"This presenter account has been locked by an administrator."},
        {"not a presenter", 12, L"secret", L"Invalid access level.  Please use a presenter account."},
        {"too many attempts", 13, L"secret",
         L"Your account has been locked due to too many failed log in attempts.\r\n\r\nPlease wait a few minutes"},
        {"a wrong password", 0, L"wrong", L"Invalid username or password."},
    };
    std::wstring title, description;
    {
        // The script must exist before RunProduction, which blocks in the modal loops where these
        // steps run.
        ModalScript script;
        script
            .Then(Dialog::SignIn,
                  [&](HWND dialog) {
                      // No password: explained, and nothing goes to the server.
                      boxes.Expect(IDOK, L"A username and password are required to log in.");
                      TypeInto(dialog, kUserName, L"alice");
                      ClickControl(dialog, kLogIn);
                      // A failed ASSERT leaves only this step, not the test. The script then sees
                      // the failure and cancels the dialog, so that RunProduction can return.
                      ASSERT_TRUE(PumpUntil([&] { return boxes.Pending() == 0; }));
                      EXPECT_EQ(CallsTo(peers.Server(), "Ovanta.Auth.Authenticate"), 0u);
                      // Goes up by one for each row, so a click has to reach the server exactly
                      // once.
                      std::size_t calls = 0;
                      for (const auto& refusal : refusals) {
                          SCOPED_TRACE(refusal.what);
                          // Added just before the click it is meant for. Without it the server
                          // would accept "secret" and the dialog would close with rows still to
                          // come.
                          if (refusal.serverCode)
                              peers.Server()->AddFault(FaultRule::StatFail(refusal.serverCode, "Refused")
                                                           .On("Ovanta.Auth.Authenticate")
                                                           .AtCall(1));
                          boxes.Expect(IDOK, refusal.text);
                          // TypeInto replaces what the field holds, so nothing of the last row's
                          // password stays in front of this one.
                          TypeInto(dialog, kPassword, refusal.password);
                          ClickControl(dialog, kLogIn);
                          EXPECT_TRUE(PumpUntil([&] { return boxes.Pending() == 0; }));
                          EXPECT_EQ(CallsTo(peers.Server(), "Ovanta.Auth.Authenticate"), ++calls);
                          EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog stays for another attempt";
                      }
                      // Signed in, the dialog closes itself and the profile dialog follows.
                      TypeInto(dialog, kPassword, L"secret");
                      ClickControl(dialog, kLogIn);
                  })
            .Then(Dialog::Profile,
                  [&](HWND dialog) {
                      // The dialog can be up before its profile list is filled, so the step waits
                      // for the list before it reads and submits.
                      ASSERT_TRUE(ProfilesArrived(dialog));
                      title = ControlText(dialog, kTitle);
                      description = ControlText(dialog, kDescription);
                      ClickControl(dialog, kSubmit);
                  })
            .Then(Dialog::Results, [&](HWND dialog) {
                // The button may appear later than the dialog, and ClickControl reports a hidden
                // control as a failure.
                ASSERT_TRUE(PumpUntil([&] { return IsShown(dialog, kResultsMain); }, 30s));
                ClickControl(dialog, kResultsMain);
            });
        // The steps have run by the time this returns, so title and description can be compared
        // below.
        const RoundOutcome outcome = peers.RunProduction();
        EXPECT_EQ(script.Pending(), 0u);
        ExpectHandedOver(outcome);
    }
    // One box for the missing password and one for each of the four refusals.
    EXPECT_EQ(boxes.Calls().size(), 5u);
    for (const auto& box : boxes.Calls())
        EXPECT_EQ(box.caption, L"Vorlane Plugin");
    EXPECT_EQ(title, L"Cells <1> & more") << "the title as the editor gave it";
    EXPECT_EQ(description, L"Line one");
    // The job carries them, and the record time as the creation date.
    const auto presentations = peers.Server()->Presentations();
    ASSERT_EQ(presentations.size(), 1u);
    EXPECT_EQ(ParameterOf(presentations[0], "presentationTitle"), "Cells <1> & more");
    EXPECT_EQ(ParameterOf(presentations[0], "presentationDescription"), "Line one");
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text: the time from RoundRecordTime with its seconds at 0. What follows the last
    // space is left open.
    EXPECT_EQ(ParameterOf(presentations[0], "presentationStartTime").rfind("2026-12-14 09:05:00 ", 0), 0u)
        << ParameterOf(presentations[0], "presentationStartTime");
}

// A fake pipe takes the uploader's place here, so the reply to Authenticate can be any text, even
// one that is no answer at all. Each reply must bring one box and leave the dialog open, until
// Cancel ends the production without a job.
TEST(ProductionRoundForm, AnswersWithoutACodeOrUnreadableAreExplainedAndCancelEndsThePhase)
{
    const struct {
        const char* what;
        const wchar_t* reply;
        const wchar_t* text;
    } answers[] = {
        {"an answer without a code", L"<rsp stat=\"ok\"><email>alice@example.test</email></rsp>",
         L"No connection available."},
        {"an unreadable answer", L"not an answer", L"Invalid username or password."},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.what);
        // Answers by task name: browser sign-in is off, which brings up the password dialog,
        // Authenticate gets the reply under test, and other tasks get an empty one.
        RecorderUploadTest::FakeUploaderPipe pipe([&](const RecorderUploadTest::ReceivedRequest& request) {
            if (request.taskName == L"GetLoginType")
                return RecorderUploadTest::FakeUploaderPipe::Reply(L"<VorlaneLogin><Enabled>false</Enabled></VorlaneLogin>");
            if (request.taskName == L"Authenticate")
                return RecorderUploadTest::FakeUploaderPipe::Reply(answer.reply);
            return RecorderUploadTest::FakeUploaderPipe::Reply(L"");
        });
        Ui::Test::MessageBoxResponder boxes;
        boxes.Expect(IDOK, answer.text);
        boxes.OnUnexpected([](const Ui::Test::MessageBoxCall& box) {
            ADD_FAILURE() << "a box nobody expected: " << Win32::ToUtf8(box.text.c_str());
            return IDOK;
        });
        ModalScript script;
        script.Then(Dialog::SignIn, [&](HWND dialog) {
            TypeInto(dialog, kUserName, L"alice");
            TypeInto(dialog, kPassword, L"secret");
            ClickControl(dialog, kLogIn);
            EXPECT_TRUE(PumpUntil([&] { return boxes.Pending() == 0; }));
            EXPECT_TRUE(IsWindowVisible(dialog));
            ClickControl(dialog, kCancel);
        });
        // Set up by hand, without RoundPeers, because no server or real uploader takes part. Only
        // the registry key is filled in, as the round ends at the sign-in.
        EditorHost::Production production;
        production.registryKey = L"SOFTWARE\\Brisolt\\Editor";
        const RoundOutcome outcome = RunInEditor(production);
        EXPECT_EQ(script.Pending(), 0u);
        EXPECT_EQ(outcome.result, EditorHost::RunResult::NotSubmitted);
        // A production that is handed over finishes two phases; this one stops in its first.
        EXPECT_EQ(outcome.phaseFinished, 1);
        EXPECT_EQ(boxes.Calls().size(), 1u);
        // Counts what reached the pipe: one click must send one request, with no silent second try
        // after the bad answer.
        std::size_t signIns = 0;
        for (const auto& request : pipe.Requests())
            signIns += request.taskName == L"Authenticate" ? 1 : 0;
        EXPECT_EQ(signIns, 1u);
    }
}

} // namespace
