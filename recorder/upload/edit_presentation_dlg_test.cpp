// The edit dialog driven by typed keys and clicks.

#include "recorder/upload/edit_presentation_dlg.h"

#include "platform/mfc/win_app.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "recording/message_balloon.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

std::string U(const CString& text) { return Win32::ToUtf8(text); }

CString TextOf(HWND dialog, int id)
{
    // Large enough for the longest field, the description with its limit of 250 characters, and
    // the closing null.
    wchar_t buffer[512] = {};
    ::GetDlgItemTextW(dialog, id, buffer, 512);
    return CString(buffer);
}

void Press(HWND dialog, int id)
{
    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
    Ui::Test::PumpMessages();
}

// What DoModal returned and the message boxes shown on the way, in one value that outlives the
// responder.
struct Outcome {
    int result = 0;
    std::vector<Ui::Test::MessageBoxCall> boxes;
};

// Runs the dialog; steps act on it while it is open and close it (every
// box is answered with OK).
Outcome RunDialog(CEditPresentationDlg& dialog, const std::function<void(HWND)>& steps)
{
    // Has to exist before the dialog runs: a refused save shows a message box, and its automatic
    // OK lets the steps carry on.
    Ui::Test::MessageBoxResponder responder;
    responder.AnswerAll(IDOK);
    // Capturing by reference works because DoModal runs the steps before this function returns.
    Ui::Test::RunInNextModalLoop([&](HWND window) {
        steps(window);
    });
    Outcome run;
    run.result = static_cast<int>(dialog.DoModal());
    run.boxes = responder.Calls();
    return run;
}

} // namespace

TEST(EditPresentationDialog, RefusesAnEmptyTitleAndKeepsLeadingSpaces)
{
    CWinApp app(L"Edit Test");
    struct Case {
        const wchar_t* typedTitle;
        bool accepted;
        const char* kept;
    };
    // Spaces and a tab count as empty, so those saves are refused. The third title passes and must
    // come back with its two leading spaces and the trailing one, since only the check trims.
    for (const Case& c : {Case{L"   ", false, ""}, Case{L"\t ", false, ""}, Case{L"  Lecture 1 ", true, "  Lecture 1 "}}) {
        CEditPresentationDlg dialog(IDD_EDIT_MEDIA_DETAILS);
        dialog.title = L"old";
        // The media template cannot edit this value, so it must survive a successful save.
        dialog.presenter = L"unchanged";
        const Outcome run = RunDialog(dialog, [&](HWND window) {
            ::SetDlgItemTextW(window, IDC_EDIT_TITLE, c.typedTitle);
            Press(window, IDOK);
            // A refused title leaves the dialog open: Cancel then ends it.
            if (!c.accepted)
                Press(window, IDCANCEL);
        });
        const std::string name = U(CString(c.typedTitle));
        EXPECT_EQ(run.result, c.accepted ? IDOK : IDCANCEL) << "[" << name << "]";
        if (c.accepted) {
            EXPECT_EQ(U(dialog.title), c.kept);
            EXPECT_TRUE(run.boxes.empty());
            EXPECT_EQ(U(dialog.presenter), "unchanged") << "no presenter control, no presenter change";
        } else {
            // Exactly one box: the refused save shows it, and the Cancel that follows adds none.
            ASSERT_EQ(run.boxes.size(), 1u) << name;
            EXPECT_EQ(run.boxes[0].text, L"Please enter a title.");
            // The type combines button and icon flags; the mask leaves the icon part to compare.
            EXPECT_EQ(run.boxes[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
        }
    }
}

TEST(EditPresentationDialog, ASavedRecordingNeedsAPresenter)
{
    CWinApp app(L"Edit Test");
    CEditPresentationDlg dialog(IDD_EDIT_RECORDING_DETAILS);
    dialog.title = L"Talk";
    dialog.presenter = L"Ann";
    // The first save is refused because the presenter is blank, and the dialog stays open. The
    // second, with a name filled in, ends it. That is why one box and IDOK are expected together.
    const Outcome run = RunDialog(dialog, [&](HWND window) {
        EXPECT_EQ(U(TextOf(window, IDC_EDIT_PRESENTER)), "Ann") << "filled from the value";
        ::SetDlgItemTextW(window, IDC_EDIT_PRESENTER, L"  ");
        Press(window, IDOK);
        ::SetDlgItemTextW(window, IDC_EDIT_PRESENTER, L"Bea Example");
        Press(window, IDOK);
    });
    EXPECT_EQ(run.result, IDOK);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, L"Please enter a presenter name.");
    EXPECT_EQ(U(dialog.presenter), "Bea Example");
    EXPECT_EQ(U(dialog.title), "Talk");
}

TEST(EditPresentationDialog, TypingStopsAtTheLimitAndReturnAddsNoLine)
{
    CWinApp app(L"Edit Test");
    CEditPresentationDlg dialog(IDD_EDIT_MEDIA_DETAILS);
    bool balloon = false;
    CString typedTitle;
    CString typedDescription;
    const Outcome run = RunDialog(dialog, [&](HWND window) {
        ::SetFocus(::GetDlgItem(window, IDC_EDIT_TITLE));
        // Types 200 characters against a limit of 197, so the last three must not arrive.
        Ui::Test::TypeText(std::wstring(200, L'x'));
        Ui::Test::PumpMessages();
        typedTitle = TextOf(window, IDC_EDIT_TITLE);
        ::SetFocus(::GetDlgItem(window, IDC_EDIT_DESCRIPTION));
        Ui::Test::TypeText(L"ab");
        // The description field takes Return itself, so the key does not press the default Save
        // button. The break is then removed from the text, and "ab", Return, "c" leaves "abc".
        Ui::Test::PressKey(VK_RETURN);
        Ui::Test::TypeText(L"c");
        Ui::Test::PumpMessages();
        // Read inside the steps, while the dialog is open and the description still has the focus.
        balloon = IsOvantaMessageBalloonShown();
        typedDescription = TextOf(window, IDC_EDIT_DESCRIPTION);
        ::SetFocus(::GetDlgItem(window, IDC_EDIT_TITLE));
        Press(window, IDOK);
    });
    // Checked twice: here as the text in the control, and below as the title the dialog stored on
    // saving.
    EXPECT_EQ(typedTitle.GetLength(), CEditPresentationDlg::kTitleLimit);
    EXPECT_EQ(U(typedDescription), "abc");
    EXPECT_TRUE(balloon) << "the removed line break is reported";
    EXPECT_EQ(run.result, IDOK);
    EXPECT_EQ(dialog.title.GetLength(), 197);
    EXPECT_EQ(U(dialog.description), "abc");
}

// Cancel ends the dialog without copying the controls back, so the typed "after" is dropped and
// the caller's string stays "before".
TEST(EditPresentationDialog, CancelKeepsTheValues)
{
    CWinApp app(L"Edit Test");
    CEditPresentationDlg dialog(IDD_EDIT_MEDIA_DETAILS);
    dialog.title = L"before";
    const Outcome run = RunDialog(dialog, [&](HWND window) {
        ::SetDlgItemTextW(window, IDC_EDIT_TITLE, L"after");
        Press(window, IDCANCEL);
    });
    EXPECT_EQ(run.result, IDCANCEL);
    EXPECT_EQ(U(dialog.title), "before");
}
