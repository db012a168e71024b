// The browser sign-in dialog with a recorded browser that follows the
// sign-in page's redirect to the listener, on manual ticks.
#include "recorder/upload/browser_login/vorlane_login.h"
#include "recorder/upload/browser_login/fake_browser.h"
#include "recorder/upload/cached_login.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/launch.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>


namespace {

const wchar_t kLoginUrl[] = L"https://server.test/login?apiKey=7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b";

using BrowserLoginTest::FollowRedirect;
using BrowserLoginTest::PortOf;

// Switches the tick source back when the scope ends, so the tests that follow do not run on a
// stopped clock.
struct ManualTicks {
    ManualTicks() { Ui::Test::SetManualTicks(true); }
    ~ManualTicks() { Ui::Test::SetManualTicks(false); }
};

} // namespace

TEST(VorlaneLogin, OpensThePageAfterTheDelayAndTakesTheRedirect)
{
    struct Case {
        const char* query;
        int result;
        const char* userName;
    };
    // The first case is a full sign-in. The second is refused by success=false, and nothing of it
    // reaches the record. The third lacks only the authcode: it is cancelled too, yet its user
    // name is delivered.
    const Case cases[] = {
        {"success=true&authcode=CODE-1&username=alice&email=alice%40x.test&displayname=Alice%20Example", IDOK,
         "alice"},
        {"success=false&authcode=CODE-1&username=alice", IDCANCEL, ""},
        {"success=true&username=alice", IDCANCEL, "alice"},
    };
    for (const Case& c : cases) {
        ManualTicks ticks;
        Win32::LaunchRecorder launches;
        std::string answer;
        std::wstring opened;
        // DoLogin blocks in its modal loop, so the steps are handed over beforehand and run while
        // the dialog is open.
        Ui::Test::RunInNextModalLoop([&](HWND) {
            // 749 and then 1 more tick meet the 750 ms delay exactly: nothing may be launched at
            // 749, and one launch is due at 750.
            Ui::Test::AdvanceTicks(749);
            Ui::Test::PumpMessages();
            EXPECT_TRUE(launches.Launches().empty()) << "not before 750 ms";
            Ui::Test::AdvanceTicks(1);
            Ui::Test::PumpMessages();
            const auto launched = launches.Launches();
            ASSERT_EQ(launched.size(), 1u);
            ASSERT_EQ(launched[0].arguments.size(), 1u);
            opened = launched[0].arguments[0];
            // Plays the browser's part by calling the port found in the opened address. The
            // listener's answer lets the worker finish, which ends the dialog without a click.
            answer = FollowRedirect(PortOf(opened), c.query);
        });
        CVorlaneLogin dialog(nullptr, kLoginUrl);
        CCachedLogin login;
        // Starts as true so that the check for false below proves DoLogin wrote the field.
        login.isGuest = true;
        EXPECT_EQ(dialog.DoLogin(L"https://server.test/landing", login), c.result) << c.query;
        // rfind with start position 0 can match only at the beginning, so this tests that the
        // original address, followed by the port parameter, is the prefix.
        EXPECT_EQ(opened.rfind(std::wstring(kLoginUrl) + L"&port=", 0), 0u) << Win32::ToUtf8(opened);
        EXPECT_GT(PortOf(opened), 0);
        // The browser is sent to the landing page in every case, the refused sign-ins included.
        EXPECT_EQ(answer, "HTTP/1.0 302 OK\r\nLocation: https://server.test/landing\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(Win32::ToUtf8(login.userName), c.userName);
        EXPECT_FALSE(login.isGuest);
        if (c.result == IDOK) {
            EXPECT_EQ(Win32::ToUtf8(login.authCode), "CODE-1");
            EXPECT_EQ(Win32::ToUtf8(login.email), "alice@x.test");
            EXPECT_EQ(Win32::ToUtf8(login.fullName), "Alice Example");
            EXPECT_TRUE(login.password.IsEmpty());
        }
    }
}

TEST(VorlaneLogin, CancelBeforeTheDelayOpensNothing)
{
    ManualTicks ticks;
    Win32::LaunchRecorder launches;
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        Ui::Test::AdvanceTicks(500);
        Ui::Test::PumpMessages();
        ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
    });
    CVorlaneLogin dialog(nullptr, kLoginUrl);
    CCachedLogin login;
    // The ticks stand at 500 ms: a cancel that waited for the delay would never return.
    EXPECT_EQ(dialog.DoLogin(L"https://server.test/landing", login), IDCANCEL);
    EXPECT_TRUE(launches.Launches().empty());
    // Moves the clock to 1500 ms, well past the delay, to show that cancelling left no timer that
    // could still open the page.
    Ui::Test::AdvanceTicks(1000);
    Ui::Test::PumpMessages();
    EXPECT_TRUE(launches.Launches().empty());
    EXPECT_TRUE(login.authCode.IsEmpty());
}

// No steps are queued for the modal loop: the dialog has to end through the message it posts to
// itself, or DoLogout would not return.
TEST(VorlaneLogin, SignOutOpensThePageAndEndsAtOnce)
{
    Win32::LaunchRecorder launches;
    const std::wstring url = std::wstring(kLoginUrl) + L"&logout=true";
    CVorlaneLogin dialog(nullptr, url.c_str());
    EXPECT_EQ(dialog.DoLogout(), IDOK);
    const auto launched = launches.Launches();
    ASSERT_EQ(launched.size(), 1u);
    // The address must arrive unchanged, without a port parameter, because signing out starts no
    // listener.
    EXPECT_EQ(launched[0].arguments, std::vector<std::wstring>{url});
}

// Signing out reports IDOK even when the address is refused, so the empty launch list is what
// shows the refusal.
TEST(VorlaneLogin, OnlyWebAddressesAreOpened)
{
    Win32::LaunchRecorder launches;
    CVorlaneLogin dialog(nullptr, L"file:///etc/passwd?apiKey=x&logout=true");
    EXPECT_EQ(dialog.DoLogout(), IDOK);
    EXPECT_TRUE(launches.Launches().empty());
}
