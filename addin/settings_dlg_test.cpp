// The options over a recorder object of the test's: the two hotkeys with
// their key lists and refusals, the end-of-show choice, the Record-toggle
// memory, the microphone, automatic gain and the computer's sound, Cancel,
// and every recorder call failing.

#include "addin/dialogs_test_support.h"
#include "addin/settings_dlg.h"

#include "platform/mfc/mfc_test_support.h"
#include "recording/audio/audio_controller.h"
#include "recording/audio/audio_messages.h"
#include "recording/audio/ovanta_audio_monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Addin;
using namespace AddinDialogsTest;

// Positions in the key list: digits take 0 to 9, letters 10 to 35 and F1 to F11 36 to 46, so F5 is
// 36 + 4 = 40.
constexpr int kF5 = 40;
constexpr int kA = 10;
// Written as a number, so a change of kHotkeyNoKey shows up as a failure here.
constexpr int kNoKey = 47;

// Runs the real dialog against the recorder object. The two integers belong to the fixture and
// outlive each dialog, so a test can run several dialogs in a row and must set them again where a
// case depends on the starting value.
class SettingsDialog : public DialogTest {
protected:
    // Runs the dialog over the two integers; inside must close it.
    INT_PTR Run(const std::function<void(HWND, CSettingsDlg&)>& inside)
    {
        // A new dialog for every run: nothing but the recorder and the two integers carries over
        // from one run to the next.
        CSettingsDlg dialog(&recorder, &autoRecord, &stopAtEnd);
        // Returns when the callback has closed the dialog. Control states must therefore be read
        // inside the callback, and the tests copy them into locals to check afterwards.
        const INT_PTR result = RunModal(dialog, [&](HWND modal) { inside(modal, dialog); });
        EXPECT_FALSE(::IsWindow(dialog.m_hWnd));
        return result;
    }
    // The hotkey on screen: the list's key and the three boxes.
    static void SetHotkey(HWND modal, int list, int key, bool ctrl, bool shift, bool alt)
    {
        // Acts like the user's choice, so the dialog's own handler runs and enables or disables
        // the boxes. The marks are set after it and hold even on disabled boxes.
        ChooseEntry(modal, list, key);
        const int boxes[2][3] = {{IDC_RECORD_CTRL, IDC_RECORD_SHIFT, IDC_RECORD_ALT},
                                 {IDC_STOP_CTRL, IDC_STOP_SHIFT, IDC_STOP_ALT}};
        // Any list other than the record list is taken to be the stop list, the reverse of the
        // dialog's own test.
        const int* ids = boxes[list == IDC_RECORD_KEY ? 0 : 1];
        const bool wanted[3] = {ctrl, shift, alt};
        for (int i = 0; i < 3; ++i)
            ::CheckDlgButton(modal, ids[i], wanted[i] ? BST_CHECKED : BST_UNCHECKED);
    }

    int autoRecord = 0;
    // 1 is "ask", so a test that picks "stop" and expects 2 cannot pass by the starting value.
    int stopAtEnd = 1;
};

TEST_F(SettingsDialog, KeyListsHoldTheFortySevenKeysAndNoneInKeyOrder)
{
    std::vector<std::wstring> record, stop;
    Run([&](HWND modal, CSettingsDlg&) {
        record = Entries(modal, IDC_RECORD_KEY);
        stop = Entries(modal, IDC_STOP_KEY);
        ClickControl(modal, IDCANCEL);
    });
    // Stops the test here if the size is wrong, since entry 47 is read below.
    ASSERT_EQ(record.size(), 48u);
    EXPECT_EQ(stop, record);
    // The ends of each run of names: digits, letters, function keys and the last entry. A missing
    // or swapped block would move at least one of them.
    const std::pair<int, const wchar_t*> keys[] = {{0, L"0"}, {9, L"9"}, {10, L"A"}, {35, L"Z"},
                                                   {36, L"F1"}, {46, L"F11"}, {47, L"None"}};
    for (const auto& [index, name] : keys)
        EXPECT_EQ(record[static_cast<std::size_t>(index)], name) << index;
}

