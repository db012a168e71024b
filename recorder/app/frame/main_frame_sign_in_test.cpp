// The frame's sign-in state: sign-in and sign-out through the real uploader
// and the test server, the profile, folder and captioning selections, the
// choice of an upload's profile, the hand-off, the uploader's access to the
// files and the endpoint dialog.
#include "recorder/app/frame/frame_test_support.h"

#include "recorder/app/dialogs/small_dialogs_resources.h"
#include "recorder/upload/browser_login/fake_browser.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/login_worker.h"
#include "recorder/upload/portable_upload_dlg.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/settings/connection_status.h"
#include "foundation/settings/profile_cache.h"
#include "foundation/settings/user_info.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/launch.h"
#include "platform/win32/accounts.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <pwd.h>
#include <sys/acl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;

namespace {

std::string U(const CString& text) { return Win32::ToUtf8(text); }
std::string U(const std::wstring& text) { return Win32::ToUtf8(text); }
std::string U(const wchar_t* text) { return Win32::ToUtf8(std::wstring(text)); }

// Reads a dialog control's text. The zeroed buffer makes a control that isn't there read as an
// empty string, and text beyond 511 characters is cut, so longer texts can't be compared whole.
std::string ItemText(HWND window, int id)
{
    wchar_t buffer[512] = {};
    ::GetDlgItemTextW(window, id, buffer, 512);
    return Win32::ToUtf8(buffer);
}

std::string WindowText(HWND window)
{
    wchar_t buffer[256] = {};
    ::GetWindowTextW(window, buffer, 256);
    return Win32::ToUtf8(buffer);
}

// Sends the command as a button click would, with notification code 0. It is sent, not posted, so
// the dialog's handler has finished when this returns and the next line can rely on what the
// button changed.
void Press(HWND dialog, int id) { ::SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }

// Returns the items in the order of the list. CB_GETLBTEXT takes no buffer length, so an item must
// fit in 256 characters with its terminator.
std::vector<std::string> ComboItems(HWND combo)
{
    std::vector<std::string> items;
    const int count = static_cast<int>(::SendMessage(combo, CB_GETCOUNT, 0, 0));
    // A count of CB_ERR (-1), from a handle that is no combo box, skips the loop and gives an
    // empty list.
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        ::SendMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        items.push_back(Win32::ToUtf8(text));
    }
    return items;
}

// The newest four checks all succeeded, or all failed (offline).
void SetConnection(bool online)
{
    CConnectionStatus& status = CConnectionStatus::Instance();
    // Held over the endpoint and all four results, so another thread that takes the same lock sees
    // the old state or the new one, not a mixture.
    CSingleLock lock(&status.GetLock(), TRUE);
    status.SetEndpoint(L"https://server.test/rest.ashx");
    for (int i = 0; i < 4; ++i)
        status.AddCheckResult(online);
}

// Returns the hash kept in the profile cache for a presenter. A missing entry gives a marker text
// instead of an empty string, because an entry with an empty hash is a valid state that the
// browser sign-in test checks for.
CString StoredHash(const CString& userName)
{
    CString fullName, email, hash, authCode;
    if (!CProfileCache().GetPresenter(userName, fullName, email, hash, authCode))
        return L"<no entry>";
    return hash;
}

// What the process logs, every logger, while it lives.
class LogCapture {
public:
    // Attaches a file appender to the root logger and lowers the root level to debug. The former
    // level is remembered first, so the destructor can put it back.
    LogCapture() : m_path(CurrentRoot() / "frame.log")
    {
        auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%c %m%n"));
        // The last argument turns appending off: each capture starts with an empty file, even when
        // an earlier one used the same path.
        m_appender = std::make_shared<log4cxx::FileAppender>(layout, m_path.string(), false);
        // Text() reads the file while the appender still has it open, so every message must reach
        // the file at once rather than wait in a buffer.
        m_appender->setImmediateFlush(true);
        log4cxx::Logger::getRootLogger()->addAppender(m_appender);
        m_level = log4cxx::Logger::getRootLogger()->getLevel();
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getDebug());
    }
    ~LogCapture()
    {
        log4cxx::Logger::getRootLogger()->removeAppender(m_appender);
        log4cxx::Logger::getRootLogger()->setLevel(m_level);
    }
    // Reads the file afresh on each call, so it returns what was logged up to that moment and may
    // be called repeatedly during a test.
    std::string Text() const
    {
        std::ifstream in(m_path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    fs::path m_path;
    std::shared_ptr<log4cxx::FileAppender> m_appender;
    log4cxx::LevelPtr m_level;
};

// An application held by an automation client: the frame's first activation
// makes no offers and signs nobody in by itself.
class CountingApp : public FrameTest::TestRecorderApp {
public:
    CountingApp() : TestRecorderApp(FALSE, TRUE) {}
    // Counts the notifications instead of passing them to a client, so a test can check that a
    // sign-in or sign-out was announced.
    HRESULT FireRecorderStatusChanged() override
    {
        ++statusChanges;
        return S_OK;
    }
    int statusChanges = 0;
};

// The scripted communicator with a session, the endpoint settings and the
// hand-off as they are asked for.
class RecordingCommunicator : public FrameTest::ScriptedCommunicator {
public:
    // An auto-reset event that starts unsignalled: each successful wait uses up one signal, so a
    // later wait needs another RestartUploads() call.
    RecordingCommunicator() : restarted(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}
    ~RecordingCommunicator() override { CloseHandle(restarted); }

    // Keeps just the user name and the code, the two values the session getters return. The lock
    // covers both, so they change together for a reader on another thread.
    void SetSession(const CString& user, const CString&, const CString&, const CString& code) override
    {
        std::lock_guard lock(m_lock);
        m_user = user;
        m_authCode = code;
    }
    void ClearSession() override
    {
        std::lock_guard lock(m_lock);
        ++clearedSessions;
        m_user.Empty();
        m_authCode.Empty();
    }
    // The code alone decides whether there is a session; a user name with an empty code counts as
    // none.
    bool HasSession() override
    {
        std::lock_guard lock(m_lock);
        return !m_authCode.IsEmpty();
    }
    CString GetSessionAuthCode() override
    {
        std::lock_guard lock(m_lock);
        return m_authCode;
    }
    CString GetSessionUserName() override
    {
        std::lock_guard lock(m_lock);
        return m_user;
    }
    CString GetLastEndpoint() override { return lastEndpoint; }
    // Records the address and the sync flag and reports success, but leaves lastEndpoint alone.
    // The endpoint dialog test relies on this: each of its cases starts from the same address.
    bool SetEndpoint(CString endpoint, bool sync) override
    {
        endpoints.emplace_back(U(endpoint), sync);
        return true;
    }
    bool ShouldIgnoreSslErrors() override { return ignoreSslErrors; }
    bool SetIgnoreSslErrors(bool ignore) override
    {
        sslSettings.push_back(ignore);
        return true;
    }
    bool HasUploadingPresentations() override { return uploading; }
    void DelUploadingAndProcessingPresentations() override { ++uploadsDeleted; }
    // Records the submission before it returns the scripted answer, so a test can also inspect a
    // hand-off that was refused.
    int SubmitPresentationAs(const CPresentation& presentation, const CCachedLogin& presenter) override
    {
        submitted.push_back({U(presentation.title), U(presenter.userName), U(presenter.authCode), presenter.isGuest});
        return submitResult;
    }
    // Signals the event so that a test can wait for the call instead of assuming it was made
    // before SubmitPresentation() returned.
    bool RestartUploads() override
    {
        SetEvent(restarted);
        return true;
    }

    struct Submission {
        std::string title;
        std::string userName;
        std::string authCode;
        bool guest;
    };

    CString lastEndpoint = L"https://server.test";
    bool ignoreSslErrors = false;
    bool uploading = false;
    // The answer of SubmitPresentationAs(): 0 stands for a queued job, and the hand-off test uses
    // -1 for a refused one.
    int submitResult = 0;
    int clearedSessions = 0;
    int uploadsDeleted = 0;
    std::vector<std::pair<std::string, bool>> endpoints;
    std::vector<bool> sslSettings;
    std::vector<Submission> submitted;
    HANDLE restarted;

private:
    // Guards the session's user and code and the count of cleared sessions. The other recorded
    // values are read and written without it.
    std::mutex m_lock;
    CString m_user;
    CString m_authCode;
};

// The uploader does not answer: the sign-in checks the profile cache.
class OfflineCommunicator : public FrameTest::ScriptedCommunicator {
public:
    bool IsUploaderAlive() override { return false; }
    bool IsEndpointAvailable() override { return false; }
};

// The offline sign-in of the password dialog's worker.
int OfflineSignIn(const CString& userName, const CString& password)
{
    // Runs the worker's login step directly on the calling thread, with no dialog, and returns its
    // result code. As the communicator reports neither uploader nor endpoint, the outcome depends
    // on what earlier sign-ins left in the profile cache.
    OfflineCommunicator offline;
    CLoginWorker worker(offline, true);
    worker.userName = userName;
    worker.password = password;
    return worker._TryLogin();
}

// The frame made as the program makes it, its window never shown, its
// connection monitor stopped: the tests set the connection state themselves.
class FrameOver : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        FrameTest::RegisterFrameClass();
        Tallybird::Reset();
    }
    void TearDown() override
    {
        // The frame holds pointers to the engine, the two presentations and the communicator,
        // which are members of the fixtures. Its window is destroyed here, before those members
        // go, so that nothing it does while closing touches a dead object.
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
        frame = nullptr;
        GdiplusTest::Started::TearDown();
    }

    // Creates the frame and its window and returns it. The communicator stays owned by the caller
    // and must outlive the window. SetLoginType() and StartPageItem() use the frame and so may be
    // called only after this.
    CMainFrame* Make(IUploaderCommunicator* communicator)
    {
        frame = new CMainFrame(&engine, communicator, &current, &test);   // deletes itself with its window
        EXPECT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle)) << "the frame's window";
        frame->StopConnectionMonitor();
        frame->MoveWindow(0, 0, 600, 500);
        return frame;
    }
    void SetLoginType(bool browser, const CString& loginPage = L"https://server.test/login",
                      const CString& landingPage = L"https://server.test/landing")
    {
        // The three values are written under the frame's own lock, so a reader that takes it can't
        // combine the new login type with the old page addresses.
        EnterCriticalSection(&frame->loginTypeLock);
        frame->browserLoginEnabled = browser;
        frame->loginPageUrl = loginPage;
        frame->landingPageUrl = landingPage;
        LeaveCriticalSection(&frame->loginTypeLock);
    }
    HWND StartPageItem(int id) { return ::GetDlgItem(frame->startPage->m_hWnd, id); }

    CountingApp app;
    FrameTest::ScriptedEngine engine;
    CPresentation current;
    CPresentation test;
    FrameTest::TestPages pages;
    CMainFrame* frame = nullptr;
};

