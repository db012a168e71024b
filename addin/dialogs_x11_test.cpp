// The three dialogs on an X display: the screen shows what they render, and
// that is their reviewed picture.

#include "addin/continue_recording_dlg.h"
#include "addin/dialogs_test_support.h"
#include "addin/record_confirmation_dlg.h"
#include "addin/settings_dlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace Addin;
using namespace AddinDialogsTest;

class DialogsOnX : public DialogTest {
protected:
    // Shows dialog modally and compares the display while it is open.
    void ExpectShown(CDialog& dialog, const std::string& golden, int closeId)
    {
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            Vorlane::Testing::ExpectDisplayShows(modal, GoldenFolder(), golden);
            ::PostMessage(modal, WM_COMMAND, MAKEWPARAM(closeId, BN_CLICKED), 0);
        });
        dialog.DoModal();
    }
};

// Run by DialogsOnX.TheDisplayShowsTheReviewedPictures on Xvfb displays.
TEST_F(DialogsOnX, DISABLED_ContinueRecording)
{
    CContinueRecordingDlg dialog;
    ExpectShown(dialog, "continue_recording_dialog", IDOK);
}

TEST_F(DialogsOnX, DISABLED_RecordConfirmation)
{
    recorder.gainAvailable = 1;
    recorder.systemAudioEnabled = 1;
    CRecordConfirmationDlg dialog(&recorder, 1);
    ExpectShown(dialog, "record_confirmation_dialog", IDC_CONFIRM_DO_NOT_RECORD);
}

TEST_F(DialogsOnX, DISABLED_Settings)
{
    recorder.gainAvailable = 1;
    recorder.systemAudioEnabled = 1;
    recorder.hotkeys[0] = {1, 1, 0, 40};
    recorder.hotkeys[1] = {1, 1, 0, 41};
    int autoRecord = 0;
    int stopAtEnd = 1;
    CSettingsDlg dialog(&recorder, &autoRecord, &stopAtEnd);
    ExpectShown(dialog, "settings_dialog", IDCANCEL);
}

TEST(DialogsOnXDisplay, TheDisplayShowsTheReviewedPictures)
{
    Vorlane::Testing::ExpectPassesOnX("DialogsOnX.DISABLED_ContinueRecording");
    Vorlane::Testing::ExpectPassesOnX("DialogsOnX.DISABLED_RecordConfirmation");
    Vorlane::Testing::ExpectPassesOnX("DialogsOnX.DISABLED_Settings");
}

} // namespace
