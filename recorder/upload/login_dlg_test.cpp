// The password sign-in dialog through the real uploader and the Ovanta test
// server, and its notices when the recorder is offline.
#include "recorder/upload/cached_login.h"
#include "recorder/upload/login_dlg.h"
#include "recorder/upload/sign_in.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/connection_status.h"
#include "foundation/settings/profile_cache.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/launch.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using RecorderUploadTest::TestMainFrame;
using Vorlane::OvantaServer::FaultRule;

// The two overloads let the checks below compare CString fields and the std::wstring text of
// recorded message boxes with plain narrow literals.
std::string Text(const CString& text) { return Win32::ToUtf8(text); }
std::string Text(const std::wstring& text) { return Win32::ToUtf8(text); }

// Holds at most 511 characters plus the terminator, so a longer text comes back cut. The zeroed
// buffer makes a missing control read as an empty string, the same as an empty field.
std::string ItemText(HWND dialog, int id)
{
    wchar_t buffer[512] = {};
    ::GetDlgItemTextW(dialog, id, buffer, 512);
    return Win32::ToUtf8(buffer);
}

// False for a missing control too, and for a control whose dialog is itself hidden, because
// IsWindowVisible also looks at the parents.
bool Visible(HWND dialog, int id) { return ::IsWindowVisible(::GetDlgItem(dialog, id)); }

// Sets the text without moving the focus or sending keystrokes. A test that needs the field's
// focus handling has to send WM_SETFOCUS itself.
void Type(HWND dialog, int id, const wchar_t* text) { ::SetDlgItemTextW(dialog, id, text); }

// Sent, not posted: the command has been handled when this returns, so a test can look at the
// controls on the next line. If the handler opens a message box, the call returns only after that
// box is answered. The zero high word is BN_CLICKED.
void Press(HWND dialog, int id) { ::SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }

// Online: an endpoint and a good check. Offline: no endpoint known.
void SetConnectionState(bool online)
{
    // This is one instance for the whole process and keeps what it was last told, so the tests set
    // it before they open a dialog.
    CConnectionStatus& status = CConnectionStatus::Instance();
    status.SetEndpoint(online ? L"https://server.test/rest.ashx" : L"");
    status.AddCheckResult(online);
}

// Tests on this fixture choose the connection state themselves and build a communicator that has
// no uploader behind it.
class LoginDialog : public GdiplusTest::Started {};

// The uploader and the server, ready, and the recorder online.
class LoginDialogOnline : public LoginDialog {
protected:
    void SetUp() override
    {
        LoginDialog::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no dialog is opened
        // against a server or uploader that did not come up.
        ASSERT_TRUE(server.Started());
        ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));
        SetConnectionState(true);
    }

    // The order of these members matters. The uploader is started with the server's address and
    // the frame keeps a pointer to the communicator, so each is built after what it needs and
    // destroyed before it.
    Vorlane::Testing::OvantaServerInstance server;
    Vorlane::Testing::DebugPortavo portavo{VORLANE_PORTAVO, server.Url()};
    CUploaderCommunicator communicator;
    TestMainFrame frame{&communicator};
};

} // namespace

