// The plug-in's dialogs as the editor program shows them on an X display:
// editorhost runs OvantaPlugin.so on a fresh Xvfb against a scripted
// uploader that holds each dialog in one state; the screen must show what
// the program renders, that must match the reviewed picture, and the
// dialogs answer input from the display.

#include "plugin/dialog_screens_support.h"

#include "plugin/controller.h"
#include "plugin/resources/plugin_resources.h"

#include "platform/mfc/win_app.h"
#include "platform/ui/messages.h"
#include "platform/win32/text.h"
#include "recorder/upload/cached_login.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace PluginScreens;
using RecorderUploadTest::FakeAnswer;
using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;
using namespace std::chrono_literals;

// The results dialog's rich text views take their placeholders' places under this id.
constexpr int kRichTextView = 0xE900;

constexpr wchar_t kBrowserSignIn[] =
    L"<VorlaneLogin><Enabled>true</Enabled><LoginPage>https://ovanta.example/Login</LoginPage>"
    L"<LandingPage>https://ovanta.example/done</LandingPage></VorlaneLogin>";
constexpr wchar_t kFormSignIn[] = L"<VorlaneLogin><Enabled>false</Enabled></VorlaneLogin>";
constexpr wchar_t kTwoProfiles[] = L"<rsp stat=\"ok\"><profileList><profile title=\"Seminars\" id=\"s-2\"/>"
                                   L"<profile title=\"Lectures\" id=\"l-1\"/></profileList></rsp>";
constexpr wchar_t kOneProfile[] =
    L"<rsp stat=\"ok\"><profileList><profile title=\"Lectures\" id=\"l-1\"/></profileList></rsp>";

// The uploader's side of a round.
struct Uploader {
    const wchar_t* loginType = kBrowserSignIn;
    const wchar_t* profiles = kOneProfile;
    const wchar_t* upload = L"SUCCESS";     // what Upload answers
    const wchar_t* presentationUrl = L"";   // what GetPresentationUrl answers
    const wchar_t* heldTask = nullptr;      // answered only once released
    std::shared_ptr<HeldTask> held = std::make_shared<HeldTask>();
};

FakeUploaderPipe::Script Script(const Uploader& uploader)
{
    return [uploader](const ReceivedRequest& request) {
        const CString& task = request.taskName;
        if (uploader.heldTask && task == uploader.heldTask)
            return uploader.held->Wait();
        if (task == L"GetAvailableClientVersion")
            return FakeUploaderPipe::Reply(L"4.3.7");
        if (task == L"GetLoginType")
            return FakeUploaderPipe::Reply(uploader.loginType);
        if (task == L"IsManagerAlive")
            return FakeUploaderPipe::Reply(L"Alive");
        if (task == L"GetUserProfilesRecordSettings")
            return FakeUploaderPipe::Reply(uploader.profiles);
        if (task == L"Upload")
            return FakeUploaderPipe::Reply(uploader.upload);
        if (task == L"GetPresentationUrl")
            return FakeUploaderPipe::Reply(uploader.presentationUrl);
        return FakeUploaderPipe::Reply(L"");
    };
}

// A window showing control `shown` and not `hidden`, with `enabled` taking
// input (0: any).
struct Wanted {
    int shown;
    int hidden = 0;
    int enabled = 0;
    bool Matches(const ReportedWindow& w) const { return w.Shows(shown) && !(hidden && w.Shows(hidden)); }
};

// The profile dialog once the profiles are in: the title takes input and
// the rows have their final places.
constexpr Wanted kProfilesIn{IDC_PROFILE_SUBMIT, 0, IDC_PROFILE_TITLE};

