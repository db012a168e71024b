// A template dialog with every standard control, run modally and driven by
// injected input: data exchange, validation, notifications, result and look.
#include "platform/mfc/mfc_test_support.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/resources/raw_resources.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The id that links g_everyControl's template to the dialogs made from it, by CEveryControlDlg and
// by the plain CDialog in the module test.
constexpr UINT kEveryControlDialog = 7001;
// The values run on from 1001, so kVolume is 1009 and kClickMe 1011. The enum is unscoped so that
// they serve directly as control ids and compare with FocusId().
enum : int {
    kName = 1001,
    kPassword,
    kRemember,
    kLow,
    kMedium,
    kHigh,
    kProfile,
    kTitle,
    kVolume,
    kProgress,
    kClickMe,
};

// The order of the controls is the tab order, and the key strokes of the first test depend on it.
// WS_GROUP on the Low button starts the radio group, and on the Profile label ends it, so the
// three buttons count as 0 to 2.
const Ui::DialogResource g_everyControl(
    kEveryControlDialog,
    DIALOGEX(0, 0, 250, 190)
        .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU)
        .CAPTION(L"Every Control")
        .FONT(8, L"MS Shell Dlg")
        .Controls({
            LTEXT(L"&Name:", IDC_STATIC, 7, 9, 40, 8),
            EDITTEXT(kName, 50, 7, 120, 14, ES_AUTOHSCROLL),
            LTEXT(L"Pass&word:", IDC_STATIC, 7, 27, 40, 8),
            EDITTEXT(kPassword, 50, 25, 120, 14, ES_PASSWORD | ES_AUTOHSCROLL),
            AUTOCHECKBOX(L"&Remember me", kRemember, 50, 43, 80, 10),
            GROUPBOX(L"Quality", IDC_STATIC, 7, 57, 110, 50),
            AUTORADIOBUTTON(L"&Low", kLow, 14, 69, 60, 10, WS_GROUP),
            AUTORADIOBUTTON(L"&Medium", kMedium, 14, 81, 60, 10),
            AUTORADIOBUTTON(L"&High", kHigh, 14, 93, 60, 10),
            LTEXT(L"&Profile:", IDC_STATIC, 125, 60, 40, 8, WS_GROUP),
            COMBOBOX(kProfile, 125, 70, 118, 80, CBS_DROPDOWNLIST | WS_VSCROLL),
            LTEXT(L"&Title:", IDC_STATIC, 125, 88, 40, 8),
            COMBOBOX(kTitle, 125, 98, 118, 80, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL),
            LTEXT(L"&Volume:", IDC_STATIC, 7, 115, 40, 8),
            CONTROL(L"", kVolume, TRACKBAR_CLASS, TBS_BOTH | TBS_NOTICKS | WS_TABSTOP, 50, 112, 120, 15),
            CONTROL(L"", kProgress, PROGRESS_CLASS, 0, 50, 132, 120, 10),
            LTEXT(L"Click me", kClickMe, 7, 150, 60, 8, SS_NOTIFY),
            DEFPUSHBUTTON(L"OK", IDOK, 139, 169, 50, 14),
            PUSHBUTTON(L"Cancel", IDCANCEL, 193, 169, 50, 14),
        }));

// Its initial member values are loaded into the controls when the dialog opens, and the controls'
// values come back on OK. The handlers just append to events, which stays readable after the
// window is gone.
class CEveryControlDlg : public CDialog {
public:
    CEveryControlDlg() : CDialog(kEveryControlDialog) {}

    CString m_name = L"Grace";
    CString m_password;
    int m_remember = 0;
    // Index into the radio group: 0 Low, 1 Medium, 2 High.
    int m_quality = 1;
    // Must equal one of the strings OnInitDialog adds, since a drop-down list has no edit to hold
    // other text.
    CString m_profile = L"Lectures";
    CString m_title;
    int m_volume = 30;
    // Attached to its window in DoDataExchange; OnHScroll compares its handle to tell the slider's
    // messages from others.
    CSliderCtrl m_volumeCtrl;
    CProgressCtrl m_progressCtrl;
    std::vector<std::string> events;

