// The audio controller over three simulated microphones, each the input of a
// card of its own: its meters and sliders, device changes from this and
// another process, and the presenter's stored input.
#include "recording/audio/audio_controller.h"

#include "foundation/settings/user_info.h"
#include "platform/devices/dbt.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/mmtypes/device_guids.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recording/audio/audio_test_support.h"
#include "recording/audio/ovanta_audio_monitor.h"
#include "recording/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The cards are declared apart from the microphones, so unplugging mic1 takes away its input but
// leaves card c1. The third card then keeps mixer index 2 while its device index falls from 2 to
// 1.
const char* kThreeCards = R"xml(<devices version="1">
  <usb id="mic1" vid="f0f0" pid="0001">
    <audio mi="00" name="First Card" card="c1" formats="22050/1/16" signal="silence"/>
  </usb>
  <usb id="mic2" vid="f0f0" pid="0002">
    <audio mi="00" name="Second Card" card="c2" formats="22050/1/16" signal="silence"/>
  </usb>
  <usb id="mic3" vid="f0f0" pid="0003">
    <audio mi="00" name="Third Card" card="c3" formats="22050/1/16" signal="silence"/>
  </usb>
  <card id="c1" name="First Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
  <card id="c2" name="Second Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
  <card id="c3" name="Third Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
</devices>)xml";

const char* kNoInputs = R"xml(<devices version="1">
  <card id="c1" name="First Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
</devices>)xml";

// The start of the line that the controller logs on a re-read. The tests count these lines, so
// rewording that log message breaks them.
const char* kReRead = "OnAudioDevicesChanged(): ";

// What the pages hear from the controller.
class FakeDelegate : public IAudioDeviceChangeNotificationDelegate {
public:
    // Calls are kept as text in the order they come, so a comparison checks order as well as
    // content: moved 2 1 means old index 2, new index 1.
    std::vector<std::string> calls;
    void OnDeviceIndexChanged(int oldIndex, int newIndex) override
    {
        calls.push_back("moved " + std::to_string(oldIndex) + " " + std::to_string(newIndex));
    }
    void OnDeviceRemoved(int oldIndex) override { calls.push_back("removed " + std::to_string(oldIndex)); }
    void OnDeviceAdded() override { calls.push_back("added"); }
};

std::string Narrow(const CString& text) { return std::string(CStringA(text).GetString()); }

