// The "Select Audio Device" dialog over simulated inputs: its rows, keys,
// scrolling, device changes, the system-sound indicator, its limits and
// its looks, headless and on an X display.
#include "recording/audio/audio_at_a_glance_dlg.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recording/audio/audio_test_support.h"
#include "recording/audio/ovanta_audio_monitor.h"
#include "recording/audio/resources/audio_resources.h"
#include "recording/engine/capture_engine.h"
#include "recording/engine/engine_test_support.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;

// One card recording from count lines, a microphone and line ins, beside a
// second card with a microphone of its own; the system sound on the first.
std::string Machine(int lines, const std::string& loopback = "level 0 19 20")
{
    std::ostringstream xml;
    xml << "<devices version=\"1\">\n"
        << "  <usb id=\"mic\" vid=\"f0f0\" pid=\"0001\">\n"
        << "    <audio mi=\"00\" name=\"Desk Microphone\" card=\"snd\" formats=\"22050/1/16\" signal=\"tone 440 -6\"/>\n"
        << "  </usb>\n"
        << "  <usb id=\"head\" vid=\"f0f0\" pid=\"0002\">\n"
        << "    <audio mi=\"00\" name=\"Headset Microphone\" card=\"usb\" formats=\"22050/1/16\" signal=\"silence\"/>\n"
        << "  </usb>\n"
        << "  <card id=\"snd\" name=\"Onboard Sound\">\n"
        << "    <line dst=\"wavein\" type=\"microphone\" name=\"Microphone\" device=\"mic:00\" channels=\"1\" "
           "volume=\"0 65535 661 40000\" selected=\"1\"/>\n";
    for (int i = 1; i < lines; ++i)
        xml << "    <line dst=\"wavein\" type=\"line\" name=\"Line " << i << "\" volume=\"0 65535 1 " << 6000 * i
            << "\"/>\n";
    xml << "    <line dst=\"speakers\" type=\"speakers\" name=\"Speakers\"/>\n"
        << "  </card>\n"
        << "  <card id=\"usb\" name=\"Headset\"><line dst=\"speakers\" type=\"speakers\" name=\"Headset\"/></card>\n"
        << "  <loopback id=\"sys\" card=\"snd\" signal=\"" << loopback << "\"/>\n"
        << "</devices>";
    return xml.str();
}

// Counts rebuilds by the text that RebuildDeviceList logs, so a change to that message has to be
// made here too.
int Rebuilds(const EngineTesting::LogLines& log)
{
    int n = 0;
    for (const std::string& line : log.Lines())
        n += line.find("RebuildDeviceList(): ") != std::string::npos;
    return n;
}

// Shows the dialog without a modal loop over a scripted machine, so each test can send messages
// and look at the result. Two clocks are moved by hand: Devices::Test::Advance lets sound flow to
// the meters, and Ui::Test::AdvanceTicks drives the window timers and the tick count behind the
// rebuild delay.
class AudioDialog : public GdiplusTest::Started {
protected:
    void Start(int lines, int selected = 1, bool systemAudio = true)
    {
        // The machine has to be in place before the dialog is constructed, since the constructor
        // already starts the system-sound indicator and OnInitDialog lists the inputs.
        ASSERT_EQ(Devices::Test::UseMachine(Machine(lines)), "");
        Devices::Test::UseManualClock();
        ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Recorder", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1000, 800), nullptr, 0));
        dialog = std::make_unique<CAudioAtAGlanceDlg>(selected, systemAudio, &owner);
        ASSERT_TRUE(dialog->Create(IDD_AUDIO_AT_A_GLANCE, &owner));
        dialog->ShowWindow(SW_SHOW);
        MfcTest::Pump();
    }
    void TearDown() override
    {
        // A test may have destroyed the window itself, hence the check. The dialog goes before its
        // owner, and both go before the base fixture is torn down.
        if (dialog && dialog->GetSafeHwnd())
            dialog->DestroyWindow();
        dialog.reset();
        owner.DestroyWindow();
        GdiplusTest::Started::TearDown();
    }
    CAudioDeviceListCtrl& List() { return dialog->GetList(); }
    // Lets every meter measure one tenth of a second, and paints.
    void Measure()
    {
        Devices::Test::Advance(100ms);
        // Pumps messages until every row's meter holds at least one peak, so that a picture is not
        // taken of a meter that has measured nothing.
        ASSERT_TRUE(Vorlane::Testing::PumpUntil([&] {
            for (int i = 0; i < List().GetRowCount(); ++i)
                if (List().GetRow(i).meter->GetRecentPeaks().empty())
                    return false;
            return true;
        }));
        MfcTest::Pump();
    }