// Over the scripted communicator.
class FrameSignIn : public FrameOver {
protected:
    void SetUp() override
    {
        FrameOver::SetUp();
        // The communicator's list stands for the profiles of nobody in particular. It is filled
        // before the frame is made, and it is also the list the frame falls back to when the
        // presenter signs out.
        communicator.profiles.Add(CProfileCacheData{L"Upload and Decide Later", -1, true, true});
        // Gives the current presentation a manifest file of its own in the test's folder, which
        // Saved() reads back.
        current.manifestPath = (CurrentRoot() / "current.xml").string();
        ASSERT_NE(Make(&communicator), nullptr);
        // Password sign-in is the default for these tests; a test that needs the browser switches
        // it after this.
        SetLoginType(false);
        SetConnection(true);
    }
    // Puts the signed-in state in place without a dialog: a session in the communicator and the
    // same presenter, with the same code, in the engine. Both are needed, since the hand-off takes
    // the presenter from the engine while the session getters answer from the communicator.
    void SignInAlice()
    {
        communicator.SetSession(L"alice", L"", L"a@x.test", L"AUTH-A");
        RecordingPresentationInfo info;
        info.userName = L"alice";
        info.fullName = L"Alice Example";
        info.email = L"a@x.test";
        info.authCode = L"AUTH-A";
        info.passwordHash = L"HASH";
        engine.SetPresentationInfo(info);
    }
    // Gives the frame and the communicator the same list, replacing what either had. A refresh
    // then finds no difference until the test changes communicator.profiles.
    void UseProfiles(std::initializer_list<CProfileCacheData> entries)
    {
        frame->profileCache.RemoveAll();
        for (const CProfileCacheData& entry : entries)
            frame->profileCache.Add(entry);
        communicator.profiles.Copy(frame->profileCache);
    }
    // The current presentation as its manifest reads back.
    CPresentation Saved()
    {
        // Loads the file into a new object, so a check on it fails when the frame changed the
        // presentation in memory but did not write it.
        CPresentation saved;
        saved.Load(current.manifestPath);
        return saved;
    }

    RecordingCommunicator communicator;
};

// Over the real uploader and the test server.
class FrameSignInWithPortavo : public FrameOver {
protected:
    using Adjust = Vorlane::Testing::OvantaServerInstance::Adjust;

    // Starts the parts in the order in which they depend on each other: the server first, because
    // its address registers the uploader, then the uploader, and the frame only once the
    // communicator can reach both. The optional adjust function changes the server's configuration
    // before it starts.
    void StartWith(const Adjust& adjust = {})
    {
        server.emplace("server", adjust);
        ASSERT_TRUE(server->Started());
        portavo.emplace(VORLANE_PORTAVO, server->Url());
        ASSERT_TRUE(portavo->Registered());
        ASSERT_TRUE(portavo->WaitUntilReady(communicator, server->Url()));
        ASSERT_NE(Make(&communicator), nullptr);
        SetConnection(true);
        // A refusal fails the test instead of leaving the dialog open.
        boxes.OnUnexpected([](const Ui::Test::MessageBoxCall& box) {
            // The cancel is posted, not sent: the box first returns IDOK to the code that showed
            // it, and the owning dialog handles the cancel afterwards in its message loop.
            ADD_FAILURE() << "unexpected box: " << U(box.text);
            ::PostMessage(box.owner, WM_COMMAND, IDCANCEL, 0);
            return IDOK;
        });
        const std::string url = server->Url();
        base = url.substr(0, url.find('/', url.find("://") + 3));
    }
    void TearDown() override
    {
        // The reverse of the start: the frame closes while the uploader still runs, and the
        // uploader stops before its server does.
        FrameOver::TearDown();
        portavo.reset();
        server.reset();
    }

    std::optional<Vorlane::Testing::OvantaServerInstance> server;
    std::optional<Vorlane::Testing::DebugPortavo> portavo;
    CUploaderCommunicator communicator;
    std::string base;
    Ui::Test::MessageBoxResponder boxes;
};

// The account the tests run under.
std::wstring OwnAccount()
{
    // An account without a passwd entry is given by its number as text, for example "1000", which
    // is also how an access list prints a user it can't name.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? Win32::WideFromUtf8(entry->pw_name) : std::to_wstring(::geteuid());
}