std::string Where(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

class DialogScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error();
        const fs::path root = Vorlane::Testing::CurrentRoot();
        production = root / "production.xml";
        report = root / "windows";
        Vorlane::Testing::WriteFile(root / "lecture" / "movie.mp4", std::string(4096, '\x5a'));
        Vorlane::Testing::WriteFile(production, "<production registryKey=\"SOFTWARE\\Vorlane\\Editor\">"
                                                "<file>" + (root / "lecture" / "movie.mp4").string() + "</file>"
                                                "<recordTime>2026-12-16T09:30:00</recordTime></production>");
    }

    // One run of the editor program against the scripted uploader.
    struct Round {
        FakeUploaderPipe pipe;
        EditorProgram program;
    };
    std::unique_ptr<Round> StartRound(const Uploader& uploader)
    {
        fs::remove_all(report);
        auto round = std::unique_ptr<Round>(
            new Round{FakeUploaderPipe(Script(uploader)), EditorProgram(server.Display(), production, report)});
        EXPECT_TRUE(round->program.Started());
        return round;
    }

    // The browser sign-in of an earlier production, as the plug-in keeps it
    // in the editor's profile: no sign-in dialog comes up.
    static void KeepSignIn()
    {
        CWinApp app{L"OvantaPlugin"};
        app.SetRegistryKey(L"Vorlane\\Editor");
        Controller controller;
        CCachedLogin login;
        login.userName = L"ann";
        login.email = L"ann@ovanta.example";
        login.fullName = L"Ann Lee";
        login.authCode = L"AUTH-7";
        controller.SaveLogin(login);
    }

    // Waits until the program shows a wanted window whose render has not
    // changed for a while and the display shows exactly that render; the
    // screenshot then.
    Ui::Test::Image Settled(EditorProgram& program, const Wanted& wanted, ReportedWindow* shown)
    {
        Vorlane::Testing::XClient x(server.Display());
        EXPECT_TRUE(x.Connected());
        long differing = -2;
        Ui::Test::Image last;
        auto since = std::chrono::steady_clock::now();
        const auto end = since + 30s;
        while (std::chrono::steady_clock::now() < end && !program.Exited()) {
            for (const ReportedWindow& window : ReadReport(report)) {
                if (!wanted.Matches(window))
                    continue;
                *shown = window;
                if (wanted.enabled) {
                    const auto controls = ReadControls(report, window);
                    const auto control = controls.find(wanted.enabled);
                    if (control == controls.end() || !control->second.enabled)
                        break;
                }
                const Ui::Test::Image rendered = ReadRender(report, window);
                if (rendered.Empty())
                    break;
                if (last.pixels != rendered.pixels || last.width != rendered.width) {
                    last = rendered;
                    since = std::chrono::steady_clock::now();
                }
                const Ui::Test::Image screen = x.Connected() ? x.Screenshot(window.rect) : Ui::Test::Image{};
                differing = Ui::Test::CountDifferentPixels(screen, rendered);
                if (differing == 0 && std::chrono::steady_clock::now() - since >= 400ms)
                    return screen;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no settled window with control " << wanted.shown << " that the display shows as rendered ("
                      << differing << " pixels differ at " << Where(shown->rect) << "); it showed:\n"
                      << Vorlane::Testing::ReadFile(report / "windows.txt") << "the program "
                      << (program.Exited() ? "ended with " + std::to_string(*program.Exited()) : std::string("runs"))
                      << " and said:\n" << program.Output();
        return {};
    }

    // Clicks the middle of the window's control on the display.
    void Click(const ReportedWindow& window, int id)
    {
        const auto controls = ReadControls(report, window);
        const auto control = controls.find(id);
        ASSERT_NE(control, controls.end()) << "control " << id << " is not shown";
        Vorlane::Testing::XClient x(server.Display());
        ASSERT_TRUE(x.Connected());
        const RECT& r = control->second.rect;
        x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }

    void Type(const std::wstring& text)
    {
        Vorlane::Testing::XClient x(server.Display());
        ASSERT_TRUE(x.Connected());
        x.TypeText(text);
    }

    // Waits until the window no longer covers its place on the display.
    bool LeftTheDisplay(const ReportedWindow& window, const Ui::Test::Image& shown)
    {
        Vorlane::Testing::XClient x(server.Display());
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (x.Connected() && std::chrono::steady_clock::now() < end) {
            const long differing = Ui::Test::CountDifferentPixels(x.Screenshot(window.rect), shown);
            if (differing > static_cast<long>(shown.pixels.size() / 2))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Clicks the close box at the right of the window's caption on the display.
    void ClickCloseBox(const ReportedWindow& window)
    {
        Vorlane::Testing::XClient x(server.Display());
        ASSERT_TRUE(x.Connected());
        x.Click(window.rect.right - 20, window.rect.top + 12);
    }

    Vorlane::Testing::XvfbServer server;
    fs::path production;
    fs::path report;
};

TEST_F(DialogScreens, PreparingDialogWhileTheUploaderHoldsTheSignInMethod)
{
    Uploader uploader;
    uploader.heldTask = L"GetLoginType";
    const auto round = StartRound(uploader);
    FakeUploaderPipe& pipe = round->pipe;
    EditorProgram& program = round->program;
    ASSERT_TRUE(uploader.held->WaitHeld(20s)) << "the preparing dialog asks for the sign-in method; asked:"
                                              << Tasks(pipe) << "\nthe program said:\n" << program.Output();

    ReportedWindow dialog;
    const Ui::Test::Image screen = Settled(program, {IDC_PREPARING_TEXT}, &dialog);
    ASSERT_FALSE(screen.Empty());
    EXPECT_EQ(dialog.title, "Vorlane Ovanta");
    ExpectMatchesReviewed(screen, "screens_preparing");

    // Closed as a window manager closes it: the production is not submitted.
    Vorlane::Testing::XClient x(server.Display());
    ASSERT_TRUE(x.RequestClose(dialog.title));
    // The phase ends at once; the call still waiting on the uploader is let go then.
    EXPECT_TRUE(program.Said("export PreProductionWork\nhost PluginPhaseFinished\n")) << program.Output();
    uploader.held->Release();
    const auto exit = program.WaitExit(30s);
    ASSERT_TRUE(exit.has_value()) << program.Output();
    EXPECT_EQ(*exit, 1) << program.Output();
    EXPECT_TRUE(program.Said("export PreProductionWork FALSE\nexport PluginCleanup\n")) << program.Output();
}

TEST_F(DialogScreens, DialogsBeforeTheSubmitAndTheirCancelButtons)
{
    const struct Case {
        const char* picture;
        const wchar_t* loginType;
        const wchar_t* profiles;
        bool keepSignIn;
        Wanted shown;
        const char* tasks;       // what the uploader was asked in all
    } cases[] = {
        {"screens_login", kFormSignIn, kOneProfile, false, {IDC_LOGIN_PASSWORD},
         " GetAvailableClientVersion GetLoginType"},
        {"screens_profile_two", kBrowserSignIn, kTwoProfiles, true, kProfilesIn,
         " GetAvailableClientVersion GetLoginType GetUserProfilesRecordSettings"},
        {"screens_profile_one", kBrowserSignIn, kOneProfile, true, kProfilesIn,
         " GetAvailableClientVersion GetLoginType GetUserProfilesRecordSettings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        if (c.keepSignIn)
            KeepSignIn();
        const auto round = StartRound({.loginType = c.loginType, .profiles = c.profiles});
        FakeUploaderPipe& pipe = round->pipe;
        EditorProgram& program = round->program;
        ReportedWindow dialog;
        const Ui::Test::Image screen = Settled(program, c.shown, &dialog);
        ASSERT_FALSE(screen.Empty()) << "asked:" << Tasks(pipe);
        EXPECT_EQ(dialog.title, "Vorlane Ovanta");
        ExpectMatchesReviewed(screen, c.picture);

        Click(dialog, IDCANCEL);
        const auto exit = program.WaitExit(30s);
        ASSERT_TRUE(exit.has_value()) << program.Output();
        EXPECT_EQ(*exit, 1) << "cancelled: not submitted\n" << program.Output();
        EXPECT_NE(program.Output().find("export PreProductionWork FALSE"), std::string::npos) << program.Output();
        EXPECT_EQ(Tasks(pipe), c.tasks);
    }
}

TEST_F(DialogScreens, ResultsDialogInEachStateAfterSubmitOnTheDisplay)
{
    KeepSignIn();
    const struct Case {
        const char* picture;
        const wchar_t* heldTask;
        const wchar_t* upload;
        const wchar_t* presentationUrl;
        Wanted wanted;
        int closeButton;   // 0: the caption's close box
        int done;          // reports of 100 % to the editor: one for a job the uploader took
    } cases[] = {
        {"screens_results_connecting", L"Upload", L"SUCCESS", L"", {kRichTextView, IDC_RESULTS_VIEW}, 0, 0},
        {"screens_results_link", nullptr, L"SUCCESS",
         L"ErrorCode=0;FromVorlaneCloud=1;PresentationUrl=https://ovanta.example/Play/7a2c;",
         {IDC_RESULTS_LINK}, 0, 1},
        {"screens_results_status", nullptr, L"SUCCESS",
         L"ErrorCode=0;FromVorlaneCloud=0;PresentationUrl=https://media.example/Play/7a2c;",
         {IDC_RESULTS_VIEW, IDC_RESULTS_LINK}, 0, 1},
        // No link within 6 s: the closing state, whose button is "OK".
        {"screens_results_no_link", nullptr, L"SUCCESS", L"", {IDC_RESULTS_VIEW, IDC_RESULTS_LINK}, IDC_RESULTS_VIEW,
         1},
        // The uploader refused the job: the failure in the closing state's layout.
        {"screens_results_hand_off_failed", nullptr, L"FULL", L"", {IDC_RESULTS_VIEW, IDC_RESULTS_LINK},
         IDC_RESULTS_VIEW, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const Uploader uploader{.upload = c.upload, .presentationUrl = c.presentationUrl, .heldTask = c.heldTask};
        const auto round = StartRound(uploader);
        FakeUploaderPipe& pipe = round->pipe;
        EditorProgram& program = round->program;

        // The title typed on the display makes Submit go.
        ReportedWindow profile;
        ASSERT_FALSE(Settled(program, kProfilesIn, &profile).Empty()) << "asked:" << Tasks(pipe);
        Click(profile, IDC_PROFILE_TITLE);
        Type(L"Lecture 7");
        ASSERT_FALSE(Settled(program, {IDC_PROFILE_SUBMIT, 0, IDC_PROFILE_SUBMIT}, &profile).Empty());
        Click(profile, IDC_PROFILE_SUBMIT);
        ASSERT_TRUE(program.Said("export PreProductionWork TRUE")) << program.Output();

        ReportedWindow results;
        const Ui::Test::Image screen = Settled(program, c.wanted, &results);
        ASSERT_FALSE(screen.Empty()) << "asked:" << Tasks(pipe);
        ExpectMatchesReviewed(screen, c.picture);

        if (c.closeButton)
            Click(results, c.closeButton);
        else
            ClickCloseBox(results);
        EXPECT_TRUE(LeftTheDisplay(results, screen)) << "the dialog closes";
        // The hand-off still waiting on the uploader is let go once the dialog is gone.
        uploader.held->Release();
        EXPECT_TRUE(program.Said("export RunPlugin TRUE")) << program.Output();
        const auto exit = program.WaitExit(30s);
        ASSERT_TRUE(exit.has_value()) << program.Output();
        EXPECT_EQ(*exit, 0) << "the production ran\n" << program.Output();
        const std::string output = program.Output();
        int done = 0;
        for (auto at = output.find("host SetProgress 100.0\n"); at != std::string::npos;
             at = output.find("host SetProgress 100.0\n", at + 1))
            ++done;
        EXPECT_EQ(done, c.done) << output;
    }
}

} // namespace