    CWnd owner;
    std::unique_ptr<CAudioAtAGlanceDlg> dialog;
};

TEST_F(AudioDialog, EachInputIsARowWithALiveMeterAndABoundSlider)
{
    Start(3);
    CAudioDeviceListCtrl& list = List();
    // Three lines of the first card and the headset's microphone.
    ASSERT_EQ(list.GetRowCount(), 4);
    EXPECT_EQ(list.GetSelectedRow(), 1);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& row = list.GetRow(i);
        ASSERT_NE(row.meter, nullptr);
        // Control ids are a base plus the row: row 3 has meter 20245 and slider 20145.
        EXPECT_EQ(row.meter->GetDlgCtrlID(), 20242 + i);
        EXPECT_EQ(row.meter->GetParent(), &list);
        EXPECT_EQ(row.meter->backgroundColor, GetSysColor(COLOR_BTNFACE));
        CSkinnedSliderCtrl* slider = list.SliderOf(i);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->GetDlgCtrlID(), 20142 + i);
        EXPECT_TRUE(slider->ignoreUpDownKeys);
        EXPECT_TRUE(slider->IsBound());
        // Only the selected row's slider takes the highlight colour; the others match the window
        // behind them.
        EXPECT_EQ(slider->backgroundColor, i == 1 ? 0xF9EBD2u : GetSysColor(COLOR_WINDOW));
        EXPECT_EQ(row.name, dialog->GetController().GetDeviceName(i));
    }
    EXPECT_TRUE(list.GetRow(0).meter->IsMonitoring());
    EXPECT_TRUE(list.GetRow(3).meter->IsMonitoring()) << "the headset records through its own card";
    Devices::Test::Advance(100ms);
    // -6 dB is about half of full scale, near 16400 for 16-bit samples, so 16000 leaves a little
    // room below the peak.
    EXPECT_TRUE(Vorlane::Testing::PumpUntil([&] { return list.GetRow(0).meter->GetLevel() > 16000; }))
        << "a tone of -6 dB";
    EXPECT_EQ(std::wstring(list.GetRow(3).name.GetString()), L"(Microphone) Headset");

    // Moving a slider moves that input's recording volume.
    CSkinnedSliderCtrl* lineIn = list.SliderOf(2);
    lineIn->SendMessage(TBM_SETPOSNOTIFY, 0, 1234);
    // The result is read from the mixer, not from the slider. The array starts at zero and the
    // second channel is checked, so 1234 there shows that the slider's value reached more than the
    // first channel.
    MIXERCONTROLDETAILS_UNSIGNED v[2]{};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = lineIn->GetControl().dwControlID;
    d.cChannels = 2;
    d.cbDetails = sizeof v[0];
    d.paDetails = v;
    ASSERT_EQ(mixerGetControlDetailsW(nullptr, &d, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(v[1].dwValue, 1234u);
}

TEST_F(AudioDialog, KeysWheelAndRowLimits)
{
    // Ten lines and the headset make eleven rows, numbered 0 to 10, starting at the top one.
    Start(10, 0);
    CAudioDeviceListCtrl& list = List();
    ASSERT_EQ(list.GetRowCount(), 11);
    ASSERT_TRUE(list.GetStyle() & WS_VSCROLL) << "ten inputs are taller than the list";
    list.SetFocus();
    MfcTest::Key(VK_UP);
    EXPECT_EQ(list.GetSelectedRow(), 0) << "row 0 stays";
    MfcTest::Key(VK_DOWN);
    EXPECT_EQ(list.GetSelectedRow(), 1);
    MfcTest::Key(VK_RIGHT);
    EXPECT_EQ(::GetFocus(), list.SliderOf(1)->m_hWnd) << "left and right go to the row's slider";
    // Read between the two presses: the first Right only moves the focus to the slider, the second
    // moves its position by one.
    const int position = list.SliderOf(1)->GetPos();
    MfcTest::Key(VK_RIGHT);
    EXPECT_EQ(list.SliderOf(1)->GetPos(), position + 1) << "on the slider they move it";
    MfcTest::Key(VK_DOWN);
    EXPECT_EQ(list.GetSelectedRow(), 2) << "up and down pass the slider to the list";
    EXPECT_EQ(::GetFocus(), list.m_hWnd);
    // Eight presses lead from row 2 to row 10; the other four have to change nothing.
    for (int i = 0; i < 12; ++i)
        MfcTest::Key(VK_DOWN);
    EXPECT_EQ(list.GetSelectedRow(), 10) << "the last row stays";
    CRect client;
    list.GetClientRect(&client);
    const int height = list.GetRowHeight();
    // The rows are 11 * height tall in all, so this is the greatest scroll position.
    EXPECT_EQ(list.GetScrollPosition(), 11 * height - client.Height()) << "the last row's bottom at the bottom";
    MfcTest::Key(VK_UP);
    EXPECT_EQ(list.GetSelectedRow(), 9);

    list.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    // A positive delta scrolls up. The position is still the greatest one less 120, so going up to
    // row 9 did not scroll.
    EXPECT_EQ(list.GetScrollPosition(), 11 * height - client.Height() - 120) << "one notch, 120 pixels";
    list.SendMessage(WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(list.GetScrollPosition(), 0);
    list.SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(list.GetScrollPosition(), height);
    // The list is only one row down, so 600 pixels up would pass the top and has to stop at 0.
    list.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, 600), 0);
    EXPECT_EQ(list.GetScrollPosition(), 0) << "no further than the top";
    list.SendMessage(WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(list.GetScrollPosition(), 11 * height - client.Height());
    MfcTest::Pump();
    CRect meter;
    list.GetRow(10).meter->GetWindowRect(&meter);
    list.ScreenToClient(&meter);
    // Row 10 starts at 10 * height in the content; less the scroll position, that is its top in
    // the client area. Its meter has to lie below that and above the client's bottom edge.
    EXPECT_GT(meter.top, 10 * height - list.GetScrollPosition()) << "the rows follow the scroll bar";
    EXPECT_LT(meter.bottom, client.bottom);
    EXPECT_EQ(list.HitTest(CPoint(20, meter.top)), 10);
    // A point below the client area belongs to no row.
    EXPECT_EQ(list.HitTest(CPoint(20, client.bottom + 5)), -1);
}

TEST_F(AudioDialog, ClickingAMeterSelectsItsRow)
{
    Start(3, 0);
    MfcTest::Pump();
    // The meter is a child window of the list and gets the click itself, so this shows that the
    // click still selects the row and gives the list the focus.
    COvantaAudioMonitor* meter = List().GetRow(2).meter;
    Ui::Test::ClickClient(meter->m_hWnd, 3, 3);
    MfcTest::Pump();
    EXPECT_EQ(List().GetSelectedRow(), 2);
    EXPECT_EQ(::GetFocus(), List().m_hWnd);
    CSkinnedSliderCtrl* slider = List().SliderOf(1);
    CRect rect;
    slider->GetClientRect(&rect);
    // Near the right end, halfway down, so the press lands on the slider and not on the list
    // behind it.
    Ui::Test::ClickClient(slider->m_hWnd, rect.right - 3, rect.bottom / 2);
    MfcTest::Pump();
    EXPECT_EQ(List().GetSelectedRow(), 1) << "a click on a slider selects its row";
    EXPECT_EQ(::GetFocus(), slider->m_hWnd) << "and leaves the slider its focus";
    // The highlight has to leave the old row as well as reach the new one.
    EXPECT_EQ(List().SliderOf(2)->backgroundColor, GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(slider->backgroundColor, 0xF9EBD2u);
}

TEST_F(AudioDialog, ChangesAreRebuiltOnceAfterTheyStop)
{
    // Made before the dialog, so that the count of 0 below also covers its creation: the first
    // filling is not a rebuild.
    EngineTesting::LogLines log;
    Start(3, 2);
    const UINT waveSoundError = RegisterWindowMessageW(L"WAVE_SOUND_ERROR");
    dialog->SendMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    EXPECT_EQ(List().GetRowCount(), 0) << "the rows go at once";
    EXPECT_EQ(dialog->GetController().GetMeterCount(), 0);
    // Changes come at 0, 200 and 400 ms. A delay counted from the first would end at 400; each
    // later one has to start the wait again.
    Ui::Test::AdvanceTicks(200);
    MfcTest::Pump();
    // Sent to the list rather than the dialog, yet it has to restart the dialog's wait.
    List().SendMessage(waveSoundError, 0, 0);   // the list passes it on
    Ui::Test::AdvanceTicks(200);
    MfcTest::Pump();
    dialog->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);   // not a change of the device list
    dialog->SendMessage(waveSoundError, 0, 0);
    // Seven steps of 50 and one of 49 make 399 ms since the last change, one short of the limit.
    // The timer was restarted by that change, so its fourth tick of 100 ms falls exactly on 400.
    for (int t = 0; t < 7; ++t) {
        Ui::Test::AdvanceTicks(50);
        MfcTest::Pump();
    }
    Ui::Test::AdvanceTicks(49);
    MfcTest::Pump();
    EXPECT_EQ(Rebuilds(log), 0) << "not before 400 ms of quiet";
    Ui::Test::AdvanceTicks(1);
    MfcTest::Pump();
    EXPECT_EQ(Rebuilds(log), 1);
    EXPECT_EQ(List().GetRowCount(), 4);
    EXPECT_EQ(List().GetSelectedRow(), 2) << "the row is still there";
    // The timer has been stopped, so a long quiet time brings no second rebuild.
    Ui::Test::AdvanceTicks(2000);
    MfcTest::Pump();
    EXPECT_EQ(Rebuilds(log), 1);

    // An input that goes away with the selected row: row 0 then.
    List().SelectRow(3);
    // No message is sent by hand here: unplugging has to raise the device change itself. The
    // headset was row 3, and with rows 0 to 2 left that index is out of range, so the selection
    // falls back to 0.
    ASSERT_EQ(Devices::Test::Unplug("head"), S_OK);
    MfcTest::Pump();
    EXPECT_EQ(List().GetRowCount(), 0);
    Ui::Test::AdvanceTicks(400);
    MfcTest::Pump();
    ASSERT_EQ(Rebuilds(log), 2);
    EXPECT_EQ(List().GetRowCount(), 3);
    EXPECT_EQ(List().GetSelectedRow(), 0);
}

TEST_F(AudioDialog, OkGivesTheRowAndTheCheckBox)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(3)), "");
    ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Recorder", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1000, 800), nullptr, 0));
    // A dialog of its own instead of the fixture's, because leaving through DoModal is what is
    // tested.
    CAudioAtAGlanceDlg modal(1, false, &owner);
    // Set up before DoModal, which does not return until the dialog ends; the steps run inside its
    // loop and finish by sending OK.
    Ui::Test::RunInNextModalLoop([&](HWND window) {
        EXPECT_FALSE(::IsDlgButtonChecked(window, IDC_RECORD_SYSTEM_AUDIO));
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(window, IDC_RECORD_SYSTEM_AUDIO)));
        ::CheckDlgButton(window, IDC_RECORD_SYSTEM_AUDIO, BST_CHECKED);
        modal.GetList().SelectRow(3);
        ::SendMessage(window, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(modal.DoModal(), IDOK);
    // The rows are already gone, so the chosen index has to outlast them.
    EXPECT_EQ(modal.GetSelectedDevice(), 3);
    EXPECT_TRUE(modal.GetSystemAudio());
    EXPECT_EQ(modal.GetController().GetMeterCount(), 0) << "OK removes the meters and sliders";
    EXPECT_EQ(modal.GetList().GetRowCount(), 0);
    EXPECT_FALSE(modal.GetSystemAudioMonitor().GetSafeHwnd());
}