// A modal loop the test did not plan for is cancelled and noted.
void GuardAgainstModal(bool& opened)
{
    // The flag is captured by reference and must live until the loop has come or the test ends. If
    // no modal loop opens, the callback just stays registered and the flag stays false.
    Ui::Test::RunInNextModalLoop([&opened](HWND modal) {
        opened = true;
        Press(modal, IDCANCEL);
    });
}

} // namespace

// --- signing in and out -------------------------------------------------------

TEST_F(FrameSignInWithPortavo, ThePasswordDialogStoresTheTypedPasswordsHashWhichARememberedSignInKeeps)
{
    StartWith();
    SetLoginType(false);
    LogCapture log;
    // The callback has to be registered before ShowLoginDialog(), which runs the dialog's modal
    // loop and returns only after the dialog has closed.
    Ui::Test::RunInNextModalLoop([](HWND dialog) {
        ::SetDlgItemTextW(dialog, 1125, L"alice");
        ::SetDlgItemTextW(dialog, 1127, L"secret");
        ::CheckDlgButton(dialog, 1042, BST_CHECKED);
        Press(dialog, IDOK);
    });
    frame->ShowLoginDialog(frame);
    ASSERT_TRUE(frame->IsSignedIn());
    // Computed here from the typed name and password, independently of the frame, as the value
    // that both the profile cache and the engine must hold.
    const CString typedHash = MakePasswordHash(L"alice", L"secret");
    const CString authCode = communicator.GetSessionAuthCode();
    ASSERT_FALSE(authCode.IsEmpty());
    EXPECT_EQ(U(StoredHash(L"alice")), U(typedHash));
    EXPECT_EQ(U(engine.info.userName), "alice");
    EXPECT_EQ(U(engine.info.fullName), "Alice Example");
    EXPECT_EQ(U(engine.info.authCode), U(authCode));
    EXPECT_EQ(U(engine.info.passwordHash), U(typedHash)) << "the engine keeps the hash, not the password";
    EXPECT_EQ(engine.info.guest, 0);
    EXPECT_FALSE(frame->IsGuestPresenter());
    // The whole sign-in is announced exactly once, however many values it changes.
    EXPECT_EQ(app.statusChanges, 1);
    // The presenter's profiles, in the frame and on the start page.
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    // The expected list comes from the communicator itself, so the test needs no fixed number of
    // profiles. One title known from the server's data shows that the start page was filled with
    // this presenter's list.
    communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
    ASSERT_EQ(frame->profileCache.GetSize(), profiles.GetSize());
    const std::vector<std::string> shown = ComboItems(StartPageItem(kIdProfileCombo));
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Alice's lectures"), shown.end());

    // The next start: the remembered sign-in, whose password is the stored hash.
    communicator.ClearSession();
    bool dialogOpened = false;
    GuardAgainstModal(dialogOpened);
    frame->ShowLoginDialog(frame);
    EXPECT_FALSE(dialogOpened) << "a remembered presenter is signed in without the dialog";
    ASSERT_TRUE(frame->IsSignedIn());
    // Treating the remembered hash as a typed password would store a hash of the hash. The online
    // sign-in here might not show that, but the offline one with "secret" below would then fail.
    EXPECT_EQ(U(StoredHash(L"alice")), U(typedHash)) << "re-saving a remembered login keeps the hash";
    EXPECT_EQ(U(engine.info.passwordHash), U(typedHash));

    // Offline the typed password still signs in, an empty one does not.
    EXPECT_EQ(OfflineSignIn(L"alice", L"secret"), kLoginSucceeded);
    EXPECT_EQ(OfflineSignIn(L"alice", L""), kLoginCachedPasswordMismatch);

    const std::string logged = log.Text();
    // Finding this line proves that the capture works. Without it, the searches for secrets below
    // would also pass on an empty log.
    EXPECT_NE(logged.find("ShowLoginDialog(): signed in the presenter alice"), std::string::npos) << logged;
    // The typed password, its hash and the session's code must each be absent from the log of both
    // sign-ins and the offline attempts.
    for (const std::string& secret : {std::string("secret"), U(typedHash), U(authCode)})
        EXPECT_EQ(logged.find(secret), std::string::npos) << "logged: " << secret;
}

// Follows a browser sign-in from the launched page to the stored state, then signs out with the
// same button. The server is configured for browser login, and the login and landing pages are on
// its own address, so the fake browser can really visit them.
TEST_F(FrameSignInWithPortavo, ABrowserSignInStoresNoHashAndTheButtonThenSignsOutInTheBrowser)
{
    StartWith([](Vorlane::OvantaServer::ServerConfig& config) { config.useVorlaneLogin = true; });
    SetLoginType(true, Win32::FromUtf8(base + "/login"), Win32::FromUtf8(base + "/landing"));
    LogCapture log;
    // The dialog's timers now move only when the test advances the clock, so the moment at which
    // the page is launched doesn't depend on the speed of the machine.
    Ui::Test::SetManualTicks(true);
    Win32::LaunchRecorder launches;
    Ui::Test::RunInNextModalLoop([&](HWND) {
        // Advances the clock by 750 ms and handles the messages that became due. Exactly one page
        // must have been launched by then.
        Ui::Test::AdvanceTicks(750);
        Ui::Test::PumpMessages();
        const auto launched = launches.Launches();
        ASSERT_EQ(launched.size(), 1u);
        // The launched address already has a query, so the name and password are appended as
        // further parameters with "&". This takes the place of filling in the login page's form.
        BrowserLoginTest::Browse(U(launched[0].arguments.at(0)) + "&userName=alice&password=secret");
    });
    frame->ShowLoginDialog(frame);
    ASSERT_TRUE(frame->IsSignedIn());
    const CString authCode = communicator.GetSessionAuthCode();
    // An empty text means that the entry exists with no hash; StoredHash() would return its marker
    // if there were no entry at all.
    EXPECT_EQ(U(StoredHash(L"alice")), "") << "a browser sign-in has no password to hash";
    EXPECT_EQ(OfflineSignIn(L"alice", L""), kLoginCachedPasswordMismatch) << "no hash of an empty password";
    EXPECT_EQ(U(engine.info.authCode), U(authCode));
    EXPECT_TRUE(engine.info.passwordHash.IsEmpty());
    CString active, email;
    // Starts as true, so the check for false below passes only if GetActiveUser() really wrote the
    // value.
    bool guest = true;
    ASSERT_TRUE(CProfileCache().GetActiveUser(active, guest, email));
    EXPECT_EQ(U(active), "alice");
    EXPECT_FALSE(guest);

    // The sign-in button now signs out, in the recorder and in the browser.
    frame->ShowLoginDialog(frame);
    // Both sign-in and sign-out have run, so the clock can go back to normal before the results
    // are checked.
    Ui::Test::SetManualTicks(false);
    EXPECT_FALSE(frame->IsSignedIn());
    EXPECT_FALSE(communicator.HasSession());
    EXPECT_FALSE(CProfileCache().GetActiveUser(active, guest, email));
    const auto launched = launches.Launches();
    // The first launch was the login page and the second is the sign-out page; the recorder keeps
    // both because it lives through the whole test.
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(U(launched[1].arguments.at(0)),
              base + "/login?apiKey=7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b&logout=true");
    EXPECT_EQ(log.Text().find(U(authCode)), std::string::npos);
}

