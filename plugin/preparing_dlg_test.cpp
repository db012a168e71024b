// The preparing dialog with a real controller against a scripted uploader.
#include "plugin/preparing_dlg.h"

#include "plugin/controller.h"
#include "plugin/controller_test_support.h"
#include "plugin/plugin_strings.h"

#include "platform/mfc/win_app.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "recorder/upload/upload_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace YarbekPlugin {
namespace {

using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;
using namespace std::chrono_literals;

// Runs the dialog once per answer, with a real controller and call thread. Enabled sign-in must
// give type 2 with its page; a disabled one and an empty reply must both give type 1 with no page.
TEST(PreparingDialog, LearnsTheSignInMethodAndClosesByItself)
{
    RegisterPluginStrings(nullptr);
    CWinApp app{L"OvantaPlugin"};
    const struct Case {
        const char* name;
        const wchar_t* loginType; // the uploader's answer; null: no uploader answer
        int expected;
        const wchar_t* loginPage;
    } cases[] = {
        {"browser sign-in",
         L"<VorlaneLogin><Enabled>true</Enabled><LoginPage>https://s.example/login</LoginPage>"
         L"<LandingPage>https://s.example/done</LandingPage></VorlaneLogin>",
         2, L"https://s.example/login"},
        {"form sign-in", L"<VorlaneLogin><Enabled>false</Enabled></VorlaneLogin>", 1, L""},
        {"no answer", L"", 1, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply depends on the task name alone, so the order of the calls is left to the
        // dialog and checked at the end.
        FakeUploaderPipe pipe([&](const ReceivedRequest& request) {
            if (request.taskName == L"GetLoginType")
                return FakeUploaderPipe::Reply(c.loginType);
            if (request.taskName == L"GetAvailableClientVersion")
                return FakeUploaderPipe::Reply(L"4.3.7");
            return FakeUploaderPipe::Reply(L"");
        });
        Controller controller;
        CPreparingDlg dialog(&controller, nullptr);
        // The dialog may close itself before its loop is ever idle; the callback
        // then runs in a later loop and must not touch this case's dialog.
        struct Watch {
            CPreparingDlg* dialog = nullptr;
            bool cancelled = false;
        };
        // Shared ownership keeps the watch alive for a callback that runs after this case has
        // ended.
        const auto watch = std::make_shared<Watch>();
        watch->dialog = &dialog;
        Ui::Test::RunInNextModalLoop([watch](HWND window) {
            if (!watch->dialog)
                return;
            CPreparingDlg* watched = watch->dialog;
            // Pumps messages until OnCallDone has set the type. If that does not happen, the
            // cancel below ends DoModal, so the test fails instead of hanging.
            if (!PluginTest::PumpUntil([watched] { return watched->loginType != 0; })) {
                watch->cancelled = true;
                ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
            }
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        // Cleared before the dialog goes out of scope, so a late callback sees null and returns.
        watch->dialog = nullptr;
        EXPECT_FALSE(watch->cancelled) << "the dialog closes itself once it knows the sign-in method";
        EXPECT_EQ(dialog.loginType, c.expected);
        EXPECT_EQ(dialog.loginPage, CString(c.loginPage));
        // The call thread is stopped before the requests are read, so the list is final.
        controller.StopCallThread();
        std::vector<CString> tasks;
        for (const ReceivedRequest& request : pipe.Requests())
            tasks.push_back(request.taskName);
        // Both calls must have been sent, once and in the order OnInitDialog queued them; the
        // second one's answer closes the dialog.
        EXPECT_EQ(tasks, (std::vector<CString>{L"GetAvailableClientVersion", L"GetLoginType"}));
    }
}

// Only the sign-in method's result closes it; every record is taken.
TEST(PreparingDialog, AnyOtherResultLeavesItOpen)
{
    RegisterPluginStrings(nullptr);
    CWinApp app{L"OvantaPlugin"};
    bool stillOpen = false;
    LRESULT taken = 0;
    // Capturing by reference is enough here: the dialog has no controller, so the sign-in record
    // sent at the end of this callback is what closes it.
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        auto version = std::make_unique<CallGetAvailableClientVersionRecord>();
        // SendMessage returns after the handler has run, so taken holds its result. The release
        // passes the record to the dialog, which frees it.
        taken = ::SendMessageW(dialog, WM_PLUGIN_CALL_DONE, reinterpret_cast<WPARAM>(version.release()), 0);
        // Closing goes through a posted message, so the queue must be pumped before the window is
        // checked; otherwise a wrong close would go unnoticed.
        PluginTest::PumpFor(20ms);
        stillOpen = ::IsWindow(dialog) && ::IsWindowVisible(dialog);
        // formSignIn keeps its default, which must read as browser sign-in, type 2.
        auto type = std::make_unique<CallGetLoginTypeRecord>();
        type->landingPage = L"https://s.example/done";
        ::SendMessageW(dialog, WM_PLUGIN_CALL_DONE, reinterpret_cast<WPARAM>(type.release()), 0);
    });
    CPreparingDlg dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(dialog.loginType, 2);
    EXPECT_EQ(dialog.landingPage, CString(L"https://s.example/done"));
}

} // namespace
} // namespace YarbekPlugin