TEST_F(AudioDialog, ItsSizeFollowsItsOwner)
{
    Start(3);
    // The values 11 to 14 are markers that show which fields the handler writes. An owner of 1000
    // x 800 gives 950 for both widths and 560 for the least height; the greatest height keeps its
    // 14.
    MINMAXINFO info{};
    info.ptMinTrackSize = {11, 12};
    info.ptMaxTrackSize = {13, 14};
    dialog->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 950);
    EXPECT_EQ(info.ptMaxTrackSize.x, 950);
    EXPECT_EQ(info.ptMinTrackSize.y, 560);
    EXPECT_EQ(info.ptMaxTrackSize.y, 14);

    // The list stretches with the dialog, the buttons keep to their corners.
    CRect list, ok, before, okBefore, windowBefore;
    List().GetWindowRect(&before);
    CWnd* okButton = dialog->GetDlgItem(IDOK);
    okButton->GetWindowRect(&okBefore);
    dialog->GetWindowRect(&windowBefore);
    dialog->SetWindowPos(nullptr, 0, 0, 700, 600, SWP_NOMOVE | SWP_NOZORDER);
    MfcTest::Pump();
    List().GetWindowRect(&list);
    okButton->GetWindowRect(&ok);
    CRect window;
    dialog->GetWindowRect(&window);
    EXPECT_GT(list.Width(), before.Width());
    EXPECT_GT(list.Height(), before.Height());
    // The distance to the right edge is compared, not the position, since the window itself
    // changes width.
    EXPECT_EQ(window.right - ok.right, windowBefore.right - okBefore.right);
    EXPECT_GT(ok.top, okBefore.top);
}

