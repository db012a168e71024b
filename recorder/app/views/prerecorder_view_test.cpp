// The start page over a scripted frame and engine, with simulated
// microphones and monitors: the disk-space rules of Record and Test, the
// display choice, microphones that go away, the automatic gain switch, the
// details that reach the frame and the batch upload command.
#include "recorder/app/views/prerecorder_view.h"

#include "recorder/app/pages/presenter_name.h"
#include "recorder/app/views/prerecorder_resources.h"
#include "recorder/app/views/views_test_support.h"
#include "recorder/upload/batch_upload_dlg.h"
#include "recording/audio/ovanta_audio_monitor.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/window_utils.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace ViewsTest;

// Turns wide text into UTF-8 so that it can be compared with plain literals and read in failure
// messages.
std::string Narrow(const CString& text) { return Win32::ToUtf8(text); }

// RECT has no comparison operator of its own.
bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class StartPage : public PageTest {
protected:
    // unplugged: microphones taken away first.
    PrerecorderView* Make(std::vector<const char*> unplugged = {})
    {
        page = MakeView<PrerecorderView>(unplugged);
        return page;
    }
    // Tests that make several pages set this to null after DestroyPage, so that it does not point
    // to a destroyed view.
    PrerecorderView* page = nullptr;
};

// One page serves all the cases; each new figure simply replaces the last one in freeSpaceMiB.
TEST_F(StartPage, FreeSpaceDecidesWhetherRecordAndTestStart)
{
    enum Outcome { Refused, Warned, Silent };
    struct Case {
        const char* name;
        bool report;   // false: the frame's first figure, 0
        int freeMiB;
        Outcome outcome;
    };
    // The row without a report has to stay first, because it relies on the 0 from the initial
    // update, which later rows overwrite. The others sit on both sides of the limits: 600 is
    // refused and 601 warned about, 2047 is warned about and 2048 passes silently.
    const Case cases[] = {
        {"before any report", false, 0, Refused},
        {"600 MiB", true, 600, Refused},
        {"601 MiB", true, 601, Warned},
        {"2047 MiB", true, 2047, Warned},
        {"2048 MiB", true, 2048, Silent},
        {"no usable figure", true, -1, Refused},
        {"far below zero", true, -2000000000, Refused},
        {"huge", true, 2000000000, Silent},
    };
    ASSERT_TRUE(Make());
    for (const Case& c : cases) {
        for (bool test : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (test ? ", Test" : ", Record"));
            if (c.report)
                page->OnRecordingSpaceInfo(100, c.freeMiB);
            else
                EXPECT_EQ(page->freeSpaceMiB, 0) << "the frame's figure at the initial update";
            // Emptied for each click, so that starts holds at most the recording which this click
            // began.
            frame.starts.clear();
            // A new responder for each click, so Calls lists only the boxes of this one. It has to
            // be in place before the click, since a message box waits for an answer.
            Ui::Test::MessageBoxResponder boxes;
            boxes.AnswerAll(IDOK);
            Click(page, test ? page->testButton : page->recordButton);
            const auto calls = boxes.Calls();
            if (c.outcome == Silent) {
                EXPECT_TRUE(calls.empty());
            } else {
                // An assertion, because the lines below read the first entry.
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].caption, L"Low Disk Space");
                const bool refused = c.outcome == Refused;
                // The mask 0xF0 keeps the icon bits of the box type and drops those for its
                // buttons.
                EXPECT_EQ(calls[0].type & 0xF0, refused ? UINT(MB_ICONERROR) : UINT(MB_ICONEXCLAMATION));
                EXPECT_NE(calls[0].text.find(refused ? L"at least 600 MB free" : L"less than 2 GBs"),
                          std::wstring::npos);
                EXPECT_EQ(calls[0].owner, page->m_hWnd);
            }
            if (c.outcome == Refused) {
                EXPECT_TRUE(frame.starts.empty());
            } else {
                // A warned start must still go through, so Warned and Silent share these checks.
                ASSERT_EQ(frame.starts.size(), 1u);
                EXPECT_EQ(frame.starts[0].test, test);
                EXPECT_EQ(Narrow(frame.starts[0].profile), "Lectures");
                EXPECT_FALSE(frame.starts[0].byAutomation);
            }
        }
    }
}

