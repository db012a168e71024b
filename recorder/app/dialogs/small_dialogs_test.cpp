// The settings dialog's hot keys and remember-me choice, the endpoint
// dialog's warning row, the two- and three-button boxes' layout and the
// progress dialog driven from another thread.
#include "recorder/app/dialogs/hotkey_dlg.h"
#include "recorder/app/dialogs/message_boxes.h"
#include "recorder/app/dialogs/progress_dialog.h"
#include "recorder/app/dialogs/small_dialogs_resources.h"

#include "foundation/settings/profile_cache.h"
#include "foundation/util/usage_data.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/outside/tallybird/tallybird.h"
#include "platform/ui/test_api.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives each test a main window, a signed-in profile and usage analytics that record their calls,
// and undoes the shared settings afterwards so that tests do not affect one another.
class SmallDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mainWindow.CreateEx(0, nullptr, L"Recorder", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                        nullptr));
        app.m_pMainWnd = &mainWindow;
        // A temporary is enough: the settings do not live in the object, as the tests write and
        // read them through separate temporaries.
        CProfileCache().SetActiveUser(L"ada", false, L"ada@example.com", false);
        // Usage analytics on, over the recording stand-in, for this test only.
        Tallybird::Reset();
        OvantaUsageData::GetInstance().SetEnabled(true);
        auto usage = OvantaUsageData::GetInstance().GetImpl();
        usage->CreateConfig(L"https://analytics.test/", L"Recorder", L"1", L"1");
        usage->Start();
    }
    void TearDown() override
    {
        // Switched off before the reset, so nothing more is recorded after the calls are cleared.
        OvantaUsageData::GetInstance().SetEnabled(false);
        Tallybird::Reset();
        // Combinations taken by a test would otherwise still count as held in the next one.
        Ui::Test::ReleaseHotKeysElsewhere();
        app.m_pMainWnd = nullptr;
        mainWindow.DestroyWindow();
        MfcTest::Pump();
    }
    // Converts the child's screen rectangle to the dialog's client coordinates, mapping both
    // corners in one call. Positions from dialogs opened at different places can then be compared.
    static CRect ChildRect(HWND dialog, int id)
    {
        RECT rect{};
        ::GetWindowRect(::GetDlgItem(dialog, id), &rect);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        return CRect(rect);
    }

    // Declared before the window, so it is constructed first and destroyed last.
    CWinApp app{L"Small Dialogs Test"};
    CWnd mainWindow;
};

// --- settings -----------------------------------------------------------

struct Choice {
    bool ctrl, shift, alt;
    // An index into the dialog's key list, not a virtual-key code.
    int key;
};