TEST_F(FrameSignInWithPortavo, AGuestIsTheActiveUserWithoutAPresenterEntry)
{
    StartWith();
    SetLoginType(false);
    // The button 1033 is pressed before the guest's name is entered. Press() returns after the
    // dialog has handled it, so the name field is set in the dialog's new state.
    Ui::Test::RunInNextModalLoop([](HWND dialog) {
        Press(dialog, 1033);
        ::SetDlgItemTextW(dialog, 1023, L"Gus");
        ::CheckDlgButton(dialog, 1042, BST_CHECKED);
        Press(dialog, IDOK);
    });
    frame->ShowLoginDialog(frame);
    EXPECT_TRUE(frame->IsSignedIn());
    EXPECT_TRUE(frame->IsGuestPresenter());
    // A guest is signed in for the frame but has no session at the uploader, so IsSignedIn() and
    // HasSession() differ here.
    EXPECT_FALSE(communicator.HasSession());
    EXPECT_FALSE(CProfileCache().HasPresenters()) << "a guest gets no presenter entry";
    CString active, email;
    // Starts as false, the opposite of the expected result, so the check shows that the flag was
    // written.
    bool guest = false;
    ASSERT_TRUE(CProfileCache().GetActiveUser(active, guest, email));
    EXPECT_EQ(U(active), "Gus");
    EXPECT_TRUE(guest);
    EXPECT_EQ(engine.info.guest, 1);
    EXPECT_EQ(U(engine.info.fullName), "Gus");

    // Signed in as a guest, the button signs out.
    frame->ShowLoginDialog(frame);
    EXPECT_FALSE(frame->IsSignedIn());
    EXPECT_FALSE(frame->IsGuestPresenter());
}

TEST_F(FrameSignIn, SigningOutForgetsThePresenterAndTheirSelections)
{
    struct Case {
        bool browser;
        size_t browserPages;   // sign-out pages opened
    };
    // Password and browser sign-in must forget the same things; they differ only in whether a
    // sign-out page is opened.
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SetLoginType(c.browser);
        SignInAlice();
        // Makes the presenter the remembered active user, so that the check after signing out has
        // something to lose.
        CProfileCache().SetActiveUser(L"alice", false, L"a@x.test", true);
        communicator.folders.RemoveAll();
        communicator.folders.Add(FolderCacheData{L"F0", L"My Library"});
        // Added to the frame's cache only. After signing out the cache must be read again from the
        // communicator, whose list has one entry, so the size goes from two back to one.
        frame->profileCache.Add(CProfileCacheData{L"Lectures", 5, true, true});
        // From here on each selection gets a value that differs from its reset value, in the
        // frame, in the current presentation and in the user's settings. A reset that is left out
        // then shows up in the checks below.
        frame->selectedProfileName = L"Lectures";
        frame->selectedProfileId = 5;
        frame->selectedFolderIndex = 3;
        frame->captioningOption = 1;
        current.profileId = 5;
        current.folderHash = L"F3";
        current.transcriptionOption = 2;
        CUserInfo::SetCameraPath(L"/dev/video9");
        // The counter runs on through both cases, so only its increase within this case is
        // checked.
        const int statusBefore = app.statusChanges;
        Win32::LaunchRecorder launches;

        frame->ShowLoginDialog(frame);   // signed in: the button signs out

        EXPECT_FALSE(frame->IsSignedIn()) << c.browser;
        EXPECT_TRUE(engine.info.userName.IsEmpty() && engine.info.authCode.IsEmpty() &&
                    engine.info.passwordHash.IsEmpty() && engine.info.fullName.IsEmpty() &&
                    engine.info.email.IsEmpty() && engine.info.guest == 0);
        CString active, email;
        bool guest = false;
        EXPECT_FALSE(CProfileCache().GetActiveUser(active, guest, email));
        ASSERT_EQ(frame->profileCache.GetSize(), 1) << "nobody's profiles";
        EXPECT_EQ(U(frame->selectedProfileName), "Upload and Decide Later");
        EXPECT_EQ(frame->selectedProfileId, -1);
        EXPECT_EQ(frame->selectedFolderIndex, 0);
        EXPECT_EQ(frame->captioningOption, 0);
        ASSERT_EQ(frame->folderCache.GetSize(), 1);
        EXPECT_EQ(current.profileId, -1);
        EXPECT_TRUE(current.folderHash.IsEmpty());
        // 1 is the presentation's value for no captioning, which goes with a captioningOption of 0
        // in the frame.
        EXPECT_EQ(current.transcriptionOption, 1);
        EXPECT_TRUE(CUserInfo::GetCameraPath().IsEmpty());
        EXPECT_TRUE(frame->selectedCameraPath.IsEmpty());
        EXPECT_EQ(ComboItems(StartPageItem(kIdProfileCombo)), std::vector<std::string>{"Upload and Decide Later"})
            << "the start page shows nobody's profiles";
        EXPECT_GE(app.statusChanges, statusBefore + 1);
        // Counts only the launches whose address asks for a sign-out, so any other launched page
        // would not distort the result.
        size_t signOutPages = 0;
        for (const Win32::Launch& launch : launches.Launches())
            if (launch.arguments.at(0).find(L"logout=true") != std::wstring::npos)
                ++signOutPages;
        EXPECT_EQ(signOutPages, c.browserPages) << c.browser;
    }
}

// --- profiles, folders and captioning ------------------------------------------

TEST_F(FrameSignIn, AFreshProfileListReplacesTheCacheOnlyWhenAnEntryDiffers)
{
    // Each case changes one thing against this list: one flag, the case of a title, an identifier,
    // the order or the length. An equal list must leave the cache alone.
    const std::vector<CProfileCacheData> before = {
        {L"Upload and Decide Later", -1, true, true}, {L"Lectures", 5, false, true}, {L"Seminars", 6, true, true}};
    struct Case {
        const char* name;
        std::vector<CProfileCacheData> fresh;
        bool replaced;
    };
    const Case cases[] = {
        {"equal", before, false},
        {"images allowed", {before[0], {L"Lectures", 5, true, true}, before[2]}, true},
        {"videos allowed", {before[0], {L"Lectures", 5, false, false}, before[2]}, true},
        {"title case", {before[0], {L"lectures", 5, false, true}, before[2]}, true},
        {"identifier", {before[0], {L"Lectures", 7, false, true}, before[2]}, true},
        {"order", {before[0], before[2], before[1]}, true},
        {"one more", {before[0], before[1], before[2], {L"Labs", 8, true, true}}, true},
        {"empty", {}, true},
    };
    for (const Case& c : cases) {
        UseProfiles({before[0], before[1], before[2]});
        communicator.profiles.RemoveAll();
        for (const CProfileCacheData& entry : c.fresh)
            communicator.profiles.Add(entry);
        communicator.folders.RemoveAll();
        communicator.folders.Add(FolderCacheData{L"F-new", L"New folder"});
        // The combo is filled with a text no profile has. It survives only if the start page isn't
        // refreshed, which shows whether the frame acted on the new list.
        const HWND combo = StartPageItem(kIdProfileCombo);
        ::SendMessage(combo, CB_RESETCONTENT, 0, 0);
        ::SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"as shown before"));

        // The communicator thread's callback posts; the frame's thread applies.
        std::thread([this] { CMainFrame::OnProfilesUpdated(frame, true); }).join();
        Ui::Test::PumpMessages();

        // The list before has three entries, so 3 is the expected size when nothing is replaced.
        ASSERT_EQ(frame->profileCache.GetSize(), c.replaced ? static_cast<INT_PTR>(c.fresh.size()) : 3) << c.name;
        const std::vector<CProfileCacheData>& expected = c.replaced ? c.fresh : before;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(frame->profileCache[i].title, expected[i].title) << c.name;
            EXPECT_EQ(frame->profileCache[i].supportsImageUploads, expected[i].supportsImageUploads) << c.name;
            EXPECT_EQ(frame->profileCache[i].supportsVideoUploads, expected[i].supportsVideoUploads) << c.name;
        }
        const std::vector<std::string> shown = ComboItems(combo);
        // Checks both directions: the marker must be gone after a replacement and still be there
        // without one. For the "identifier" case this is the telling check, since the titles and
        // flags compared above are the same in both lists.
        EXPECT_EQ(shown == std::vector<std::string>{"as shown before"}, !c.replaced) << c.name << ": page refreshed";
        ASSERT_EQ(frame->folderCache.GetSize(), 1) << c.name;
        EXPECT_EQ(U(frame->folderCache[0].hash), "F-new") << c.name << ": the folders are always taken";
    }
}

