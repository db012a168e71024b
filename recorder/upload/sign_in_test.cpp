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

    communicator.ClearSession();
    CProfileCache().SetActiveUser(L"Gus", true, L"", true);
    CCachedLogin guest;
    ASSERT_TRUE(RememberedLogin(communicator, guest));
    EXPECT_TRUE(guest.isGuest);
    EXPECT_FALSE(communicator.HasSession());
}

TEST(SignIn, TheBrowserSignInBringsTheSessionAndTheProfiles)
{
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    CUploaderCommunicator communicator;
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));
    // The code the server's sign-in page would hand out.
    CString displayName, email;
    int code = 0;
    ASSERT_EQ(communicator.Authenticate(L"alice", L"secret", displayName, email, code), 0);
    const std::string authCode = Text(communicator.GetSessionAuthCode());
    communicator.ClearSession();

    Ui::Test::SetManualTicks(true);
    Win32::LaunchRecorder launches;
    std::wstring opened;
    Ui::Test::RunInNextModalLoop([&](HWND) {
        Ui::Test::AdvanceTicks(750);
        Ui::Test::PumpMessages();
        const auto launched = launches.Launches();
        ASSERT_EQ(launched.size(), 1u);
        opened = launched[0].arguments.at(0);
        FollowRedirect(PortOf(opened), "success=true&authcode=" + authCode +
                                 "&username=alice&email=alice%40example.test&displayname=Alice%20Example");
    });
    CCachedLogin login;
    const bool signedIn = BrowserSignIn(communicator, nullptr, login, L"https://server.test/login",
                                        L"https://server.test/landing");
    Ui::Test::SetManualTicks(false);
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(opened.rfind(L"https://server.test/login?apiKey=7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b&port=", 0), 0u);
    EXPECT_EQ(Text(communicator.GetSessionUserName()), "alice");
    EXPECT_EQ(Text(communicator.GetSessionAuthCode()), authCode);
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
    ASSERT_GE(profiles.GetSize(), 1);
    EXPECT_EQ(Text(profiles[0].title), "Alice's lectures");

    CCachedLogin emptied;
    EXPECT_FALSE(BrowserLogout(communicator, nullptr, emptied, false, L"https://server.test/login"));
    EXPECT_TRUE(communicator.HasSession()) << "browser sign-in off: the session stays";
    EXPECT_TRUE(BrowserLogout(communicator, nullptr, emptied, true, L"https://server.test/login"));
    EXPECT_FALSE(communicator.HasSession());
    const auto launched = launches.Launches();
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[1].arguments.at(0),
              L"https://server.test/login?apiKey=7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b&logout=true");
}

TEST(SignIn, AFailedBrowserSignInStoresNoSession)
{
    CUploaderCommunicator communicator;
    communicator.SetSession(L"bob", L"", L"", L"BOB-CODE");
    Ui::Test::SetManualTicks(true);
    Win32::LaunchRecorder launches;
    Ui::Test::RunInNextModalLoop([&](HWND) {
        Ui::Test::AdvanceTicks(750);
        Ui::Test::PumpMessages();
        const std::wstring opened = launches.Launches().at(0).arguments.at(0);
        FollowRedirect(PortOf(opened), "success=false");
    });
    CCachedLogin login;
    EXPECT_FALSE(BrowserSignIn(communicator, nullptr, login, L"https://server.test/login", L"https://server.test/"));
    Ui::Test::SetManualTicks(false);
    EXPECT_EQ(Text(communicator.GetSessionAuthCode()), "BOB-CODE");
}
