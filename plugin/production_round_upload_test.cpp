// Whole productions in the editor stand-in, from the sign-in through the
// profile dialog to the results dialog after rendering: the presentation on
// the server, its link shown, copied and opened, and what the editor hears.
#include "plugin/production_round_support.h"

#include "platform/ui/clipboard.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using namespace ProductionRound;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Vorlane::OvantaServer::FaultRule;

// The log-out test builds its expected sign-out address from this key, so it must equal the key in
// the plug-in's sign-in address.
constexpr char kApiKey[] = "7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b";
// Profile dialog.
constexpr int kProfileLabel = 8029;
// The ids are repeated here as plain numbers, so a control renumbered in the plug-in's resources
// has to be renumbered here too.
constexpr int kProfileList = 1866;
constexpr int kTitleLabel = 8011;
constexpr int kTitle = 8007;
constexpr int kDescriptionLabel = 8012;
constexpr int kDescription = 8008;
constexpr int kSendAs720p = 8055;
constexpr int kSubmit = 8024;
constexpr int kLogOut = 8022;
// Results dialog.
constexpr int kMainButton = 8048;
constexpr int kCopy = 8049;
constexpr int kLink = 8051;

// The test server with the browser sign-in on: alice signs in on its page
// in the first production; the next ones use the saved sign-in.
RoundSettings BrowserSignIn()
{
    RoundSettings settings;
    settings.browserSignIn = true;
    return settings;
}

UINT CheckState(HWND dialog, int id)
{
    return static_cast<UINT>(SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0));
}

// Moves the selection with real key presses on the focused list, because selecting by message
// sends no CBN_SELCHANGE and the dialog would not take up the new profile. The move is relative:
// from the first entry, two times lands on index 2.
void SelectItemBelow(HWND dialog, int times)
{
    SetFocus(GetDlgItem(dialog, kProfileList));
    for (int i = 0; i < times; ++i)
        Ui::Test::PressKey(VK_DOWN);
    // Lets messages still in the queue be handled before the caller looks at the Submit button.
    Ui::Test::PumpMessages();
}

// Waits until the results dialog leaves "Connecting" (its main button shows).
bool ResultShown(HWND dialog) { return PumpUntil([&] { return IsShown(dialog, kMainButton); }, 60s); }

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Reads the stored choice as raw bytes. 0xFFFFFFFF stands for a value that is missing or of the
// wrong type or size, so it cannot be mistaken for a stored 0 or 1.
DWORD SavedSendAs720p()
{
    const std::string value = SavedProfileValue(L"SendAs720p", REG_DWORD);
    DWORD stored = 0xFFFFFFFF;
    if (value.size() == sizeof stored)
        std::memcpy(&stored, value.data(), sizeof stored);
    return stored;
}

// Waits until the server holds the presentation's files complete, then
// compares each with its rendered file.
void ExpectFilesOnTheServer(RoundPeers& peers, int64_t presentationId)
{
    // Maps a server file to its rendered original: the last part of its fileName field, looked up
    // in the folder of the first rendered file. A record without that field gives an empty path,
    // which does not exist, so the wait below goes on.
    const auto local = [&](const Vorlane::OvantaServer::FileRecord& file) {
        for (const auto& [key, value] : file.fields) {
            if (key == "fileName")
                return peers.RenderedFiles().front().parent_path() / fs::path(value).filename();
        }
        return fs::path();
    };
    std::vector<Vorlane::OvantaServer::FileRecord> files;
    const auto complete = [&] {
        // PumpUntil calls this again and again, so the list is rebuilt on every poll; otherwise
        // the same files would pile up and the count would run past two.
        files.clear();
        for (const auto& file : peers.Server()->Files()) {
            if (file.presentationId == presentationId)
                files.push_back(file);
        }
        // Exactly two files count as complete. A third one, such as the editor's info file, would
        // keep this false until the time-out.
        bool done = files.size() == 2;
        // The existence check has to come first: fs::file_size throws for a missing file, and the
        // && keeps it from being called then.
        for (const auto& file : files)
            done = done && fs::exists(local(file)) && file.size == fs::file_size(local(file));
        return done;
    };
    // A failed ASSERT leaves this helper, not the test that called it. The contents are compared
    // after the wait, once the sizes match.
    ASSERT_TRUE(PumpUntil(complete, 60s)) << "the movie and the note, complete";
    std::set<std::string> names;
    for (const auto& file : files) {
        names.insert(local(file).filename().string());
        EXPECT_TRUE(peers.Server().FileEquals(file.id, local(file))) << local(file);
    }
    EXPECT_EQ(names, (std::set<std::string>{"movie.mp4", "notes.txt"})) << "the editor's info file stays home";
}

