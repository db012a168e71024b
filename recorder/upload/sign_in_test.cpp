// The remembered and the browser sign-in and the sign-out against the real
// uploader, with a recorded browser that follows the page's redirect.
#include "recorder/upload/browser_login/fake_browser.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/sign_in.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/settings/profile_cache.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/launch.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"

#include <gtest/gtest.h>


namespace {

std::string Text(const CString& text) { return Win32::ToUtf8(text); }

using BrowserLoginTest::FollowRedirect;
using BrowserLoginTest::PortOf;

} // namespace

// Signs in first as a presenter and then as a guest on the same communicator. Both calls return
// true, so only the session tells the two outcomes apart.
TEST(SignIn, ARememberedPresenterGetsTheSessionAGuestLeavesIt)
{
    CUploaderCommunicator communicator;
    {
        CProfileCache cache;
        ASSERT_TRUE(cache.SavePresenter(L"alice", L"Alice", L"a@x.test", L"secret", L"AUTH-1"));
        cache.SetActiveUser(L"alice", false, L"a@x.test", true);
    }
    CCachedLogin presenter;
    ASSERT_TRUE(RememberedLogin(communicator, presenter));
    EXPECT_EQ(Text(communicator.GetSessionUserName()), "alice");
    EXPECT_EQ(Text(communicator.GetSessionAuthCode()), "AUTH-1");

    // Without this, alice's session would still be there and the last check could not show that a
    // guest stores none.
    communicator.ClearSession();
    CProfileCache().SetActiveUser(L"Gus", true, L"", true);
    CCachedLogin guest;
    ASSERT_TRUE(RememberedLogin(communicator, guest));
    EXPECT_TRUE(guest.isGuest);
    EXPECT_FALSE(communicator.HasSession());
}

TEST(SignIn, TheBrowserSignInBringsTheSessionAndTheProfiles)
{
    Vorlane::Testing::OvantaServerInstance server(
        "server", [](Vorlane::OvantaServer::ServerConfig& config) { config.useVorlaneLogin = true; });
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    CUploaderCommunicator communicator;
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));
    // Cuts the URL down to scheme, host and port. With the scheme http, "://" is found at 4, so
    // the search for the next slash starts at 7, where the host begins; the text before that slash
    // is kept. If no slash follows, find returns npos and the whole URL is kept.
    const std::string base = server.Url().substr(0, server.Url().find('/', server.Url().find("://") + 3));
    const CString loginPage = Win32::FromUtf8(base + "/login");
    const CString landingPage = Win32::FromUtf8(base + "/landing");

    // From here the test moves the clock itself, so the 750 ms delay can be checked to the
    // millisecond without real waiting.
    Ui::Test::SetManualTicks(true);
    Win32::LaunchRecorder launches;
    std::wstring opened;
    std::vector<BrowserLoginTest::Hop> hops;
    Ui::Test::RunInNextModalLoop([&](HWND) {
        // 749 ms must launch nothing; the single tick added below brings the total to 750 and must
        // launch the browser exactly once.
        Ui::Test::AdvanceTicks(749);
        Ui::Test::PumpMessages();
        EXPECT_TRUE(launches.Launches().empty()) << "not before 750 ms";
        Ui::Test::AdvanceTicks(1);
        Ui::Test::PumpMessages();
        const auto launched = launches.Launches();
        ASSERT_EQ(launched.size(), 1u);
        opened = launched[0].arguments.at(0);
        // The presenter signs in on the server's page.
        hops = BrowserLoginTest::Browse(Win32::ToUtf8(opened) + "&userName=alice&password=secret");
    });
    CCachedLogin login;
    const bool signedIn = BrowserSignIn(communicator, nullptr, login, loginPage, landingPage);
    // Restored before the assertion, which would leave the test at once on failure and keep the
    // manual clock on for later tests.
    Ui::Test::SetManualTicks(false);
    ASSERT_TRUE(signedIn);
    // rfind with position 0 can match only at the start, so this is a prefix test. The port that
    // follows differs from run to run and is left out.
    EXPECT_EQ(opened.rfind(std::wstring(loginPage) + L"?apiKey=7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b&port=", 0), 0u);
    // The three hops are the login page, the local listener and the landing page. The assertion is
    // fatal because the checks below index all three.
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hops[0].status, 302) << "the page sends the browser to the listener";
    EXPECT_EQ(hops[0].location.rfind("http://127.0.0.1:" + std::to_string(PortOf(opened)) + "/?success=true&authcode=", 0),
              0u);
    EXPECT_EQ(hops[1].status, 302) << "the listener sends it on";
    EXPECT_EQ(hops[1].location, base + "/landing");
    EXPECT_EQ(hops[2].status, 200);
    EXPECT_EQ(Text(login.userName), "alice");
    EXPECT_EQ(Text(login.fullName), "Alice Example");
    EXPECT_FALSE(login.authCode.IsEmpty());
    const std::string authCode = Text(login.authCode);
    EXPECT_EQ(Text(communicator.GetSessionUserName()), "alice");
    // The code handed back in login and the one stored in the session must be the same.
    EXPECT_EQ(Text(communicator.GetSessionAuthCode()), authCode);
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
    ASSERT_GE(profiles.GetSize(), 1);
    EXPECT_EQ(Text(profiles[0].title), "Alice's lectures");

    CCachedLogin emptied;
    // The fourth argument is the only difference between the two logout calls: false must leave
    // the session alone, true must clear it.
    EXPECT_FALSE(BrowserLogout(communicator, nullptr, emptied, false, L"https://server.test/login"));
    EXPECT_TRUE(communicator.HasSession()) << "browser sign-in off: the session stays";
    EXPECT_TRUE(BrowserLogout(communicator, nullptr, emptied, true, L"https://server.test/login"));
    EXPECT_FALSE(communicator.HasSession());
    const auto launched = launches.Launches();
    // One launch came from the sign-in and one from the second logout, so the refused logout
    // opened no browser.
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[1].arguments.at(0),
              L"https://server.test/login?apiKey=7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b&logout=true");
}

TEST(SignIn, AFailedBrowserSignInStoresNoSession)
{
    CUploaderCommunicator communicator;
    // A session that exists beforehand makes an overwrite visible: BOB-CODE must still be there
    // after the failed sign-in.
    communicator.SetSession(L"bob", L"", L"", L"BOB-CODE");
    Ui::Test::SetManualTicks(true);
    Win32::LaunchRecorder launches;
    Ui::Test::RunInNextModalLoop([&](HWND) {
        Ui::Test::AdvanceTicks(750);
        Ui::Test::PumpMessages();
        const std::wstring opened = launches.Launches().at(0).arguments.at(0);
        // Answers the listener directly, with no server page in between. The port is taken from
        // the address that was launched.
        FollowRedirect(PortOf(opened), "success=false");
    });
    CCachedLogin login;
    EXPECT_FALSE(BrowserSignIn(communicator, nullptr, login, L"https://server.test/login", L"https://server.test/"));
    Ui::Test::SetManualTicks(false);
    EXPECT_EQ(Text(communicator.GetSessionAuthCode()), "BOB-CODE");
}