TEST_F(AudioDialog, WithoutAnOwnerTheSizeIsTheDefault)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(1)), "");
    CAudioAtAGlanceDlg orphan(0, false, nullptr);
    ASSERT_TRUE(orphan.Create(IDD_AUDIO_AT_A_GLANCE, nullptr));
    // With neither parent nor owner the handler skips its own limits, so the markers below have to
    // come back unchanged.
    ASSERT_EQ(orphan.GetOwner(), nullptr);
    MINMAXINFO info{};
    info.ptMinTrackSize = {11, 12};
    info.ptMaxTrackSize = {13, 14};
    orphan.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 11);
    EXPECT_EQ(info.ptMinTrackSize.y, 12);
    EXPECT_EQ(info.ptMaxTrackSize.x, 13);
    orphan.DestroyWindow();
}

TEST_F(AudioDialog, TheSystemSoundIndicatorShowsTheLevelsPicture)
{
    // The levels sit at the edges of the bands: 0 and below give 671, 19 still gives 672 and 20
    // gives 673, up to 676 from 80 on.
    struct Case {
        int level;
        UINT image;
    } cases[] = {{-3, 671}, {0, 671}, {1, 672}, {19, 672}, {20, 673}, {39, 673}, {40, 674}, {60, 675}, {79, 675},
                 {80, 676}, {100, 676}};
    for (const Case& c : cases)
        EXPECT_EQ(CSystemAudioMonitor::ImageForLevel(c.level), c.image) << c.level;

    // The capture engine's monitor of the scripted system sound: each 100 ms a
    // level, 0, 19 and 20 for half a second each, again and again.
    CaptureEngineTesting::UseCaptureEngine(&EngineTesting::StaticCaptureEngine());
    Start(1);
    CSystemAudioMonitor& indicator = dialog->GetSystemAudioMonitor();
    ASSERT_TRUE(indicator.IsMonitoring());
    // This first half second is left out of the counts.
    Devices::Test::Advance(500ms);
    std::vector<UINT> images;
    // Six steps of half a second cover the script's cycle of 1.5 seconds twice. Each step brings
    // five levels but only one change, hence one repaint request.
    for (int i = 0; i < 6; ++i) {
        const int requests = indicator.GetRepaintRequests();
        Devices::Test::Advance(500ms);
        EXPECT_EQ(indicator.GetRepaintRequests(), requests + 1) << "five levels, one of them new: " << i;
        images.push_back(indicator.GetShownImage());
    }
    // Compares step i with step i + 3, one full cycle later, so it does not matter where in the
    // cycle the counting began.
    for (int i = 0; i + 3 < 6; ++i)
        EXPECT_EQ(images[i], images[i + 3]) << "the script's cycle";
    // Sorting removes the order for the same reason: each of the three pictures has to appear
    // exactly twice.
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, (std::vector<UINT>{671, 671, 672, 672, 673, 673}));

    const int requests = indicator.GetRepaintRequests();
    // Hands the indicator the level it already has, without waiting for the engine to repeat one.
    indicator.OnLevel(indicator.GetLevel());
    EXPECT_EQ(indicator.GetRepaintRequests(), requests) << "the same level does not repaint";
    MfcTest::Pump();
    const Ui::Test::Image shown = Ui::Test::RenderWindow(indicator.m_hWnd);
    EXPECT_EQ(shown.At(0, 0), GetSysColor(COLOR_BTNFACE));

    // Only the window is destroyed; the dialog object lives on until TearDown, so its indicator
    // can still be asked.
    dialog->DestroyWindow();
    EXPECT_FALSE(indicator.IsMonitoring()) << "the window's end stops the engine's monitor";
    // The engine in use is shared by the whole process, so it is taken away again for the tests
    // that follow.
    CaptureEngineTesting::UseCaptureEngine(nullptr);
}