// Runs two productions against one server. The first signs in, picks a profile and unticks the
// 720p box; the second has to find both the sign-in and the unticked box saved, so the order of
// the two halves matters.
TEST(ProductionRoundUpload, TwoProfilesThenTheCloudLinkIsCopiedAndOpenedAndSendAs720pIsKept)
{
    RoundSettings settings = BrowserSignIn();
    settings.cloud = true;
    // Given out of alphabetical order, so that the list expected below, Algebra before Biology,
    // shows that the titles are sorted.
    settings.profiles = {{"Biology", "201"}, {"Algebra", "202"}};
    RoundPeers peers(settings);
    ASSERT_TRUE(peers.Ready());
    // With an empty title in the metadata the dialog keeps its placeholder, which the profile step
    // needs for its checks.
    EditorHost::SetMetadata(peers.Production(), EditorHost::kMetaTitle, L"");
    Win32::LaunchRecorder launches;

    std::wstring link;
    bool connectingFirst = false;
    {
        // The block ends this script before the second production sets up its own.
        ModalScript script;
        script.Then(Dialog::Browser, peers.BrowserSignInStep(launches))
            .Then(Dialog::Profile,
                  [&](HWND dialog) {
                      ASSERT_TRUE(ProfilesArrived(dialog));
                      EXPECT_EQ(ComboItems(dialog, kProfileList),
                                (std::vector<std::wstring>{L"Select a profile...", L"Algebra", L"Biology",
                                                           L"Upload and Decide Later"}));
                      // The prompt is preselected, so the user has to make a choice before Submit
                      // can become available.
                      EXPECT_EQ(SendMessageW(GetDlgItem(dialog, kProfileList), CB_GETCURSEL, 0, 0), 0);
                      EXPECT_TRUE(IsShown(dialog, kProfileLabel) && IsShown(dialog, kProfileList));
                      EXPECT_EQ(ControlText(dialog, kTitle), L"Required");
                      EXPECT_FALSE(IsEnabled(dialog, kSubmit)) << "the prompt is no profile";
                      // Two steps down from the prompt at index 0 pass Algebra at 1 and stop at
                      // Biology at 2, whose id 201 the server must report below.
                      SelectItemBelow(dialog, 2);
                      EXPECT_FALSE(IsEnabled(dialog, kSubmit)) << "the placeholder is no title";
                      // With a profile chosen, a typed title is the one thing still missing, so
                      // the button must come on right after this.
                      TypeInto(dialog, kTitle, L"Cells and more");
                      EXPECT_TRUE(IsEnabled(dialog, kSubmit));
                      EXPECT_EQ(CheckState(dialog, kSendAs720p), BST_CHECKED) << "browser sign-in: on by default";
                      // The box was ticked because nothing was stored yet. This click unticks it,
                      // and Submit then stores the 0 that is checked after the round.
                      ClickControl(dialog, kSendAs720p);
                      ClickControl(dialog, kSubmit);
                  })
            .Then(Dialog::Results, [&](HWND dialog) {
                // Taken before ResultShown pumps any messages, since the connecting state may be
                // over once it returns. It is kept in a variable and checked after the round.
                connectingFirst = !IsShown(dialog, kMainButton) && !IsShown(dialog, kCopy) &&
                                  Contains(VisibleTexts(dialog), L"Connecting to server");
                ASSERT_TRUE(ResultShown(dialog));
                EXPECT_EQ(ControlText(dialog, kMainButton), L"View Now") << Win32::ToUtf8(VisibleTexts(dialog).c_str());
                EXPECT_TRUE(IsShown(dialog, kCopy));
                link = ControlText(dialog, kLink);
                // Starts from values that no full selection gives, so a control that leaves them
                // unwritten fails the check for 0.
                DWORD start = 1, end = 0;
                SendMessageW(GetDlgItem(dialog, kLink), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                             reinterpret_cast<LPARAM>(&end));
                EXPECT_EQ(start, 0u);
                EXPECT_EQ(end, link.size()) << "the link is selected";
                EXPECT_EQ(GetFocus(), GetDlgItem(dialog, kLink));
                ClickControl(dialog, kCopy);
            });
        // The steps run inside this call, in the dialogs' modal loops. The script therefore has to
        // be complete before it, and link and connectingFirst hold their values only afterwards.
        const RoundOutcome outcome = peers.RunProduction();
        // A step whose dialog never appeared would take its expectations with it unnoticed; a
        // count of zero shows that every step ran.
        EXPECT_EQ(script.Pending(), 0u);
        ExpectHandedOver(outcome);
        EXPECT_TRUE(outcome.unexpectedSlots.empty());
    }
    EXPECT_TRUE(connectingFirst);
    EXPECT_EQ(ClipboardText(), link);
    EXPECT_EQ(launches.Launches().size(), 1u) << "the sign-in page only: Copy opens nothing";
    EXPECT_EQ(SavedSendAs720p(), 0u);
    {
        const auto presentations = peers.Server()->Presentations();
        ASSERT_EQ(presentations.size(), 1u);
        // The server's own address for the presentation has to be the very text shown in the
        // dialog, which the clipboard was compared with above.
        EXPECT_EQ(Win32::FromUtf8(presentations[0].url).GetString(), link);
        EXPECT_TRUE(presentations[0].cloud);
        EXPECT_EQ(ParameterOf(presentations[0], "profileId"), "201");
        EXPECT_EQ(ParameterOf(presentations[0], "presentationTitle"), "Cells and more");
        EXPECT_EQ(ParameterOf(presentations[0], "presentationDescription"), "") << "the browser sign-in reads no metadata";
        ExpectFilesOnTheServer(peers, presentations[0].id);
    }

    // The next production (the saved sign-in) starts with the stored choice
    // and opens its link.
    link.clear();
    {
        // There is no browser step here on purpose: the profile dialog has to follow from the
        // saved sign-in alone.
        ModalScript script;
        script.Then(Dialog::Profile,
                  [&](HWND dialog) {
                      ASSERT_TRUE(ProfilesArrived(dialog));
                      EXPECT_EQ(CheckState(dialog, kSendAs720p), BST_UNCHECKED) << "the stored choice, not the default";
                      // One step down from the prompt is Algebra, id 202, a different profile from
                      // the first round's.
                      SelectItemBelow(dialog, 1);
                      // The title holds characters that are special in XML. OnSubmit escapes them,
                      // and the server must still end up with the title as typed.
                      TypeInto(dialog, kTitle, L"Cells <1> & more");
                      EXPECT_TRUE(IsEnabled(dialog, kSubmit));
                      ClickControl(dialog, kSubmit);
                  })
            .Then(Dialog::Results, [&](HWND dialog) {
                ASSERT_TRUE(ResultShown(dialog));
                // The link is read before the click, as the dialog may be gone after it.
                link = ControlText(dialog, kLink);
                ClickControl(dialog, kMainButton);
            });
        const RoundOutcome outcome = peers.RunProduction();
        EXPECT_EQ(script.Pending(), 0u);
        // One single report of 100 is expected, with no steps in between and no repeat.
        EXPECT_EQ(outcome.progress, std::vector<float>{100.0f});
    }
    // The count goes on from the first production: index 0 is its sign-in page and index 1 the
    // link opened now. A second sign-in page would make it three.
    ASSERT_EQ(launches.Launches().size(), 2u);
    EXPECT_EQ(launches.Launches()[1].arguments, std::vector<std::wstring>{link}) << "View now opens the link";
    const auto presentations = peers.Server()->Presentations();
    ASSERT_EQ(presentations.size(), 2u);
    EXPECT_EQ(ParameterOf(presentations[1], "profileId"), "202");
    EXPECT_EQ(ParameterOf(presentations[1], "presentationTitle"), "Cells <1> & more") << "escaped for the job only";
}

