// The record confirmation over a recorder object of the test's: what it
// shows of the recorder and the local microphones, what it tells the
// recorder when it closes, the auto-adjust button, and every recorder call
// failing.

#include "addin/audio_device_choice.h"
#include "addin/dialogs_test_support.h"
#include "addin/record_confirmation_dlg.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/input.h"
#include "recording/audio/audio_controller.h"
#include "recording/audio/audio_messages.h"
#include "recording/audio/ovanta_audio_monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Addin;
using namespace AddinDialogsTest;

// A call to a COM object that has disconnected from its clients fails with this code. The test in
// which the recorder dies looks for it in the trace.
constexpr HRESULT kRecorderGone = static_cast<HRESULT>(0x80010108);   // RPC_E_DISCONNECTED

// Every test runs the real modal dialog and works it from inside. What the window shows must be
// read while it is open; what the dialog decided is read from its members and the recorder's log
// afterwards.
class ConfirmationDialog : public DialogTest {
protected:
    // Runs the dialog; inside runs while it is open and must close it.
    INT_PTR Run(CRecordConfirmationDlg& dialog, const std::function<void(HWND)>& inside)
    {
        // RunModal returns only when the dialog has ended, so a callback that does not close it
        // would leave the test waiting.
        const INT_PTR result = RunModal(dialog, [&](HWND modal) {
            // One reference is the test's own, the second the dialog's. The first test checks that
            // the count falls back to 1 when the dialog is destroyed.
            EXPECT_EQ(recorder.References(), 2u) << "the dialog holds one reference";
            inside(modal);
        });
        EXPECT_FALSE(::IsWindow(dialog.m_hWnd));
        return result;
    }
    // Gives the dialog's first level meter, or null when there is no controller or it has no meter
    // yet. The tests read the meter's deviceIndex through it to see which input is being listened
    // to.
    COvantaAudioMonitor* Meter(CRecordConfirmationDlg& dialog)
    {
        AudioController* controller = dialog.GetAudioController();
        return controller && controller->GetMeterCount() > 0 ? controller->GetMeter(0) : nullptr;
    }
};