TEST_F(FrameSignIn, AFailedProfileRefreshChangesNothing)
{
    UseProfiles({{L"Upload and Decide Later", -1, true, true}});
    // Makes the communicator's list differ from the frame's, so a refresh applied in spite of the
    // failure would raise the size to 2.
    communicator.profiles.Add(CProfileCacheData{L"Lectures", 5, true, true});
    std::thread([this] { CMainFrame::OnProfilesUpdated(frame, false); }).join();
    Ui::Test::PumpMessages();
    EXPECT_EQ(frame->profileCache.GetSize(), 1);
}

TEST_F(FrameSignIn, SelectProfileTakesTheFirstExactTitle)
{
    // Two entries share the title "Lectures" with the identifiers 5 and 7, and a third differs
    // from them only in case. Choosing "Lectures" must give 5, the first, and "lectures" must give
    // 6.
    UseProfiles({{L"Upload and Decide Later", -1, true, true}, {L"Lectures", 5, true, true}, {L"lectures", 6, true, true},
                 {L"Lectures", 7, true, true}});
    struct Case {
        const wchar_t* name;
        int id;
        const char* selected;
    };
    const Case cases[] = {
        {L"Lectures", 5, "Lectures"},
        {L"lectures", 6, "lectures"},
        {L"Upload and Decide Later", -1, "Upload and Decide Later"},
        {L"LECTURES", -1, ""},
        {L"Lectures ", -1, ""},
        {L"", -1, ""},
    };
    for (const Case& c : cases) {
        // Values that no case expects, so a title that isn't found must actively clear the name
        // and set the identifier to -1 rather than leave the old selection.
        frame->selectedProfileName = L"before";
        frame->selectedProfileId = 99;
        frame->SelectProfile(c.name);
        // The identifier -1 has two meanings here: "Upload and Decide Later" was chosen, or
        // nothing matched. Only the name tells them apart, as it is empty in the second case.
        EXPECT_EQ(frame->selectedProfileId, c.id) << U(c.name);
        EXPECT_EQ(U(frame->selectedProfileName), c.selected) << U(c.name);
        ASSERT_FALSE(engine.profileIds.empty());
        // The engine must be told on every call, also when the selection was cleared; its last
        // recorded identifier belongs to this case.
        EXPECT_EQ(engine.profileIds.back(), c.id) << U(c.name);
        EXPECT_EQ(current.profileId, c.id);
        EXPECT_EQ(Saved().profileId, c.id) << U(c.name) << ": saved";
    }
}

TEST_F(FrameSignIn, ResetProfileSelectionLeavesTheNameToTheProfileCount)
{
    struct Case {
        std::vector<CProfileCacheData> profiles;
        const char* name;
    };
    // With no profile or one, the name becomes "Upload and Decide Later"; with two or more it
    // becomes empty. Only the count matters: the last list has three entries without that title
    // and still gives an empty name.
    const Case cases[] = {
        {{}, "Upload and Decide Later"},
        {{{L"Upload and Decide Later", -1, true, true}}, "Upload and Decide Later"},
        {{{L"Upload and Decide Later", -1, true, true}, {L"Lectures", 5, true, true}}, ""},
        {{{L"Lectures", 5, true, true}, {L"Seminars", 6, true, true}, {L"Labs", 7, true, true}}, ""},
    };
    for (const Case& c : cases) {
        frame->profileCache.RemoveAll();
        for (const CProfileCacheData& entry : c.profiles)
            frame->profileCache.Add(entry);
        // Every selection starts away from its reset value. The identifier, folder and captioning
        // must be reset in each case, while the name follows the count.
        frame->selectedProfileName = L"Lectures";
        frame->selectedProfileId = 5;
        frame->selectedFolderIndex = 2;
        frame->captioningOption = 1;
        frame->ResetProfileSelection();
        EXPECT_EQ(U(frame->selectedProfileName), c.name) << c.profiles.size();
        EXPECT_EQ(frame->selectedProfileId, -1);
        EXPECT_EQ(frame->selectedFolderIndex, 0);
        EXPECT_EQ(frame->captioningOption, 0);
    }
}

TEST_F(FrameSignIn, SelectFolderTakesOnlyAFolderThatExists)
{
    frame->folderCache.RemoveAll();
    frame->folderCache.Add(FolderCacheData{L"F0", L"My Library"});
    frame->folderCache.Add(FolderCacheData{L"F1", L"- Physics"});
    struct Case {
        int index;
        int selected;
        const char* folderId;
    };
    // The cases run in this order and each starts from the state the last one left. After 1 is
    // chosen, 2 is out of range for two folders: the index stays 1, but the presentation's folder
    // is cleared. After 0, the index -1 likewise keeps 0 and clears the folder. The repeated 1
    // sets it again before the far too large index is tried.
    const Case cases[] = {{1, 1, "F1"}, {2, 1, ""}, {0, 0, "F0"}, {-1, 0, ""}, {1, 1, "F1"}, {1000000, 1, ""}};
    for (const Case& c : cases) {
        frame->SelectFolder(c.index);
        EXPECT_EQ(frame->selectedFolderIndex, c.selected) << c.index;
        EXPECT_EQ(U(current.folderHash), c.folderId) << c.index;
        EXPECT_EQ(U(Saved().folderHash), c.folderId) << c.index << ": saved";
    }
}

TEST_F(FrameSignIn, SetCaptioningOptionAcceptsOnlyNoneAndGenerate)
{
    struct Case {
        int option;
        int kept;
        int transcription;
    };
    // The order matters, as a refused value keeps the one before it. 1 sets the presentation's
    // option to 2, and 2 is refused and leaves both; 0 gives 1, and -1 leaves both; 7 is refused
    // after 1 was set again. The presentation's value is thus the frame's option plus one.
    const Case cases[] = {{1, 1, 2}, {2, 1, 2}, {0, 0, 1}, {-1, 0, 1}, {1, 1, 2}, {7, 1, 2}};
    for (const Case& c : cases) {
        frame->SetCaptioningOption(c.option);
        EXPECT_EQ(frame->captioningOption, c.kept) << c.option;
        EXPECT_EQ(current.transcriptionOption, c.transcription) << c.option;
        EXPECT_EQ(Saved().transcriptionOption, c.transcription) << c.option << ": saved";
    }
}

// --- the profile of an upload -----------------------------------------------------