TEST_F(AudioDialog, WithoutTheCaptureEngineTheIndicatorStaysStill)
{
    // Set explicitly, so the result does not depend on which test ran before. With no levels
    // coming in, the indicator keeps the picture for 0.
    CaptureEngineTesting::UseCaptureEngine(nullptr);
    Start(1);
    EXPECT_FALSE(dialog->GetSystemAudioMonitor().IsMonitoring());
    EXPECT_EQ(dialog->GetSystemAudioMonitor().GetShownImage(), 671u);
}

TEST_F(AudioDialog, LooksWithThreeInputsOneSelected)
{
    // Two lines and the headset give the three rows; the middle one is selected.
    Start(2, 1);
    // Gives each meter exactly one tenth of a second of sound on the manual clock, so the levels
    // in the picture are the same on every run.
    Measure();
    Vorlane::Testing::ExpectMatchesGolden(Ui::Test::RenderWindow(dialog->m_hWnd), AudioTesting::GoldenFolder(),
                                              "dialog_three_inputs", AudioTesting::kGoldenLimits);
}

TEST_F(AudioDialog, LooksWithTenInputsScrolled)
{
    // Nine lines and the headset give ten rows, with row 6 selected from the start.
    Start(9, 6);
    Measure();
    Vorlane::Testing::ExpectMatchesGolden(Ui::Test::RenderWindow(dialog->m_hWnd), AudioTesting::GoldenFolder(),
                                              "dialog_ten_inputs_scrolled", AudioTesting::kGoldenLimits);
}

