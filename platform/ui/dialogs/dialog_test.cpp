/*
 * Builds a small form from resource-style statements and drives it through the dialog API with
 * injected keys, checking layout, keyboard navigation, default buttons, modal running and the item
 * helpers. The fixture points g_record at its own Record before each test, and FormProc writes
 * there without a null check, so a dialog using FormProc may run only while a fixture is set up.
 * Modeless tests call Create, inject keys and then call Pump, which feeds them to IsDialogMessage.
 * Modal tests register a callback with RunInNextModalLoop first, because DialogBoxIndirectParam
 * does not return until the dialog has ended.
 */
#include "platform/ui/dialogs/dialog.h"

#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kName = 101;
constexpr int kAgree = 102;
// The three radio ids must stay consecutive, because CheckRadioButton in FormProc works on the
// whole id range from kRadioA to kRadioC.
constexpr int kRadioA = 103;
constexpr int kRadioB = 104;
constexpr int kRadioC = 105;
constexpr int kDisabled = 106;
constexpr int kApply = 107;

// A sign-in-like form: label, edit, check box, a radio group, buttons.
Ui::DialogTemplate Form()
{
    // WS_GROUP on Alpha opens the radio group and WS_GROUP on the disabled button ends it, so
    // arrow keys cycle through the three radios alone. The order of the controls is also the tab
    // order the Tab test expects.
    return DIALOGEX(10, 10, 200, 120)
        .STYLE(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)
        .CAPTION(L"Form")
        .FONT(8, L"MS Shell Dlg")
        .Controls({
            LTEXT(L"&Name:", IDC_STATIC, 7, 9, 30, 8),
            EDITTEXT(kName, 40, 7, 100, 14, ES_AUTOHSCROLL),
            AUTOCHECKBOX(L"&Agree", kAgree, 7, 26, 60, 10),
            AUTORADIOBUTTON(L"Alpha", kRadioA, 7, 40, 50, 10, WS_GROUP),
            AUTORADIOBUTTON(L"Beta", kRadioB, 7, 52, 50, 10),
            AUTORADIOBUTTON(L"Gamma", kRadioC, 7, 64, 50, 10),
            PUSHBUTTON(L"Off", kDisabled, 7, 80, 40, 14, WS_DISABLED | WS_GROUP),
            PUSHBUTTON(L"A&pply", kApply, 50, 100, 40, 14),
            DEFPUSHBUTTON(L"OK", IDOK, 95, 100, 45, 14),
            PUSHBUTTON(L"Cancel", IDCANCEL, 145, 100, 45, 14),
        });
}

// Records commands and ends on OK / Cancel.
struct Record {
    std::vector<std::pair<int, int>> commands;
    std::wstring name;
    bool initialised = false;
};
Record* g_record = nullptr;

INT_PTR FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        g_record->initialised = true;
        CheckRadioButton(dialog, kRadioA, kRadioC, kRadioA);
        // TRUE leaves the initial focus to the dialog manager, which picks the name edit; the Tab
        // test starts from there.
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // BN_CLICKED is 0, which is also the high word of a menu command, so the control handle in
        // lParam is required as well. Edit notifications carry other codes and are left out.
        if (lParam && code == BN_CLICKED)
            g_record->commands.push_back({id, code});
        if (id == IDOK || id == IDCANCEL) {
            // The text is copied while the edit still exists, since the modal test reads it after
            // the dialog is gone. At most 63 characters fit; a dialog without this edit leaves the
            // name empty.
            wchar_t text[64] = {};
            GetDlgItemText(dialog, kName, text, 64);
            g_record->name = text;
            EndDialog(dialog, id);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { g_record = &record; }
    void TearDown() override { g_record = nullptr; }

    // Returns the form shown, in the foreground and with its first messages handled, so a test
    // starts from settled focus. The template has to live only as long as the creating call. The
    // test that receives the window destroys it.
    HWND Create()
    {
        const Ui::DialogTemplate form = Form();
        HWND dialog = CreateDialogIndirectParam(nullptr, &form, nullptr, &FormProc, 0);
        if (dialog) {
            ShowWindow(dialog, SW_SHOW);
            SetForegroundWindow(dialog);
            Ui::Test::PumpMessages();
        }
        return dialog;
    }

    // Runs the modeless dialog's keyboard for what the test injected.
    void Pump(HWND dialog)
    {
        MSG msg;
        // IsDialogMessage translates navigation keys and dispatches the dialog's other messages
        // itself. Only messages it turns down are dispatched here; doing both would deliver a key
        // twice.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessage(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
    }

    Record record;
};

