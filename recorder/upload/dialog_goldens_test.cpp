// How the sign-in dialogs look: rendered and compared with reviewed pictures.
#include "recorder/upload/browser_login/vorlane_login.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/login_dlg.h"
#include "recorder/upload/sign_in_notices.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_test_support.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/settings/connection_status.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/launch.h"
#include "testing/golden.h"

#include <gtest/gtest.h>


namespace {

void ExpectMatchesGolden(HWND window, const std::string& name)
{
    Vorlane::Testing::ExpectMatchesGolden(window, RecorderUploadTest::GoldenFolder(), name);
}

class DialogLooks : public GdiplusTest::Started {};

// SendMessage returns only after the dialog has handled the command, so a picture taken right
// after a press shows the new state.
void Press(HWND dialog, int id) { ::SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }

} // namespace

TEST_F(DialogLooks, LoginNotAvailableNotice)
{
    // The steps are queued before DoModal, which does not return until the notice is closed. They
    // take the picture first and then press the button that ends it.
    Ui::Test::RunInNextModalLoop([](HWND notice) {
        ExpectMatchesGolden(notice, "notice_login_not_available");
        Press(notice, IDOK);
    });
    CLoginNotAvailableDlg notice(IDS_UNABLE_TO_CONNECT, nullptr);
    EXPECT_EQ(notice.DoModal(), IDOK);
}

TEST_F(DialogLooks, LoginDialogInEachMode)
{
    // The connection status is a shared instance, so the endpoint and a successful check are set
    // before the dialog is built.
    CConnectionStatus::Instance().SetEndpoint(L"https://server.test/rest.ashx");
    CConnectionStatus::Instance().AddCheckResult(true);
    CUploaderCommunicator communicator;
    RecorderUploadTest::TestMainFrame frame(&communicator);
    // One open dialog gives both pictures: the presenter mode it starts in, then the guest mode
    // after the command for control 1033. Cancel ends it without signing in.
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        ExpectMatchesGolden(dialog, "login_presenter");
        Press(dialog, 1033);
        ExpectMatchesGolden(dialog, "login_guest");
        Press(dialog, IDCANCEL);
    });
    CLoginDlg dialog(nullptr, &frame, &communicator, true);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(DialogLooks, BrowserSignInWaitsWithTheSpinner)
{
    // The ticks stand still: the browser is not opened and the wheel shows its first picture.
    Ui::Test::SetManualTicks(true);
    Win32::LaunchRecorder launches;
    // No valid frame number, so the final check also fails when the spinner control was never
    // found.
    int frameAfterATick = -1;
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        ExpectMatchesGolden(dialog, "browser_login_waiting");
        HWND spinner = ::GetDlgItem(dialog, IDC_WAIT_SPINNER);
        // One interval should move the wheel by one picture, from 0 to 1. It is far shorter than
        // the browser's delay of 750 ms, so no launch is expected either.
        Ui::Test::AdvanceTicks(WAIT_SPINNER_INTERVAL_MS);
        Ui::Test::PumpMessages();
        // FromHandlePermanent gives the object attached to the handle and creates no temporary
        // one. The cast therefore succeeds only if the dialog's data exchange bound a CWaitSpinner
        // to the control.
        if (auto* wheel = dynamic_cast<CWaitSpinner*>(CWnd::FromHandlePermanent(spinner)))
            frameAfterATick = wheel->frame;
        Press(dialog, IDCANCEL);
    });
    CVorlaneLogin dialog(nullptr, L"https://server.test/login?apiKey=k");
    CCachedLogin login;
    EXPECT_EQ(dialog.DoLogin(L"https://server.test/landing", login), IDCANCEL);
    Ui::Test::SetManualTicks(false);
    EXPECT_EQ(frameAfterATick, 1) << "timer 100 turns the wheel every 30 ms";
    EXPECT_TRUE(launches.Launches().empty());
}

TEST_F(DialogLooks, UnableToLogInNotice)
{
    CUploaderCommunicator communicator; // no uploader: no endpoint named
    Ui::Test::RunInNextModalLoop([](HWND notice) {
        ExpectMatchesGolden(notice, "notice_unable_login");
        Press(notice, IDOK);
    });
    CUnableLoginDlg notice(nullptr, &communicator);
    EXPECT_EQ(notice.DoModal(), IDOK);
}

// Run by SignInDialogsOnX.TheDisplayShowsTheReviewedPictures on an Xvfb display.
TEST_F(DialogLooks, DISABLED_SignInDialogsOnTheDisplay)
{
    // Queues the check for the next modal loop only, so each call must stand before the DoModal or
    // DoLogin it belongs to. The inner lambda copies golden and close because it runs after this
    // one has returned.
    const auto showOnDisplay = [](const char* golden, int close) {
        Ui::Test::RunInNextModalLoop([=](HWND dialog) {
            Vorlane::Testing::ExpectDisplayShows(dialog, RecorderUploadTest::GoldenFolder(), golden);
            Press(dialog, close);
        });
    };
    showOnDisplay("notice_login_not_available", IDOK);
    CLoginNotAvailableDlg(IDS_UNABLE_TO_CONNECT, nullptr).DoModal();

    CUploaderCommunicator communicator;
    showOnDisplay("notice_unable_login", IDOK);
    CUnableLoginDlg(nullptr, &communicator).DoModal();

    // With the clock stopped the wheel stays on its first picture and the browser delay does not
    // run out while the display is compared.
    Ui::Test::SetManualTicks(true);
    Win32::LaunchRecorder launches;
    showOnDisplay("browser_login_waiting", IDCANCEL);
    CVorlaneLogin browserLogin(nullptr, L"https://server.test/login?apiKey=k");
    CCachedLogin login;
    browserLogin.DoLogin(L"https://server.test/landing", login);
    Ui::Test::SetManualTicks(false);
}

// Starts the disabled test above by its full name. The DISABLED_ prefix keeps that test out of an
// ordinary run, and renaming the fixture or the test means changing this string too.
TEST(SignInDialogsOnX, TheDisplayShowsTheReviewedPictures)
{
    Vorlane::Testing::ExpectPassesOnX("DialogLooks.DISABLED_SignInDialogsOnTheDisplay");
}