// One hotkey as the recorder holds it, and what the dialog should show for it.
struct ShownHotkeyCase {
    const char* name;
    // Ctrl, shift, alt and key index, in the order GetHotkey fills them.
    FakeRecorder::Hotkey recorded;
    // Method name plus hotkey number, such as "GetHotkey1" for record/pause; null when the call
    // succeeds.
    const char* failure;
    std::wstring key;
    bool boxes[3];
    bool boxesEnabled;
};

TEST_F(SettingsDialog, ShowsEachHotkeyAsTheRecorderHasIt)
{
    // An index out of range turns into "None" but keeps its modifiers, so {1, 0, 0, 99} still
    // shows Ctrl checked. A failed read drops them: {1, 1, 1, 10} shows no mark at all, because
    // the dialog keeps its own default.
    const ShownHotkeyCase cases[] = {
        {"Ctrl+Shift+F5", {1, 1, 0, kF5}, nullptr, L"F5", {true, true, false}, true},
        {"no key keeps its modifiers disabled", {0, 0, 1, kNoKey}, nullptr, L"None", {false, false, true}, false},
        {"an index out of range is no key", {1, 0, 0, 99}, nullptr, L"None", {true, false, false}, false},
        {"a negative index is no key", {0, 0, 0, -3}, nullptr, L"None", {false, false, false}, false},
        {"a failed read is no key", {1, 1, 1, kA}, "GetHotkey1", L"None", {false, false, false}, false},
    };
    for (const ShownHotkeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.hotkeys[0] = c.recorded;
        // Failures stay in the recorder until removed, and would otherwise reach into the
        // following case.
        recorder.failures.clear();
        if (c.failure)
            recorder.failures[c.failure] = E_FAIL;
        std::wstring key;
        bool boxes[3] = {}, enabled[3] = {};
        Run([&](HWND modal, CSettingsDlg&) {
            key = SelectedText(modal, IDC_RECORD_KEY);
            const int ids[] = {IDC_RECORD_CTRL, IDC_RECORD_SHIFT, IDC_RECORD_ALT};
            for (int i = 0; i < 3; ++i) {
                // Mark and enabled state are read separately, since "None" disables a box without
                // clearing it.
                boxes[i] = Checked(modal, ids[i]);
                enabled[i] = Enabled(modal, ids[i]);
            }
            ClickControl(modal, IDCANCEL);
        });
        EXPECT_EQ(key, c.key);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(boxes[i], c.boxes[i]) << i;
            EXPECT_EQ(enabled[i], c.boxesEnabled) << i;
        }
    }
}

TEST_F(SettingsDialog, NoneDisablesTheModifiersOfItsHotkeyAndAKeyEnablesThem)
{
    // The list being changed, its own boxes, and the boxes of the other hotkey, which must not
    // react.
    struct Case {
        int list;
        int boxes[3];
        int other[3];
    };
    const Case cases[] = {
        {IDC_RECORD_KEY, {IDC_RECORD_CTRL, IDC_RECORD_SHIFT, IDC_RECORD_ALT}, {IDC_STOP_CTRL, IDC_STOP_SHIFT, IDC_STOP_ALT}},
        {IDC_STOP_KEY, {IDC_STOP_CTRL, IDC_STOP_SHIFT, IDC_STOP_ALT}, {IDC_RECORD_CTRL, IDC_RECORD_SHIFT, IDC_RECORD_ALT}},
    };
    // Both start with a real key, so all six boxes are enabled before "None" is chosen.
    recorder.hotkeys[0] = {1, 0, 0, kF5};
    recorder.hotkeys[1] = {0, 1, 0, kF5 + 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        Run([&](HWND modal, CSettingsDlg&) {
            ChooseEntry(modal, c.list, kNoKey);
            for (int i = 0; i < 3; ++i) {
                EXPECT_FALSE(Enabled(modal, c.boxes[i]));
                EXPECT_TRUE(Enabled(modal, c.other[i])) << "the other hotkey keeps its boxes";
            }
            // Going back to a key must enable the boxes again: the rule has to work in both
            // directions within one dialog.
            ChooseEntry(modal, c.list, kA);
            for (int id : c.boxes)
                EXPECT_TRUE(Enabled(modal, id));
            ClickControl(modal, IDCANCEL);
        });
    }
}