// A single profile leaves nothing to choose, so FillProfiles keeps the list hidden and MoveRowsUp
// closes the gap. The server is not a cloud one here, and the results dialog offers no link but a
// hint to check the status.
TEST(ProductionRoundUpload, OneProfileMovesTheRowsUpAndTheServersLinkIsOfferedToCheck)
{
    RoundSettings settings = BrowserSignIn();
    settings.profiles = {{"Chemistry", "301"}};
    RoundPeers peers(settings);
    ASSERT_TRUE(peers.Ready());
    Win32::LaunchRecorder launches;
    {
        ModalScript script;
        script.Then(Dialog::Browser, peers.BrowserSignInStep(launches))
            .Then(Dialog::Profile,
                  [&](HWND dialog) {
                      ASSERT_TRUE(ProfilesArrived(dialog));
                      Ui::Test::PumpMessages();
                      EXPECT_EQ(ComboItems(dialog, kProfileList), std::vector<std::wstring>{L"Chemistry"});
                      EXPECT_FALSE(IsShown(dialog, kProfileLabel));
                      EXPECT_FALSE(IsShown(dialog, kProfileList));
                      // The rows below move into the profile row's place (dialog units).
                      const auto units = [&](LONG left, LONG top, LONG right, LONG bottom) {
                          // The expected places are in template units and are converted with the
                          // dialog's own font, so the test does not depend on a pixel size.
                          RECT rect{left, top, right, bottom};
                          MapDialogRect(dialog, &rect);
                          return rect;
                      };
                      // The places follow from the gaps in MoveRowsUp: the title label ends at 54,
                      // the title box starts 2 lower at 56 and ends at 70, the description label
                      // starts 8 lower at 78 and ends at 86, and its box starts at 88. That box
                      // keeps its lower edge at 156, so it grows instead of moving.
                      const struct {
                          int id;
                          RECT expected;
                      } rows[] = {
                          {kTitleLabel, units(10, 46, 90, 54)},
                          {kTitle, units(10, 56, 186, 70)},
                          {kDescriptionLabel, units(10, 78, 90, 86)},
                          {kDescription, units(10, 88, 186, 156)},
                      };
                      for (const auto& row : rows) {
                          const RECT actual = ClientRectOf(dialog, row.id);
                          EXPECT_NEAR(actual.left, row.expected.left, 1) << row.id;
                          // The vertical tolerance is wider because MoveRowsUp converts each gap
                          // to pixels by itself, and the roundings add up from row to row.
                          EXPECT_NEAR(actual.top, row.expected.top, 2) << row.id;
                          EXPECT_NEAR(actual.right, row.expected.right, 1) << row.id;
                          EXPECT_NEAR(actual.bottom, row.expected.bottom, 2) << row.id;
                      }
                      // The lone profile is already selected although its list is hidden, so the
                      // title alone holds Submit back.
                      EXPECT_FALSE(IsEnabled(dialog, kSubmit)) << "the one profile, but no title yet";
                      TypeInto(dialog, kTitle, L"Cells");
                      EXPECT_TRUE(IsEnabled(dialog, kSubmit));
                      ClickControl(dialog, kSubmit);
                  })
            .Then(Dialog::Results, [&](HWND dialog) {
                ASSERT_TRUE(ResultShown(dialog));
                // Without a link there is nothing to view or copy, so the main button merely
                // closes the dialog.
                EXPECT_EQ(ControlText(dialog, kMainButton), L"OK");
                EXPECT_FALSE(IsShown(dialog, kCopy));
                EXPECT_FALSE(IsShown(dialog, kLink));
                EXPECT_TRUE(Contains(VisibleTexts(dialog), L"Check the status")) << Win32::ToUtf8(VisibleTexts(dialog).c_str());
                ClickControl(dialog, kMainButton);
            });
        const RoundOutcome outcome = peers.RunProduction();
        EXPECT_EQ(script.Pending(), 0u);
        ExpectHandedOver(outcome);
    }
    EXPECT_EQ(launches.Launches().size(), 1u) << "the sign-in page only: OK only closes";
    const auto presentations = peers.Server()->Presentations();
    ASSERT_EQ(presentations.size(), 1u);
    EXPECT_FALSE(presentations[0].cloud);
    EXPECT_EQ(ParameterOf(presentations[0], "profileId"), "301");
    ExpectFilesOnTheServer(peers, presentations[0].id);
}