TEST_F(LoginDialogOnline, ExplainsARefusalThenSignsThePresenterIn)
{
    Ui::Test::MessageBoxResponder boxes;
    std::string passwordAfterRefusal, nameAfterRefusal;
    boxes.OnUnexpected([&](const Ui::Test::MessageBoxCall& call) {
        // Read while the box is still up, so these values show what the refusal left in the fields
        // and not what the retry types next.
        passwordAfterRefusal = ItemText(call.owner, 1127);
        nameAfterRefusal = ItemText(call.owner, 1125);
        // The retry is posted, so it waits in the queue instead of starting a second sign-in
        // inside the handler that is still showing this box.
        Type(call.owner, 1127, L"secret");
        ::PostMessage(call.owner, WM_COMMAND, IDOK, 0);
        return IDOK;
    });
    // Has to be armed before DialogLogin, which returns only when the dialog has closed. The same
    // holds for the other callbacks in these tests.
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        Type(dialog, 1125, L"alice");
        Type(dialog, 1127, L"wrong");
        ::CheckDlgButton(dialog, 1042, BST_CHECKED);
        Press(dialog, IDOK);
    });
    CCachedLogin login;
    ASSERT_TRUE(DialogLogin(frame, nullptr, true, login));

    const auto calls = boxes.Calls();
    // Two attempts ran but only the first was refused, so exactly one box is expected.
    ASSERT_EQ(calls.size(), 1u) << "server code 3 is explained once";
    EXPECT_EQ(Text(calls[0].caption), "Unable to Log In");
    // rfind with position 0 can only match at the very start, so this compares the beginning of
    // the text and leaves the rest open.
    EXPECT_EQ(Text(calls[0].text).rfind("You must enter a valid username and password", 0), 0u);
    EXPECT_EQ(passwordAfterRefusal, "") << "a refusal clears the password";
    EXPECT_EQ(nameAfterRefusal, "alice");

    EXPECT_EQ(Text(login.userName), "alice");
    EXPECT_EQ(Text(login.password), "secret");
    EXPECT_EQ(Text(login.fullName), "Alice Example");
    EXPECT_FALSE(login.isGuest);
    EXPECT_EQ(login.authCode, communicator.GetSessionAuthCode());
    // A new cache object reads back what the worker stored through its own, which shows that the
    // sign-in was saved outside the dialog.
    CProfileCache cache;
    CString fullName, email, hash, authCode, active;
    EXPECT_TRUE(cache.GetPresenter(L"alice", fullName, email, hash, authCode));
    bool guest = true;
    ASSERT_TRUE(cache.GetActiveUser(active, guest, email));
    EXPECT_EQ(Text(active), "alice");
    EXPECT_TRUE(cache.GetRememberMe());
}

TEST_F(LoginDialogOnline, ExplainsEachRefusalOfTheServer)
{
    // nameSelected tells whether the whole user name is expected to be selected when the box
    // appears.
    struct Case {
        int code;
        const char* caption;
        const char* textStart;
        bool nameSelected;
    };
    // Code 149 gets the same caption and opening words as the wrong password in the test above.
    // Only 8 and 12 expect the name to be selected.
    const Case cases[] = {
        {8, "Account Locked", "This presenter account has been locked by an administrator.", true},
        {12, "Unable to Log In", "Invalid Access Level.", true},
        {13, "Account Locked", "Your account has been locked due to too many failed log in attempts.", false},
        {149, "Unable to Log In", "You must enter a valid username and password", false},
    };
    for (const Case& c : cases) {
        // Each case adds its own rule and makes a single Authenticate call, so call 1 is the one
        // refused.
        server->AddFault(FaultRule::StatFail(c.code, "refused").On("Ovanta.Auth.Authenticate").AtCall(1));
        Ui::Test::MessageBoxResponder boxes;
        // Zero means no selection, so the comparison below cannot succeed by accident if the box
        // never opens.
        DWORD selection = 0;
        boxes.OnUnexpected([&](const Ui::Test::MessageBoxCall& box) {
            // Asked while the box is open, since the dialog must have made the selection before it
            // shows the explanation. The posted cancel then ends the dialog without another
            // attempt.
            selection = static_cast<DWORD>(::SendMessage(::GetDlgItem(box.owner, 1125), EM_GETSEL, 0, 0));
            ::PostMessage(box.owner, WM_COMMAND, IDCANCEL, 0);
            return IDOK;
        });
        Ui::Test::RunInNextModalLoop([&](HWND dialog) {
            Type(dialog, 1125, L"alice");
            Type(dialog, 1127, L"secret");
            Press(dialog, IDOK);
        });
        CCachedLogin login;
        EXPECT_FALSE(DialogLogin(frame, nullptr, true, login)) << c.code;
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u) << c.code;
        EXPECT_EQ(Text(calls[0].caption), c.caption) << c.code;
        EXPECT_EQ(Text(calls[0].text).rfind(c.textStart, 0), 0u) << c.code;
        // EM_GETSEL packs the start into the low word and the end into the high word. With all 5
        // letters of "alice" selected that is start 0 and end 5, or 5 * 65536 = 327680.
        EXPECT_EQ(selection == MAKELONG(0, 5), c.nameSelected) << c.code;
        EXPECT_TRUE(login.userName.IsEmpty()) << "a failed sign-in copies nothing";
    }
}