namespace {

// The entries give title, identifier, whether images may be uploaded and whether videos may. The
// identifier -1 marks the entry that is no real upload target.
const CProfileCacheData kDecideLater{L"Upload and Decide Later", -1, true, true};
const CProfileCacheData kLectures{L"Lectures", 5, true, true};
const CProfileCacheData kVideosOnly{L"Videos only", 6, false, true};
const CProfileCacheData kImagesOnly{L"Images only", 7, true, false};

// Shown when no profile is left once "Upload and Decide Later" is set aside, which includes an
// empty list.
const wchar_t kNoProfile[] = L"To upload media, your account must first be assigned a profile. Contact your Vorlane "
                             L"Ovanta administrator for more information.";
// This text and the next are for a presenter with a single usable profile, who has no other to
// switch to. The no-break spaces (U+00A0) belong to the message; the comparison is exact, so
// ordinary spaces in their place would fail the test.
const wchar_t kOnlyVideosPermitted[] =
    L"Vorlane Ovanta cannot upload images because your administrator has only given you permission\u00A0to upload "
    L"videos. If you believe you have received this message in error, contact your Vorlane Ovanta\u00A0administrator.";
const wchar_t kOnlyImagesPermitted[] =
    L"Vorlane Ovanta cannot upload videos because your administrator has only given you permission\u00A0to upload "
    L"images. If you believe you have received this message in error, contact your Vorlane Ovanta\u00A0administrator.";
// This text and the next are for a profile picked from several, so they advise choosing a
// different one.
const wchar_t kNotForImages[] = L"This profile is not configured for image uploads. Please select a different "
                                L"profile or contact your Vorlane Ovanta administrator for more information.";
const wchar_t kNotForVideos[] = L"This profile is not configured for video uploads. Please select a different "
                                L"profile or contact your Vorlane Ovanta administrator for more information.";

// What the presenter does in the sign-in dialog and in the chooser.
enum class SignIn { NotAsked, Cancel, AsGuest };
// ChooseVanished picks a title that the combo shows but the cache doesn't have, as if the profile
// had gone while the chooser was open.
enum class Chooser { NotShown, Cancel, Choose, ChooseVanished };

} // namespace

TEST_F(FrameSignIn, ChooseUploadProfileRefusesWithTheRightMessageOrTakesTheProfile)
{
    struct Case {
        const char* name;
        std::vector<CProfileCacheData> profiles;
        bool online;
        bool signedIn;
        bool forceSignIn;
        bool needVideo;
        bool needImages;
        SignIn signIn;
        Chooser chooser;
        const wchar_t* chosen;   // the title picked in the chooser
        bool result;
        int profileId;           // 42: left as it was
        const wchar_t* box;      // the message shown, none when null
    };
    // The identifier is written as soon as a profile is found, even if its permissions then refuse
    // the upload: "images refused" returns false with 6. Being offline, a cancelled dialog or
    // having no usable profile leaves 42. If both kinds are needed and neither is allowed, the
    // images message comes. A title that no longer matches gives -1 and succeeds when nothing is
    // needed, but counts as lacking permission, and leaves 42, when video is needed.
    const Case cases[] = {
        {"offline", {kDecideLater, kLectures}, false, true, false, true, false, SignIn::NotAsked, Chooser::NotShown,
         nullptr, false, 42, nullptr},
        {"nobody signed in, sign-in cancelled", {kDecideLater, kLectures}, true, false, false, true, false,
         SignIn::Cancel, Chooser::NotShown, nullptr, false, 42, nullptr},
        {"nobody signed in, a guest signs in", {kDecideLater, kLectures}, true, false, false, true, false,
         SignIn::AsGuest, Chooser::NotShown, nullptr, true, 5, nullptr},
        {"forced sign-in asks afresh", {kDecideLater, kLectures}, true, true, true, true, false, SignIn::AsGuest,
         Chooser::NotShown, nullptr, true, 5, nullptr},
        {"only decide later", {kDecideLater}, true, true, false, true, false, SignIn::NotAsked, Chooser::NotShown,
         nullptr, false, 42, kNoProfile},
        {"no entry at all", {}, true, true, false, false, false, SignIn::NotAsked, Chooser::NotShown, nullptr, false,
         42, kNoProfile},
        {"one profile after decide later", {kDecideLater, kLectures}, true, true, false, true, true, SignIn::NotAsked,
         Chooser::NotShown, nullptr, true, 5, nullptr},
        {"one profile before decide later", {kLectures, kDecideLater}, true, true, false, true, true,
         SignIn::NotAsked, Chooser::NotShown, nullptr, true, 5, nullptr},
        {"images refused", {kDecideLater, kVideosOnly}, true, true, false, false, true, SignIn::NotAsked,
         Chooser::NotShown, nullptr, false, 6, kOnlyVideosPermitted},
        {"videos refused", {kImagesOnly, kDecideLater}, true, true, false, true, false, SignIn::NotAsked,
         Chooser::NotShown, nullptr, false, 7, kOnlyImagesPermitted},
        {"both refused, images said", {kDecideLater, {L"Neither", 8, false, false}}, true, true, false, true, true,
         SignIn::NotAsked, Chooser::NotShown, nullptr, false, 8, kOnlyVideosPermitted},
        {"chooser cancelled", {kDecideLater, kLectures, kVideosOnly}, true, true, false, true, false,
         SignIn::NotAsked, Chooser::Cancel, nullptr, false, 42, nullptr},
        {"chooser picks", {kDecideLater, kLectures, kVideosOnly}, true, true, false, true, true, SignIn::NotAsked,
         Chooser::Choose, L"Lectures", true, 5, nullptr},
        {"chooser picks, images refused", {kDecideLater, kLectures, kVideosOnly}, true, true, false, false, true,
         SignIn::NotAsked, Chooser::Choose, L"Videos only", false, 6, kNotForImages},
        {"chooser picks, videos refused", {kImagesOnly, kDecideLater, kLectures}, true, true, false, true, false,
         SignIn::NotAsked, Chooser::Choose, L"Images only", false, 7, kNotForVideos},
        {"no match, nothing needed", {kDecideLater, kLectures, kVideosOnly}, true, true, false, false, false,
         SignIn::NotAsked, Chooser::ChooseVanished, L"Retired", true, -1, nullptr},
        {"no match, video needed", {kDecideLater, kLectures, kVideosOnly}, true, true, false, true, false,
         SignIn::NotAsked, Chooser::ChooseVanished, L"Retired", false, 42, kNotForVideos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties both lists. The loop then fills them alike, since UseProfiles() takes a braced
        // list and not a vector.
        UseProfiles({});
        for (const CProfileCacheData& entry : c.profiles) {
            frame->profileCache.Add(entry);
            communicator.profiles.Add(entry);
        }
        const std::vector<CProfileCacheData> before(c.profiles);
        // An earlier case may have left a session or a signed-in guest behind, so both are cleared
        // before this case sets its own state.
        communicator.ClearSession();
        frame->isGuestPresenter = false;
        if (c.signedIn)
            SignInAlice();
        SetConnection(c.online);

        Ui::Test::MessageBoxResponder boxes;
        // Every box is answered with OK and recorded; whether it should have come, and with which
        // text, is checked after the call.
        boxes.OnUnexpected([](const Ui::Test::MessageBoxCall&) { return IDOK; });
        std::string notice, signInCaption;
        std::vector<std::string> choices;
        std::string chooserCaption;
        bool chooserShown = false;
        // Only a loop that comes gets a callback: a callback left over would
        // answer the next case's loop.
        const bool modalComes = !c.online || c.signIn != SignIn::NotAsked || c.chooser != Chooser::NotShown;
        // Answers the one modal loop a case can have. Its branches follow the order of the checks
        // in ChooseUploadProfile(): the offline notice, then the sign-in dialog, then the chooser.
        // No case in the table plans for more than one of them, so a single callback is enough.
        const auto answerModal = [&](HWND modal) {
            if (!c.online) {
                notice = ItemText(modal, 1154);
                Press(modal, IDOK);
                return;
            }
            if (c.signIn != SignIn::NotAsked) {
                signInCaption = WindowText(modal);
                if (c.signIn == SignIn::Cancel) {
                    Press(modal, IDCANCEL);
                    return;
                }
                Press(modal, 1033);
                ::SetDlgItemTextW(modal, 1023, L"Gus");
                Press(modal, IDOK);
                return;
            }
            chooserShown = true;
            chooserCaption = WindowText(modal);
            const HWND combo = ::GetDlgItem(modal, kIdProfileCombo);
            // Read before the vanished title is added, so the list holds only what the chooser
            // itself offered.
            choices = ComboItems(combo);
            if (c.chooser == Chooser::Cancel) {
                Press(modal, IDCANCEL);
                return;
            }
            if (c.chooser == Chooser::ChooseVanished)
                ::SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c.chosen));
            // The start index -1 makes the search cover the whole list, and only a complete title
            // matches. The selection is set by index without a notification, so the dialog has to
            // read it when OK is pressed.
            const LRESULT index = ::SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                reinterpret_cast<LPARAM>(c.chosen));
            ::SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            Press(modal, IDOK);
        };
        if (modalComes)
            Ui::Test::RunInNextModalLoop(answerModal);
        // A value no profile has, which shows whether the method wrote to the caller's variable.
        int profileId = 42;
        const bool result = frame->ChooseUploadProfile(&profileId, c.forceSignIn, c.needVideo, c.needImages);

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(profileId, c.profileId);
        if (!c.online) {
            EXPECT_EQ(notice, "To upload your presentations, please make sure that your computer is online.");
        }
        if (c.signIn != SignIn::NotAsked) {
            EXPECT_EQ(signInCaption, "Vorlane Ovanta Recorder Login") << "the sign-in dialog";
        }
        EXPECT_EQ(chooserShown, c.chooser != Chooser::NotShown);
        if (chooserShown) {
            EXPECT_EQ(chooserCaption, "Select Profile");
            EXPECT_EQ(std::count(choices.begin(), choices.end(), "Upload and Decide Later"), 0)
                << "decide later is no choice here";
            // With fewer than two usable profiles there is nothing to choose, and the chooser must
            // not open; a single one is taken without asking.
            EXPECT_GE(choices.size(), 2u);
        }
        const auto calls = boxes.Calls();
        if (c.box) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].text, c.box);
            // Only the icon bits are compared, so the check doesn't depend on the box's buttons.
            EXPECT_EQ(calls[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
        } else {
            EXPECT_TRUE(calls.empty()) << (calls.empty() ? "" : U(calls[0].text));
        }
        // The chooser gave the cache back whole.
        if (c.signIn == SignIn::NotAsked) {
            ASSERT_EQ(frame->profileCache.GetSize(), static_cast<INT_PTR>(before.size()));
            // Titles are compared by position: "Upload and Decide Later", left out of the choices,
            // must return to its old place. In the case with "Images only" first, that is index 1,
            // between the other two.
            for (size_t i = 0; i < before.size(); ++i)
                EXPECT_EQ(frame->profileCache[i].title, before[i].title);
        }
    }
}