// Setting the selection from code sends no CBN_SELCHANGE, so it is sent by hand to make the dialog
// react. The check boxes come last because choosing no key clears them.
void Choose(HWND dialog, int ctrl, int shift, int alt, int keyList, const Choice& choice)
{
    const HWND keys = ::GetDlgItem(dialog, keyList);
    ::SendMessage(keys, CB_SETCURSEL, static_cast<WPARAM>(choice.key), 0);
    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(keyList, CBN_SELCHANGE), reinterpret_cast<LPARAM>(keys));
    ::CheckDlgButton(dialog, ctrl, choice.ctrl ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(dialog, shift, choice.shift ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(dialog, alt, choice.alt ? BST_CHECKED : BST_UNCHECKED);
}

// The usage events sent since the last reset, as "category/event".
std::vector<std::string> UsageEvents()
{
    // Keeps tbEventTrack calls only. The size check guards the reads of arguments 1 and 2.
    std::vector<std::string> events;
    for (const Tallybird::Call& call : Tallybird::Calls())
        if (call.function == "tbEventTrack" && call.arguments.size() >= 3)
            events.push_back(call.arguments[1] + "/" + call.arguments[2]);
    return events;
}

// Positions in the dialog's key list; they have to change when the list's order does.
constexpr int kF9 = 44;
constexpr int kR = 27;
constexpr int kS = 28;

// Runs the dialog once per row: sets the held combinations, makes both choices, presses OK, then
// checks the result, the box shown, the saved choice, the records and the usage events.
TEST_F(SmallDialogs, TheSettingsDialogAcceptsOrKeepsTheHotkeysAsTheSystemAllows)
{
    struct Case {
        const char* name;
        HotkeySetting recPauseOnOpening, stopOnOpening;
        Choice recPause, stop;
        // Combinations another program holds: a test registration of them fails.
        std::vector<std::pair<UINT, UINT>> heldElsewhere;
        const wchar_t* message;   // the box shown, empty for none
        bool closes;
        bool changed;             // "Hotkeys changed" is sent
    };
    const HotkeySetting ctrlShiftR(true, true, false, kR, kHotkeyIdRecPause);
    const HotkeySetting ctrlShiftS(true, true, false, kS, kHotkeyIdStop);
    // The two opening combinations, reported as held. The unchanged and swapped rows must still be
    // accepted with them held, so the dialog may not take its own current hotkeys for someone
    // else's.
    const std::vector<std::pair<UINT, UINT>> both = {{MOD_CONTROL | MOD_SHIFT, 'R'}, {MOD_CONTROL | MOD_SHIFT, 'S'}};
    // Two groups without a key count as distinct, whereas the same real combination twice is
    // refused before anything is sent. In the held-elsewhere rows, such as Alt+F9 for
    // record/pause, the box appears and the dialog stays open, yet the changed event is still
    // sent.
    const Case cases[] = {
        {"both none", ctrlShiftR, ctrlShiftS, {true, false, false, kHotkeyNoKey}, {false, true, false, kHotkeyNoKey},
         {}, L"", true, true},
        {"unchanged", ctrlShiftR, ctrlShiftS, {true, true, false, kR}, {true, true, false, kS}, both, L"", true, false},
        {"both Ctrl+Shift+F9", ctrlShiftR, ctrlShiftS, {true, true, false, kF9}, {true, true, false, kF9}, {},
         L"Both hotkeys cannot be set to the same combination.", false, false},
        {"swapped", ctrlShiftR, ctrlShiftS, {true, true, false, kS}, {true, true, false, kR}, both, L"", true, true},
        {"record/pause held elsewhere", ctrlShiftR, ctrlShiftS, {false, false, true, kF9}, {true, true, false, kS},
         {{MOD_ALT, VK_F9}}, L"Unable to register the Record/Pause hotkey.", false, true},
        {"stop held elsewhere", ctrlShiftR, ctrlShiftS, {true, true, false, kR}, {true, false, true, kF9},
         {{MOD_CONTROL | MOD_ALT, VK_F9}}, L"Unable to register the Stop hotkey.", false, true},
        {"free combinations", ctrlShiftR, ctrlShiftS, {false, false, true, kF9}, {true, false, true, kF9}, both, L"",
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous row held before this row's combinations are taken.
        Ui::Test::ReleaseHotKeysElsewhere();
        for (const auto& [modifiers, key] : c.heldElsewhere)
            Ui::Test::TakeHotKeyElsewhere(modifiers, key);
        // Starts as false, so a true read back later can only come from this run of the dialog.
        CProfileCache().SetRememberMe(false);
        Tallybird::Reset();
        Ui::Test::MessageBoxResponder boxes;
        boxes.AnswerAll(IDOK);
        // Copies, because the dialog writes the choices into the records it is given and the table
        // has to stay as it is.
        HotkeySetting recPause = c.recPauseOnOpening, stop = c.stopOnOpening;
        CHotkeyDlg dialog(recPause, stop, &mainWindow);
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            Choose(modal, IDC_RECPAUSE_CTRL, IDC_RECPAUSE_SHIFT, IDC_RECPAUSE_ALT, IDC_RECPAUSE_KEY, c.recPause);
            Choose(modal, IDC_STOP_CTRL, IDC_STOP_SHIFT, IDC_STOP_ALT, IDC_STOP_KEY, c.stop);
            ::CheckDlgButton(modal, IDC_REMEMBER_ME, BST_CHECKED);
            ::SendMessage(modal, WM_COMMAND, IDOK, 0);
            // Reaches the dialog only when OK kept it open.
            ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
        });
        const INT_PTR result = dialog.DoModal();
        // IDCANCEL here means that OK left the dialog open and the posted cancel closed it.
        EXPECT_EQ(result, c.closes ? IDOK : IDCANCEL);
        const auto calls = boxes.Calls();
        if (*c.message) {
            // An assertion, not an expectation, because the next line reads the first element.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].text, c.message);
        } else {
            EXPECT_TRUE(calls.empty()) << Win32::ToUtf8(calls.empty() ? L"" : calls[0].text.c_str());
        }
        // Remember-me is saved whatever the registrations did, once the
        // combinations were distinct and valid.
        EXPECT_EQ(CProfileCache().GetRememberMe(), c.closes || std::wstring(c.message).find(L"register") != std::wstring::npos);
        // The records hold what was chosen.
        EXPECT_EQ(recPause.keyIndex, c.recPause.key);
        EXPECT_EQ(stop.keyIndex, c.stop.key);
        // The identifier stays with its record even in the swapped row, where only the keys change
        // places.
        EXPECT_EQ(recPause.identifier, kHotkeyIdRecPause);
        // Opening the dialog sends the first event in every row, and a change adds the second
        // after it. The quotation marks belong to the recorded arguments.
        std::vector<std::string> expected = {"\"\"/\"Accessed hotkeys\""};
        if (c.changed)
            expected.push_back("\"\"/\"Hotkeys changed\"");
        EXPECT_EQ(UsageEvents(), expected);
    }
}