// The server holds back its answer to the creation, so no link ever arrives. The dialog's deadline
// is then reached by moving its clock by hand, and the message must still say that the job was
// submitted, because the uploader did take it.
TEST(ProductionRoundUpload, NoLinkWithinSixSecondsEndsWithoutOne)
{
    // No profiles are set, so the server's single one is used and the profile step has just a
    // title to enter.
    RoundPeers peers(BrowserSignIn());
    ASSERT_TRUE(peers.Ready());
    Win32::LaunchRecorder launches;
    bool connectingAt5000 = false;
    {
        ModalScript script;
        script.Then(Dialog::Browser, peers.BrowserSignInStep(launches))
            .Then(Dialog::Profile,
                  [&](HWND dialog) {
                      ASSERT_TRUE(ProfilesArrived(dialog));
                      TypeInto(dialog, kTitle, L"Cells");
                      // The server takes the presentation but never answers.
                      peers.Server()->AddFault(FaultRule::Stall(-1).On("Ovanta.Presentation.Create"));
                      ClickControl(dialog, kSubmit);
                  })
            .Then(Dialog::Results, [&](HWND dialog) {
                // The dialog's clock from here on: each step lets a poll run.
                // Its deadline was set a moment before, at its start.
                Ui::Test::SetManualTicks(true);
                const auto step = [&] {
                    Ui::Test::AdvanceTicks(100);
                    // This wait runs on the real clock, which the manual ticks do not touch,
                    // because answers from other threads need real time to arrive.
                    const auto until = std::chrono::steady_clock::now() + 30ms;
                    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
                };
                // Fifty steps of 100 ticks bring the dialog to 5000, one second short of the
                // limit, where it must still be connecting.
                for (int t = 100; t <= 5000; t += 100)
                    step();
                connectingAt5000 = !IsShown(dialog, kMainButton);
                // Goes on until the button shows, for at most 100 more steps or 10000 ticks. The
                // test thus proves that the wait ends, without fixing the exact tick.
                for (int more = 0; more < 100 && !IsShown(dialog, kMainButton); ++more)
                    step();
                // Real ticks come back before the ASSERT, which could otherwise leave the step
                // with the clock still standing.
                Ui::Test::SetManualTicks(false);
                ASSERT_TRUE(IsShown(dialog, kMainButton));
                EXPECT_EQ(ControlText(dialog, kMainButton), L"OK");
                EXPECT_FALSE(IsShown(dialog, kCopy));
                const std::wstring texts = VisibleTexts(dialog);
                EXPECT_TRUE(Contains(texts, L"successfully submitted")) << Win32::ToUtf8(texts.c_str());
                EXPECT_FALSE(Contains(texts, L"Check the status"));
                ClickControl(dialog, kMainButton);
            });
        const RoundOutcome outcome = peers.RunProduction();
        // Repeated outside the step, so that the tests after this one start with real ticks
        // whatever happened in it.
        Ui::Test::SetManualTicks(false);
        EXPECT_EQ(script.Pending(), 0u);
        ExpectHandedOver(outcome);
    }
    EXPECT_TRUE(connectingAt5000) << "still connecting within the six seconds";
    // The creation request is still being held, so it is let go before the peers are torn down.
    peers.Server()->ReleaseStalls();
}