TEST_F(DialogTest, TemplateSizesFollowTheSixByThirteenBaseUnits)
{
    HWND dialog = Create();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(record.initialised);
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, 300);   // 200 * 6 / 4
    EXPECT_EQ(client.bottom, 195);  // 120 * 13 / 8
    // The edit's rectangle in dialog units: 40 + 100 = 140 and 7 + 14 = 21. With 6 by 13 base
    // units it maps to 60, 11, 210, 34 in pixels.
    RECT units{40, 7, 140, 21};
    ASSERT_TRUE(MapDialogRect(dialog, &units));
    RECT edit{};
    GetWindowRect(GetDlgItem(dialog, kName), &edit);
    // GetWindowRect answers in screen coordinates; passing the RECT as two points moves both
    // corners into the dialog's client area, where MapDialogRect's result applies.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<LPPOINT>(&edit), 2);
    EXPECT_EQ(edit.left, units.left);
    EXPECT_EQ(edit.top, units.top);
    EXPECT_EQ(edit.right, units.right);
    EXPECT_EQ(edit.bottom, units.bottom);
    // Bordered edits of a dialog get the sunken edge instead.
    EXPECT_TRUE(GetWindowLong(GetDlgItem(dialog, kName), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    // The global figure does not depend on the form's font, so it differs from the 6 by 13 used
    // for the layout above.
    EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(8, 16));
    EXPECT_EQ(SendMessage(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
    wchar_t name[16] = {};
    GetClassName(dialog, name, 16);
    EXPECT_STREQ(name, L"#32770");
    DestroyWindow(dialog);
}

TEST_F(DialogTest, TabVisitsTabStopsInOrderSkippingDisabledOnes)
{
    HWND dialog = Create();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, kName));
    // The radio group is one stop, entered at the checked Alpha, so Beta and Gamma are passed over
    // along with the disabled button. After Cancel the order wraps back to the edit.
    const int expected[] = {kAgree, kRadioA, kApply, IDOK, IDCANCEL, kName};
    for (int id : expected) {
        Ui::Test::PressKey(VK_TAB);
        Pump(dialog);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), id);
    }
    Ui::Test::PressKey(VK_TAB, MOD_SHIFT);
    Pump(dialog);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDCANCEL);
    DestroyWindow(dialog);
}

TEST_F(DialogTest, ArrowsMoveInTheGroupAndCheckAutoRadios)
{
    HWND dialog = Create();
    ASSERT_NE(dialog, nullptr);
    SetFocus(GetDlgItem(dialog, kRadioA));
    Ui::Test::PressKey(VK_DOWN);
    Pump(dialog);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kRadioB);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kRadioB), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kRadioA), BST_UNCHECKED);
    // From Beta the first press reaches Gamma and the second returns to Alpha, rather than moving
    // on to the button that starts the next group.
    Ui::Test::PressKey(VK_DOWN);
    Ui::Test::PressKey(VK_DOWN);   // wraps inside the group
    Pump(dialog);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kRadioA);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kRadioA), BST_CHECKED);
    DestroyWindow(dialog);
}

TEST_F(DialogTest, MnemonicsFocusTheLabelledControlOrClickTheButton)
{
    HWND dialog = Create();
    ASSERT_NE(dialog, nullptr);
    // Focus starts away from the check box, so finding it there later can only be the mnemonic's
    // work.
    SetFocus(GetDlgItem(dialog, IDCANCEL));
    Ui::Test::PressKey('A', MOD_ALT);
    Pump(dialog);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kAgree), BST_CHECKED);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kAgree);
    // The N is marked in a static label, which cannot take the focus, so it goes to the next
    // control, the edit.
    Ui::Test::PressKey('N', MOD_ALT);
    Pump(dialog);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kName);
    // The marked letter in "A&pply" is the p, which is why Alt+A above reached the check box
    // without competition. On a push button the mnemonic clicks, and FormProc records the command.
    Ui::Test::PressKey('P', MOD_ALT);
    Pump(dialog);
    ASSERT_FALSE(record.commands.empty());
    EXPECT_EQ(record.commands.back().first, kApply);
    DestroyWindow(dialog);
}

