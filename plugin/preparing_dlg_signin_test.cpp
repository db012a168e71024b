// The sign-in before rendering with the browser: the preparing dialog, the
// browser sign-in through the fake browser and the saved sign-in.
#include "plugin/controller.h"
#include "plugin/controller_test_support.h"
#include "plugin/plugin_strings.h"

#include "platform/mfc/win_app.h"
#include "platform/shell/launch.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "recorder/upload/browser_login/fake_browser.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/upload_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;
using namespace std::chrono_literals;

constexpr wchar_t kLoginType[] = L"<VorlaneLogin><Enabled>true</Enabled><LoginPage>https://s.example/Login</LoginPage>"
                                 L"<LandingPage>https://s.example/Landing</LandingPage></VorlaneLogin>";

class BrowserSignIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterPluginStrings(nullptr);
        app.SetRegistryKey(L"Brisolt\\Editor");
        // The saved sign-in's age counts to the second; the clock moves only
        // as the test says, however long each sign-in takes.
        Win32::SetManualClock(true);
    }
    void TearDown() override { Win32::ResetClock(); }

    // One LoginAndPrepare; query is what the fake browser brings back (null:
    // the browser must not be asked; if it is, it refuses, so the dialog ends).
    int SignIn(const char* query, std::vector<CString>& tasks, std::wstring& opened)
    {
        FakeUploaderPipe pipe([](const ReceivedRequest& request) {
            if (request.taskName == L"GetLoginType")
                return FakeUploaderPipe::Reply(kLoginType);
            return FakeUploaderPipe::Reply(L"");
        });
        Win32::LaunchRecorder launches;
        // The browser's side runs beside the dialogs, as a real browser does.
        // It waits for the sign-in page to be opened, or for the sign-in to
        // end without it, however long the dialogs take on a busy machine;
        // the recorder tells of no launch, so it looks again every few ms.
        std::mutex doneLock;
        std::condition_variable doneChanged;
        bool done = false;
        bool browserAsked = false;
        std::thread browser([&] {
            {
                std::unique_lock hold(doneLock);
                while (!done && launches.Launches().empty())
                    doneChanged.wait_for(hold, 5ms);
            }
            const auto launched = launches.Launches();
            if (launched.empty() || launched[0].arguments.empty())
                return;
            browserAsked = true;
            opened = launched[0].arguments[0];
            BrowserLoginTest::FollowRedirect(BrowserLoginTest::PortOf(opened), query ? query : "success=false");
        });
        int result = 0;
        {
            Controller controller;
            result = controller.LoginAndPrepare(nullptr);
            loginUrl = controller.LoginUrl();
            controller.StopCallThread();
        }
        {
            std::lock_guard hold(doneLock);
            done = true;
        }
        doneChanged.notify_all();
        browser.join();
        EXPECT_EQ(browserAsked, query != nullptr);
        tasks.clear();
        for (const ReceivedRequest& request : pipe.Requests())
            tasks.push_back(request.taskName);
        return result;
    }

    CWinApp app{L"OvantaPlugin"};
    CString loginUrl;
};

TEST_F(BrowserSignIn, SignsInOnceThenUsesTheSavedSignInForFourteenDays)
{
    std::vector<CString> tasks;
    std::wstring opened;
    ASSERT_EQ(SignIn("success=true&authcode=CODE-1&username=ann&email=ann%40x.example&displayname=Ann", tasks, opened),
              1);
    EXPECT_EQ(loginUrl, CString(L"https://s.example/Login?apiKey=7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b"));
    EXPECT_EQ(opened.rfind(std::wstring(loginUrl.GetString()) + L"&port=", 0), 0u) << Win32::ToUtf8(opened);
    EXPECT_EQ(app.GetProfileString(L"Ovanta", L"UserName", L""), CString(L"ann"));
    LPBYTE sealed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(app.GetProfileBinary(L"Ovanta", L"AuthCode", &sealed, &size));
    const std::string stored(reinterpret_cast<const char*>(sealed), size);
    delete[] sealed;
    EXPECT_GT(size, 0u);
    const std::wstring wide = L"CODE-1";
    EXPECT_EQ(stored.find("CODE-1"), std::string::npos) << "never kept in clear";
    EXPECT_EQ(stored.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t))),
              std::string::npos);

    // The next production, begun in a later second of real time (the wait is
    // for the second to turn): no dialog but the preparing one.
    std::this_thread::sleep_until(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 1s);
    Win32::AdvanceClock(std::chrono::hours(24 * 14));
    opened.clear();
    EXPECT_EQ(SignIn(nullptr, tasks, opened), 1);
    EXPECT_TRUE(opened.empty());

    // 14 days and a second after the sign-in the browser is asked again;
    // a refused sign-in keeps the production from going on.
    Win32::AdvanceClock(1s);
    EXPECT_EQ(SignIn("success=false", tasks, opened), 0);
    EXPECT_FALSE(opened.empty());
}

} // namespace