// The sign-in and the profiles still work here; the hand-over alone fails. The editor must see
// both phases finish but no progress, and the server must hold no presentation.
TEST(ProductionRoundUpload, AnUploaderStoppedBeforeTheUploadIsReportedAndNothingIsDone)
{
    RoundPeers peers(BrowserSignIn());
    ASSERT_TRUE(peers.Ready());
    Win32::LaunchRecorder launches;
    {
        ModalScript script;
        script.Then(Dialog::Browser, peers.BrowserSignInStep(launches))
            .Then(Dialog::Profile,
                  [&](HWND dialog) {
                      ASSERT_TRUE(ProfilesArrived(dialog));
                      TypeInto(dialog, kTitle, L"Cells");
                      // Stopped after the profiles have arrived and right before Submit, so that
                      // the dialog itself is not disturbed and the later hand-over finds no
                      // uploader.
                      peers.Portavo().Stop();
                      ClickControl(dialog, kSubmit);
                  })
            .Then(Dialog::Results, [&](HWND dialog) {
                ASSERT_TRUE(ResultShown(dialog));
                EXPECT_EQ(ControlText(dialog, kMainButton), L"OK");
                EXPECT_FALSE(IsShown(dialog, kCopy));
                const std::wstring texts = VisibleTexts(dialog);
                EXPECT_TRUE(Contains(texts, L"could not be handed to the uploader")) << Win32::ToUtf8(texts.c_str());
                EXPECT_FALSE(Contains(texts, L"successfully submitted"));
                ClickControl(dialog, kMainButton);
            });
        const RoundOutcome outcome = peers.RunProduction();
        EXPECT_EQ(script.Pending(), 0u);
        EXPECT_TRUE(outcome.progress.empty()) << "no 100 for a job nobody took";
        EXPECT_EQ(outcome.phaseFinished, 2);
    }
    EXPECT_TRUE(peers.Server()->Presentations().empty());
}