TEST_F(SettingsDialog, EqualHotkeysAreRefusedAndTheDialogStaysOpenWithNothingWritten)
{
    // Ctrl+F5 and Ctrl+F6: different at first, so the clash comes from what is chosen in the
    // dialog.
    recorder.hotkeys[0] = {1, 0, 0, kF5};
    recorder.hotkeys[1] = {1, 0, 0, kF5 + 1};
    Ui::Test::MessageBoxResponder boxes;
    boxes.AnswerAll(IDOK);
    bool openAfterRefusal = false, meterRunsAgain = false;
    std::vector<std::string> callsAfterRefusal;
    const INT_PTR result = Run([&](HWND modal, CSettingsDlg& dialog) {
        // Turns the stop hotkey into Ctrl+F5, the same as record/pause. The further changes below
        // would each leave a trace if OnOK went on after the refusal.
        SetHotkey(modal, IDC_STOP_KEY, kF5, true, false, false);
        ::CheckDlgButton(modal, IDC_END_STOP, BST_CHECKED);
        ::CheckDlgButton(modal, IDC_END_ASK, BST_UNCHECKED);
        ::CheckDlgButton(modal, IDC_SETTINGS_AUTO_RECORD, BST_CHECKED);
        // Another microphone than the recorder's, so that a SelectAudioDevice call would show.
        ChooseEntry(modal, IDC_AUDIO_DEVICE, 0);
        ClickControl(modal, IDOK);
        openAfterRefusal = ::IsWindowVisible(modal);
        // OnOK stops the meter before it compares the hotkeys, so the refusal has to start it
        // again.
        meterRunsAgain = dialog.GetAudioController()->GetMeter(0)->IsMonitoring();
        // Copied before Cancel, so the list shows what the refused OK did.
        callsAfterRefusal = recorder.calls;
        // The dialog is still open after the refusal, and without this the run would not end.
        ClickControl(modal, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_TRUE(meterRunsAgain);
    // The list holds calls that change the recorder. The reads made while opening do not appear in
    // it.
    EXPECT_TRUE(callsAfterRefusal.empty());
    EXPECT_EQ(autoRecord, 0);
    EXPECT_EQ(stopAtEnd, 1);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_NE(boxes.Calls()[0].text.find(L"the same"), std::wstring::npos);
    EXPECT_EQ(boxes.Calls()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(boxes.Calls()[0].caption, kAddinDialogTitle);
}

TEST_F(SettingsDialog, NoneForBothHotkeysPassesToTheRecorderWhoseAnswerDecides)
{
    // Both carry Ctrl, which lets the expected calls show that "None" leaves the modifiers as they
    // were.
    recorder.hotkeys[0] = {1, 0, 0, kF5};
    recorder.hotkeys[1] = {1, 0, 0, kF5 + 1};
    const INT_PTR result = Run([&](HWND modal, CSettingsDlg&) {
        ChooseEntry(modal, IDC_RECORD_KEY, kNoKey);
        ChooseEntry(modal, IDC_STOP_KEY, kNoKey);
        ClickControl(modal, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // The arguments are hotkey number, ctrl, shift, alt and key. Two equal settings reach the
    // recorder here, because the dialog's own refusal does not cover "no key".
    EXPECT_EQ(recorder.CallsOf("RegisterHotkey"),
              (std::vector<std::string>{"RegisterHotkey(1,1,0,0,47)", "RegisterHotkey(2,1,0,0,47)"}));
}

// Which registration fails, with what result, and the calls and message expected from it.
struct RefusalCase {
    const char* failure;
    HRESULT hr;
    // The calls up to and including the failing one. After a refused record hotkey the stop hotkey
    // is not tried, so that list has one entry.
    std::vector<std::string> registrations;
    const wchar_t* boxText;
};

TEST_F(SettingsDialog, ARefusedHotkeyIsReportedAndTheOtherChoicesAreStillApplied)
{
    // Shift+A is (1,0,1,0,10) and Shift+B (2,0,1,0,11). Each hotkey fails with two different
    // results, to show that the message does not depend on the code.
    const RefusalCase cases[] = {
        {"RegisterHotkey1", E_INVALIDARG, {"RegisterHotkey(1,0,1,0,10)"}, L"Record / Pause hotkey could not be set"},
        {"RegisterHotkey1", E_FAIL, {"RegisterHotkey(1,0,1,0,10)"}, L"Record / Pause hotkey could not be set"},
        {"RegisterHotkey2", E_FAIL, {"RegisterHotkey(1,0,1,0,10)", "RegisterHotkey(2,0,1,0,11)"},
         L"Stop hotkey could not be set"},
        {"RegisterHotkey2", E_INVALIDARG, {"RegisterHotkey(1,0,1,0,10)", "RegisterHotkey(2,0,1,0,11)"},
         L"Stop hotkey could not be set"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.failure);
        recorder.calls.clear();
        // Replaces the whole table, so the failure of the case before is gone.
        recorder.failures = {{c.failure, c.hr}};
        autoRecord = 0;
        stopAtEnd = 1;
        Ui::Test::MessageBoxResponder boxes;
        boxes.AnswerAll(IDOK);
        // The trace log grows across cases. Only the part added after this point belongs to the
        // present one.
        const std::size_t traceBefore = TraceLog().size();
        const INT_PTR result = Run([&](HWND modal, CSettingsDlg&) {
            SetHotkey(modal, IDC_RECORD_KEY, kA, false, true, false);
            SetHotkey(modal, IDC_STOP_KEY, kA + 1, false, true, false);
            ClickControl(modal, IDC_SETTINGS_AUTO_RECORD);
            ClickControl(modal, IDC_END_STOP);
            ClickControl(modal, IDOK);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(recorder.CallsOf("RegisterHotkey"), c.registrations);
        // The computer's sound is set after the hotkeys, so this call shows that OnOK carried on
        // past the failure.
        EXPECT_EQ(recorder.CallsOf("SetSystemAudioEnabled").size(), 1u);
        EXPECT_EQ(autoRecord, 1);
        EXPECT_EQ(stopAtEnd, 2);
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_NE(boxes.Calls()[0].text.find(c.boxText), std::wstring::npos);
        EXPECT_EQ(boxes.Calls()[0].type & MB_ICONMASK, 0u) << "a plain box";
        char code[16];
        // "0x" and eight digits, such as 0x80004005 for E_FAIL, fit the 16 characters with room
        // for the end mark.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(c.hr));
        EXPECT_NE(TraceLog().substr(traceBefore).find(std::string("COM error ") + code), std::string::npos);
    }
}

// A starting value, the button it should check, the button to click and the value expected after
// OK.
struct EndOfShowCase {
    const char* name;
    int in;
    int checked;   // 0: none
    int click;     // 0: none
    int out;
};

TEST_F(SettingsDialog, TheEndOfShowChoiceIsItsRadioButtonAndNoneCheckedKeepsTheValue)
{
    // 7 matches no button: left alone it comes back as 7, but a click on "stop" replaces it with
    // 2.
    const EndOfShowCase cases[] = {
        {"keep recording", 0, IDC_END_KEEP, 0, 0},
        {"ask", 1, IDC_END_ASK, 0, 1},
        {"stop", 2, IDC_END_STOP, 0, 2},
        {"another value", 7, 0, 0, 7},
        {"another value, then stop", 7, 0, IDC_END_STOP, 2},
        {"keep recording, then ask", 0, IDC_END_KEEP, IDC_END_ASK, 1},
        {"ask, then keep recording", 1, IDC_END_ASK, IDC_END_KEEP, 0},
    };
    for (const EndOfShowCase& c : cases) {
        SCOPED_TRACE(c.name);
        stopAtEnd = c.in;
        std::vector<int> checked;
        Run([&](HWND modal, CSettingsDlg&) {
            // Collects every checked button rather than looking for the expected one, so two marks
            // at once would fail too.
            for (int id : {IDC_END_KEEP, IDC_END_ASK, IDC_END_STOP})
                if (Checked(modal, id))
                    checked.push_back(id);
            if (c.click)
                ClickControl(modal, c.click);
            ClickControl(modal, IDOK);
        });
        EXPECT_EQ(checked, c.checked ? std::vector<int>{c.checked} : std::vector<int>{});
        EXPECT_EQ(stopAtEnd, c.out);
    }
}

TEST_F(SettingsDialog, TheRecordToggleMemoryIsItsCheckBox)
{
    // The last case starts at 5: shown as checked and not clicked, it still comes back as 1,
    // because OnOK writes the state of the box and not the old number.
    const std::tuple<int, bool, bool, int> cases[] = {
        // in, shown checked, clicked, out
        {0, false, false, 0}, {0, false, true, 1}, {1, true, false, 1}, {1, true, true, 0}, {5, true, false, 1}};
    for (const auto& [in, shown, click, out] : cases) {
        SCOPED_TRACE(in);
        autoRecord = in;
        bool checked = false;
        // The copy is needed because a lambda in C++17 cannot capture a structured binding by its
        // name.
        Run([&, click = click](HWND modal, CSettingsDlg&) {
            checked = Checked(modal, IDC_SETTINGS_AUTO_RECORD);
            if (click)
                ClickControl(modal, IDC_SETTINGS_AUTO_RECORD);
            ClickControl(modal, IDOK);
        });
        EXPECT_EQ(checked, shown);
        EXPECT_EQ(autoRecord, out);
    }
}

TEST_F(SettingsDialog, TheRecorderIsToldOfAnotherMicrophoneOnlyOnOk)
{
    // The list position to choose and the calls expected after OK. Position 1 is the recorder's
    // own microphone.
    struct Case {
        const char* name;
        int choose;   // -1: none
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"unchanged", -1, {}},
        {"the recorder's own chosen again", 1, {}},
        {"another", 0, {"SelectAudioDevice(" + Win32::ToUtf8(kFirstMicrophone) + ")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because a successful choice may have changed it in the one
        // before.
        recorder.selectedDevice = kSecondMicrophone;
        recorder.calls.clear();
        std::vector<std::string> whileOpen;
        // Neither a list position nor the -1 for "none", so a value that was never read cannot
        // pass.
        int meterDevice = -2;
        Run([&](HWND modal, CSettingsDlg& dialog) {
            if (c.choose >= 0)
                ChooseEntry(modal, IDC_AUDIO_DEVICE, c.choose);
            // Read before OK: the meter must follow the choice at once, while the recorder has not
            // been told yet.
            meterDevice = dialog.GetAudioController()->GetMeter(0)->deviceIndex;
            whileOpen = recorder.calls;
            ClickControl(modal, IDOK);
        });
        // Choosing a microphone must not reach the recorder while the dialog is open.
        EXPECT_TRUE(whileOpen.empty());
        EXPECT_EQ(meterDevice, c.choose >= 0 ? c.choose : 1);
        EXPECT_EQ(recorder.CallsOf("SelectAudioDevice"), c.calls);
    }
}

TEST_F(SettingsDialog, CancelAppliesNothing)
{
    // The starting values differ from what the clicks below ask for: the check box would give 0
    // instead of 1, the radio button 2 instead of 0.
    recorder.systemAudioEnabled = 0;
    autoRecord = 1;
    stopAtEnd = 0;
    const INT_PTR result = Run([&](HWND modal, CSettingsDlg&) {
        SetHotkey(modal, IDC_RECORD_KEY, kA, true, true, true);
        ClickControl(modal, IDC_SETTINGS_AUTO_RECORD);
        ClickControl(modal, IDC_SETTINGS_SYSTEM_AUDIO);
        ClickControl(modal, IDC_END_STOP);
        ChooseEntry(modal, IDC_AUDIO_DEVICE, 0);
        ClickControl(modal, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    // No call that changes the recorder may have been made, neither while the choices were made
    // nor by Cancel.
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(autoRecord, 1);
    EXPECT_EQ(stopAtEnd, 0);
}

TEST_F(SettingsDialog, AutomaticGainMovesTheMeterAndSliderAndReachesTheMeterAsTwoBytes)
{
    // What the recorder says about automatic gain, and the layout, bytes and slider state that
    // follow from it.
    struct Case {
        const char* name;
        LONG available;
        LONG on;
        // Pixels by which the left and right edges move. {50, 2} starts the slider 50 further
        // right and ends it 2 further right.
        int slider[2];
        int meter[2];
        BYTE flags[2];
        bool sliderEnabled;
    };
    // The first case has gain on but not available: the bytes are {1, 1}, yet nothing moves and
    // the slider stays usable. Availability alone decides the layout, and the on state locks the
    // slider only when gain is available.
    const Case cases[] = {
        {"unavailable", 0, 1, {0, 0}, {0, 0}, {1, 1}, true},
        {"available and off", 1, 0, {50, 2}, {51, -1}, {0, 0}, true},
        {"available and on", 1, 1, {50, 2}, {51, -1}, {1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.gainAvailable = c.available;
        recorder.gainOn = c.on;
        // Rectangles are copied while the dialog is open, since its children are gone after
        // Cancel.
        RECT slider{}, meter{}, placeholder{}, templateSlider{};
        BYTE flags[2] = {};
        bool button = false, sliderEnabled = false;
        Run([&](HWND modal, CSettingsDlg& dialog) {
            slider = ChildRect(modal, IDC_VOLUME_SLIDER);
            meter = ChildRect(modal, IDC_LEVEL_METER);
            placeholder = ChildRect(modal, IDC_LEVEL_PLACEHOLDER);
            // Position and size of the slider in the dialog template, in dialog units. They have
            // to be kept in step with the resource. They are turned into pixels before the pixel
            // offsets are added.
            templateSlider = {70, 112, 70 + 190, 112 + 14};
            ::MapDialogRect(modal, &templateSlider);
            flags[0] = dialog.gainFlags[0];
            flags[1] = dialog.gainFlags[1];
            button = Visible(modal, IDC_AUTO_ADJUST);
            sliderEnabled = Enabled(modal, IDC_VOLUME_SLIDER);
            ClickControl(modal, IDCANCEL);
        });
        EXPECT_EQ(slider.left, templateSlider.left + c.slider[0]);
        EXPECT_EQ(slider.right, templateSlider.right + c.slider[1]);
        // The placeholder is hidden when gain is available but not moved, so it still marks where
        // the meter started.
        EXPECT_EQ(meter.left, placeholder.left + c.meter[0]);
        EXPECT_EQ(meter.right, placeholder.right + c.meter[1]);
        EXPECT_EQ(flags[0], c.flags[0]);
        EXPECT_EQ(flags[1], c.flags[1]);
        EXPECT_EQ(button, c.available != 0);
        EXPECT_EQ(sliderEnabled, c.sliderEnabled);
    }
}

TEST_F(SettingsDialog, TheRecordersNoticeRefreshesTheGainBytesAndTheButton)
{
    recorder.gainAvailable = 1;
    recorder.gainOn = 0;
    // 9 is not a value the dialog sets, so a byte that was not read would fail the checks.
    BYTE before = 9, after = 9;
    UINT lookAfter = 0;
    bool sliderAfter = true;
    Run([&](HWND modal, CSettingsDlg& dialog) {
        before = dialog.gainFlags[0];
        // The click changes the recorder but not the look. The dialog updates itself on the
        // recorder's notice, which is sent by hand on the next line.
        ClickControl(modal, IDC_AUTO_ADJUST);
        ::SendMessage(modal, WM_APP + 10, 0, 0);
        after = dialog.gainFlags[0];
        // The picture in use shows which look the button was given without comparing pixels.
        lookAfter = dialog.GetAutoAdjustButton().normalId;
        sliderAfter = Enabled(modal, IDC_VOLUME_SLIDER);
        ClickControl(modal, IDCANCEL);
    });
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(lookAfter, static_cast<UINT>(IDP_AUTO_ADJUST_ON));
    // Gain is now on, and the slider is locked while the recorder sets the level.
    EXPECT_FALSE(sliderAfter);
    EXPECT_EQ(recorder.CallsOf("SetAutomaticGainControlEnabled"),
              std::vector<std::string>{"SetAutomaticGainControlEnabled(1)"});
}

// One failing recorder method, with optional steps before the dialog opens and while it is open,
// and everything expected afterwards. An empty function means there is nothing to do or check.
struct SettingsFailureCase {
    const char* method;
    std::function<void(FakeRecorder&)> prepare;
    std::function<void(HWND)> act;
    std::function<void(HWND, CSettingsDlg&)> check;
    // The complete list of changing calls in order, including a call that was made and failed.
    std::vector<std::string> calls;
    // The exact text of the message box; empty when the failure must stay silent.
    std::wstring box;
};

TEST_F(SettingsDialog, EachFailingRecorderCallIsTracedAndTheDialogStillApplies)
{
    const std::string first = Win32::ToUtf8(kFirstMicrophone);
    // Gain is available and on, so the button would be shown and the slider locked if no call
    // failed.
    auto gain = [](FakeRecorder& r) {
        r.gainAvailable = 1;
        r.gainOn = 1;
    };
    // The state AutoAdjustUnavailable leaves behind, and also what the dialog opens with when a
    // gain question fails.
    auto noGainButton = [](HWND modal, CSettingsDlg& dialog) {
        EXPECT_FALSE(Visible(modal, IDC_AUTO_ADJUST));
        EXPECT_TRUE(Enabled(modal, IDC_VOLUME_SLIDER));
        EXPECT_EQ(dialog.gainFlags[1], 1) << "not available";
    };
    // An unanswered question shows the same as an unsupported feature, but OnOK must then not
    // write the setting either.
    auto noSystemAudio = [](HWND modal, CSettingsDlg&) {
        EXPECT_FALSE(Checked(modal, IDC_SETTINGS_SYSTEM_AUDIO));
        EXPECT_FALSE(Enabled(modal, IDC_SETTINGS_SYSTEM_AUDIO));
    };
    // The calls that OK makes for a new recorder object, whose hotkeys are both "no key" without
    // modifiers.
    const std::string keys = "RegisterHotkey(1,0,0,0,47)";
    const std::string stopKey = "RegisterHotkey(2,0,0,0,47)";
    // The two failing sound questions have no SetSystemAudioEnabled in their lists, as the setting
    // is unknown. A failing SetAutomaticGainControlEnabled comes first in its list with 0, since
    // gain was on and the click happens before OK.
    const SettingsFailureCase cases[] = {
        {"GetHotkey2", nullptr, nullptr,
         [](HWND modal, CSettingsDlg&) { EXPECT_EQ(SelectedText(modal, IDC_STOP_KEY), L"None"); },
         {keys, stopKey, "SetSystemAudioEnabled(0)"}, L""},
        {"GetSelectedAudioDevice", nullptr, nullptr,
         [](HWND, CSettingsDlg& dialog) { EXPECT_TRUE(dialog.chosenDevice.IsEmpty()); },
         {keys, stopKey, "SetSystemAudioEnabled(0)"}, L""},
        {"GetAudioDevices", nullptr, nullptr,
         [](HWND modal, CSettingsDlg&) {
             EXPECT_EQ(Entries(modal, IDC_AUDIO_DEVICE), std::vector<std::wstring>{L"(none)"});
         },
         {keys, stopKey, "SetSystemAudioEnabled(0)", "SelectAudioDevice()"}, L""},
        {"SelectAudioDevice", nullptr, [](HWND modal) { ChooseEntry(modal, IDC_AUDIO_DEVICE, 0); }, nullptr,
         {keys, stopKey, "SetSystemAudioEnabled(0)", "SelectAudioDevice(" + first + ")"},
         L"Unable to select audio device: " + std::wstring(kFirstMicrophone)},
        {"IsSystemAudioSupported", nullptr, nullptr, noSystemAudio, {keys, stopKey}, L""},
        {"GetSystemAudioEnabled", nullptr, nullptr, noSystemAudio, {keys, stopKey}, L""},
        {"SetSystemAudioEnabled", nullptr, nullptr, nullptr, {keys, stopKey, "SetSystemAudioEnabled(0)"}, L""},
        {"GetAutomaticGainControlFeatureAvailable", gain, nullptr, noGainButton,
         {keys, stopKey, "SetSystemAudioEnabled(0)"}, L""},
        {"GetAutomaticGainControlEnabled", gain, [](HWND modal) { ::SendMessage(modal, WM_APP + 10, 0, 0); },
         noGainButton, {keys, stopKey, "SetSystemAudioEnabled(0)"}, L""},
        {"SetAutomaticGainControlEnabled", gain, [](HWND modal) { ClickControl(modal, IDC_AUTO_ADJUST); },
         noGainButton, {"SetAutomaticGainControlEnabled(0)", keys, stopKey, "SetSystemAudioEnabled(0)"}, L""},
    };
    for (const SettingsFailureCase& c : cases) {
        SCOPED_TRACE(c.method);
        // A new object clears the calls, failures and values of the case before.
        recorder = FakeRecorder();
        recorder.devices = {kFirstMicrophone, kSecondMicrophone};
        recorder.selectedDevice = kSecondMicrophone;
        if (c.prepare)
            c.prepare(recorder);
        // Set before the dialog opens, so calls made during initialisation fail as well.
        recorder.failures[c.method] = E_FAIL;
        stopAtEnd = 1;
        const std::size_t traceBefore = TraceLog().size();
        Ui::Test::MessageBoxResponder boxes;
        boxes.AnswerAll(IDOK);
        const INT_PTR result = Run([&](HWND modal, CSettingsDlg& dialog) {
            if (c.act)
                c.act(modal);
            if (c.check)
                c.check(modal, dialog);
            // Gives OnOK something to apply. A stop value of 2 then shows that the failure did not
            // cut it short.
            ClickControl(modal, IDC_END_STOP);
            ClickControl(modal, IDOK);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(stopAtEnd, 2);
        // Compared as a whole, so a call too many or in another order fails as well.
        EXPECT_EQ(recorder.calls, c.calls);
        const std::string trace = TraceLog().substr(traceBefore);
        // 0x80004005 is E_FAIL. A failure without a message box must still leave this in the
        // trace.
        EXPECT_NE(trace.find("COM error 0x80004005"), std::string::npos) << trace;
        const auto shown = boxes.Calls();
        if (c.box.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            // A wrong number of boxes ends the test here, before the first one is read.
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, c.box);
            EXPECT_EQ(shown[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
        }
    }
}

TEST_F(SettingsDialog, ASoundDeviceErrorRestartsTheMeterWithoutAskingTheRecorder)
{
    bool monitoring = false;
    std::size_t callsBefore = 0, callsAfter = 0;
    Run([&](HWND modal, CSettingsDlg& dialog) {
        // Counts every method called, reads included, unlike the calls list, which holds changes.
        callsBefore = recorder.methods.size();
        ::SendMessage(modal, WaveSoundErrorMessage(), 0, 0);
        // Lets queued messages run first, so that work the restart has posted is done before the
        // meter is looked at.
        MfcTest::Pump();
        monitoring = dialog.GetAudioController()->GetMeter(0)->IsMonitoring();
        callsAfter = recorder.methods.size();
        ClickControl(modal, IDCANCEL);
    });
    EXPECT_TRUE(monitoring);
    // The dialog deals with the error through its audio controller, so the count must not move.
    EXPECT_EQ(callsAfter, callsBefore);
}

TEST_F(SettingsDialog, LooksAsReviewed)
{
    // Turns on the optional parts, so the picture shows the gain button, the marked sound box and
    // modifier marks on both hotkeys.
    recorder.gainAvailable = 1;
    recorder.systemAudioEnabled = 1;
    recorder.hotkeys[0] = {1, 1, 0, kF5};
    recorder.hotkeys[1] = {1, 1, 0, kF5 + 1};
    Ui::Test::Image look;
    Run([&](HWND modal, CSettingsDlg&) {
        // Drawn while the dialog is still open, since its window is gone after Cancel.
        look = Ui::Test::RenderWindow(modal);
        ClickControl(modal, IDCANCEL);
    });
    // A wanted change of layout, text or pictures needs a new reference image, or this fails.
    Vorlane::Testing::ExpectMatchesGolden(look, GoldenFolder(), "settings_dialog");
}

} // namespace