TEST_F(FrameSignIn, ARefreshWhileTheChooserRunsIsAppliedToTheWholeCacheAfterIt)
{
    SignInAlice();
    // "Upload and Decide Later" is in the middle on purpose, so that putting it back at either end
    // would be noticed.
    UseProfiles({kLectures, kDecideLater, kVideosOnly});
    // Keeps the first two entries, lets "Videos only" take images as well and adds "Labs". The
    // changed flag shows later whether the permission check used the refreshed entry.
    const std::vector<CProfileCacheData> fresh = {kLectures, kDecideLater, {L"Videos only", 6, true, true},
                                                  {L"Labs", 9, true, true}};
    std::vector<std::string> duringChooser;
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        // The new list arrives while the chooser is open. The message is sent, so the frame has
        // handled it before the loop below reads the cache, which must still be the reduced one of
        // the chooser.
        communicator.profiles.RemoveAll();
        for (const CProfileCacheData& entry : fresh)
            communicator.profiles.Add(entry);
        ::SendMessage(frame->m_hWnd, WM_FINISHED_UPDATING_PROFILES, 0, 0);
        for (INT_PTR i = 0; i < frame->profileCache.GetSize(); ++i)
            duringChooser.push_back(U(frame->profileCache[i].title));
        const HWND combo = ::GetDlgItem(modal, kIdProfileCombo);
        ::SendMessage(combo, CB_SETCURSEL,
                      static_cast<WPARAM>(::SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                        reinterpret_cast<LPARAM>(L"Videos only"))),
                      0);
        Press(modal, IDOK);
    });
    int profileId = -5;
    Ui::Test::MessageBoxResponder boxes;
    // Images are needed, and the old entry would have refused them with a message. Success without
    // a box therefore proves that the refresh was applied after the chooser closed and before the
    // permissions were checked.
    EXPECT_TRUE(frame->ChooseUploadProfile(&profileId, false, false, true)) << "the refreshed profile allows images";
    EXPECT_EQ(profileId, 6);
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(duringChooser, (std::vector<std::string>{"Lectures", "Videos only"})) << "not applied while it runs";
    // Applying the refresh to the reduced cache and then putting the removed entry back would give
    // five entries. The expected four show that the cache was made whole first and then replaced.
    ASSERT_EQ(frame->profileCache.GetSize(), static_cast<INT_PTR>(fresh.size())) << "one decide later, no more";
    for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(frame->profileCache[i].title, fresh[i].title) << i;
        EXPECT_EQ(frame->profileCache[i].id, fresh[i].id) << i;
        EXPECT_EQ(frame->profileCache[i].supportsImageUploads, fresh[i].supportsImageUploads) << i;
    }
}

// --- the hand-off and the uploader's access ---------------------------------------

TEST_F(FrameSignIn, SubmitPresentationHandsOverForThePresenterAndSaysWhetherTheJobIsQueued)
{
    current.title = L"Talk";
    struct Case {
        bool signedIn;
        int handOff;   // the communicator's answer
        bool result;
    };
    // Nobody signed in fails before the communicator is asked; with a presenter, the result
    // follows its answer, 0 giving true and -1 giving false.
    for (const Case c : {Case{false, 0, false}, Case{true, 0, true}, Case{true, -1, false}}) {
        communicator.ClearSession();
        frame->isGuestPresenter = false;
        communicator.submitted.clear();
        if (c.signedIn)
            SignInAlice();
        communicator.submitResult = c.handOff;
        EXPECT_EQ(frame->SubmitPresentation(&current), c.result) << c.signedIn << c.handOff;
        if (!c.signedIn) {
            EXPECT_TRUE(communicator.submitted.empty()) << "nobody signed in: nothing handed over";
            // Without a hand-off there is no restart to wait for.
            continue;
        }
        ASSERT_EQ(communicator.submitted.size(), 1u);
        EXPECT_EQ(communicator.submitted[0].title, "Talk");
        EXPECT_EQ(communicator.submitted[0].userName, "alice") << "the engine's presenter";
        EXPECT_EQ(communicator.submitted[0].authCode, "AUTH-A");
        // Waits up to 20 seconds. The wait is made for the refused job too, so uploads are
        // restarted whatever the communicator answered. As the event resets itself, the second
        // case can't pass on the first one's signal.
        EXPECT_EQ(WaitForSingleObject(communicator.restarted, 20000), WAIT_OBJECT_0) << "uploads restarted";
    }
    // The last case left a presenter signed in, so it is the missing presentation that makes this
    // fail.
    EXPECT_FALSE(frame->SubmitPresentation(nullptr));
}