TEST_F(StartPage, RecordSavesThePresentationAndTheTestRecordingDoesNot)
{
    // Well above 2048, so neither click opens a message box that would need an answer.
    frame.spaceFree = 10000;
    const std::filesystem::path manifest = std::filesystem::path(getenv("VORLANE_ROOT")) / "presentation.xml";
    frame.current.manifestPath = manifest.string();
    frame.current.title = L"Saved title";
    ASSERT_TRUE(Make());
    EXPECT_EQ(page->freeSpaceMiB, 10000);
    EXPECT_EQ(Narrow(CString(GetWindowTextString(page->titleEdit.m_hWnd))), "Saved title");

    page->presenterEdit.SetWindowText(L"Grace Hopper");
    // Test is clicked before Record because the manifest's absence proves something only until
    // Record has saved it. The presenter's name, in contrast, has to be stored by both clicks,
    // which is why it differs between them.
    Click(page, page->testButton);
    EXPECT_FALSE(std::filesystem::exists(manifest)) << "a test recording keeps the presentation as it is";
    EXPECT_EQ(Narrow(GetPresenterName()), "Grace Hopper");

    page->presenterEdit.SetWindowText(L"Ada Lovelace");
    Click(page, page->recordButton);
    EXPECT_TRUE(std::filesystem::exists(manifest));
    EXPECT_EQ(Narrow(GetPresenterName()), "Ada Lovelace");
    ASSERT_EQ(frame.starts.size(), 2u);
    EXPECT_TRUE(frame.starts[0].test);
    EXPECT_FALSE(frame.starts[1].test);
    // The presenter's name is stored outside the page and would otherwise be there for the next
    // test.
    SetPresenterName(L"");
}

TEST_F(StartPage, TheDisplayChoiceFollowsTheMonitors)
{
    struct Case {
        const char* name;
        std::vector<RECT> monitors;
        int preferred;
        bool enabled;
        bool selected;
        // Compared only when selected is true, so the empty rectangle in the second row is a
        // filler.
        RECT selection;
    };
    const Case cases[] = {
        {"one monitor", {kLeft}, -1, false, true, kLeft},
        {"two monitors, none preferred", {kLeft, kRight}, -1, true, false, RECT{}},
        {"two monitors, the second preferred", {kLeft, kRight}, 1, true, true, kRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Ui::Test::MonitorLayout> layout;
        // layout.empty() is evaluated before the element is added, so it is true for the first
        // monitor and false for the rest.
        for (const RECT& r : c.monitors)
            layout.push_back({r, RECT{}, 96, layout.empty()});
        Ui::Test::SetMonitors(layout);
        // Both monitors and preference are set before Make, because the page reads them during its
        // initial update.
        CUserInfo::SetPreferredDesktop(c.preferred);
        ASSERT_TRUE(Make());
        EXPECT_EQ(page->desktopImage.IsWindowEnabled() != FALSE, c.enabled);
        EXPECT_EQ(page->desktopImage.hasDisplay, c.selected);
        if (c.selected) {
            EXPECT_TRUE(SameRect(page->desktopImage.displayRect, c.selection));
        }
        DestroyPage(page);
        page = nullptr;
        // The page is destroyed by now, so its display change handler cannot reset the preference
        // to -1 when the second monitor is added.
        if (c.monitors.size() == 1) {
            // The only monitor is stored as the preferred one.
            Ui::Test::SetMonitors({{kLeft, RECT{}, 96, true}, {kRight, RECT{}, 96, false}});
            EXPECT_EQ(CUserInfo::GetPreferredDesktop(), 0);
        }
    }
}

// The two monitors stay as they are; the message alone is enough to drop the preference. The
// picture must then be without a selection but still enabled, since there is a choice to make. The
// 1 returned is the handler's own result.
TEST_F(StartPage, ADisplayChangeForgetsThePreferredDisplay)
{
    Ui::Test::SetMonitors({{kLeft, RECT{}, 96, true}, {kRight, RECT{}, 96, false}});
    CUserInfo::SetPreferredDesktop(1);
    ASSERT_TRUE(Make());
    ASSERT_TRUE(page->desktopImage.hasDisplay);
    EXPECT_EQ(page->SendMessage(WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 720)), 1);
    EXPECT_EQ(CUserInfo::GetPreferredDesktop(), -1);
    EXPECT_FALSE(page->desktopImage.hasDisplay);
    EXPECT_TRUE(page->desktopImage.IsWindowEnabled());

    // The frame's choice shows at once.
    CUserInfo::SetPreferredDesktop(0);
    // Storing a preference does not alter the picture by itself; the page shows it when
    // ShowSelectedDisplay is called.
    page->ShowSelectedDisplay();
    EXPECT_TRUE(page->desktopImage.hasDisplay);
    EXPECT_TRUE(SameRect(page->desktopImage.displayRect, kLeft));
}