// Checks the opening state: window style, icon, caption, both check boxes and the cursor, and then
// that the recorder is released.
TEST_F(ConfirmationDialog, OpensTopmostWithTheIconTheRecordersSettingsAndTheToggle)
{
    recorder.systemAudioEnabled = 1;
    // On the heap so that the test can destroy the dialog before its end and then count the
    // recorder's references.
    auto dialog = std::make_unique<CRecordConfirmationDlg>(&recorder, 1);
    LONG_PTR exStyle = 0;
    LRESULT icon = 0;
    // GetWindowText fills the 256 characters; the later resize to the returned length drops the
    // unused nulls, which would otherwise make the comparison with the title fail.
    std::wstring caption(256, L'\0');
    bool toggle = false, systemAudio = false, systemAudioEnabled = false;
    // ShowCursor keeps a counter and returns its new value. From 0, the hide before the dialog
    // gives -1, the dialog's show 0, and the probing hide -1 again; adding 1 gives the 0 expected
    // below.
    int cursor = 0;
    ::ShowCursor(FALSE);
    const INT_PTR result = Run(*dialog, [&](HWND modal) {
        exStyle = ::GetWindowLongPtr(modal, GWL_EXSTYLE);
        icon = ::SendMessage(modal, WM_GETICON, ICON_SMALL, 0);
        caption.resize(static_cast<std::size_t>(::GetWindowText(modal, caption.data(), 256)));
        toggle = Checked(modal, IDC_CONFIRM_AUTO_RECORD);
        systemAudio = Checked(modal, IDC_CONFIRM_SYSTEM_AUDIO);
        systemAudioEnabled = Enabled(modal, IDC_CONFIRM_SYSTEM_AUDIO);
        // Shown again once the dialog showed it: the counter is back at 0.
        cursor = ::ShowCursor(FALSE) + 1;
        ::ShowCursor(TRUE);
        ClickControl(modal, IDC_CONFIRM_RECORD);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    EXPECT_NE(icon, 0);
    EXPECT_EQ(caption, kAddinDialogTitle);
    // The toggle starts from the constructor's second argument, here 1, not from anything the
    // recorder reports.
    EXPECT_TRUE(toggle);
    EXPECT_TRUE(systemAudio);
    EXPECT_TRUE(systemAudioEnabled);
    EXPECT_EQ(cursor, 0);
    // Nobody touched the toggle, so closing with Record hands back the 1 that was passed in.
    EXPECT_EQ(dialog->autoRecord, 1);
    dialog.reset();
    EXPECT_EQ(recorder.References(), 1u) << "released with the dialog";
    EXPECT_NE(TraceLog().find("CRecordConfirmationDlg::OnInitDialog"), std::string::npos) << TraceLog();
}

// One recorder state and what the dialog must make of it: devices and selected go into the
// recorder, the other fields are expected results.
struct ListCase {
    const char* name;
    std::vector<std::wstring> devices;
    std::wstring selected;
    std::vector<std::wstring> entries;
    // The index selected in the list. It can point at an entry that is not the chosen device: in
    // the row that differs only in case, entry 0 is selected while chosenDevice stays empty.
    int selection;
    std::wstring chosenDevice;
    // The same index as the selection where the recorder's input was found by its exact name, and
    // -1 where it was not, whatever the list then selects.
    int meterDevice;
};

// The list keeps the recorder's order and its duplicates, and matches the recorder's input
// exactly. A none entry is added only where the recorder's list has none: "(None) here" already
// counts as one and is selected, although its case and ending differ.
TEST_F(ConfirmationDialog, ListsTheRecordersInputsInItsOrderAndSelectsItsOwn)
{
    // Long enough to show a name that was cut off on its way through the list and back into
    // chosenDevice.
    const std::wstring longName(3000, L'm');
    const ListCase cases[] = {
        {"the recorder's input", {kFirstMicrophone, kSecondMicrophone}, kSecondMicrophone,
         {kFirstMicrophone, kSecondMicrophone}, 1, kSecondMicrophone, 1},
        {"the last of two exact matches", {kSecondMicrophone, kFirstMicrophone, kSecondMicrophone}, kSecondMicrophone,
         {kSecondMicrophone, kFirstMicrophone, kSecondMicrophone}, 2, kSecondMicrophone, 2},
        {"a match ignoring case is none", {kFirstMicrophone}, L"(microphone) desk microphone",
         {kFirstMicrophone, L"(none)"}, 0, L"", -1},
        {"a missing input selects the list's none", {kFirstMicrophone, L"(None) here"}, L"Gone",
         {kFirstMicrophone, L"(None) here"}, 1, L"", -1},
        {"no inputs", {}, L"", {L"(none)"}, 0, L"", -1},
        {"the recorder's none", {L"(none)"}, L"(none)", {L"(none)"}, 0, L"", 0},
        {"a very long name", {kFirstMicrophone, longName}, longName, {kFirstMicrophone, longName}, 1, longName, 1},
    };
    // The rows share the fixture's recorder, so each sets its devices and selection and empties
    // the call log before the dialog is built.
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.devices = c.devices;
        recorder.selectedDevice = c.selected;
        recorder.calls.clear();
        CRecordConfirmationDlg dialog(&recorder, 0);
        std::vector<std::wstring> entries;
        // -2 is a value no row expects. If there were no meter it would stay, and could not pass
        // for the -1 of a meter without a device.
        int selection = -2, meterDevice = -2;
        Run(dialog, [&](HWND modal) {
            entries = Entries(modal, IDC_AUDIO_DEVICE);
            selection = static_cast<int>(::SendMessage(Control(modal, IDC_AUDIO_DEVICE), CB_GETCURSEL, 0, 0));
            if (COvantaAudioMonitor* meter = Meter(dialog))
                meterDevice = meter->deviceIndex;
            ClickControl(modal, IDC_CONFIRM_DO_NOT_RECORD);
        });
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(selection, c.selection);
        EXPECT_EQ(std::wstring(dialog.chosenDevice), c.chosenDevice);
        EXPECT_EQ(meterDevice, c.meterDevice);
        // Closing tells the recorder only of a device other than its own.
        const bool differs = c.chosenDevice != c.selected;
        // In the first row the chosen name equals the recorder's, so no call is made. In the row
        // that differs only in case the choice is empty against a reported name, so one call is
        // made. The recorder's own "(none)" also becomes an empty choice and so counts as
        // different.
        EXPECT_EQ(recorder.CallsOf("SelectAudioDevice").size(), differs ? 1u : 0u);
    }
}

// With an empty list the choice is empty. Against an empty report that is no change and nothing is
// sent; against "Gone" it is one, and the recorder is told to use no device.
TEST_F(ConfirmationDialog, WithoutInputsSelectsADeviceOnlyWhenTheRecorderReportsOne)
{
    struct Case {
        const char* name;
        std::wstring selected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"the recorder has none", L"", {}},
        {"the recorder has one", L"Gone", {"SelectAudioDevice()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.devices.clear();
        recorder.selectedDevice = c.selected;
        recorder.calls.clear();
        CRecordConfirmationDlg dialog(&recorder, 0);
        Ui::Test::MessageBoxResponder boxes;
        // Answers a message box at once, since an unanswered one would hold up the test.
        boxes.AnswerAll(IDOK);
        int meterDevice = -2;
        Run(dialog, [&](HWND modal) {
            if (COvantaAudioMonitor* meter = Meter(dialog))
                meterDevice = meter->deviceIndex;
            ClickControl(modal, IDC_CONFIRM_RECORD);
        });
        // -1 also proves that a meter exists, because without one the -2 would remain.
        EXPECT_EQ(meterDevice, -1);
        EXPECT_EQ(recorder.CallsOf("SelectAudioDevice"), c.calls);
    }
}

// Do Not Record declines the recording, not the settings: device, computer's sound and toggle are
// all taken over as they stand at the close.
TEST_F(ConfirmationDialog, AnotherInputIsAppliedEvenWhenTheShowIsNotRecorded)
{
    recorder.systemAudioEnabled = 0;
    CRecordConfirmationDlg dialog(&recorder, 1);
    int meterDevice = -2;
    std::vector<std::string> callsWhileOpen;
    const INT_PTR result = Run(dialog, [&](HWND modal) {
        ChooseEntry(modal, IDC_AUDIO_DEVICE, 0);
        if (COvantaAudioMonitor* meter = Meter(dialog))
            meterDevice = meter->deviceIndex;
        // A copy of the log taken while the dialog is open. The log read after Run already holds
        // the calls made at the close and could not show when they came.
        callsWhileOpen = recorder.calls;
        ClickControl(modal, IDC_CONFIRM_AUTO_RECORD);
        ClickControl(modal, IDC_CONFIRM_SYSTEM_AUDIO);
        ClickControl(modal, IDC_CONFIRM_DO_NOT_RECORD);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(meterDevice, 0) << "the meter follows the choice";
    EXPECT_TRUE(callsWhileOpen.empty()) << "the recorder hears of the choice only at the close";
    // Comparing the whole log fixes the order as well, the device before the computer's sound, and
    // rules out further calls.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"SelectAudioDevice(" + Win32::ToUtf8(kFirstMicrophone) + ")",
                                                        "SetSystemAudioEnabled(1)"}));
    // Passed in as 1 and clicked once, so it comes back as 0 even though the dialog was cancelled.
    EXPECT_EQ(dialog.autoRecord, 0);
    EXPECT_NE(TraceLog().find("calling iface->SelectAudioDevice(" + Win32::ToUtf8(kFirstMicrophone) + ")"),
              std::string::npos);
}

// Esc must take the same way out as the Do Not Record button, with the device sent to the recorder
// and the toggle kept, not throw the choices away.
TEST_F(ConfirmationDialog, EscAppliesTheChoicesAsDoNotRecord)
{
    CRecordConfirmationDlg dialog(&recorder, 0);
    const INT_PTR result = Run(dialog, [&](HWND modal) {
        ChooseEntry(modal, IDC_AUDIO_DEVICE, 0);
        ClickControl(modal, IDC_CONFIRM_AUTO_RECORD);
        MfcTest::Key(VK_ESCAPE);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(recorder.CallsOf("SelectAudioDevice").size(), 1u);
    EXPECT_EQ(dialog.autoRecord, 1);
}

// Where automatic gain is available the button appears at the left, and slider and meter give up
// that room by moving only their left edges. Where it is not, the placeholder stays and nothing
// moves.
TEST_F(ConfirmationDialog, TheAutoAdjustButtonTakesItsPlaceOnlyWhereAutomaticGainIsAvailable)
{
    struct Case {
        const char* name;
        LONG available;
        LONG on;
        // Pixels by which the left edge moves right. With the right edge fixed, a shift of 51 also
        // makes the slider 51 narrower.
        int sliderShift;
        int meterShift;
        UINT look;   // 0: none loaded
        bool sliderEnabled;
    };
    // The first row reports gain as on but unavailable: availability decides alone, so there is no
    // button and the slider stays enabled.
    const Case cases[] = {
        {"unavailable", 0, 1, 0, 0, 0, true},
        {"available and off", 1, 0, 51, 50, IDP_AUTO_ADJUST_OFF, true},
        {"available and on", 1, 1, 51, 50, IDP_AUTO_ADJUST_ON, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.gainAvailable = c.available;
        recorder.gainOn = c.on;
        CRecordConfirmationDlg dialog(&recorder, 0);
        RECT placeholder{}, slider{}, meter{};
        // Where the slider stood before any shift. It has to be worked out from the template,
        // because the moved slider no longer tells; the meter needs no such help, as the
        // placeholder keeps its original place.
        RECT templateSlider{};
        bool button = false, placeholderShown = false, sliderEnabled = false;
        Run(dialog, [&](HWND modal) {
            placeholder = ChildRect(modal, IDC_LEVEL_PLACEHOLDER);
            slider = ChildRect(modal, IDC_VOLUME_SLIDER);
            meter = ChildRect(modal, IDC_LEVEL_METER);
            // The template's slider: 56 dialog units, 4 left of the meter's place.
            templateSlider = {56, 54, 56 + 211, 54 + 14};
            ::MapDialogRect(modal, &templateSlider);
            button = Visible(modal, IDC_AUTO_ADJUST);
            placeholderShown = Visible(modal, IDC_LEVEL_PLACEHOLDER);
            sliderEnabled = Enabled(modal, IDC_VOLUME_SLIDER);
            ClickControl(modal, IDC_CONFIRM_DO_NOT_RECORD);
        });
        EXPECT_EQ(button, c.available != 0);
        EXPECT_EQ(placeholderShown, c.available == 0);
        EXPECT_EQ(sliderEnabled, c.sliderEnabled);
        // 0 in the unavailable row shows that no picture was loaded for the hidden button.
        EXPECT_EQ(dialog.GetAutoAdjustButton().normalId, c.look);
        EXPECT_EQ(slider.left, templateSlider.left + c.sliderShift);
        EXPECT_EQ(slider.right, templateSlider.right);
        EXPECT_EQ(meter.left, placeholder.left + c.meterShift);
        EXPECT_EQ(meter.right, placeholder.right);
    }
}

// A click only asks the recorder; button picture, slider and tooltip change when WM_APP + 10
// arrives and the dialog reads the recorder again. The test therefore takes the look before the
// click, after it and after the notice.
TEST_F(ConfirmationDialog, AutoAdjustTogglesThroughTheRecorderAndItsLookFollowsTheRecordersNotice)
{
    recorder.gainAvailable = 1;
    recorder.gainOn = 0;
    CRecordConfirmationDlg dialog(&recorder, 0);
    struct Look {
        UINT normal;
        bool sliderEnabled;
    };
    Look before{}, afterClick{}, afterNotice{};
    std::wstring tipBefore, tipAfter;
    // Reads picture and slider together, since both must change at the same moment.
    auto look = [&](HWND modal) {
        return Look{dialog.GetAutoAdjustButton().normalId, Enabled(modal, IDC_VOLUME_SLIDER) != 0};
    };
    // Asks the tooltip control for the button's present text, which has to name what the next
    // click would do, not the present state.
    auto tip = [&] {
        CString text;
        dialog.GetToolTip().GetText(text, &dialog.GetAutoAdjustButton());
        return std::wstring(text);
    };
    Run(dialog, [&](HWND modal) {
        before = look(modal);
        tipBefore = tip();
        ClickControl(modal, IDC_AUTO_ADJUST);
        afterClick = look(modal);
        ::SendMessage(modal, WM_APP + 10, 0, 0);
        afterNotice = look(modal);
        tipAfter = tip();
        // Again from the keyboard: a second click there would be a double click.
        ::SetFocus(Control(modal, IDC_AUTO_ADJUST));
        // Space presses the focused button. By now the dialog knows gain to be on, so this second
        // press must ask for off.
        MfcTest::Key(VK_SPACE);
        ::SendMessage(modal, WM_APP + 10, 0, 0);
        ClickControl(modal, IDC_CONFIRM_RECORD);
    });
    EXPECT_EQ(before.normal, static_cast<UINT>(IDP_AUTO_ADJUST_OFF));
    EXPECT_TRUE(before.sliderEnabled);
    EXPECT_EQ(afterClick.normal, static_cast<UINT>(IDP_AUTO_ADJUST_OFF)) << "the look waits for the recorder";
    EXPECT_EQ(afterNotice.normal, static_cast<UINT>(IDP_AUTO_ADJUST_ON));
    EXPECT_FALSE(afterNotice.sliderEnabled) << "automatic gain moves the volume";
    EXPECT_EQ(tipBefore, L"Enable auto adjust");
    EXPECT_EQ(tipAfter, L"Disable auto adjust");
    // The arguments 1 and then 0 show that each press asks for the opposite of the state last
    // learned from the recorder.
    EXPECT_EQ(recorder.CallsOf("SetAutomaticGainControlEnabled"),
              (std::vector<std::string>{"SetAutomaticGainControlEnabled(1)", "SetAutomaticGainControlEnabled(0)"}));
}

// supported and enabled are what the recorder reports, checked and enabledBox what the box must
// show, and calls the whole log after the close.
struct SystemAudioCase {
    const char* name;
    LONG supported;
    LONG enabled;
    bool checked;
    bool enabledBox;
    // Whether the test clicks the box. In the unsupported row the box is disabled, so the click
    // must change nothing.
    bool tick;
    std::vector<std::string> calls;
};

// The box is written back at every close here, even when unchanged: the "on" row sends 1 again.
// The unsupported row reports 1, yet shows an empty box and sends 0.
TEST_F(ConfirmationDialog, TheComputersSoundFollowsTheRecorderAndIsWrittenBackAtTheClose)
{
    const SystemAudioCase cases[] = {
        {"on", 1, 1, true, true, false, {"SetSystemAudioEnabled(1)"}},
        {"off, then ticked", 1, 0, false, true, true, {"SetSystemAudioEnabled(1)"}},
        {"unsupported", 0, 1, false, false, true, {"SetSystemAudioEnabled(0)"}},
    };
    for (const SystemAudioCase& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.systemAudioSupported = c.supported;
        recorder.systemAudioEnabled = c.enabled;
        recorder.calls.clear();
        CRecordConfirmationDlg dialog(&recorder, 0);
        bool checked = false, enabled = false;
        Run(dialog, [&](HWND modal) {
            checked = Checked(modal, IDC_CONFIRM_SYSTEM_AUDIO);
            enabled = Enabled(modal, IDC_CONFIRM_SYSTEM_AUDIO);
            if (c.tick)
                ClickControl(modal, IDC_CONFIRM_SYSTEM_AUDIO);
            ClickControl(modal, IDC_CONFIRM_RECORD);
        });
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(enabled, c.enabledBox);
        EXPECT_EQ(recorder.calls, c.calls);
    }
}

// One recorder method made to fail, with an optional setup, action and check; an empty function
// means that the row has none.
struct FailureCase {
    const char* method;
    // Before the dialog opens: the recorder's state.
    std::function<void(FakeRecorder&)> prepare;
    // While it is open, before it is closed with "Record".
    std::function<void(HWND)> act;
    // What the dialog showed, read while open after act.
    std::function<void(HWND, CRecordConfirmationDlg&)> check;
    // The whole expected log. A setter that fails still appears in it, because the dialog did make
    // the call.
    std::vector<std::string> calls;
    // Text of the one message box expected, or empty when the failure must go to the trace alone.
    std::wstring box;
};

// Of these failures only SelectAudioDevice is shown to the user, who picked that device; the
// others are just traced. In each row the dialog must still close with IDOK.
TEST_F(ConfirmationDialog, EachFailingRecorderCallIsTracedAndTheDialogStaysUsable)
{
    const std::string first = Win32::ToUtf8(kFirstMicrophone);
    // Gain is available and on, so the button would show and the slider would be disabled if the
    // calls succeeded. Without this the check for a missing button would pass for the wrong
    // reason.
    auto gain = [](FakeRecorder& r) {
        r.gainAvailable = 1;
        r.gainOn = 1;
    };
    auto chooseFirst = [](HWND modal) { ChooseEntry(modal, IDC_AUDIO_DEVICE, 0); };
    // Once gain cannot be read or set the button goes away and the slider must work again, or the
    // volume could not be changed at all.
    auto noGainButton = [](HWND modal, CRecordConfirmationDlg&) {
        EXPECT_FALSE(Visible(modal, IDC_AUTO_ADJUST));
        EXPECT_TRUE(Enabled(modal, IDC_VOLUME_SLIDER));
    };
    auto noSystemAudio = [](HWND modal, CRecordConfirmationDlg&) {
        EXPECT_FALSE(Checked(modal, IDC_CONFIRM_SYSTEM_AUDIO));
        EXPECT_FALSE(Enabled(modal, IDC_CONFIRM_SYSTEM_AUDIO));
    };
    // The expected calls differ with what could not be read. If the support or state of the
    // computer's sound is unknown, nothing is written back at the close, whereas "unsupported" in
    // the test above writes 0. If the device list fails, the choice is empty and differs from the
    // recorder's input, so an empty device is sent.
    const FailureCase cases[] = {
        {"GetSelectedAudioDevice", nullptr, nullptr,
         [](HWND modal, CRecordConfirmationDlg& dialog) {
             // The list falls on its first entry, but chosenDevice stays empty. It then equals the
             // unknown input of the recorder, so the close sends no device.
             EXPECT_EQ(SelectedText(modal, IDC_AUDIO_DEVICE), kFirstMicrophone);
             EXPECT_TRUE(dialog.chosenDevice.IsEmpty());
         },
         {"SetSystemAudioEnabled(0)"}, L""},
        {"GetAudioDevices", nullptr, nullptr,
         [](HWND modal, CRecordConfirmationDlg&) {
             EXPECT_EQ(Entries(modal, IDC_AUDIO_DEVICE), std::vector<std::wstring>{L"(none)"});
         },
         {"SelectAudioDevice()", "SetSystemAudioEnabled(0)"}, L""},
        {"SelectAudioDevice", nullptr, chooseFirst, nullptr,
         {"SelectAudioDevice(" + first + ")", "SetSystemAudioEnabled(0)"},
         L"Unable to select audio device: " + std::wstring(kFirstMicrophone)},
        {"IsSystemAudioSupported", nullptr, nullptr, noSystemAudio, {}, L""},
        {"GetSystemAudioEnabled", nullptr, nullptr, noSystemAudio, {}, L""},
        {"SetSystemAudioEnabled", nullptr, nullptr, nullptr, {"SetSystemAudioEnabled(0)"}, L""},
        {"GetAutomaticGainControlFeatureAvailable", gain, nullptr, noGainButton, {"SetSystemAudioEnabled(0)"}, L""},
        {"GetAutomaticGainControlEnabled", gain, [](HWND modal) { ::SendMessage(modal, WM_APP + 10, 0, 0); },
         noGainButton, {"SetSystemAudioEnabled(0)"}, L""},
        {"SetAutomaticGainControlEnabled", gain, [](HWND modal) { ClickControl(modal, IDC_AUTO_ADJUST); },
         noGainButton, {"SetAutomaticGainControlEnabled(0)", "SetSystemAudioEnabled(0)"}, L""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.method);
        // Drops the previous row's failures, calls and gain settings; otherwise a method that
        // failed before would go on failing here.
        recorder = FakeRecorder();
        recorder.devices = {kFirstMicrophone, kSecondMicrophone};
        recorder.selectedDevice = kSecondMicrophone;
        // Calling an empty std::function would throw, so each optional step is tested first.
        if (c.prepare)
            c.prepare(recorder);
        recorder.failures[c.method] = E_FAIL;
        // The trace grows from row to row. Searching only what comes after this point keeps an
        // earlier row's error from passing for this one.
        const std::size_t traceBefore = TraceLog().size();
        Ui::Test::MessageBoxResponder boxes;
        boxes.AnswerAll(IDOK);
        CRecordConfirmationDlg dialog(&recorder, 0);
        const INT_PTR result = Run(dialog, [&](HWND modal) {
            if (c.act)
                c.act(modal);
            if (c.check)
                c.check(modal, dialog);
            ClickControl(modal, IDC_CONFIRM_RECORD);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(recorder.calls, c.calls);
        const std::string trace = TraceLog().substr(traceBefore);
        // 0x80004005 is E_FAIL, the code set for the failing method.
        EXPECT_NE(trace.find("COM error 0x80004005"), std::string::npos) << trace;
        const auto shown = boxes.Calls();
        if (c.box.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, c.box);
            EXPECT_EQ(shown[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
            EXPECT_EQ(shown[0].caption, kAddinDialogTitle);
        }
    }
}

// Device names come from outside and may hold printf, FormatMessage or brace placeholders. Box,
// trace and recorder must get the name unchanged, so it may be passed only as an argument, never
// as part of a format.
TEST_F(ConfirmationDialog, ADeviceNameWithFormatCharactersIsShownAndTracedAsItIs)
{
    const std::wstring odd = L"Mic 100% %s %1 %1!d! {0}";
    recorder.devices = {odd, kSecondMicrophone};
    // The failure is needed to bring up the message box, one of the places where the name is put
    // into a text.
    recorder.failures["SelectAudioDevice"] = E_FAIL;
    Ui::Test::MessageBoxResponder boxes;
    boxes.AnswerAll(IDOK);
    CRecordConfirmationDlg dialog(&recorder, 0);
    Run(dialog, [&](HWND modal) {
        ChooseEntry(modal, IDC_AUDIO_DEVICE, 0);
        ClickControl(modal, IDC_CONFIRM_RECORD);
    });
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, L"Unable to select audio device: " + odd);
    EXPECT_EQ(recorder.CallsOf("SelectAudioDevice"),
              std::vector<std::string>{"SelectAudioDevice(" + Win32::ToUtf8(odd) + ")"});
    EXPECT_NE(TraceLog().find("calling iface->SelectAudioDevice(" + Win32::ToUtf8(odd) + ")"), std::string::npos)
        << TraceLog();
}

// The dialog opens on a working recorder and loses it afterwards, unlike the rows above, where one
// method fails from the start.
TEST_F(ConfirmationDialog, ARecorderThatDiesWhileItIsOpenLeavesItUsable)
{
    // Makes the button visible at first, so that its absence later is due to the failed reads
    // after the notice.
    recorder.gainAvailable = 1;
    CRecordConfirmationDlg dialog(&recorder, 1);
    Ui::Test::MessageBoxResponder boxes;
    boxes.AnswerAll(IDOK);
    const INT_PTR result = Run(dialog, [&](HWND modal) {
        for (const char* method :
             {"GetSelectedAudioDevice", "GetAudioDevices", "SelectAudioDevice", "GetAutomaticGainControlEnabled",
              "SetAutomaticGainControlEnabled", "GetAutomaticGainControlFeatureAvailable", "IsSystemAudioSupported",
              "GetSystemAudioEnabled", "SetSystemAudioEnabled"})
            recorder.failures[method] = kRecorderGone;
        ChooseEntry(modal, IDC_AUDIO_DEVICE, 0);
        ::SendMessage(modal, WM_APP + 10, 0, 0);
        EXPECT_FALSE(Visible(modal, IDC_AUTO_ADJUST));
        EXPECT_TRUE(Enabled(modal, IDC_VOLUME_SLIDER));
        ClickControl(modal, IDC_CONFIRM_DO_NOT_RECORD);
    });
    EXPECT_EQ(result, IDCANCEL);
    // The toggle belongs to the dialog, so its value survives the loss of the recorder.
    EXPECT_EQ(dialog.autoRecord, 1);
    EXPECT_NE(TraceLog().find("COM error 0x80010108"), std::string::npos);
    // Several calls fail, but only the device choice gives a box, so the user sees one message and
    // not a series.
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, L"Unable to select audio device: " + std::wstring(kFirstMicrophone));
}

// The message carries no sender here, and the dialog must still react: the meter runs again, the
// list stays as it was and the recorder is left alone.
TEST_F(ConfirmationDialog, ASoundDeviceErrorFromAnySenderRestartsTheMeterAndKeepsTheList)
{
    CRecordConfirmationDlg dialog(&recorder, 0);
    bool monitoringBefore = false, monitoringAfter = false;
    std::vector<std::wstring> entriesBefore, entriesAfter;
    std::size_t callsBefore = 0, callsAfter = 0;
    Run(dialog, [&](HWND modal) {
        COvantaAudioMonitor* meter = Meter(dialog);
        ASSERT_NE(meter, nullptr);
        monitoringBefore = meter->IsMonitoring();
        entriesBefore = Entries(modal, IDC_AUDIO_DEVICE);
        // Taken from methods, not calls: the call lists expected in this file name only setters,
        // so a repeated read would not show there.
        callsBefore = recorder.methods.size();
        ::SendMessage(modal, WaveSoundErrorMessage(), 0, 0);
        // Lets messages already waiting be handled before the meter is looked at again.
        MfcTest::Pump();
        monitoringAfter = meter->IsMonitoring();
        entriesAfter = Entries(modal, IDC_AUDIO_DEVICE);
        callsAfter = recorder.methods.size();
        ClickControl(modal, IDC_CONFIRM_RECORD);
    });
    EXPECT_TRUE(monitoringBefore);
    EXPECT_TRUE(monitoringAfter);
    EXPECT_EQ(entriesAfter, entriesBefore);
    EXPECT_EQ(callsAfter, callsBefore) << "the recorder is not asked again";
    EXPECT_NE(TraceLog().find("CRecordConfirmationDlg::OnSoundDevError"), std::string::npos) << TraceLog();
}

// Compares the open dialog with a stored picture. Gain and computer's sound are switched on so
// that the picture includes the auto-adjust button and a ticked box.
TEST_F(ConfirmationDialog, LooksAsReviewed)
{
    recorder.gainAvailable = 1;
    recorder.systemAudioEnabled = 1;
    CRecordConfirmationDlg dialog(&recorder, 1);
    Ui::Test::Image look;
    Run(dialog, [&](HWND modal) {
        // The picture must be taken before the click, as the window no longer exists once Run
        // returns.
        look = Ui::Test::RenderWindow(modal);
        ClickControl(modal, IDC_CONFIRM_DO_NOT_RECORD);
    });
    Vorlane::Testing::ExpectMatchesGolden(look, GoldenFolder(), "record_confirmation_dialog");
}

} // namespace