    // The combo boxes are filled before the base call because that call runs the exchange:
    // "Lectures" can be selected just when the list already holds it.
    BOOL OnInitDialog() override
    {
        for (const wchar_t* profile : {L"Select a profile...", L"Lectures", L"Seminars"})
            SendDlgItemMessage(kProfile, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(profile));
        for (const wchar_t* title : {L"Keynote", L"Lab"})
            SendDlgItemMessage(kTitle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(title));
        CDialog::OnInitDialog();
        // Must follow the base call, whose exchange attaches m_progressCtrl to its window.
        m_progressCtrl.SetRange(0, 100);
        m_progressCtrl.SetPos(40);
        // TRUE leaves the initial focus to the dialog manager, which gives it to the first tab
        // stop, kName.
        return TRUE;
    }

    // Runs in both directions, into the controls on opening and back into the members on OK.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, kName, m_name);
        // Stands directly after the exchange of the same control, so that a refusal returns to the
        // name edit. On loading it sets the edit's typing limit; on saving it checks the length.
        DDV_MaxChars(dx, m_name, 10);
        DDX_Text(dx, kPassword, m_password);
        DDX_Check(dx, kRemember, m_remember);
        DDX_Radio(dx, kLow, m_quality);
        DDX_CBString(dx, kProfile, m_profile);
        DDX_CBString(dx, kTitle, m_title);
        DDX_Control(dx, kVolume, m_volumeCtrl);
        DDX_Slider(dx, kVolume, m_volume);
        DDX_Control(dx, kProgress, m_progressCtrl);
    }

protected:
    void OnNameChange() { events.push_back("name changed"); }
    void OnNameMaxText() { events.push_back("name full"); }
    void OnRemember() { events.push_back("remember clicked"); }
    // Reads the selection while the notification is handled, so choosing the third entry records
    // "profile 2".
    void OnProfile() { events.push_back("profile " + std::to_string(SendDlgItemMessage(kProfile, CB_GETCURSEL))); }
    void OnTitleEdit() { events.push_back("title edited"); }
    void OnClickMe() { events.push_back("static clicked"); }
    // A trackbar reports to its parent through WM_HSCROLL with a TB_ code. The sender is matched
    // by window handle, as bar need not be the m_volumeCtrl object itself.
    void OnHScroll(UINT code, UINT /*pos*/, CScrollBar* bar)
    {
        if (bar && bar->m_hWnd == m_volumeCtrl.m_hWnd)
            events.push_back("volume " + std::to_string(code));
    }

    DECLARE_MESSAGE_MAP()
};

// Routes each notification by control id and code; what has no entry here goes on to CDialog's
// map.
BEGIN_MESSAGE_MAP(CEveryControlDlg, CDialog)
    ON_EN_CHANGE(kName, &CEveryControlDlg::OnNameChange)
    ON_EN_MAXTEXT(kName, &CEveryControlDlg::OnNameMaxText)
    ON_BN_CLICKED(kRemember, &CEveryControlDlg::OnRemember)
    ON_CBN_SELCHANGE(kProfile, &CEveryControlDlg::OnProfile)
    ON_CBN_EDITCHANGE(kTitle, &CEveryControlDlg::OnTitleEdit)
    ON_STN_CLICKED(kClickMe, &CEveryControlDlg::OnClickMe)
    ON_WM_HSCROLL()
END_MESSAGE_MAP()

