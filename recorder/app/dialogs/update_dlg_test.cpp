/*
 * Drives the update reminder dialog and the two update-check message boxes, and compares what they
 * show, return and store. The dialog test registers a callback before DoModal, which blocks until
 * the dialog ends; the callback reads the controls, sets the box and posts the closing input, and
 * the expectations run once DoModal has returned. The reminder setting is the shared state: it is
 * written before the dialog is built and read back afterwards.
 */
#include "recorder/app/dialogs/update_dlg.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/usb_config.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

namespace {

std::wstring ItemText(HWND dialog, int id)
{
    // Zero filled, so an item that yields no text gives an empty string; longer text is cut at 511
    // characters plus the terminator.
    wchar_t buffer[512] = {};
    ::GetDlgItemTextW(dialog, id, buffer, 512);
    return buffer;
}

TEST(UpdateDlg, EachWayOutGivesItsResultAndStoresTheBoxOnlyWhenLater)
{
    const struct {
        const char* what;
        bool storedBefore;
        bool checkIt;
        // One field can carry command ids, a key and a message because their values differ: 1, 2,
        // 0x1B and 0x10.
        int action;            // IDOK, IDCANCEL, VK_ESCAPE (a key), WM_CLOSE
        int result;
        bool storedAfter;
    } cases[] = {
        {"update now", false, true, IDOK, UPDATE_NOW, false},
        {"later", false, false, IDCANCEL, UPDATE_LATER, false},
        {"later, box checked", false, true, IDCANCEL, UPDATE_LATER_DONT_SHOW, true},
        {"escape, box checked", false, true, VK_ESCAPE, UPDATE_LATER_DONT_SHOW, true},
        {"close box, box cleared", true, false, WM_CLOSE, UPDATE_LATER, false},
        {"box shown checked from the setting", true, false, IDCANCEL, UPDATE_LATER_DONT_SHOW, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetDontShowReminderUpdate(c.storedBefore);
        std::wstring title, message, caption;
        // 99 is neither BST_UNCHECKED (0) nor BST_CHECKED (1), so the comparison below fails if
        // the callback never ran.
        UINT shownChecked = 99;
        LONG titleWeight = 0, messageWeight = 0;
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            title = ItemText(modal, IDC_UPDATE_TITLE);
            message = ItemText(modal, IDC_UPDATE_MESSAGE);
            wchar_t text[128] = {};
            ::GetWindowTextW(modal, text, 128);
            caption = text;
            shownChecked = ::IsDlgButtonChecked(modal, IDC_UPDATE_DONT_SHOW);
            LOGFONT font{};
            ::GetObject(reinterpret_cast<HFONT>(::SendMessage(::GetDlgItem(modal, IDC_UPDATE_TITLE), WM_GETFONT, 0, 0)),
                        sizeof font, &font);
            titleWeight = font.lfWeight;
            ::GetObject(reinterpret_cast<HFONT>(::SendMessage(::GetDlgItem(modal, IDC_UPDATE_MESSAGE), WM_GETFONT, 0, 0)),
                        sizeof font, &font);
            messageWeight = font.lfWeight;
            // The last row falls through both branches: with the setting stored and IDCANCEL the
            // box stays as the dialog drew it, so its result proves that the initial check mark
            // counts and not a click made here.
            if (c.checkIt)
                ::CheckDlgButton(modal, IDC_UPDATE_DONT_SHOW, BST_CHECKED);
            else if (c.action != IDCANCEL || !c.storedBefore)
                ::CheckDlgButton(modal, IDC_UPDATE_DONT_SHOW, BST_UNCHECKED);
            // Input is posted, not sent, so the modal loop handles it after this callback has
            // returned. Escape goes to the OK button as a key press, which leaves its translation
            // into a cancel to the dialog's own message handling.
            if (c.action == VK_ESCAPE)
                ::PostMessage(::GetDlgItem(modal, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
            else if (c.action == WM_CLOSE)
                ::PostMessage(modal, WM_CLOSE, 0, 0);
            else
                ::PostMessage(modal, WM_COMMAND, static_cast<WPARAM>(c.action), 0);
        });
        CUpdateDlg dialog(LoadUpdateString(IDS_UPDATE_TITLE), LoadUpdateString(IDS_UPDATE_MESSAGE), nullptr);
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(title, L"A new version of the Vorlane Ovanta Recorder is available!");
        EXPECT_EQ(message, L"This update requires administrator credentials.");
        EXPECT_EQ(caption, L"Vorlane Ovanta Update");
        EXPECT_EQ(shownChecked, c.storedBefore ? BST_CHECKED : BST_UNCHECKED);
        EXPECT_EQ(titleWeight, 700);
        EXPECT_LT(messageWeight, 700);
        EXPECT_EQ(GetDontShowReminderUpdate(), c.storedAfter);
    }
}

TEST(UpdateMessages, TheCheckAnswersNameTheVersionOrTheOfflineState)
{
    Ui::Test::MessageBoxResponder boxes;
    boxes.AnswerAll(IDOK);
    ShowUpToDateMessage(nullptr);
    ShowUpdateCheckOfflineMessage(nullptr);
    const auto calls = boxes.Calls();
    // Stops the test here on a wrong count, since the lines below index both calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].caption, L"Up To Date!");
    EXPECT_EQ(calls[0].text, L"Vorlane Ovanta Recorder is up to date! You are running the most recent version (" +
                                 std::wstring(static_cast<LPCWSTR>(GetAppVersion())) +
                                 L") of the Vorlane Ovanta Recorder.");
    EXPECT_EQ(calls[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(calls[1].caption, L"Currently Offline");
    EXPECT_EQ(calls[1].text, L"Unable to check for update.");
    EXPECT_EQ(calls[1].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
}

} // namespace
