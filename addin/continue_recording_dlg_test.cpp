// The continue-recording question: its answers with the remember flag, and
// the add-in closing it from outside.

#include "addin/continue_recording_dlg.h"
#include "addin/dialogs_test_support.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/window_shape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Addin;
using namespace AddinDialogsTest;

class ContinueDialog : public DialogTest {};

enum class Answer { Keep, Stop, EscapeKey, ClosedByAddin };

struct AnswerCase {
    const char* name;
    bool tickRemember;
    Answer answer;
    INT_PTR result;
    int rememberChoice;
};

// Runs a fresh dialog for each row, so no tick or flag carries over from the case before. The
// remember flag must follow the box for both buttons and for Esc, and stay 0 when the add-in
// closes the dialog, even with the box ticked.
TEST_F(ContinueDialog, EachAnswerGivesItsResultAndTheRememberFlag)
{
    const AnswerCase cases[] = {
        {"keep", false, Answer::Keep, IDOK, 0},
        {"keep and remember", true, Answer::Keep, IDOK, 1},
        {"stop", false, Answer::Stop, IDCANCEL, 0},
        {"stop and remember", true, Answer::Stop, IDCANCEL, 1},
        {"Esc stops", true, Answer::EscapeKey, IDCANCEL, 1},
        // The add-in's close reads no control.
        {"closed by the add-in", true, Answer::ClosedByAddin, kContinueDialogClosedByAddin, 0},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        CContinueRecordingDlg dialog;
        bool remembered = false;
        const INT_PTR result = RunModal(dialog, [&](HWND modal) {
            if (c.tickRemember)
                ClickControl(modal, IDC_CONTINUE_REMEMBER);
            // Read inside the steps, because the check box no longer exists once RunModal returns.
            remembered = Checked(modal, IDC_CONTINUE_REMEMBER);
            switch (c.answer) {
            case Answer::Keep:
                ClickControl(modal, IDOK);
                break;
            case Answer::Stop:
                ClickControl(modal, IDCANCEL);
                break;
            case Answer::EscapeKey:
                MfcTest::Key(VK_ESCAPE);
                break;
            // Posted rather than sent, so the steps return first and the dialog's own loop
            // delivers the message.
            case Answer::ClosedByAddin:
                ::PostMessage(modal, WM_USER + 1, 0, 0);
                break;
            }
        });
        EXPECT_EQ(result, c.result);
        // Shows that the click really ticked the box; otherwise a 0 in the last row would prove
        // nothing.
        EXPECT_EQ(remembered, c.tickRemember);
        EXPECT_EQ(dialog.rememberChoice, c.rememberChoice);
    }
}

// Window properties are collected while the dialog is open and compared after it has closed, since
// the handle is invalid by then.
TEST_F(ContinueDialog, IsAnOpaqueLayeredWindowWithTheAddinsCaptionAndIcon)
{
    CContinueRecordingDlg dialog;
    LONG_PTR exStyle = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    std::wstring caption(256, L'\0');
    LRESULT icon = 0;
    Ui::Test::Image look;
    const INT_PTR result = RunModal(dialog, [&](HWND modal) {
        exStyle = ::GetWindowLongPtr(modal, GWL_EXSTYLE);
        ::GetLayeredWindowAttributes(modal, nullptr, &alpha, &flags);
        // GetWindowText returns the length without the terminator, so the resize cuts the
        // 256-character buffer down to the caption itself.
        caption.resize(static_cast<std::size_t>(::GetWindowText(modal, caption.data(), 256)));
        icon = ::SendMessage(modal, WM_GETICON, ICON_SMALL, 0);
        // The picture has to be taken before the click on IDOK, which ends the dialog.
        look = Ui::Test::RenderWindow(modal);
        ClickControl(modal, IDOK);
    });
    // Stops here if the dialog ended some other way, as the collected values may then be
    // incomplete.
    ASSERT_EQ(result, IDOK);
    EXPECT_TRUE(exStyle & WS_EX_LAYERED);
    EXPECT_EQ(alpha, 255);
    EXPECT_EQ(flags, LWA_ALPHA);
    EXPECT_EQ(caption, kAddinDialogTitle);
    EXPECT_NE(icon, 0);
    Vorlane::Testing::ExpectMatchesGolden(look, GoldenFolder(), "continue_recording_dialog");
}

} // namespace