// Picks no key for record/pause, reads that group's boxes and one of the stop group, then picks a
// real key to see the boxes come back.
TEST_F(SmallDialogs, ChoosingNoneClearsAndDisablesThatGroupsModifiersAtOnce)
{
    // Starts with all three modifiers on, so finding them cleared is the dialog's doing.
    HotkeySetting recPause(true, true, true, kR, kHotkeyIdRecPause);
    HotkeySetting stop(true, false, false, kS, kHotkeyIdStop);
    CHotkeyDlg dialog(recPause, stop, &mainWindow);
    // The controls exist only while DoModal runs, so the callback copies what it sees and the
    // checks follow afterwards.
    struct Seen {
        std::wstring keyText;
        UINT checked[3];
        BOOL enabled[3];
        BOOL stopEnabled;
        BOOL enabledAgain;
        int listCount;
    } seen{};
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        const HWND keys = ::GetDlgItem(modal, IDC_RECPAUSE_KEY);
        seen.listCount = static_cast<int>(::SendMessage(keys, CB_GETCOUNT, 0, 0));
        ::SendMessage(keys, CB_SETCURSEL, kHotkeyNoKey, 0);
        ::SendMessage(modal, WM_COMMAND, MAKEWPARAM(IDC_RECPAUSE_KEY, CBN_SELCHANGE), reinterpret_cast<LPARAM>(keys));
        wchar_t text[32] = {};
        ::GetDlgItemText(modal, IDC_RECPAUSE_KEY, text, 32);
        seen.keyText = text;
        const int ids[] = {IDC_RECPAUSE_CTRL, IDC_RECPAUSE_SHIFT, IDC_RECPAUSE_ALT};
        for (int i = 0; i < 3; ++i) {
            seen.checked[i] = ::IsDlgButtonChecked(modal, ids[i]);
            seen.enabled[i] = ::IsWindowEnabled(::GetDlgItem(modal, ids[i]));
        }
        seen.stopEnabled = ::IsWindowEnabled(::GetDlgItem(modal, IDC_STOP_CTRL));
        ::SendMessage(keys, CB_SETCURSEL, 0, 0);
        ::SendMessage(modal, WM_COMMAND, MAKEWPARAM(IDC_RECPAUSE_KEY, CBN_SELCHANGE), reinterpret_cast<LPARAM>(keys));
        // List entry 0 is a real key again, so the group's modifiers must be usable once more.
        seen.enabledAgain = ::IsWindowEnabled(::GetDlgItem(modal, IDC_RECPAUSE_CTRL));
        ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Counts the None entry along with the keys.
    EXPECT_EQ(seen.listCount, 48);
    EXPECT_EQ(seen.keyText, L"None");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen.checked[i], static_cast<UINT>(BST_UNCHECKED)) << i;
        EXPECT_FALSE(seen.enabled[i]) << i;
    }
    EXPECT_TRUE(seen.stopEnabled);
    EXPECT_TRUE(seen.enabledAgain);
    // Cancel leaves the caller's records as they were.
    EXPECT_EQ(recPause, HotkeySetting(true, true, true, kR, kHotkeyIdRecPause));
}

