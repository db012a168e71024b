// Productions in the editor stand-in that sign in with the browser: the
// sign-in on the server's own page, the saved sign-in of the next productions
// and its end after fourteen days.
#include "plugin/production_round_support.h"

#include "platform/shell/launch.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using namespace ProductionRound;
using namespace std::chrono_literals;

constexpr char kApiKey[] = "7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b";

class ProductionRoundBrowser : public ::testing::Test {
protected:
    void TearDown() override { Win32::ResetClock(); }

    // Moves the clock to whole seconds after the saved sign-in's time stamp,
    // at the start of that second, where it stands for the round.
    static void SetClockToSignInPlus(std::chrono::seconds after)
    {
        Win32::SetManualClock(true);
        const std::string stamp = SavedProfileValue(L"Timestamp", REG_DWORD);
        ASSERT_EQ(stamp.size(), sizeof(DWORD));
        DWORD saved = 0;
        std::memcpy(&saved, stamp.data(), sizeof saved);
        const auto target = std::chrono::system_clock::from_time_t(static_cast<time_t>(saved)) + after + 20ms;
        Win32::AdvanceClock(std::chrono::duration_cast<std::chrono::milliseconds>(target - Win32::Now()));
    }

    // The sealed auth code holds none of the codes the server gave out, in
    // either width.
    static void ExpectNoAuthCodeInClear(RoundPeers& peers)
    {
        const std::string sealed = SavedProfileValue(L"AuthCode", REG_BINARY);
        EXPECT_FALSE(sealed.empty()) << "a saved auth code";
        const auto codes = peers.Server()->AuthCodes();
        ASSERT_FALSE(codes.empty());
        for (const auto& code : codes) {
            const std::wstring wide = Win32::FromUtf8(code.code).GetString();
            EXPECT_EQ(sealed.find(code.code), std::string::npos);
            EXPECT_EQ(sealed.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t))),
                      std::string::npos);
        }
    }
};

// Signed in: the profile dialog shows; the production goes no further.
void LeaveProfile(HWND) { Ui::Test::PressKey(VK_ESCAPE); }

bool SawDialog(const ModalScript& script, Dialog dialog)
{
    const auto seen = script.Seen();
    return std::find(seen.begin(), seen.end(), dialog) != seen.end();
}

TEST_F(ProductionRoundBrowser, SignsInOnTheServersPageThenUsesTheSavedSignInForFourteenDays)
{
    RoundSettings settings;
    settings.browserSignIn = true;
    RoundPeers peers(settings);
    ASSERT_TRUE(peers.Ready());
    Win32::LaunchRecorder launches;

    // First production: the browser signs alice in.
    std::wstring opened;
    {
        ModalScript script;
        script.Then(Dialog::Browser, [&](HWND) { opened = peers.SignInWithBrowser(launches); })
            .Then(Dialog::Profile, LeaveProfile);
        const RoundOutcome outcome = peers.RunProduction();
        EXPECT_EQ(script.Pending(), 0u) << "the browser sign-in dialog was shown";
        EXPECT_FALSE(SawDialog(script, Dialog::SignIn)) << "no password dialog";
        EXPECT_EQ(outcome.phaseFinished, 1);
        EXPECT_TRUE(outcome.unexpectedSlots.empty());
    }
    const std::string page = peers.ServerBase() + "/login?apiKey=" + kApiKey + "&port=";
    EXPECT_EQ(Win32::ToUtf8(opened.c_str()).rfind(page, 0), 0u) << Win32::ToUtf8(opened.c_str());
    EXPECT_EQ(SavedProfileString(L"UserName"), L"alice");
    ExpectNoAuthCodeInClear(peers);
    ASSERT_EQ(launches.Launches().size(), 1u);

    const struct {
        const char* what;
        std::chrono::seconds after;
        bool browserAsked;
    } rounds[] = {
        {"the next production", 0s, false},
        {"fourteen days after the sign-in", 14 * 24h, false},
        {"fourteen days and a second after", 14 * 24h + 1s, true},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.what);
        SetClockToSignInPlus(round.after);
        const std::size_t before = launches.Launches().size();
        ModalScript script;
        if (round.browserAsked)
            script.Then(Dialog::Browser, peers.BrowserSignInStep(launches));
        script.Then(Dialog::Profile, LeaveProfile);
        const RoundOutcome outcome = peers.RunProduction();
        EXPECT_EQ(script.Pending(), 0u);
        EXPECT_EQ(SawDialog(script, Dialog::Browser), round.browserAsked);
        EXPECT_FALSE(SawDialog(script, Dialog::SignIn));
        EXPECT_EQ(launches.Launches().size(), before + (round.browserAsked ? 1 : 0));
        EXPECT_EQ(outcome.phaseFinished, 1);
    }
    // The new sign-in replaced the old one.
    EXPECT_EQ(peers.Server()->AuthCodes().size(), 2u);
    ExpectNoAuthCodeInClear(peers);
}

} // namespace
