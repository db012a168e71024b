// The sign-in dialog with a real controller against a scripted uploader on
// the pipe, and the editor stand-in's metadata.
#include "plugin/login_dlg.h"

#include "plugin/call_thread.h"
#include "plugin/controller.h"
#include "plugin/controller_test_support.h"
#include "plugin/ovanta_plugin_app.h"
#include "plugin/plugin_strings.h"
#include "plugin/resources/plugin_resources.h"

#include "platform/gdi/gdi.h"
#include "platform/mfc/win_app.h"
#include "platform/outside/editorhost/editor_host.h"
#include "platform/shell/launch.h"
#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "recorder/upload/upload_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>
#include <log4cxx/logger.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace YarbekPlugin {
namespace {

using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;

constexpr wchar_t kPassword[] = L"s3cret-Pa55";

// The extra character holds the terminating null GetWindowTextW writes, and the resize drops it
// again: "ann" needs a buffer of 4, and the returned count of 3 becomes the size.
std::wstring TextOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The controller may send other tasks through the same pipe, so the tests count sign-ins by task
// name and not by the total of requests.
std::vector<ReceivedRequest> SignInRequests(const FakeUploaderPipe& pipe)
{
    std::vector<ReceivedRequest> requests;
    for (const ReceivedRequest& request : pipe.Requests())
        if (request.taskName == L"Authenticate")
            requests.push_back(request);
    return requests;
}

class SignIn : public ::testing::Test {
protected:
    // Both calls change state outside the fixture, so it is set before each test and does not
    // depend on which test ran earlier.
    void SetUp() override
    {
        RegisterPluginStrings(nullptr);
        AllowAnyTitleCharacters = 0;
    }
    // Undoes the manual ticks of the polling test, even when a failed ASSERT has left the test
    // body early.
    void TearDown() override { Win32::ResetClock(); }