// --- endpoint -------------------------------------------------------------

TEST_F(SmallDialogs, TheEndpointDialogGrowsByHalfAgainTheIconsHeightWhileUploadsRun)
{
    // Positions are in client coordinates, except window, which is in screen coordinates and is
    // used only for its height.
    struct Layout {
        CRect window, edit, check, ok, icon;
        BOOL iconVisible, textVisible;
    };
    // Opens the dialog once, notes its layout, changes both inputs and accepts. The results are
    // read from the dialog's fields after DoModal.
    const auto open = [&](bool uploading, Layout& layout, CString& url, BOOL& ignore) {
        CEndpointUrlDlg dialog(&mainWindow);
        // Both fields start with values other than those entered below, so the results must have
        // come from the controls.
        dialog.endpointUrl = L"https://old.example.com";
        dialog.ignoreSslErrors = TRUE;
        dialog.hasUploadingPresentations = uploading;
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            ::GetWindowRect(modal, &layout.window);
            layout.edit = ChildRect(modal, IDC_ENDPOINT_URL);
            layout.check = ChildRect(modal, IDC_IGNORE_SSL_ERRORS);
            layout.ok = ChildRect(modal, IDOK);
            layout.icon = ChildRect(modal, IDC_ENDPOINT_WARNING_ICON);
            layout.iconVisible = ::IsWindowVisible(::GetDlgItem(modal, IDC_ENDPOINT_WARNING_ICON));
            layout.textVisible = ::IsWindowVisible(::GetDlgItem(modal, IDC_ENDPOINT_WARNING_TEXT));
            ::SetDlgItemText(modal, IDC_ENDPOINT_URL, L"https://new.example.com");
            ::CheckDlgButton(modal, IDC_IGNORE_SSL_ERRORS, BST_UNCHECKED);
            ::PostMessage(modal, WM_COMMAND, IDOK, 0);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        url = dialog.endpointUrl;
        ignore = dialog.ignoreSslErrors;
    };
    Layout plain{}, warned{};
    CString url;
    BOOL ignore = TRUE;
    open(false, plain, url, ignore);
    EXPECT_EQ(url, L"https://new.example.com");
    EXPECT_FALSE(ignore);
    open(true, warned, url, ignore);
    EXPECT_FALSE(plain.iconVisible);
    EXPECT_FALSE(plain.textVisible);
    EXPECT_TRUE(warned.iconVisible);
    EXPECT_TRUE(warned.textVisible);
    // Half again the icon's height, in whole pixels: 32 gives 48. The hidden icon can still be
    // measured, as a window keeps its rectangle while not shown.
    const int grow = plain.icon.Height() * 3 / 2;
    // With a growth of 0 the comparisons below would pass even if nothing had moved.
    ASSERT_GT(grow, 0);
    EXPECT_EQ(warned.window.Height(), plain.window.Height() + grow);
    EXPECT_EQ(warned.edit.top, plain.edit.top + grow);
    EXPECT_EQ(warned.check.top, plain.check.top + grow);
    EXPECT_EQ(warned.ok.top, plain.ok.top + grow);
    // The controls move straight down, so the horizontal position stays.
    EXPECT_EQ(warned.ok.left, plain.ok.left);
}

// --- message boxes --------------------------------------------------------