// Logging out ends the production without a submission. The test then runs another one to show
// that the saved sign-in is really no longer used.
TEST(ProductionRoundUpload, LogOutClearsTheSavedSignInAndOpensTheSignOutPage)
{
    RoundSettings settings;
    settings.browserSignIn = true;
    RoundPeers peers(settings);
    ASSERT_TRUE(peers.Ready());
    Win32::LaunchRecorder launches;
    {
        ModalScript script;
        script.Then(Dialog::Browser, peers.BrowserSignInStep(launches))
            .Then(Dialog::Profile, [&](HWND dialog) {
                ASSERT_TRUE(ProfilesArrived(dialog));
                ClickControl(dialog, kLogOut);
            });
        const RoundOutcome outcome = peers.RunProduction();
        EXPECT_EQ(script.Pending(), 0u);
        EXPECT_EQ(outcome.result, EditorHost::RunResult::NotSubmitted);
        // One phase, not the two of a submitted production: the round ends at the profile dialog.
        EXPECT_EQ(outcome.phaseFinished, 1);
    }
    const auto launched = launches.Launches();
    ASSERT_EQ(launched.size(), 2u);
    // The second launch is the sign-in address with the log-out suffix that OnLogOut appends; the
    // first was the sign-in itself.
    EXPECT_EQ(launched[1].arguments,
              std::vector<std::wstring>{Win32::FromUtf8(peers.ServerBase() + "/login?apiKey=" + kApiKey + "&logout=true")
                                            .GetString()});
    EXPECT_EQ(SavedProfileString(L"UserName"), L"");
    // An empty result covers both a removed value and one saved empty, and the test accepts
    // either.
    EXPECT_EQ(SavedProfileValue(L"AuthCode", REG_BINARY), "") << "the saved sign-in is gone";

    // The next production asks the browser again.
    ModalScript script;
    // If the saved sign-in were still in use, no browser dialog would come and its step would stay
    // pending. Escape then leaves the profile dialog, as this round is only about the sign-in.
    script.Then(Dialog::Browser, peers.BrowserSignInStep(launches))
        .Then(Dialog::Profile, [](HWND) { Ui::Test::PressKey(VK_ESCAPE); });
    peers.RunProduction();
    EXPECT_EQ(script.Pending(), 0u);
    // The third launch is the new sign-in page, after the first sign-in and the sign-out.
    EXPECT_EQ(launches.Launches().size(), 3u);
}

} // namespace
