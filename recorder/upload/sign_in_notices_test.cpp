#include "recorder/upload/sign_in_notices.h"
#include "recorder/upload/uploader_communicator.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

namespace {

std::string ItemText(HWND dialog, int id)
{
    wchar_t buffer[512] = {};
    ::GetDlgItemTextW(dialog, id, buffer, 512);
    return Win32::ToUtf8(buffer);
}

} // namespace

TEST(SignInNotices, NotAvailableKeepsItsTitleForEitherBody)
{
    for (const auto& [body, text] : {std::pair{IDS_UNABLE_TO_CONNECT, "Unable to connect to the server."},
                                     std::pair{IDS_UPLOAD_NEEDS_CONNECTION, "To upload your presentations, please "
                                                                            "make sure that your computer is online."}}) {
        std::string title, shown;
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            title = ItemText(modal, 1149);
            shown = ItemText(modal, 1154);
            ::PostMessage(modal, WM_COMMAND, IDOK, 0);
        });
        CLoginNotAvailableDlg dialog(body, nullptr);
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(title, "Login is not available");
        EXPECT_EQ(shown, text);
    }
}

TEST(SignInNotices, UnableToLogInNamesNoEndpointWhenTheUploaderIsSilent)
{
    CUploaderCommunicator communicator; // no uploader answers
    std::string shown;
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        shown = ItemText(modal, 1010);
        ::PostMessage(modal, WM_COMMAND, IDOK, 0);
    });
    CUnableLoginDlg dialog(nullptr, &communicator);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(shown, "ERROR - Could not connect to ");
}
