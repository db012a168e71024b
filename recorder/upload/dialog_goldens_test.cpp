// How the sign-in dialogs look: rendered and compared with reviewed pictures.
#include "recorder/upload/cached_login.h"
#include "recorder/upload/login_dlg.h"
#include "recorder/upload/sign_in_notices.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_test_support.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/settings/connection_status.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>


namespace {

void ExpectMatchesGolden(HWND window, const std::string& name)
{
    Vorlane::Testing::ExpectMatchesGolden(window, RecorderUploadTest::GoldenFolder(), name);
}

class DialogLooks : public GdiplusTest::Started {};

void Press(HWND dialog, int id) { ::SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }

} // namespace

TEST_F(DialogLooks, LoginNotAvailableNotice)
{
    Ui::Test::RunInNextModalLoop([](HWND notice) {
        ExpectMatchesGolden(notice, "notice_login_not_available");
        Press(notice, IDOK);
    });
    CLoginNotAvailableDlg notice(IDS_UNABLE_TO_CONNECT, nullptr);
    EXPECT_EQ(notice.DoModal(), IDOK);
}

TEST_F(DialogLooks, LoginDialogInEachMode)
{
    CConnectionStatus::Instance().SetEndpoint(L"https://server.test/rest.ashx");
    CConnectionStatus::Instance().AddCheckResult(true);
    CUploaderCommunicator communicator;
    RecorderUploadTest::TestMainFrame frame(&communicator);
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        ExpectMatchesGolden(dialog, "login_presenter");
        Press(dialog, 1033);
        ExpectMatchesGolden(dialog, "login_guest");
        Press(dialog, IDCANCEL);
    });
    CLoginDlg dialog(nullptr, &frame, &communicator, true);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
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