TEST_F(DialogTest, TheFocusedPushButtonLooksDefaultAndEnterPressesIt)
{
    HWND dialog = Create();
    ASSERT_NE(dialog, nullptr);
    HWND ok = GetDlgItem(dialog, IDOK);
    HWND apply = GetDlgItem(dialog, kApply);
    EXPECT_EQ(GetWindowLong(ok, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    // Moving the focus also moves the default look: Apply gains BS_DEFPUSHBUTTON and OK drops to a
    // plain push button, while the dialog's default id remains IDOK.
    SetFocus(apply);
    EXPECT_EQ(GetWindowLong(apply, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLong(ok, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    Ui::Test::PressKey(VK_RETURN);
    Pump(dialog);
    ASSERT_FALSE(record.commands.empty());
    EXPECT_EQ(record.commands.back().first, kApply);
    // Back in the edit, Enter goes to the dialog's default button.
    SetFocus(GetDlgItem(dialog, kName));
    EXPECT_EQ(GetWindowLong(ok, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    Ui::Test::PressKey(VK_RETURN);
    Pump(dialog);
    EXPECT_EQ(record.commands.back().first, IDOK);
    DestroyWindow(dialog);
}

TEST_F(DialogTest, DialogBoxRunsModallyAndReturnsTheEndResult)
{
    HWND owner = CreateWindowEx(0, L"#32770", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    bool ownerDisabled = false;
    // The callback runs inside the modal loop, the only time the owner is expected to be disabled,
    // so its state is saved there and checked after the call returns.
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        ownerDisabled = !IsWindowEnabled(owner);
        SetFocus(GetDlgItem(modal, kName));
        Ui::Test::TypeText(L"Ada");
        // Escape reaches FormProc as an IDCANCEL command, which stores the typed name and ends the
        // dialog with that id.
        Ui::Test::PressKey(VK_ESCAPE);
    });
    const Ui::DialogTemplate form = Form();
    const INT_PTR result = DialogBoxIndirectParam(nullptr, &form, owner, &FormProc, 0);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(record.name, L"Ada");
    DestroyWindow(owner);
}

TEST_F(DialogTest, ADialogWithoutAFocusableControlTakesTheKeysItself)
{
    // A notice: text only, or a button still hidden when it opens.
    const Ui::DialogTemplate notice = DIALOGEX(10, 10, 160, 60)
                                          .STYLE(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                                          .CAPTION(L"Notice")
                                          .FONT(8, L"MS Shell Dlg")
                                          .Controls({
                                              LTEXT(L"Connecting", IDC_STATIC, 7, 9, 100, 8),
                                              DEFPUSHBUTTON(L"OK", IDOK, 55, 40, 45, 14, NOT(WS_VISIBLE)),
                                          });
    for (const UINT key : {VK_ESCAPE, VK_RETURN}) {
        SCOPED_TRACE(key);
        HWND focus = reinterpret_cast<HWND>(1);
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            focus = GetFocus();
            EXPECT_EQ(focus, modal);
            // Ends a dialog that never saw the key, so a fault fails instead of hanging.
            SetTimer(modal, 1, 2000, [](HWND stuck, UINT, UINT_PTR, DWORD) { EndDialog(stuck, -2); });
            Ui::Test::PressKey(key);
        });
        const INT_PTR result = DialogBoxIndirectParam(nullptr, &notice, nullptr, &FormProc, 0);
        // Escape gives IDCANCEL although the notice has no Cancel button, and Enter gives IDOK
        // although the button is hidden. The timer's -2 matches neither, so a lost key fails here
        // after two seconds.
        EXPECT_EQ(result, key == VK_ESCAPE ? IDCANCEL : IDOK);
    }
}

TEST_F(DialogTest, ItemHelpersReadAndWriteControls)
{
    HWND dialog = Create();
    ASSERT_NE(dialog, nullptr);
    struct Case {
        const wchar_t* text;
        BOOL isSigned;
        UINT value;
        BOOL translated;
    };
    // A leading minus counts only in signed reads, spaces around the number are accepted, and a
    // stray letter or empty text fails the whole conversion. The last cases sit on the limits:
    // 4294967295 is the largest UINT and 2147483648 is one above the largest signed value.
    const Case cases[] = {
        {L"42", TRUE, 42, TRUE},          {L" -17 ", TRUE, static_cast<UINT>(-17), TRUE},
        {L"-17", FALSE, 0, FALSE},        {L"12a", TRUE, 0, FALSE},
        {L"", TRUE, 0, FALSE},            {L"4294967295", FALSE, 4294967295u, TRUE},
        {L"4294967296", FALSE, 0, FALSE}, {L"2147483648", TRUE, 0, FALSE},
    };
    for (const Case& c : cases) {
        SetDlgItemText(dialog, kName, c.text);
        // Neither TRUE nor FALSE, so the comparison below also proves that the call wrote the
        // flag.
        BOOL translated = -1;
        EXPECT_EQ(GetDlgItemInt(dialog, kName, &translated, c.isSigned), c.value) << c.text;
        EXPECT_EQ(translated, c.translated) << c.text;
    }
    SetDlgItemInt(dialog, kName, static_cast<UINT>(-5), TRUE);
    wchar_t text[16] = {};
    EXPECT_EQ(GetDlgItemText(dialog, kName, text, 16), 2u);
    EXPECT_STREQ(text, L"-5");
    // An id without a control yields length 0 and must also overwrite the "-5" left in the buffer.
    EXPECT_EQ(GetDlgItemText(dialog, 9999, text, 16), 0u);
    EXPECT_STREQ(text, L"");
    CheckDlgButton(dialog, kAgree, BST_CHECKED);
    EXPECT_EQ(SendDlgItemMessage(dialog, kAgree, BM_GETCHECK, 0, 0), BST_CHECKED);
    // The edit is a window but not a dialog, so EndDialog refuses it.
    EXPECT_FALSE(EndDialog(GetDlgItem(dialog, kName), 1));
    DestroyWindow(dialog);
}

} // namespace