TEST_F(SmallDialogs, TheTwoButtonBoxWidensLongTextsAndKeepsOkEightPixelsLeftOfCancel)
{
    struct Case {
        const wchar_t* ok;
        const wchar_t* cancel;
        bool okWidened, cancelWidened;
    };
    // One row with short labels, then one long label on either side. A row with both long would
    // say nothing about which button is wider.
    const Case cases[] = {
        {L"Yes", L"No", false, false},
        {L"Upload every recording now", L"No", true, false},
        {L"Yes", L"Keep them on this computer for later", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(std::wstring(c.ok) + L"/" + c.cancel));
        CTwoButtonMessageBox box(L"Upload", L"Upload the waiting recordings?", c.ok, c.cancel, &mainWindow);
        CRect ok, cancel, textRect;
        std::wstring caption, okText;
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            ok = ChildRect(modal, IDOK);
            cancel = ChildRect(modal, IDCANCEL);
            // Used for the caption and then the label, so each is copied out before the next read.
            wchar_t text[128] = {};
            ::GetWindowText(modal, text, 128);
            caption = text;
            ::GetDlgItemText(modal, IDOK, text, 128);
            okText = text;
            ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(box.DoModal(), IDCANCEL);
        EXPECT_EQ(caption, L"Upload");
        EXPECT_EQ(okText, c.ok);
        // Holds whichever button was widened, so a wide Cancel has to push OK to the left.
        EXPECT_EQ(ok.right, cancel.left - 8);
        EXPECT_EQ(ok.top, cancel.top);
        // The template's buttons are equally wide; a widened one is wider.
        EXPECT_EQ(ok.Width() > cancel.Width(), c.okWidened && !c.cancelWidened);
        EXPECT_EQ(cancel.Width() > ok.Width(), c.cancelWidened && !c.okWidened);
    }
}

TEST_F(SmallDialogs, TheThreeButtonBoxLaysOutRightToLeftEightPixelsApartAndAnswersFour)
{
    struct Case {
        const wchar_t* middle;
        UINT command;
        INT_PTR result;
    };
    // The result is the id of the command, so the third button answers 4 however long its label
    // is.
    const Case cases[] = {
        {L"Retry", IDC_THIRD_BUTTON, 4},
        {L"Keep the recording and decide later when you are ready", IDC_THIRD_BUTTON, 4},
        {L"Retry", IDOK, IDOK},
        {L"Retry", IDCANCEL, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.middle));
        CThreeButtonMessageBox box(L"Recover", L"Recover the recording?", L"Recover", c.middle, L"Delete", &mainWindow);
        // Disables the right-hand button, whose id is IDCANCEL. The last row still ends with
        // IDCANCEL because the command is posted to the dialog itself and not clicked on the
        // button.
        box.button2Enabled = false;
        CRect one, four, two, window;
        BOOL twoEnabled = TRUE;
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            one = ChildRect(modal, IDOK);
            four = ChildRect(modal, IDC_THIRD_BUTTON);
            two = ChildRect(modal, IDCANCEL);
            ::GetWindowRect(modal, &window);
            ::MapWindowPoints(nullptr, modal, reinterpret_cast<POINT*>(&window), 2);
            twoEnabled = ::IsWindowEnabled(::GetDlgItem(modal, IDCANCEL));
            ::PostMessage(modal, WM_COMMAND, c.command, 0);
        });
        EXPECT_EQ(box.DoModal(), c.result);
        // Laid out from the window's outer right edge. With that edge at 400, the last button ends
        // at 392; if it is 80 wide, the middle one ends at 392 - 80 - 8 = 304.
        EXPECT_EQ(two.right, window.right - 8);
        EXPECT_EQ(four.right, two.left - 8);
        EXPECT_EQ(one.right, four.left - 8);
        EXPECT_EQ(one.top, two.top);
        EXPECT_FALSE(twoEnabled);
    }
}

// --- progress ---------------------------------------------------------------

