// The update dialog against its reviewed picture, rendered and on an X display.
#include "recorder/app/dialogs/update_dlg.h"

#include "foundation/settings/usb_config.h"
#include "platform/ui/test_api.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

void WithUpdateDialog(const std::function<void(HWND)>& check)
{
    SetDontShowReminderUpdate(true);
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        Ui::Test::PumpMessages();
        check(modal);
        ::PostMessage(modal, WM_COMMAND, IDOK, 0);
    });
    CUpdateDlg dialog(LoadUpdateString(IDS_UPDATE_TITLE), LoadUpdateString(IDS_UPDATE_MESSAGE), nullptr);
    EXPECT_EQ(dialog.DoModal(), UPDATE_NOW);
}

TEST(UpdateDlgLook, LooksAsReviewed)
{
    WithUpdateDialog([](HWND modal) {
        Vorlane::Testing::ExpectMatchesGolden(modal, VORLANE_UPDATE_GOLDEN_DIR, "update_dlg", kLimits);
    });
}

// Run by UpdateDlgOnX in a child process on an Xvfb display.
TEST(UpdateDlgLook, DISABLED_ShownOnTheDisplay)
{
    WithUpdateDialog([](HWND modal) {
        Vorlane::Testing::ExpectDisplayShows(modal, VORLANE_UPDATE_GOLDEN_DIR, "update_dlg", kLimits);
    });
}

TEST(UpdateDlgOnX, TheDisplayShowsTheReviewedPicture)
{
    Vorlane::Testing::ExpectPassesOnX("UpdateDlgLook.DISABLED_ShownOnTheDisplay");
}

} // namespace