bool Contains(const std::vector<std::string>& events, const std::string& event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

// The lambda is registered before DoModal and runs inside its loop, driving the dialog by keys and
// clicks. What must be checked after the window is gone is carried out through the captured
// locals.
TEST(EveryControlDialog, InjectedInputGivesTheExchangedValuesNotificationsAndResult)
{
    // The application's name becomes the caption of the validation message box, checked below.
    CWinApp app(L"Dialog Test");
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"Please enter no more than 10 characters.");
    CEveryControlDlg dlg;
    Ui::Test::Image look;
    std::wstring limited;
    int focusAfterRefusal = 0;
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        using namespace MfcTest;
        ASSERT_EQ(modal, dlg.m_hWnd);
        // The name edit has the focus and its text selected; the limit holds typing to 10.
        ASSERT_EQ(FocusId(), kName);
        Type(L"Ada Lovelace");
        wchar_t text[64] = {};
        GetDlgItemText(modal, kName, text, 64);
        limited = text;
        // Text set by the program is not limited: validation refuses it.
        SetDlgItemText(modal, kName, L"Ada Lovelace!");
        // Enter presses the default OK button; the 13 characters exceed 10, so the expected box
        // appears and the dialog stays open.
        Key(VK_RETURN);
        focusAfterRefusal = FocusId();
        // Typing replaces the refused text, which needs it to be selected after the refusal;
        // otherwise the name could not come back as "Ada".
        Type(L"Ada");
        Key(VK_TAB);
        Type(L"secret");
        Key(VK_TAB);
        // Space toggles the check box from 0 to 1.
        Key(VK_SPACE);
        Key(VK_TAB);
        // Tab entered the group at its checked button, Medium, so one Down selects High and
        // m_quality goes from 1 to 2.
        Key(VK_DOWN);
        // The profile list: opened with a click, the third entry chosen with another.
        HWND profile = GetDlgItem(modal, kProfile);
        const POINT combo = CenterOf(profile);
        Ui::Test::Click(combo.x, combo.y);
        Pump();
        // The dropped list is a top-level window, not a child of the dialog, so it is looked up by
        // class.
        HWND list = FindWindow(WC_COMBOLBOX, nullptr);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(IsWindowVisible(list));
        RECT listRect{};
        GetWindowRect(list, &listRect);
        const int itemHeight = static_cast<int>(SendMessage(profile, CB_GETITEMHEIGHT, 0, 0));
        // Aims at the middle of entry 2: one pixel for the border, two whole items, then half an
        // item. With items 16 high that is 1 + 32 + 8 = 41 pixels below the list's top.
        Ui::Test::Click(combo.x, listRect.top + 1 + 2 * itemHeight + itemHeight / 2);
        Pump();
        EXPECT_FALSE(IsWindowVisible(list));
        Key(VK_TAB);
        // This id equals kName's value, but here the focus is in the edit inside the title combo
        // box.
        EXPECT_EQ(FocusId(), 1001 /* the combo box's own edit */);
        Type(L"Talk");
        Key(VK_TAB);
        ASSERT_EQ(FocusId(), kVolume);
        // Each Right moves the slider by one, from 30 to 32, and reports a line step followed by
        // the end of tracking.
        Key(VK_RIGHT);
        Key(VK_RIGHT);
        const POINT clickMe = CenterOf(GetDlgItem(modal, kClickMe));
        // The label has SS_NOTIFY, without which a static control reports no click.
        Ui::Test::Click(clickMe.x, clickMe.y);
        Pump();
        // Drawn before the closing Enter, because the window no longer exists once DoModal
        // returns.
        look = Ui::Test::RenderWindow(modal);
        Key(VK_RETURN);
    });

    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(limited, L"Ada Lovela");
    EXPECT_EQ(boxes.Pending(), 0u);
    // One box in all: the first Enter was refused and the second passed validation.
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].caption, L"Dialog Test");
    EXPECT_EQ(focusAfterRefusal, kName);
    EXPECT_EQ(dlg.m_name, L"Ada");
    EXPECT_EQ(dlg.m_password, L"secret");
    EXPECT_EQ(dlg.m_remember, 1);
    EXPECT_EQ(dlg.m_quality, 2);
    EXPECT_EQ(dlg.m_profile, L"Seminars");
    EXPECT_EQ(dlg.m_title, L"Talk");
    EXPECT_EQ(dlg.m_volume, 32);
    // Just the presence of each event is checked, not its order or how often it came.
    for (const char* event : {"name changed", "name full", "remember clicked", "profile 2", "title edited",
                              "static clicked", "volume 1" /* TB_LINEDOWN */, "volume 8" /* TB_ENDTRACK */})
        EXPECT_TRUE(Contains(dlg.events, event)) << event;
    EXPECT_EQ(dlg.m_hWnd, nullptr);

    // 250 x 190 dialog units are 375 x 309 pixels of client area.
    ASSERT_FALSE(look.Empty());
    // The picture shows the state just before the last Enter, with the progress bar at 40 and the
    // slider at 32.
    Vorlane::Testing::ExpectMatchesGolden(look, VORLANE_MFC_TESTDATA, "every_control_dialog", {24, 0.01});
}

