// The frame's update offer: the dialog it runs, owned by the frame, and the
// dialog's answer handed back.
#include "recorder/app/frame/frame_test_support.h"

#include "recorder/app/dialogs/update_dlg.h"

#include "foundation/settings/usb_config.h"
#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

namespace {

using namespace FrameTest;

// Runs the real update dialog and answers it from a callback inside its modal loop, then compares
// the returned code, both texts and the owner window with what is expected.
class MainFrameUpdate : public FrameFixture {};

TEST_F(MainFrameUpdate, TheOfferIsTheInstalledEditionsAndItsAnswerIsReturned)
{
    const struct {
        int command;
        bool check;
        int result;
    } cases[] = {
        {IDOK, false, UPDATE_NOW},
        {IDCANCEL, false, UPDATE_LATER},
        {IDCANCEL, true, UPDATE_LATER_DONT_SHOW},
    };
    ASSERT_TRUE(Make()->m_hWnd);
    for (const auto& c : cases) {
        // Each pass starts with the reminder setting cleared, so nothing from the pass before
        // carries over.
        SetDontShowReminderUpdate(false);
        std::wstring title, message;
        HWND owner = nullptr;
        // Set up before RunUpdateDialog because that call blocks until the dialog closes; the
        // callback has to be waiting by then.
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            wchar_t text[256] = {};
            ::GetDlgItemTextW(modal, IDC_UPDATE_TITLE, text, 256);
            title = text;
            ::GetDlgItemTextW(modal, IDC_UPDATE_MESSAGE, text, 256);
            message = text;
            owner = ::GetWindow(modal, GW_OWNER);
            // Both cancel cases send the same command, so the tick has to be in place before it is
            // posted.
            if (c.check)
                ::CheckDlgButton(modal, IDC_UPDATE_DONT_SHOW, BST_CHECKED);
            ::PostMessage(modal, WM_COMMAND, static_cast<WPARAM>(c.command), 0);
        });
        EXPECT_EQ(frame->RunUpdateDialog(), c.result);
        EXPECT_EQ(title, L"A new version of the Vorlane Ovanta Recorder is available!");
        EXPECT_EQ(message, L"This update requires administrator credentials.");
        EXPECT_EQ(owner, frame->m_hWnd);
    }
}

} // namespace
