/*
 * Opens each of the two notices modally and checks the text and icon its controls carry while it
 * is on screen. Every test hands RunInNextModalLoop a callback before it calls DoModal; the
 * callback reads the live controls and posts IDOK, which ends the modal loop and lets the test go
 * on. What was read is kept in locals and compared once the dialog has closed.
 */
#include "recorder/upload/sign_in_notices.h"
#include "recorder/upload/uploader_communicator.h"

#include "platform/gdi/icons.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <functional>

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
        // Has to be set up before DoModal, which does not return until the callback has posted
        // IDOK.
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
    // The endpoint would follow the trailing space; with no uploader to name one, the message
    // stops there.
    EXPECT_EQ(shown, "ERROR - Could not connect to ");
}

TEST(SignInNotices, ShowTheirIcons)
{
    CUploaderCommunicator communicator;
    struct Case {
        const char* name;
        std::function<INT_PTR()> show;
        int iconId;
        LONG size;
    };
    const Case cases[] = {
        {"program icon", [] { return CLoginNotAvailableDlg(IDS_UNABLE_TO_CONNECT, nullptr).DoModal(); },
         IDC_NOTICE_ICON, 48},
        {"exclamation", [&] { return CUnableLoginDlg(nullptr, &communicator).DoModal(); }, IDC_UNABLE_LOGIN_ICON, 32},
    };
    for (const Case& c : cases) {
        SIZE size{};
        bool hasIcon = false;
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            // Read inside the loop because both dialogs are temporaries, destroyed by the time
            // show() returns.
            const auto icon = reinterpret_cast<HICON>(::SendDlgItemMessage(modal, c.iconId, STM_GETICON, 0, 0));
            hasIcon = icon && Gdi::GetIconSize(icon, &size);
            ::PostMessage(modal, WM_COMMAND, IDOK, 0);
        });
        EXPECT_EQ(c.show(), IDOK) << c.name;
        // Fatal, so that a missing icon is not also reported as a wrong size of 0.
        ASSERT_TRUE(hasIcon) << c.name;
        EXPECT_EQ(size.cx, c.size) << c.name;
        EXPECT_EQ(size.cy, c.size) << c.name;
    }
}