// Checks the device's name along with its index. In the second row the index is 0 before and
// after, and only the change from First Card to Second Card shows that the meter moved on to
// another microphone.
TEST_F(StartPage, AMicrophoneThatGoesAwayMovesTheSelection)
{
    struct Case {
        const char* name;
        std::vector<const char*> before;   // unplugged before the page is made
        int selected;
        const char* unplugged;
        int devicesLeft;
        int expected;
        const char* meterShows;   // nullptr: no device
    };
    // In the first row input 1 goes and the first input, 0, takes over. In the third the unplugged
    // input is not the selected one, so selection and meter stay. In the last nothing is left,
    // which gives -1 and a meter that does not run.
    const Case cases[] = {
        {"the selected one of three", {}, 1, "mic2", 2, 0, "(Microphone) First Card"},
        {"the first of three, selected", {}, 0, "mic1", 2, 0, "(Microphone) Second Card"},
        {"another one than the selected", {}, 0, "mic3", 2, 0, "(Microphone) First Card"},
        {"the only one", {"mic2", "mic3"}, 0, "mic1", 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows unplugged some of these, so each row begins with all three present.
        for (const char* id : {"mic1", "mic2", "mic3"})
            Devices::Test::Plug(id);
        frame.selectedDevice = c.selected;
        frame.selections.clear();
        ASSERT_TRUE(Make(c.before));
        ASSERT_NE(page->levelMeter, nullptr);
        EXPECT_EQ(page->levelMeter->deviceIndex, c.selected);
        ASSERT_EQ(Devices::Test::Unplug(c.unplugged), S_OK);
        Ui::Test::AdvanceTicks(500);
        // The change arrives through messages, so the test pumps until the controller's count is
        // right. The count alone does not show that the page has finished its part, hence the
        // further Pump before the checks.
        ASSERT_TRUE(PumpUntil([&] { return page->audioController->GetDeviceCount() == c.devicesLeft; }));
        MfcTest::Pump();
        EXPECT_EQ(frame.selectedDevice, c.expected);
        if (c.meterShows) {
            EXPECT_EQ(Narrow(page->levelMeter->displayName), c.meterShows);
            EXPECT_EQ(page->levelMeter->deviceIndex, c.expected);
        } else {
            EXPECT_EQ(page->levelMeter->deviceIndex, -1);
            EXPECT_FALSE(page->levelMeter->IsMonitoring());
        }
        DestroyPage(page);
        page = nullptr;
    }
}

TEST_F(StartPage, AMicrophonePluggedInWhileThereWasNoneIsSelected)
{
    frame.selectedDevice = 0;
    ASSERT_TRUE(Make({"mic1", "mic2", "mic3"}));
    // The frame began with 0, but with a count of 0 that is already past the end, so the initial
    // update changed it to -1.
    EXPECT_EQ(frame.selectedDevice, -1) << "no input";
    ASSERT_NE(page->levelMeter, nullptr);
    EXPECT_FALSE(page->levelMeter->IsMonitoring());

    ASSERT_EQ(Devices::Test::Plug("mic2"), S_OK);
    Ui::Test::AdvanceTicks(500);
    // The page had no selection and now finds one input, so it takes index 0 without the user
    // choosing.
    ASSERT_TRUE(PumpUntil([&] { return frame.selectedDevice == 0; }));
    MfcTest::Pump();
    EXPECT_EQ(page->levelMeter->deviceIndex, 0);
    EXPECT_EQ(Narrow(page->levelMeter->displayName), "(Microphone) Second Card");

    // One more ahead of it in the list: the selected input stays selected.
    ASSERT_EQ(Devices::Test::Plug("mic1"), S_OK);
    Ui::Test::AdvanceTicks(500);
    ASSERT_TRUE(PumpUntil([&] { return page->audioController->GetDeviceCount() == 2; }));
    MfcTest::Pump();
    EXPECT_EQ(Narrow(page->levelMeter->displayName), "(Microphone) Second Card");
    // The index goes from 0 to 1 while the name stays, because OnDeviceAdded looks the input up by
    // the name the meter shows.
    EXPECT_EQ(frame.selectedDevice, 1);
}

// The rows build on each other, since nothing is plugged in again between them. The fourth leaves
// only mic1, so index 1 falls back to 0. The fifth takes mic1 away as well, so no input remains
// and 2 becomes -1. Reordering the rows would change their results.
TEST_F(StartPage, AnInputIndexBeyondTheListTakesTheFirstOrNone)
{
    struct Case {
        std::vector<const char*> unplugged;
        int selected;
        int expected;
    };
    for (const Case& c : {Case{{}, 7, 0}, Case{{}, 3, 0}, Case{{}, 2, 2}, Case{{"mic2", "mic3"}, 1, 0},
                          Case{{"mic1"}, 2, -1}}) {
        SCOPED_TRACE(c.selected);
        frame.selectedDevice = c.selected;
        ASSERT_TRUE(Make(c.unplugged));
        EXPECT_EQ(frame.selectedDevice, c.expected);
        ASSERT_NE(page->levelMeter, nullptr);
        EXPECT_EQ(page->levelMeter->deviceIndex, c.expected);
        DestroyPage(page);
        page = nullptr;
    }
}

TEST_F(StartPage, TheAutomaticGainSwitchWhenOffered)
{
    // Set before Make, because the page chooses between switch and microphone picture during its
    // initial update.
    gain = {true, true};
    ASSERT_TRUE(Make());
    CSkinnedSliderCtrl& slider = page->volumeSlider;
    EXPECT_TRUE(page->gainButton.IsWindowVisible());
    EXPECT_FALSE(page->GetDlgItem(IDC_MICROPHONE_PICTURE)->IsWindowVisible());
    EXPECT_FALSE(slider.IsWindowEnabled()) << "automatic gain moves the volume";
    EXPECT_EQ(slider.GetPos(), (slider.GetRangeMax() - slider.GetRangeMin()) / 2);
    EXPECT_EQ(page->gainButton.normalId, UINT(IDB_GAIN_ON_NORMAL));
    EXPECT_EQ(TipText(page->toolTip, page->gainButton), L"Disable auto adjust");
    EXPECT_EQ(page->meterGainFlags[0], 1);
    EXPECT_EQ(page->meterGainFlags[1], 0) << "offered";

    // Off, then on again.
    Click(page, page->gainButton);
    // The click has to reach the shared setting, not just the page's own gainOn.
    EXPECT_FALSE(gain.enabled);
    EXPECT_EQ(page->meterGainFlags[0], 0);
    EXPECT_TRUE(slider.IsWindowEnabled());
    EXPECT_EQ(page->gainButton.normalId, UINT(IDB_GAIN_OFF_NORMAL));
    EXPECT_EQ(page->gainButton.disabledId, UINT(IDB_GAIN_DISABLED));
    EXPECT_EQ(TipText(page->toolTip, page->gainButton), L"Enable auto adjust");
    // One notice for each click; making the page sent none.
    EXPECT_EQ(app.statusNotices, 1);
    // Moves the slider off the middle, so that the position checked after the next click can only
    // come from switching gain on.
    slider.SetPos(0);
    Click(page, page->gainButton);
    EXPECT_TRUE(gain.enabled);
    EXPECT_FALSE(slider.IsWindowEnabled());
    EXPECT_EQ(slider.GetPos(), (slider.GetRangeMax() - slider.GetRangeMin()) / 2);
    EXPECT_EQ(app.statusNotices, 2);

    // Switched by an automation client through the frame.
    gain.enabled = false;
    // Stands for a change that did not come from the button. The page must adopt the flag, free
    // the slider and send no further notice, so the count stays at 2.
    page->UpdateGainButton();
    EXPECT_EQ(page->gainButton.normalId, UINT(IDB_GAIN_OFF_NORMAL));
    EXPECT_EQ(page->meterGainFlags[0], 0);
    EXPECT_TRUE(slider.IsWindowEnabled());
    EXPECT_EQ(app.statusNotices, 2) << "the automation method fires it";
}

TEST_F(StartPage, WithoutAutomaticGainTheMicrophonePictureShows)
{
    // With enabled false the slider is left to the user, and the second meter byte becomes 1.
    gain = {false, false};
    ASSERT_TRUE(Make());
    EXPECT_FALSE(page->gainButton.IsWindowVisible());
    EXPECT_TRUE(page->GetDlgItem(IDC_MICROPHONE_PICTURE)->IsWindowVisible());
    EXPECT_TRUE(page->volumeSlider.IsWindowEnabled());
    EXPECT_EQ(page->meterGainFlags[1], 1) << "not offered";
}

TEST_F(StartPage, TheDetailsReachTheFrameAsTheyAreTyped)
{
    ASSERT_TRUE(Make());
    // The click gives the edit the focus, without which the typed text would go elsewhere.
    Ui::Test::ClickClient(page->titleEdit.m_hWnd, 4, 4);
    Ui::Test::TypeText(L"Week 3");
    Ui::Test::ClickClient(page->descriptionEdit.m_hWnd, 4, 4);
    Ui::Test::TypeText(L"Proofs");
    MfcTest::Pump();
    ASSERT_FALSE(frame.titles.empty());
    // The page reports the whole text at each change, so only the last entry is sure to hold the
    // complete title.
    EXPECT_EQ(Narrow(frame.titles.back()), "Week 3");
    ASSERT_FALSE(frame.descriptions.empty());
    EXPECT_EQ(Narrow(frame.descriptions.back()), "Proofs");
}

TEST_F(StartPage, CtrlASelectsTheWholeTitle)
{
    frame.current.title = L"Week 3";
    ASSERT_TRUE(Make());
    Ui::Test::ClickClient(page->titleEdit.m_hWnd, 4, 4);
    MfcTest::Pump();
    // Puts the caret behind the first character with nothing selected, so the range from 0 to 6,
    // the length of "Week 3", must come from the key.
    page->titleEdit.SetSel(1, 1);
    Ui::Test::PressKey('A', MOD_CONTROL);
    MfcTest::Pump();
    int start = -1, end = -1;
    page->titleEdit.GetSel(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 6);
    EXPECT_EQ(Narrow(GetWindowTextString(page->titleEdit.m_hWnd)), "Week 3") << "no A typed";
}

TEST_F(StartPage, LongSavedDetailsAreCutByTheEditsLimits)
{
    // Far longer than either limit. An edit's limit restrains typing but not SetWindowText, so the
    // page has to cut the text itself before filling the edits.
    frame.current.title = CString(std::wstring(10000, L't').c_str());
    frame.current.description = CString(std::wstring(10000, L'd').c_str());
    ASSERT_TRUE(Make());
    EXPECT_EQ(page->titleEdit.GetLimitText(), 197u);
    EXPECT_EQ(page->descriptionEdit.GetLimitText(), 250u);
    EXPECT_EQ(page->presenterEdit.GetLimitText(), 50u);
    EXPECT_EQ(GetWindowTextString(page->titleEdit.m_hWnd).GetLength(), 197);
    EXPECT_EQ(GetWindowTextString(page->descriptionEdit.m_hWnd).GetLength(), 250);
    ASSERT_FALSE(frame.titles.empty());
    // Filling the title edit triggers the change handler, so the frame receives the cut text
    // without any typing.
    EXPECT_EQ(frame.titles.back().GetLength(), 197) << "the frame hears the text the edit holds";
}

TEST_F(StartPage, InitialUpdateTellsTheFrameAndTurnsTheHotkeysOn)
{
    ASSERT_TRUE(Make());
    // The message is posted during the initial update; exactly one must have arrived, carrying the
    // view and 1.
    ASSERT_EQ(host->initialised.size(), 1u);
    EXPECT_EQ(host->initialised[0].first, reinterpret_cast<WPARAM>(page));
    EXPECT_EQ(host->initialised[0].second, 1);
    ASSERT_FALSE(frame.hotkeys.empty());
    EXPECT_TRUE(frame.hotkeys.back());
    // The frame fits the page's template.
    CRect client;
    page->GetClientRect(&client);
    // The same 400 by 214 dialog units as the page's constants, converted to pixels with the
    // page's own font, so the check does not depend on a fixed pixel size.
    RECT units{0, 0, 400, 214};
    ::MapDialogRect(page->m_hWnd, &units);
    EXPECT_EQ(client.Width(), units.right);
    EXPECT_EQ(client.Height(), units.bottom);
    // Test and Record side by side, centred below the audio level.
    CRect test, record;
    page->testButton.GetWindowRect(&test);
    page->recordButton.GetWindowRect(&record);
    // Equal edges mean that the two buttons touch without a gap or an overlap.
    EXPECT_EQ(test.right, record.left);
    EXPECT_EQ(page->recordButton.focusInsetRight, 15);
    EXPECT_EQ(Narrow(GetWindowTextString(page->detailsGroup.m_hWnd)), "Presentation Details");
    EXPECT_EQ(TipText(page->toolTip, page->recordButton), L"Start recording");
    EXPECT_EQ(page->desktopTimer, kDesktopImageRefreshTimer);
}

TEST_F(StartPage, UploadMediaOpensTheBatchUploadDialog)
{
    // In portable mode the command returns at once, and the test would then wait for a dialog that
    // never opens.
    ASSERT_FALSE(IsPortableMode());
    ASSERT_TRUE(Make());
    std::string shown;
    // Has to be registered before the command is sent, because SendMessage does not return until
    // the dialog closes. The callback notes the title and posts Cancel, which ends the modal loop.
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        shown = Narrow(GetWindowTextString(modal));
        ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
    });
    page->SendMessage(WM_COMMAND, ID_UPLOAD_MEDIA, 0);
    EXPECT_EQ(shown, "Upload Media");
}

} // namespace