TEST_F(LoginDialogOnline, IgnoresCancelWhileTheSignInIsUnderWay)
{
    // Keeps Authenticate unanswered long enough for the callback to try to cancel and inspect the
    // dialog while the worker is still busy.
    server->AddFault(FaultRule::Delay(500).On("Ovanta.Auth.Authenticate"));
    bool stillOpen = false, spinnerShown = false, buttonsHidden = false;
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        Type(dialog, 1125, L"alice");
        Type(dialog, 1127, L"secret");
        Press(dialog, IDOK);
        // Cancel and the window's close message are separate ways out, and both must be ignored
        // while the worker runs. The state is read only after both have been tried.
        Press(dialog, IDCANCEL);
        ::SendMessage(dialog, WM_CLOSE, 0, 0);
        stillOpen = ::IsWindow(dialog) && ::IsWindowVisible(dialog);
        spinnerShown = Visible(dialog, 21003);
        buttonsHidden = !Visible(dialog, IDOK) && !Visible(dialog, IDCANCEL) && !Visible(dialog, 1125);
    });
    CCachedLogin login;
    // The ignored cancel must not linger either: the attempt still ends in success and its result
    // is copied.
    EXPECT_TRUE(DialogLogin(frame, nullptr, true, login)) << "the worker's answer ends it";
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(spinnerShown);
    EXPECT_TRUE(buttonsHidden);
    EXPECT_EQ(Text(login.userName), "alice");
}

TEST_F(LoginDialogOnline, OpensTheForgotPasswordPageOfTheEndpoint)
{
    // Catches the launch, so the test can examine the address that was to be opened.
    Win32::LaunchRecorder launches;
    // Pressing Enter on the link control activates it without the test having to know where the
    // link text is drawn. The cancel then ends the dialog, which is why DialogLogin returns false.
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        ::SendMessage(::GetDlgItem(dialog, 1041), WM_KEYDOWN, VK_RETURN, 0);
        Press(dialog, IDCANCEL);
    });
    CCachedLogin login;
    EXPECT_FALSE(DialogLogin(frame, nullptr, true, login));
    const auto launched = launches.Launches();
    ASSERT_EQ(launched.size(), 1u);
    const std::wstring url = launched[0].arguments.at(0);
    // The page must take the place of the endpoint's last part. Appending it after rest.ashx would
    // pass this check but fail the next one.
    EXPECT_NE(url.find(L"/ForgotPassword.aspx"), std::wstring::npos);
    EXPECT_EQ(url.find(L"rest.ashx"), std::wstring::npos);
}

TEST_F(LoginDialog, ChecksTheFieldsBeforeSigningIn)
{
    // For a presenter, first and second are user name and password. For a guest they are guest
    // name and account holder's e-mail.
    struct Case {
        bool guest;
        const wchar_t* first;
        const wchar_t* second;
        const char* caption;
    };
    // Spaces alone count as an empty name or password. A blank e-mail is refused once typed,
    // although the untouched hint is accepted in the guest test below, and "holder@nodot" fails
    // because a host name needs at least one dot.
    const Case cases[] = {
        {false, L"   ", L"secret", "Unable to Sign in User"},
        {false, L"alice", L" ", "Unable to Sign in User"},
        {true, L"", L"holder@x.test", "Unable to sign in guest."},
        {true, L"Gus", L"   ", "Invalid email address."},
        {true, L"Gus", L"holder@nodot", "Invalid email address."},
    };
    // Online, so that the dialog itself opens and not the offline notice.
    SetConnectionState(true);
    CUploaderCommunicator communicator; // no uploader: nothing may reach it
    TestMainFrame frame(&communicator);
    for (const Case& c : cases) {
        Ui::Test::MessageBoxResponder boxes;
        // Starts as true so that the check below fails if no box ever opens.
        bool spinnerShown = true;
        boxes.OnUnexpected([&](const Ui::Test::MessageBoxCall& box) {
            spinnerShown = Visible(box.owner, 21003);
            ::PostMessage(box.owner, WM_COMMAND, IDCANCEL, 0);
            return IDOK;
        });
        Ui::Test::RunInNextModalLoop([&](HWND dialog) {
            if (c.guest) {
                // Guest mode comes first. The holder field then gets its focus message before any
                // text, as it would from a user, because it starts out showing a hint.
                Press(dialog, 1033);
                ::SendMessage(::GetDlgItem(dialog, 1029), WM_SETFOCUS, 0, 0);
                Type(dialog, 1023, c.first);
                Type(dialog, 1029, c.second);
            } else {
                Type(dialog, 1125, c.first);
                Type(dialog, 1127, c.second);
            }
            // The box opens and is answered inside this call, and the posted cancel then closes
            // the dialog.
            Press(dialog, IDOK);
        });
        CCachedLogin login;
        EXPECT_FALSE(DialogLogin(frame, nullptr, true, login));
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u) << c.caption;
        EXPECT_EQ(Text(calls[0].caption), c.caption);
        EXPECT_FALSE(spinnerShown) << "no sign-in started";
    }
}