    // Types the user name and the password as the user does (the focus
    // starts in the user name field) and presses Enter.
    static void EnterAndLogIn(HWND dialog, const std::wstring& userName, const std::wstring& password)
    {
        Type(dialog, userName, password);
        Ui::Test::PressKey(VK_RETURN);
        PumpDialog(dialog);
    }
    static void Type(HWND dialog, const std::wstring& userName, const std::wstring& password)
    {
        // Keys go where the focus is when they are pressed.
        Ui::Test::TypeText(userName);
        // Tab moves the focus once IsDialogMessageW has handled it. Without the pump in between,
        // the password would be typed into the user name field.
        Ui::Test::PressKey(VK_TAB);
        PumpDialog(dialog);
        Ui::Test::TypeText(password);
        PumpDialog(dialog);
    }
    // What the dialog's own loop does with the input waiting.
    static void PumpDialog(HWND dialog)
    {
        MSG msg;
        // The null window takes in messages for all windows of the thread. The loop ends as soon
        // as the queue is empty, so it does not wait for an answer from the call thread; tests
        // that need one use PumpUntil.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // IsDialogMessageW consumes Tab and Enter as dialog navigation, turning Enter into the
            // default button's command. What it leaves is translated, so that key presses can
            // become characters.
            if (!::IsDialogMessageW(dialog, &msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
    }
};

// Has a plain CWinApp as the application, so a dialog created with a null host finds none through
// AfxGetApp either. Tests that bring their own CYarbekPluginApp derive from SignIn directly.
class LoginDialog : public SignIn {
protected:
    CWinApp app{L"OvantaPlugin"};
};

TEST_F(LoginDialog, EachResultCodeHasItsAnswer)
{
    // The replies run through the real controller, so the table covers the step from reply to
    // result code as well as the one from code to string. An "ok" reply with an empty authCode
    // counts as no connection, while an empty reply ends up with the default text.
    const struct Case {
        const char* name;
        const wchar_t* reply; // the uploader's answer to Authenticate
        UINT message;         // 0: signed in, the dialog ends with IDOK
    } cases[] = {
        {"signed in",
         L"<rsp stat=\"ok\"><authCode>A1</authCode><email>ann@x.example</email>"
         L"<userDisplayName>Ann Example</userDisplayName></rsp>",
         0},
        {"wrong password", L"<rsp stat=\"fail\" err=\"3\"></rsp>", IDS_INVALID_CREDENTIALS},
        {"unknown code", L"<rsp stat=\"fail\" err=\"7\"></rsp>", IDS_INVALID_CREDENTIALS},
        {"locked by an administrator", L"<rsp stat=\"fail\" err=\"8\"></rsp>", IDS_ACCOUNT_LOCKED},
        {"not a presenter", L"<rsp stat=\"fail\" err=\"12\"></rsp>", IDS_INVALID_ACCESS_LEVEL},
        {"too many attempts", L"<rsp stat=\"fail\" err=\"13\"></rsp>", IDS_TOO_MANY_LOGIN_ATTEMPTS},
        {"no auth code", L"<rsp stat=\"ok\"><authCode></authCode></rsp>", IDS_NO_CONNECTION},
        {"no answer", L"", IDS_INVALID_CREDENTIALS},
    };
    // Every log line at every level: the password must never be among them.
    struct AllLevels {
        // The order of these two members matters: level is initialised from root. The destructor
        // puts the saved level back, so later tests log as before.
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        log4cxx::LevelPtr level = root->getLevel();
        AllLevels() { root->setLevel(log4cxx::Level::getAll()); }
        ~AllLevels() { root->setLevel(level); }
    };
    // The optional allows the level to be restored ahead of the final check, and still restores it
    // if an ASSERT returns early.
    std::optional<AllLevels> allLevels(std::in_place);
    RecorderUploadTest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUploaderPipe pipe([&](const ReceivedRequest& request) {
            return FakeUploaderPipe::Reply(request.taskName == L"Authenticate" ? CString(c.reply) : CString());
        });
        EditorHost::Production production;
        // The case of the names varies between the tests ("title" here, "Title" further down), and
        // the title is expected to be found both times.
        production.metadata = {{L"title", L"Week 1"}, {L"Description", L"Intro/overview"}};
        EditorHost::CEditorHost host(production);
        Ui::Test::MessageBoxResponder boxes;
        // Has to be in place before the dialog runs, because ShowMessage would otherwise wait for
        // someone to close the box.
        boxes.AnswerAll(IDOK);
        Controller controller;
        // Declared after the controller and the host, so it is destroyed before them; it keeps raw
        // pointers to both.
        CLoginDlg dialog(&controller, nullptr, &host);
        bool openAfterBox = false;
        // Registered ahead of DoModal, which does not return until the dialog ends; the function
        // runs inside that modal loop.
        Ui::Test::RunInNextModalLoop([&](HWND window) {
            EnterAndLogIn(window, L"ann", kPassword);
            // displayName is filled in OnCallDone just before EndDialog, so it signals success. If
            // it stays empty, the posted cancel makes DoModal return IDCANCEL and the test fails
            // instead of hanging.
            if (c.message == 0) {
                // The dialog ends itself; a dialog that does not is cancelled.
                if (!PluginTest::PumpUntil([&] { return !controller.MetaData().displayName.IsEmpty(); }))
                    ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            PluginTest::PumpUntil([&] { return !boxes.Calls().empty(); });
            // The box is recorded before OnCallDone has returned. The extra 20 ms give a dialog
            // that wrongly closes after a refusal the time to do so.
            PluginTest::PumpFor(std::chrono::milliseconds(20));
            openAfterBox = ::IsWindow(window) && ::IsWindowVisible(window);
            ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(dialog.DoModal(), c.message == 0 ? IDOK : IDCANCEL);
        // Ends the call thread before the pipe's requests are counted, so that no late request can
        // change the result.
        controller.StopCallThread();

        const auto requests = SignInRequests(pipe);
        // An ASSERT, because the following checks index the first request.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].payload.find("<username>ann</username>"), std::string::npos);
        EXPECT_NE(requests[0].payload.find("<password>" + Win32::ToUtf8(kPassword) + "</password>"),
                  std::string::npos);
        // Holds for refusals too, since OnOK stores the name when it queues the call.
        EXPECT_EQ(controller.MetaData().userName, CString(L"ann"));
        const auto calls = boxes.Calls();
        if (c.message == 0) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(controller.MetaData().displayName, CString(L"Ann Example"));
            EXPECT_EQ(controller.MetaData().email, CString(L"ann@x.example"));
            EXPECT_EQ(controller.MetaData().title, CString(L"Week 1"));
            // The slash is dropped on the way from the host: "Intro/overview" arrives as
            // "Introoverview".
            EXPECT_EQ(controller.MetaData().description, CString(L"Introoverview"));
            EXPECT_EQ(controller.GetEmail(), CString(L"ann@x.example"));
            continue;
        }
        EXPECT_TRUE(openAfterBox) << "a refusal leaves the dialog open for another attempt";
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, PluginString(c.message).GetString());
        EXPECT_EQ(calls[0].caption, L"Vorlane Plugin");
        // The low four bits of a message box type select its buttons; masking them out keeps icon
        // or modality flags from affecting the comparison.
        EXPECT_EQ(calls[0].type & 0xF, static_cast<UINT>(MB_OK));
        EXPECT_TRUE(controller.MetaData().title.IsEmpty()) << "only a sign-in reads the metadata";
    }
    allLevels.reset();
    // The capture spans all cases, so this covers the accepted sign-in as well as each refusal.
    EXPECT_FALSE(log.Contains(Win32::ToUtf8(kPassword))) << log.Text();
    // The texts as the user reads them.
    EXPECT_EQ(PluginString(IDS_TOO_MANY_LOGIN_ATTEMPTS).Find(L"log in attempts.\r\n\r\nPlease wait a few minutes"), 52);
    EXPECT_EQ(PluginString(IDS_NO_CONNECTION), CString(L"No connection available."));
}

TEST_F(LoginDialog, MissingUserNameOrPasswordQueuesNothing)
{
    // An empty string types nothing but Tab is still pressed, so the second case leaves the first
    // field blank and fills the other.
    const struct {
        const wchar_t* userName;
        const wchar_t* password;
    } cases[] = {{L"ann", L""}, {L"", kPassword}, {L"", L""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(std::wstring(c.userName) + L"/" + c.password));
        // Nothing should reach this pipe; it is there so that an unwanted request would be
        // recorded.
        FakeUploaderPipe pipe([](const ReceivedRequest&) { return FakeUploaderPipe::Reply(L""); });
        Ui::Test::MessageBoxResponder boxes;
        boxes.AnswerAll(IDOK);
        Controller controller;
        CLoginDlg dialog(&controller, nullptr, nullptr);
        std::vector<PluginCallType> queued;
        Ui::Test::RunInNextModalLoop([&](HWND window) {
            EnterAndLogIn(window, c.userName, c.password);
            PluginTest::PumpUntil([&] { return !boxes.Calls().empty(); });
            const auto kinds = controller.QueuedKinds();
            queued.assign(kinds.begin(), kinds.end());
            ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, L"A username and password are required to log in.");
        EXPECT_EQ(calls[0].caption, L"Vorlane Plugin");
        EXPECT_TRUE(queued.empty());
        // An empty queue alone could also mean that the thread had already taken the call. A
        // thread that was not started rules that out.
        EXPECT_FALSE(controller.IsCallThreadStarted());
        // The check for missing input comes before OnOK stores the user name.
        EXPECT_TRUE(controller.MetaData().userName.IsEmpty());
        controller.StopCallThread();
        EXPECT_TRUE(pipe.Requests().empty());
    }
}

TEST_F(LoginDialog, LoggingInAgainSendsAnotherSignIn)
{
    FakeUploaderPipe pipe([](const ReceivedRequest& request) {
        return FakeUploaderPipe::Reply(request.taskName == L"Authenticate" ? L"<rsp stat=\"fail\" err=\"3\"></rsp>"
                                                                            : L"");
    });
    Ui::Test::MessageBoxResponder boxes;
    boxes.AnswerAll(IDOK);
    Controller controller;
    CLoginDlg dialog(&controller, nullptr, nullptr);
    bool buttonsEnabled = false;
    Ui::Test::RunInNextModalLoop([&](HWND window) {
        EnterAndLogIn(window, L"ann", kPassword);
        // Does not wait for the first answer. Both fields still hold their text, because OnOK
        // clears its own copy of the password and not the edit control, so Enter alone sends the
        // same sign-in again.
        Ui::Test::PressKey(VK_RETURN);
        PumpDialog(window);
        PluginTest::PumpUntil([&] { return boxes.Calls().size() >= 2; });
        // Read before the cancel is posted, as the buttons are gone once DoModal returns.
        buttonsEnabled = ::IsWindowEnabled(::GetDlgItem(window, IDOK)) && ::IsWindowEnabled(::GetDlgItem(window, IDCANCEL));
        ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    controller.StopCallThread();
    EXPECT_TRUE(buttonsEnabled);
    EXPECT_EQ(SignInRequests(pipe).size(), 2u);
    EXPECT_EQ(boxes.Calls().size(), 2u);
}

// The polls another part may start keep themselves going until they have an answer.
TEST_F(LoginDialog, PollResultsQueueTheNextPoll)
{
    // With the clock standing still, the delay before the next poll does not run out. The queued
    // call therefore stays visible to QueuedKinds and no request reaches the pipe.
    Win32::SetManualTicks(true);
    const struct Case {
        const char* name;
        // A function and not a finished record, because the array is const and a unique_ptr cannot
        // be copied from it; the call makes a fresh record that can be given away.
        std::unique_ptr<IBaseCalls> (*make)();
        std::vector<PluginCallType> queued;
    } cases[] = {
        {"uploader alive", [] { return std::unique_ptr<IBaseCalls>(new CallIsManagerAliveRecord); },
         {CallIsManagerAlive}},
        {"no endpoint yet", [] { return std::unique_ptr<IBaseCalls>(new CallGetLastEndpointRecord); },
         {CallGetLastEndpoint}},
        {"an endpoint",
         [] {
             auto record = std::make_unique<CallGetLastEndpointRecord>();
             // A non-empty endpoint is what ends this poll: the same kind of record without one
             // queues another CallGetLastEndpoint.
             record->endpoint = L"https://ovanta.example/";
             return std::unique_ptr<IBaseCalls>(std::move(record));
         },
         {}},
        {"the token's user name",
         [] {
             auto record = std::make_unique<CallGetUserNameRecord>();
             record->userName = std::make_unique<CString>(L"ann");
             return std::unique_ptr<IBaseCalls>(std::move(record));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUploaderPipe pipe([](const ReceivedRequest&) { return FakeUploaderPipe::Reply(L""); });
        Controller controller;
        CLoginDlg dialog(&controller, nullptr, nullptr);
        LRESULT taken = 0;
        std::vector<PluginCallType> queued;
        Ui::Test::RunInNextModalLoop([&](HWND window) {
            // release() gives the record to OnCallDone, which frees it. SendMessageW returns after
            // the handler has run, so the queue can be read straight away, and its result is the
            // handler's own 1.
            taken = ::SendMessageW(window, WM_PLUGIN_CALL_DONE, reinterpret_cast<WPARAM>(c.make().release()), 0);
            const auto kinds = controller.QueuedKinds();
            queued.assign(kinds.begin(), kinds.end());
            ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(taken, 1);
        EXPECT_EQ(queued, c.queued);
        // The next poll waits its half second.
        EXPECT_TRUE(pipe.Requests().empty());
    }
}

// Runs act in the first modal loop whose window is the sign-in dialog; the
// preparing dialog's loops before it are passed by.
void RunInSignInDialog(std::function<void(HWND)> act)
{
    // Next is copied with every new registration; the shared pointer lets all copies refer to one
    // action.
    auto shared = std::make_shared<std::function<void(HWND)>>(std::move(act));
    struct Next {
        std::shared_ptr<std::function<void(HWND)>> act;
        void operator()(HWND window) const
        {
            // The password field identifies the sign-in dialog. In a window without it, the same
            // functor registers itself again for the next modal loop.
            if (::GetDlgItem(window, IDC_LOGIN_PASSWORD)) {
                (*act)(window);
                return;
            }
            // Slows the repeated registration down, so that it does not spin while the preparing
            // dialog is busy.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Ui::Test::RunInNextModalLoop(Next{act});
        }
    };
    Ui::Test::RunInNextModalLoop(Next{shared});
}

// As the plug-in runs it: the application's controller and the editor's metadata.
TEST_F(SignIn, FormSignInFollowsThePreparingDialog)
{
    // result is what LoginAndPrepare returns; PreProductionWork goes on to the profile selection
    // when it is not 0.
    const struct {
        const char* name;
        bool logIn; // else Cancel
        int result;
    } cases[] = {{"signed in", true, 1}, {"cancelled", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUploaderPipe pipe([](const ReceivedRequest& request) {
            // With this login type disabled the controller falls back to the form dialog, which
            // the check of IsBrowserSignIn at the end confirms.
            if (request.taskName == L"GetLoginType")
                return FakeUploaderPipe::Reply(L"<VorlaneLogin><Enabled>false</Enabled></VorlaneLogin>");
            if (request.taskName == L"Authenticate")
                return FakeUploaderPipe::Reply(L"<rsp stat=\"ok\"><authCode>A1</authCode><email>ann@x.example</email>"
                                               L"<userDisplayName>Ann</userDisplayName></rsp>");
            return FakeUploaderPipe::Reply(L"4.3.7");
        });
        EditorHost::Production production;
        production.metadata = {{L"Title", L"Week 1"}};
        EditorHost::CEditorHost host(production);
        CYarbekPluginApp app;
        // The host given here is where the dialog's metadata comes from, so the title check also
        // covers the lookup of IPluginHost. The key carries the Software prefix that
        // ApplicationRegistryKey removes.
        app.Initialize(&host, L"Software\\Brisolt\\Editor");
        Controller& controller = *app.GetController();
        const bool logIn = c.logIn;
        RunInSignInDialog([logIn](HWND window) {
            if (logIn)
                EnterAndLogIn(window, L"ann", kPassword);
            else
                ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(controller.LoginAndPrepare(nullptr), c.result);
        controller.StopCallThread();
        // After a cancel both stay empty, since the metadata is read when a sign-in succeeds.
        EXPECT_EQ(controller.MetaData().displayName, CString(c.logIn ? L"Ann" : L""));
        EXPECT_EQ(controller.MetaData().title, CString(c.logIn ? L"Week 1" : L""));
        EXPECT_EQ(SignInRequests(pipe).size(), c.logIn ? 1u : 0u);
        EXPECT_FALSE(controller.IsBrowserSignIn());
    }
}

TEST_F(LoginDialog, LooksAsReviewedWithGreyLabelsAndOpensTheTutorial)
{
    Controller controller;
    CLoginDlg dialog(&controller, nullptr, nullptr);
    COLORREF labelBack = 0, linkBack = 0;
    HBRUSH labelBrush = nullptr, linkBrush = nullptr;
    std::vector<Win32::Launch> launched;
    Ui::Test::RunInNextModalLoop([&](HWND window) {
        // Types without pressing Enter, so the picture shows filled fields and the controller's
        // queue stays empty to the end.
        Type(window, L"ann@x.example", kPassword);
        Vorlane::Testing::ExpectMatchesGolden(window, VORLANE_PLUGIN_GOLDEN_DIR, "login");
        EXPECT_EQ(TextOf(::GetDlgItem(window, IDC_LOGIN_USERNAME)), L"ann@x.example");

        // A memory DC is enough, as the handler does no drawing and at most sets the background
        // colour. It is set to white before each message, so that a value other than white shows
        // the handler changed it.
        const HDC dc = ::CreateCompatibleDC(nullptr);
        ::SetBkColor(dc, RGB(255, 255, 255));
        labelBrush = reinterpret_cast<HBRUSH>(::SendMessageW(
            window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
            reinterpret_cast<LPARAM>(::GetDlgItem(window, IDC_LOGIN_PASSWORD_LABEL))));
        labelBack = ::GetBkColor(dc);
        ::SetBkColor(dc, RGB(255, 255, 255));
        linkBrush = reinterpret_cast<HBRUSH>(::SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                            reinterpret_cast<LPARAM>(::GetDlgItem(window, 2164))));
        linkBack = ::GetBkColor(dc);
        ::DeleteDC(dc);

        // The hidden tutorial link's command.
        Win32::LaunchRecorder launches;
        ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_LOGIN_TUTORIAL, STN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(window, IDC_LOGIN_TUTORIAL)));
        // The recorder goes out of scope with this function, so its launches are copied out for
        // the checks after DoModal.
        launched = launches.Launches();
        ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(labelBack, RGB(247, 247, 247));
    EXPECT_EQ(linkBack, RGB(255, 255, 255)) << "only the two labels get the grey text background";
    EXPECT_NE(labelBrush, nullptr);
    EXPECT_EQ(linkBrush, labelBrush) << "every static is drawn on the dialog's background";
    ASSERT_EQ(launched.size(), 1u);
    // The link is the last argument of the launch. Its ver=1.0.0 and product come from the version
    // and the product name that OnTutorial passes on.
    EXPECT_EQ(launched[0].arguments.back(),
              L"https://redirect.vorlane.example/redirect.asp?target=bsovantaplugtutorial&product=brisoltstudio"
              L"&lang=enu&ver=1.0.0&os=win");
    EXPECT_TRUE(controller.QueuedKinds().empty());
}

} // namespace
} // namespace YarbekPlugin