// Run by AudioDialogOnX in child processes on Xvfb displays.
TEST_F(AudioDialog, DISABLED_ShownOnTheDisplay)
{
    Start(2, 1);
    Measure();
    // Compares with the same stored picture as the headless test, so both ways of drawing have to
    // agree with it.
    Vorlane::Testing::ExpectDisplayShows(dialog->m_hWnd, AudioTesting::GoldenFolder(), "dialog_three_inputs",
                                             AudioTesting::kGoldenLimits);
}

TEST_F(AudioDialog, DISABLED_ScrolledOnTheDisplay)
{
    Start(9, 6);
    Measure();
    Vorlane::Testing::ExpectDisplayShows(dialog->m_hWnd, AudioTesting::GoldenFolder(), "dialog_ten_inputs_scrolled",
                                             AudioTesting::kGoldenLimits);
}

TEST(AudioDialogOnX, TheDisplayShowsTheReviewedPictures)
{
    // The DISABLED_ prefix keeps these tests out of an ordinary run. They are named here in full,
    // as text, so renaming one means changing its name here too.
    Vorlane::Testing::ExpectPassesOnX("AudioDialog.DISABLED_ShownOnTheDisplay");
    Vorlane::Testing::ExpectPassesOnX("AudioDialog.DISABLED_ScrolledOnTheDisplay");
}

} // namespace