TEST_F(LoginDialog, SignsAGuestInWithTheFieldsAsTyped)
{
    SetConnectionState(true);
    CUploaderCommunicator communicator;
    TestMainFrame frame(&communicator);
    std::string hint, submitText, nameLabel;
    bool linkHidden = false;
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        Press(dialog, 1033);
        // Read before anything is typed. The e-mail field is then left alone on purpose, so the
        // dialog has to tell its own hint from an address.
        hint = ItemText(dialog, 1029);
        submitText = ItemText(dialog, IDOK);
        linkHidden = !Visible(dialog, 1041);
        // Both conditions count: the guest label must appear and the presenter label must go, or
        // the two would be shown together.
        nameLabel = Visible(dialog, 1035) && !Visible(dialog, 1007) ? "guest" : "presenter";
        Type(dialog, 1023, L" Gus ");
        Press(dialog, IDOK);
    });
    CCachedLogin login;
    // Succeeds with no uploader running, because a guest is accepted on the cache route without
    // any lookup.
    ASSERT_TRUE(DialogLogin(frame, nullptr, true, login));
    EXPECT_EQ(hint, "Email of account holder (leave blank if unknown)");
    EXPECT_EQ(submitText, "&Submit");
    EXPECT_TRUE(linkHidden);
    EXPECT_EQ(nameLabel, "guest");
    EXPECT_TRUE(login.isGuest);
    // The worker trims its own copy of the guest name, so the spaces show that the result comes
    // from the dialog's field.
    EXPECT_EQ(Text(login.fullName), " Gus ") << "untrimmed";
    EXPECT_EQ(Text(login.email), "") << "the hint is no address";
    EXPECT_TRUE(login.authCode.IsEmpty());
    EXPECT_FALSE(communicator.HasSession());
}

TEST_F(LoginDialog, OfflineItSignsInFromTheCacheOrSaysWhyNot)
{
    SetConnectionState(false);
    CUploaderCommunicator communicator; // the uploader is not running
    TestMainFrame frame(&communicator);

    std::string notice;
    // The first modal window here is already the notice, not the sign-in dialog, since offline
    // with an empty cache there is nobody to sign in.
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        notice = ItemText(modal, 1154);
        Press(modal, IDOK);
    });
    CCachedLogin none;
    EXPECT_FALSE(DialogLogin(frame, nullptr, true, none)) << "no presenter is remembered";
    EXPECT_EQ(notice, "Unable to connect to the server.");

    // One remembered presenter is enough for the dialog to open offline, so the two attempts below
    // get past the first notice.
    ASSERT_TRUE(CProfileCache().SavePresenter(L"alice", L"Alice Example", L"a@x.test", L"secret", L"CACHED"));
    std::string unableText;
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        // Armed before the sign-in starts, so that it meets the notice opened by the worker's
        // answer. The dialog handle is captured by copy and does not depend on the outer
        // callback's frame.
        Ui::Test::RunInNextModalLoop([&, dialog](HWND unable) {
            unableText = ItemText(unable, 1010);
            Press(unable, IDOK);
            ::PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        // "bob" is not in the cache, so the worker returns kLoginNotCachedInstalled and the dialog
        // reports that it could not connect.
        Type(dialog, 1125, L"bob");
        Type(dialog, 1127, L"x");
        Press(dialog, IDOK);
        // Pump here until the worker answers: left idle, the dialog's own loop
        // would hand it the callback meant for the notice the answer opens.
        MSG msg;
        // Ends when the spinner disappears. Comparing with > 0 also stops on WM_QUIT, which gives
        // 0, and on an error, which gives -1.
        while (Visible(dialog, 21003) && ::GetMessage(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    });
    CCachedLogin bob;
    EXPECT_FALSE(DialogLogin(frame, nullptr, true, bob));
    EXPECT_EQ(unableText, "ERROR - Could not connect to ");

    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        // The name differs in case from the saved one. The sign-in still succeeds because the
        // worker hashes the password with the lower-cased name.
        Type(dialog, 1125, L"ALICE");
        Type(dialog, 1127, L"secret");
        Press(dialog, IDOK);
    });
    CCachedLogin alice;
    ASSERT_TRUE(DialogLogin(frame, nullptr, true, alice));
    EXPECT_EQ(Text(alice.userName), "ALICE") << "as typed";
    EXPECT_EQ(Text(alice.authCode), "CACHED");
    // The cached code is also placed in the communicator's session, although no uploader is
    // running.
    EXPECT_EQ(Text(communicator.GetSessionAuthCode()), "CACHED");
}