TEST_F(SmallDialogs, TheProgressDialogFollowsAnotherThreadsMessagesAndClampsItsRange)
{
    struct Case {
        LPARAM range;
        std::vector<LPARAM> steps;
        int upper, position;
    };
    // Steps add up: 1 + 2 + 3 gives 6. A range of 70000 is cut to 65535, and so is the position
    // after 40000 + 30000. The last row shows that the limit itself is still accepted.
    const Case cases[] = {
        {0, {}, 100, 0},           // no range message: 0 to 100
        {500, {1, 2, 3}, 500, 6},
        {70000, {40000, 30000}, 65535, 65535},
        {65535, {65535}, 65535, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        CProgressDialog dialog(&mainWindow);
        // A step before the dialog exists goes nowhere.
        dialog.SetTitle(L"Recovering your recording");
        // Set before any window exists, so the dialog has to keep both texts until its controls
        // are created.
        dialog.SetText(L"Starting");
        int lower = -1, upper = -1, position = -1;
        std::wstring title, text;
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            wchar_t buffer[64] = {};
            ::GetWindowText(modal, buffer, 64);
            title = buffer;
            ::GetDlgItemText(modal, IDC_PROGRESS_TEXT, buffer, 64);
            text = buffer;
            // The worker posts and does not send: this thread is blocked in join, so a sent
            // message would wait for a reply that cannot come.
            std::thread worker([&] {
                ::PostMessage(modal, WM_PROGRESS_TEXT, 1, 0);
                if (c.range)
                    ::PostMessage(modal, WM_PROGRESS_RANGE, 0, c.range);
                for (const LPARAM step : c.steps)
                    ::PostMessage(modal, WM_PROGRESS_STEP, 0, step);
            });
            // After the join every message is in the queue, and the pump then handles them in the
            // order they were posted.
            worker.join();
            MfcTest::Pump();
            PBRANGE range{};
            const HWND bar = ::GetDlgItem(modal, IDC_PROGRESS_BAR);
            ::SendMessage(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
            lower = range.iLow;
            upper = range.iHigh;
            position = static_cast<int>(::SendMessage(bar, PBM_GETPOS, 0, 0));
            ::GetDlgItemText(modal, IDC_PROGRESS_TEXT, buffer, 64);
            // Joins the text from before and after the worker's message, so one comparison covers
            // both.
            text += L"|";
            text += buffer;
            ::PostMessage(modal, WM_PROGRESS_END, 7, 0);
        });
        // The first parameter of the end message becomes the dialog's result; 7 is none of the
        // usual button ids in use here.
        EXPECT_EQ(dialog.DoModal(), 7);
        EXPECT_EQ(title, L"Recovering your recording");
        EXPECT_EQ(text, L"Starting|Recovering recording...");
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, c.upper);
        EXPECT_EQ(position, c.position);
    }
}

// Checks both ends of start-up: a step that comes before any control exists, and a suspended
// thread that the dialog sets going once it is up.
TEST_F(SmallDialogs, AStepBeforeTheControlsExistIsIgnoredAndTheWaitingThreadResumesOnceUp)
{
    // The using declarations take over the base's constructors and make its step handler callable
    // from here.
    struct Early : CProgressDialog {
        using CProgressDialog::CProgressDialog;
        using CProgressDialog::OnStep;
    } early(&mainWindow);
    // No controls yet: the step goes nowhere.
    EXPECT_EQ(early.OnStep(0, 5), 0);
    EXPECT_FALSE(early.controlsReady);

    // Counts its start, signals the event and returns FALSE, which ends the thread without a
    // message loop.
    struct Worker : CWinThread {
        // A manual-reset event, so it stays signalled after a wait has succeeded.
        HANDLE started = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
        int runs = 0;
        BOOL InitInstance() override
        {
            ++runs;
            ::SetEvent(started);
            return FALSE;
        }
    };
    auto* worker = new Worker;
    // Otherwise the thread object would delete itself when the thread ends, and the test still
    // reads and deletes it below.
    worker->m_bAutoDelete = FALSE;
    ASSERT_TRUE(worker->CreateThread(CREATE_SUSPENDED));
    // A wait of 0 only looks at the event: the suspended thread must not have run yet.
    EXPECT_EQ(::WaitForSingleObject(worker->started, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CProgressDialog dialog(&mainWindow);
    dialog.thread = worker;
    DWORD seenStarted = WAIT_TIMEOUT;
    std::wstring text;
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        // Blocks the dialog's own thread, so the worker can only get here if the dialog resumed it
        // before this callback ran.
        seenStarted = ::WaitForSingleObject(worker->started, 20000);
        wchar_t buffer[64] = {};
        ::GetDlgItemText(modal, IDC_PROGRESS_TEXT, buffer, 64);
        text = buffer;
        ::PostMessage(modal, WM_PROGRESS_END, IDOK, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(seenStarted, static_cast<DWORD>(WAIT_OBJECT_0));
    // No text was set, so this is the dialog's default.
    EXPECT_EQ(text, L"Preparing to recover recording...");
    ::WaitForSingleObject(worker->m_hThread, 20000);
    // Read after the wait for the thread's end, when nothing writes it any more.
    EXPECT_EQ(worker->runs, 1);
    ::CloseHandle(worker->started);
    delete worker;
}

} // namespace