TEST_F(FrameSignIn, TheUploadersAccountGetsReadAndWriteOnEachFileOfANormalRecording)
{
    const fs::path folder = CurrentRoot() / "Recordings";
    fs::create_directories(folder);
    const std::vector<fs::path> files = {folder / "screen.avi", folder / "camera.mp4", folder / "toc.xml"};
    // The files must exist on disk, because the access list is read from each of them below.
    for (const fs::path& file : files)
        std::ofstream(file) << "data";
    for (const fs::path& file : files)
        current.AddFile(1, 0, 0, 0, file.string(), 0);
    struct Case {
        const char* name;
        const wchar_t* uploaderAccount;
        bool testRecording;
        bool granted;
    };
    // The case that grants access must come last: the same files serve all three, and an entry
    // added to their access lists would still be there for a later case that expects none.
    const Case cases[] = {
        {"test recording", L"nobody", true, false},
        {"the recorder's own account", nullptr, false, false},
        {"another account", L"nobody", false, true},
    };
    for (const Case& c : cases) {
        CRegKey accounts;
        // The uploader's service account is looked up in this registry key, which names the local
        // account that stands for it. Setting the value decides for whom the frame grants access.
        ASSERT_EQ(accounts.Create(HKEY_LOCAL_MACHINE, Win32::kAccountsKey), ERROR_SUCCESS);
        const std::wstring account = c.uploaderAccount ? std::wstring(c.uploaderAccount) : OwnAccount();
        ASSERT_EQ(accounts.SetStringValue(L"NT AUTHORITY\\NetworkService", account.c_str()), ERROR_SUCCESS);
        frame->isTestRecording = c.testRecording;
        ::SendMessage(frame->m_hWnd, WM_GRANT_UPLOADER_ACCESS, 0, 0);
        for (const fs::path& file : files) {
            const acl_t acl = ::acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
            ASSERT_NE(acl, nullptr);
            char* text = ::acl_to_text(acl, nullptr);
            const std::string entries = text ? text : "";
            ::acl_free(text);
            ::acl_free(acl);
            // A named entry such as "user:nobody:rw-" is what the grant adds: read and write,
            // without execute.
            EXPECT_EQ(entries.find("user:nobody:rw-") != std::string::npos, c.granted) << c.name << "\n" << entries;
            // The owner's own rights are printed as "user::", with no name, so they don't match. A
            // match would mean a needless entry for the recorder's own account.
            EXPECT_EQ(entries.find("user:" + U(OwnAccount()) + ":"), std::string::npos) << c.name;
        }
    }
}

// --- the endpoint and the portable upload dialogs -----------------------------------

TEST_F(FrameSignIn, ANewEndpointDeletesTheUploadsSignsOutAndWakesTheMonitor)
{
    struct Case {
        const char* name;
        const wchar_t* typed;
        bool ignoreSsl;
        bool ok;
        bool changed;
    };
    // Only a different address counts as a change; letter case and surrounding spaces are ignored.
    // The SSL flag is saved on OK without signing anybody out, and cancelling saves nothing,
    // although the address and the flag were both edited.
    const Case cases[] = {
        {"another server", L"https://other.test", false, true, true},
        {"case only", L"HTTPS://Server.TEST", false, true, false},
        {"spaces around", L"  https://server.test  ", false, true, false},
        {"only the SSL flag", L"https://server.test", true, true, false},
        {"cancelled", L"https://other.test", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated for each case, because a changed endpoint signs the presenter out.
        SignInAlice();
        communicator.endpoints.clear();
        communicator.sslSettings.clear();
        communicator.uploadsDeleted = 0;
        communicator.uploading = true;
        // Clears a signal left from an earlier case or from the sign-in, so the check at the end
        // sees only what this dialog caused.
        ResetEvent(frame->monitorRefreshEvent);
        std::string shownAddress;
        bool warningShown = false;
        Ui::Test::RunInNextModalLoop([&](HWND dialog) {
            shownAddress = ItemText(dialog, IDC_ENDPOINT_URL);
            warningShown = ::IsWindowVisible(::GetDlgItem(dialog, IDC_ENDPOINT_WARNING_TEXT));
            ::SetDlgItemTextW(dialog, IDC_ENDPOINT_URL, c.typed);
            ::CheckDlgButton(dialog, IDC_IGNORE_SSL_ERRORS, c.ignoreSsl ? BST_CHECKED : BST_UNCHECKED);
            Press(dialog, c.ok ? IDOK : IDCANCEL);
        });
        frame->ShowEndpointUrlDialog();

        // The same in every case, since the communicator records a new endpoint without changing
        // the one it reports.
        EXPECT_EQ(shownAddress, "https://server.test");
        EXPECT_TRUE(warningShown) << "uploads are running";
        // The flag is passed on exactly once with each OK, also when neither it nor the address
        // changed.
        EXPECT_EQ(communicator.sslSettings, c.ok ? std::vector<bool>{c.ignoreSsl} : std::vector<bool>{});
        EXPECT_EQ(communicator.uploadsDeleted, c.changed ? 1 : 0);
        EXPECT_EQ(frame->IsSignedIn(), !c.changed);
        if (c.changed) {
            ASSERT_EQ(communicator.endpoints.size(), 1u);
            EXPECT_EQ(communicator.endpoints[0].first, "https://other.test");
            EXPECT_TRUE(communicator.endpoints[0].second) << "set synchronously";
        } else {
            EXPECT_TRUE(communicator.endpoints.empty());
        }
        // A timeout of 0 only looks at the event: it must already be set when the dialog method
        // returns.
        EXPECT_EQ(WaitForSingleObject(frame->monitorRefreshEvent, 0) == WAIT_OBJECT_0, c.changed);
    }
}

// The recording-space monitor's figures reach the open dialog's gauge and
// free-space text, and the frame keeps the newest ones.
TEST_F(FrameSignIn, TheRecordingSpaceReachesAnOpenPortableUploadDialog)
{
    // The message carries the used space and then the free space, in megabytes. 512 used of 512 +
    // 1536 = 2048 is a quarter, so the gauge goes to 25, and 1536 / 1024 is shown as "1.50 GB
    // free".
    int levelBefore = -1, levelAfter = -1;
    std::wstring textAfter;
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        // The frame's pointer to the dialog is valid only while the dialog runs, so the gauge is
        // read inside the callback and checked afterwards.
        levelBefore = frame->portableUploadDialog->GetGauge().GetLevel();
        ::SendMessage(frame->m_hWnd, WM_RECORDING_SPACE_INFO, 512, 1536);
        Ui::Test::PumpMessages();
        levelAfter = frame->portableUploadDialog->GetGauge().GetLevel();
        wchar_t text[100] = {};
        ::GetDlgItemTextW(dialog, IDC_PORTABLE_FREE_SPACE, text, 100);
        textAfter = text;
        Press(dialog, IDCANCEL);
    });
    frame->ShowPortableUploadDialog();
    EXPECT_NE(levelBefore, 25) << "the fixture's figures must differ from the new ones";
    EXPECT_EQ(levelAfter, 25);
    EXPECT_EQ(textAfter, L"1.50 GB free");
    EXPECT_EQ(frame->GetRecordingSpaceUsed(), 512);
    EXPECT_EQ(frame->GetRecordingSpaceFree(), 1536);
    // No dialog open: the figures are only kept.
    ::SendMessage(frame->m_hWnd, WM_RECORDING_SPACE_INFO, 100, 200);
    // The message must also be handled with the dialog closed, when the frame has no gauge to
    // update.
    EXPECT_EQ(frame->GetRecordingSpaceFree(), 200);
}

TEST_F(FrameSignIn, ThePortableUploadDialogIsKeptWhileItRuns)
{
    HWND kept = nullptr;
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        // Taken inside the modal loop, the one time the pointer is expected to be set; the null
        // check makes a missing dialog fail the test instead of crashing it.
        kept = frame->portableUploadDialog ? frame->portableUploadDialog->m_hWnd : nullptr;
        EXPECT_EQ(kept, dialog);
        Press(dialog, IDCANCEL);
    });
    frame->ShowPortableUploadDialog();
    EXPECT_NE(kept, nullptr);
    // The pointer is cleared once the dialog has closed, so that later recording-space messages
    // don't reach a dialog that no longer exists.
    EXPECT_EQ(frame->portableUploadDialog, nullptr);
}