class Controller : public ::testing::Test {
protected:
    // The machine and the hand-driven clock have to be in place first, because Create reads the
    // input list and due times are taken from the clock. A failed ASSERT leaves just this helper,
    // not the test that called it.
    void Use(const char* machine)
    {
        ASSERT_EQ(Devices::Test::UseMachine(machine), "");
        Devices::Test::UseManualClock();
        ASSERT_TRUE(page.CreateEx(0, nullptr, L"Page", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        controller = std::make_unique<AudioController>();
        ASSERT_TRUE(controller->Create(&page, &pageDelegate));
    }
    void TearDown() override
    {
        // The controller's windows are children of the page, so they go first. Resetting a pointer
        // that a test has already emptied does nothing.
        controller.reset();
        page.DestroyWindow();
    }
    int ReReads() const
    {
        int n = 0;
        for (const std::string& line : log.Lines())
            n += line.find(kReRead) != std::string::npos;
        return n;
    }
    // The id also sets the place: id 3 gives top 30 and bottom 38, so meters with different ids do
    // not overlap.
    COvantaAudioMonitor* Meter(int device, UINT id)
    {
        return controller->CreateAudioMonitor(device, id, CRect(0, 10 * static_cast<int>(id), 200, 10 * id + 8),
                                              nullptr, RGB(1, 2, 3));
    }

    EngineTesting::LogLines log;
    CWnd page;
    FakeDelegate pageDelegate;
    std::unique_ptr<AudioController> controller;
};

TEST_F(Controller, MetersAndSlidersItMakes)
{
    Use(kThreeCards);
    CStringArray names;
    controller->FillDeviceList(names);
    ASSERT_EQ(names.GetSize(), 3);
    EXPECT_EQ(Narrow(names[0]), "(Microphone) First Card");
    EXPECT_EQ(Narrow(names[2]), "(Microphone) Third Card");
    EXPECT_FALSE(controller->HasDuplicateEntries());
    EXPECT_EQ(controller->GetParent(), &page);
    // This repeats kControllerId, which is private to the controller's source file.
    EXPECT_EQ(controller->GetDlgCtrlID(), 5000);
    EXPECT_FALSE(controller->IsWindowVisible());

    CSkinnedSliderCtrl* slider = controller->CreateSlider(1, 20143, CRect(0, 100, 200, 130));
    ASSERT_NE(slider, nullptr);
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_NOTICKS | TBS_BOTH;
    EXPECT_EQ(slider->GetStyle() & style, style);
    EXPECT_TRUE(slider->GetExStyle() & WS_EX_TRANSPARENT);
    EXPECT_EQ(slider->controlId, 20143u);
    EXPECT_EQ(slider->deviceIndex, 1);
    EXPECT_FALSE(slider->thumbHot);
    EXPECT_EQ(slider->GetParent(), &page);

    COvantaAudioMonitor* meter =
        controller->CreateAudioMonitor(1, 20243, CRect(0, 140, 200, 152), slider, RGB(10, 20, 30));
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(Narrow(meter->displayName), "(Microphone) Second Card");
    EXPECT_EQ(meter->mixerIndex, 1);
    EXPECT_TRUE(meter->IsMonitoring());
    EXPECT_EQ(meter->slider, slider);
    EXPECT_EQ(meter->backgroundColor, RGB(10, 20, 30));
    EXPECT_TRUE(slider->IsBound());
    EXPECT_EQ(Narrow(slider->GetLineName()), "Second Card");
    CString text;
    meter->GetWindowText(text);
    EXPECT_EQ(Narrow(text), "COvantaAudioMonitor");

    COvantaAudioMonitor* silent = Meter(-1, 3);
    ASSERT_NE(silent, nullptr);
    EXPECT_FALSE(silent->IsMonitoring());
    EXPECT_EQ(silent->mixerIndex, -1);
    EXPECT_EQ(Narrow(silent->displayName), "(none)");
    EXPECT_EQ(controller->GetMeterCount(), 2);

    // Position 1 is the meter without a device. Its calls still return true, because the result
    // tells whether the meter exists; 2 equals the count and is outside. Stop comes before
    // restart, so meter 0 ends up running again.
    struct Case {
        int meter;
        bool stops, restarts;
    } cases[] = {{0, true, true}, {1, true, true}, {2, false, false}, {-1, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(controller->StopMonitor(c.meter), c.stops) << c.meter;
        EXPECT_EQ(controller->RestartMonitor(c.meter), c.restarts) << c.meter;
    }
    EXPECT_TRUE(meter->IsMonitoring());
    EXPECT_FALSE(silent->IsMonitoring()) << "a meter without a device stays quiet";

    // Moving the clock separates the present tick from the time the meters were made, so the equal
    // values below show the reset at work.
    Ui::Test::AdvanceTicks(1000);
    controller->RestartSilenceTimers();
    EXPECT_EQ(meter->lostAudioDetector.silenceStart, GetTickCount());
    EXPECT_EQ(silent->lostAudioDetector.silenceStart, GetTickCount());

    // The handles are copied out because RemoveAllControls deletes the objects that hold them.
    const HWND meterWindow = meter->m_hWnd, sliderWindow = slider->m_hWnd;
    controller->RemoveAllControls();
    EXPECT_EQ(controller->GetMeterCount(), 0);
    EXPECT_EQ(controller->GetSliderCount(), 0);
    EXPECT_FALSE(::IsWindow(meterWindow));
    EXPECT_FALSE(::IsWindow(sliderWindow));
}

TEST_F(Controller, ASliderForADeviceOutsideTheListBindsTheFirst)
{
    Use(kThreeCards);
    // CreateSlider accepts index 7 as it is. AttachVolumeSlider is what replaces it with 0, the
    // first of the three inputs.
    CSkinnedSliderCtrl* slider = controller->CreateSlider(7, 20149, CRect(0, 100, 200, 130));
    ASSERT_NE(slider, nullptr);
    controller->AttachVolumeSlider(slider, 7);
    ASSERT_TRUE(slider->IsBound());
    EXPECT_EQ(Narrow(slider->GetLineName()), "First Card");
    controller->AttachVolumeSlider(slider, -1);
    EXPECT_EQ(Narrow(slider->GetLineName()), "First Card");
    controller->AttachVolumeSlider(slider, 2);
    EXPECT_EQ(Narrow(slider->GetLineName()), "Third Card");
    controller->AttachVolumeSlider(nullptr, 2);   // nothing to bind
}

TEST_F(Controller, DevicesItHandsOut)
{
    Use(kThreeCards);
    AudioDeviceRecord record;
    ASSERT_TRUE(controller->GetAudioDevice(2, &record));
    EXPECT_EQ(record.deviceIndex, 2);
    EXPECT_EQ(Narrow(record.displayName), "(Microphone) Third Card");
    EXPECT_EQ(record.mixerIndex, 2);
    EXPECT_EQ(record.waveInId, 2);
    EXPECT_EQ(record.lineId, 0x00010001);
    EXPECT_FALSE(controller->GetAudioDevice(3, &record)) << "the count is no device";
    EXPECT_FALSE(controller->GetAudioDevice(-1, &record));
    EXPECT_FALSE(controller->GetAudioDevice(0, nullptr));
    EXPECT_EQ(controller->FindDeviceByDisplayName(L"(Microphone) Second Card"), 1);
    EXPECT_EQ(controller->FindDeviceByDisplayName(L"(microphone) second card"), -1);

    // A stored input counts when name, mixer and line all agree. The second row has the right name
    // but mixer 2 where the list has 1, and the third has another line, so both fall back to the
    // default, index 0.
    struct Case {
        const char* what;
        const wchar_t* title;
        int mixer, subSource;
        int found;
    } cases[] = {
        {"the stored input", L"(Microphone) Second Card", 1, 0x00010001, 1},
        {"another mixer: the default", L"(Microphone) Second Card", 2, 0x00010001, 0},
        {"another line: the default", L"(Microphone) Third Card", 2, 0x00020001, 0},
        {"nothing stored: the default", nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a presenter of its own, so settings stored for one row cannot answer for
        // another.
        const CString presenter = CString(L"presenter-") + CString(c.what);
        if (c.title)
            CUserInfo(presenter).SetAudioDevice(c.title, c.mixer, c.subSource);
        EXPECT_EQ(controller->FindAudioDeviceIndex(presenter), c.found);
    }

    SaveSystemAudioSetting(L"ann", true);
    // The variable holds the opposite value before each read, false here and true before the
    // second, so the expectations pass just when the getter writes to it.
    bool enabled = false;
    CUserInfo(L"ann").GetSystemAudioEnabled(enabled);
    EXPECT_TRUE(enabled);
    SaveSystemAudioSetting(L"ann", false);
    CUserInfo(L"ann").GetSystemAudioEnabled(enabled);
    EXPECT_FALSE(enabled);
}

TEST_F(Controller, WithoutInputsThereIsOnlyNone)
{
    Use(kNoInputs);
    CStringArray names;
    controller->FillDeviceList(names);
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_EQ(Narrow(names[0]), "(none)");
    EXPECT_EQ(controller->FindAudioDeviceIndex(L"ann"), -1);
    AudioDeviceRecord record;
    EXPECT_FALSE(controller->GetAudioDevice(0, &record));
    QVXAudioMixerSlider* slider = controller->CreateSlider(0, 1, CRect(0, 0, 100, 20));
    // AttachVolumeSlider returns on the empty list before it would turn an index into 0, so the
    // slider stays unbound.
    controller->AttachVolumeSlider(slider, 0);
    EXPECT_FALSE(slider->IsBound());
}

// Follows one removal and one return through the worker, the posted message and the meters. The
// first microphone holds index 0, so its loss shifts the third card from 2 to 1 and leaves the
// first meter without a device.
TEST_F(Controller, AnUnplugRereadsTheListHalfASecondLaterAndRepointsTheMeters)
{
    Use(kThreeCards);
    COvantaAudioMonitor* none = Meter(-1, 1);
    COvantaAudioMonitor* first = Meter(0, 2);
    COvantaAudioMonitor* third = Meter(2, 3);
    ASSERT_TRUE(none && first && third);

    ASSERT_EQ(Devices::Test::Unplug("mic1"), S_OK);
    // The worker's due time is the notice plus 500 ms, so 499 is the last tick at which nothing
    // may happen.
    Ui::Test::AdvanceTicks(499);
    MfcTest::Pump();
    EXPECT_EQ(ReReads(), 0) << "not before 500 ms";
    Ui::Test::AdvanceTicks(1);
    // The post comes from another thread, so the test pumps until the message has been handled
    // instead of pumping once.
    ASSERT_TRUE(Vorlane::Testing::PumpUntil([&] { return ReReads() == 1; }));
    EXPECT_EQ(pageDelegate.calls, (std::vector<std::string>{"moved 2 1", "removed 0"}));
    EXPECT_EQ(Narrow(third->displayName), "(Microphone) Third Card");
    EXPECT_EQ(third->deviceIndex, 1);
    EXPECT_EQ(third->mixerIndex, 2) << "the first card stays, without inputs";
    EXPECT_TRUE(third->IsMonitoring()) << "monitoring again";
    EXPECT_EQ(first->deviceIndex, -1);
    EXPECT_FALSE(first->IsMonitoring());
    EXPECT_EQ(none->deviceIndex, -1) << "a meter without a device is left alone";

    // Plugged back: one more re-read.
    pageDelegate.calls.clear();
    ASSERT_EQ(Devices::Test::Plug("mic1"), S_OK);
    Ui::Test::AdvanceTicks(500);
    ASSERT_TRUE(Vorlane::Testing::PumpUntil([&] { return ReReads() == 2; }));
    // The count rises from 2 to 3, which gives added, and the third card goes back to 2. The first
    // meter is not reported: its index became -1 at the removal, and such meters are skipped, so
    // it does not take up the returned input.
    EXPECT_EQ(pageDelegate.calls, (std::vector<std::string>{"added", "moved 1 2"}));
    EXPECT_TRUE(third->IsMonitoring());
    Ui::Test::AdvanceTicks(5000);
    MfcTest::Pump();
    EXPECT_EQ(ReReads(), 2);
}

TEST_F(Controller, OnlyAudioCaptureNoticesCount)
{
    Use(kThreeCards);
    // Each row breaks one condition of OnDeviceChange and meets the others, so no check can hide
    // behind another. The 12 bytes of the last row end before the class GUID begins.
    struct Notice {
        const char* what;
        UINT event;
        DWORD type;
        DWORD size;
        GUID cls;
    } notices[] = {
        {"another class", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 64, KSCATEGORY_AUDIO},
        {"another event", DBT_DEVNODES_CHANGED, DBT_DEVTYP_DEVICEINTERFACE, 64, KSCATEGORY_CAPTURE},
        {"another device type", DBT_DEVICEREMOVECOMPLETE, 2, 64, KSCATEGORY_CAPTURE},
        {"too short", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 12, KSCATEGORY_CAPTURE},
    };
    for (const Notice& n : notices) {
        DEV_BROADCAST_DEVICEINTERFACE_W notice{};
        notice.dbcc_size = n.size;
        notice.dbcc_devicetype = n.type;
        notice.dbcc_classguid = n.cls;
        controller->SendMessage(WM_DEVICECHANGE, n.event, reinterpret_cast<LPARAM>(&notice));
    }
    controller->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    Ui::Test::AdvanceTicks(1000);
    MfcTest::Pump();
    EXPECT_EQ(ReReads(), 0);

    // The same kind of notice with nothing wrong does lead to a re-read, but the list comes back
    // equal, so the delegate has nothing to hear.
    DEV_BROADCAST_DEVICEINTERFACE_W capture{};
    capture.dbcc_size = sizeof capture;
    capture.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    capture.dbcc_classguid = KSCATEGORY_CAPTURE;
    controller->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&capture));
    Ui::Test::AdvanceTicks(500);
    EXPECT_TRUE(Vorlane::Testing::PumpUntil([&] { return ReReads() == 1; }));
    EXPECT_TRUE(pageDelegate.calls.empty()) << "nothing changed";
}

TEST_F(Controller, AnotherProcessUnplugsAMicrophone)
{
    Use(kThreeCards);
    // No meter stands on the second card, so losing it reports a move for the third and no
    // removal.
    COvantaAudioMonitor* third = Meter(2, 1);
    ASSERT_EQ(std::system((std::string(VORLANE_DEVCTL) + " unplug mic2 >/dev/null 2>&1").c_str()), 0);
    // The notice comes when this process sees the change; the clock runs on meanwhile.
    ASSERT_TRUE(Vorlane::Testing::PumpUntil([&] {
        // The moment of the notice is unknown, so the due time is too. Stepping the clock in every
        // poll gets past the delay whenever the notice arrives.
        Ui::Test::AdvanceTicks(100);
        return ReReads() >= 1;
    }, 20000));
    EXPECT_EQ(pageDelegate.calls, (std::vector<std::string>{"moved 2 1"}));
    EXPECT_EQ(third->deviceIndex, 1);
    Ui::Test::AdvanceTicks(5000);
    MfcTest::Pump();
    EXPECT_EQ(ReReads(), 1) << "one notice, one re-read";
}

TEST_F(Controller, AControllerGoneWithinTheHalfSecondLeavesNothingBehind)
{
    Use(kThreeCards);
    Meter(0, 1);
    ASSERT_EQ(Devices::Test::Unplug("mic1"), S_OK);
    const HWND window = controller->m_hWnd;
    // The clock has not moved since the unplug, so the worker cannot have reached its due time. It
    // ends through the stop event, and the destructor joins it before returning.
    controller.reset();
    EXPECT_FALSE(::IsWindow(window));
    Ui::Test::AdvanceTicks(1000);
    MfcTest::Pump();
    EXPECT_EQ(ReReads(), 0);
}

} // namespace