// Two ways out that skip the exchange back: Escape ends with IDCANCEL, a quit message with -1.
TEST(EveryControlDialog, CancelLeavesTheValuesAndWmQuitEndsTheLoop)
{
    CWinApp app(L"Dialog Test");
    CEveryControlDlg dlg;
    Ui::Test::RunInNextModalLoop([&](HWND) {
        // Changes the edit's text but not m_name, which must still be "Grace" after the cancel.
        MfcTest::Type(L"x");
        MfcTest::Key(VK_ESCAPE);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_name, L"Grace");

    CEveryControlDlg quitting;
    Ui::Test::RunInNextModalLoop([&](HWND) { PostQuitMessage(3); });
    EXPECT_EQ(quitting.DoModal(), -1);
    MSG msg{};
    // The modal loop must leave the quit message, with its exit code 3, for the outer loop.
    // Removing it here also keeps it from ending the loop of a later test.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST(EveryControlDialog, AMissingTemplateFailsTheRun)
{
    CDialog missing(4242);
    EXPECT_EQ(missing.DoModal(), -1);
}

// A loaded module's templates and strings are registered under its own
// handle, which the process-wide resource handle does not name: under the
// module's state they are found, the program's too.
TEST(EveryControlDialog, AModuleFindsItsOwnTemplatesAndStringsUnderItsState)
{
    constexpr UINT kModuleDialog = 7090;
    constexpr UINT kModuleString = 7091;
    // Not null, so it differs from the process's resource handle, which the last check expects to
    // be null.
    const HMODULE module = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7C00));
    // The same template under another id, 7090, so a lookup that finds it can't have found the
    // program's 7001.
    ASSERT_TRUE(Ui::RegisterResource(module, RT_DIALOG, MAKEINTRESOURCEW(kModuleDialog), &g_everyControl.Template(),
                                     sizeof(DLGTEMPLATE)));
    Win32::RegisterStringTable(module, {{kModuleString, L"Required"}});
    {
        CDialog outside(kModuleDialog);
        EXPECT_EQ(outside.DoModal(), -1) << "the program holds no such template";
        CString text;
        EXPECT_FALSE(text.LoadString(kModuleString));
    }
    // Declared outside the block below, so that it outlives the scope that makes it current.
    AFX_MODULE_STATE state;
    state.m_hCurrentInstanceHandle = state.m_hCurrentResourceHandle = module;
    state.m_bDLL = TRUE;
    {
        // Makes the state current until the block closes; the check after the block relies on the
        // handle being restored.
        AFX_MANAGE_STATE(&state);
        EXPECT_EQ(AfxGetResourceHandle(), module);
        CString text;
        EXPECT_TRUE(text.LoadString(kModuleString));
        EXPECT_EQ(text, L"Required");
        CDialog dialog(kModuleDialog);
        // Posted rather than sent, so the modal loop itself picks up the command after the
        // callback has returned.
        Ui::Test::RunInNextModalLoop([](HWND window) { ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0); });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        // The module has no template 7001, so this lookup must go on to the program's.
        CDialog program(kEveryControlDialog);
        Ui::Test::RunInNextModalLoop([](HWND window) { ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0); });
        EXPECT_EQ(program.DoModal(), IDCANCEL) << "the program's templates are still found";
    }
    EXPECT_EQ(AfxGetResourceHandle(), nullptr) << "the process's handle again once the state ends";
}

} // namespace