TEST_F(LoginDialog, SignInUserChoosesTheBrowserOrTheDialog)
{
    SetConnectionState(false);
    CUploaderCommunicator communicator;
    TestMainFrame frame(&communicator);
    // With true the first modal window is the browser login, with false the offline notice, and
    // the caption tells them apart.
    for (const bool browser : {true, false}) {
        std::wstring caption(64, L'\0');
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            // GetWindowTextW returns the length without the terminator, so the resize drops the
            // unused padding that would otherwise spoil the comparison.
            caption.resize(static_cast<size_t>(::GetWindowTextW(modal, caption.data(), 64)));
            Press(modal, browser ? IDCANCEL : IDOK);
        });
        CCachedLogin login;
        EXPECT_FALSE(SignInUser(frame, nullptr, true, login, browser, L"https://server.test/login",
                                L"https://server.test/landing"));
        // Offline without a remembered presenter: the notice instead of the dialog.
        EXPECT_EQ(Text(caption), browser ? "Vorlane Ovanta Login" : "") << browser;
    }
}

// A portable copy is a program with "USBConfig.xml" two folders up, so the
// test runs a copy of itself laid out that way.
TEST_F(LoginDialog, APortableCopyExplainsAnUnknownPresenterAndRemembersNobody)
{
    // The variable is set only for the copy started below. Without it the test would keep copying
    // and starting itself.
    if (!std::getenv("VORLANE_PORTABLE_COPY")) {
        const std::filesystem::path folder = Vorlane::Testing::CurrentRoot() / "Stick";
        std::filesystem::create_directories(folder / "App");
        std::ofstream(folder / "USBConfig.xml") << "<?xml version=\"1.0\"?><USBConfig/>\n";
        const std::filesystem::path copy = folder / "App" / "recorder";
        // This link names the running program, so the copy contains the same tests.
        std::filesystem::copy_file("/proc/self/exe", copy);
        // The filter repeats this test's name and must follow a rename, because a filter that
        // matches nothing still exits with 0. Output is discarded, so a failure in the copy shows
        // only as a nonzero status; run the copy by hand for details.
        const std::string command = "VORLANE_PORTABLE_COPY=1 '" + copy.string() +
                                    "' --gtest_filter=LoginDialog.APortableCopyExplainsAnUnknownPresenterAndRemembersNobody"
                                    " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << "the portable copy's checks";
        // The original process stops here, and everything below runs only in the copy.
        return;
    }
    // Checked first, since the expectations below mean nothing if the layout was not recognised.
    ASSERT_TRUE(IsPortableMode());
    SetConnectionState(false);
    CUploaderCommunicator communicator;
    TestMainFrame frame(&communicator);
    ASSERT_TRUE(CProfileCache().SavePresenter(L"alice", L"Alice Example", L"a@x.test", L"secret", L"CACHED"));
    // On a portable copy the unknown name gives kLoginNotCachedPortable, which is explained in a
    // message box. The installed recorder opens its own notice window for the same case.
    Ui::Test::MessageBoxResponder boxes;
    boxes.OnUnexpected([&](const Ui::Test::MessageBoxCall& box) {
        ::PostMessage(box.owner, WM_COMMAND, IDCANCEL, 0);
        return IDOK;
    });
    bool rememberShown = true;
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        rememberShown = Visible(dialog, 1042);
        Type(dialog, 1125, L"bob");
        Type(dialog, 1127, L"x");
        Press(dialog, IDOK);
    });
    CCachedLogin login;
    EXPECT_FALSE(DialogLogin(frame, nullptr, true, login));
    EXPECT_FALSE(rememberShown);
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Text(calls[0].caption), "Unable to Log In");
    EXPECT_EQ(Text(calls[0].text).rfind("User not found on portable recorder.", 0), 0u);

    // The worker passes the remember flag on unchanged and has no portable check of its own, so
    // the tick must be dropped outside it.
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        ::CheckDlgButton(dialog, 1042, BST_CHECKED); // hidden, but even so
        Type(dialog, 1125, L"alice");
        Type(dialog, 1127, L"secret");
        Press(dialog, IDOK);
    });
    CCachedLogin alice;
    ASSERT_TRUE(DialogLogin(frame, nullptr, true, alice));
    EXPECT_FALSE(CProfileCache().GetRememberMe()) << "a portable copy remembers no sign-in";
}
