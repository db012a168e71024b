// The recording page over a scripted frame and engine: its states and the
// frame's title, the test recording's Pause, the free-space gauge, where the
// frame goes off the recorded display, display changes, a microphone that
// goes away, and the pause counter.
#include "recorder/app/views/persistent_recorder_view.h"

#include "recorder/app/views/persistent_recorder_resources.h"
#include "recorder/app/views/recording_pause_counter.h"
#include "recorder/app/views/views_test_support.h"
#include "recording/audio/ovanta_audio_monitor.h"

#include "foundation/util/window_utils.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ViewsTest;

// Checks the recording page from outside: all tests but the one on frame placement build a page
// with Make, drive it through its methods, button clicks or window messages, and compare what it
// shows with what reached the scripted frame, host and engine. The fixture's members are the
// script. Settings such as testRecording, gain and frame.selectedDevice are therefore set before
// Make, because the page already reflects them when it is returned. Tables of cases run in one
// loop, with SCOPED_TRACE naming the case that failed.
std::string Narrow(const CString& text) { return Win32::ToUtf8(text); }

class RecordingPage : public PageTest {
protected:
    // Keeps the new page in the member that SpaceText dereferences, so Make has to succeed before
    // SpaceText is called. Tests wrap the call in ASSERT_TRUE to stop at a null page.
    PersistentRecorderView* Make(std::vector<const char*> unplugged = {})
    {
        page = MakeView<PersistentRecorderView>(unplugged);
        return page;
    }
    // The title belongs to the host window, not to the page, so this reads what the page wrote to
    // its frame.
    std::string FrameTitle() const { return Narrow(GetWindowTextString(host->m_hWnd)); }
    std::string SpaceText() const
    {
        return Narrow(GetWindowTextString(page->GetDlgItem(IDC_FREE_SPACE_TEXT)->m_hWnd));
    }

    PersistentRecorderView* page = nullptr;
};

// Walks one page through its states in order: waiting, recording (1), paused (2), recording again,
// stopped (4) and a value it has no case for (7). Later expectations build on earlier steps; the
// paused title, for example, still carries the 00:00:05 set while recording.
TEST_F(RecordingPage, StatesShowInTheButtonsAndTheFramesTitle)
{
    ASSERT_TRUE(Make());
    EXPECT_FALSE(page->pauseButton.IsWindowEnabled()) << "until the capture runs";
    EXPECT_TRUE(page->stopButton.IsWindowEnabled());
    EXPECT_FALSE(page->WasInRecordingState());

    EXPECT_FALSE(page->EnterRecordingState());
    EXPECT_TRUE(page->EnterRecordingState()) << "it was in it already";
    EXPECT_EQ(page->recordingState, 1);
    EXPECT_TRUE(page->pauseButton.IsWindowEnabled());
    EXPECT_TRUE(page->stopButton.IsWindowEnabled());

    host->SetWindowText(L"before");
    page->SetElapsedTime(L"00:00:05");
    EXPECT_EQ(FrameTitle(), "[00:00:05] Recording...");
    EXPECT_EQ(Narrow(page->elapsedTime.text), "00:00:05");
    // A title the page would not produce itself makes a rewrite visible: if the equal text were
    // processed again, this would turn back into "[00:00:05] Recording...".
    host->SetWindowText(L"untouched");
    page->SetElapsedTime(L"00:00:05");
    EXPECT_EQ(FrameTitle(), "untouched") << "an equal text leaves the title alone";

    page->SetRecordingState(2);
    // Passing 0 turns the button into Resume, both its picture and its tip. The recording state
    // and the button's face are set by separate calls here.
    page->SetPauseButtonState(0);
    EXPECT_EQ(FrameTitle(), "[00:00:05] Paused");
    EXPECT_EQ(page->pauseButton.normalId, UINT(IDB_RESUME_NORMAL));
    EXPECT_EQ(TipText(page->toolTip, page->pauseButton), L"Resume");
    EXPECT_TRUE(page->pauseButton.IsWindowEnabled()) << "paused keeps the buttons as they are";

    // Going back to state 1 restores the Pause picture and tip on its own, with no
    // SetPauseButtonState call in between.
    page->SetRecordingState(1);
    EXPECT_EQ(page->pauseButton.normalId, UINT(IDB_PAUSE_NORMAL));
    EXPECT_EQ(TipText(page->toolTip, page->pauseButton), L"Pause");

    page->SetRecordingState(4);
    EXPECT_EQ(FrameTitle(), "Stopped");
    EXPECT_FALSE(page->pauseButton.IsWindowEnabled());
    EXPECT_FALSE(page->stopButton.IsWindowEnabled());

    // Another value stores the state and changes nothing else.
    page->SetRecordingState(7);
    EXPECT_EQ(page->recordingState, 7);
    EXPECT_EQ(FrameTitle(), "Stopped");
}

// Tries three ways that could enable Pause: entering the recording state, setting the button's
// state and setting the recording state. The button has to stay disabled after them and the tip
// must keep its explanation, while Stop remains usable.
TEST_F(RecordingPage, ATestRecordingCannotPause)
{
    testRecording = true;
    frame.testRecording = true;
    ASSERT_TRUE(Make());
    EXPECT_EQ(TipText(page->toolTip, page->pauseButton), L"Cannot pause during test");
    page->EnterRecordingState();
    page->SetPauseButtonState(1);
    EXPECT_FALSE(page->pauseButton.IsWindowEnabled());
    EXPECT_TRUE(page->stopButton.IsWindowEnabled());
    EXPECT_EQ(TipText(page->toolTip, page->pauseButton), L"Cannot pause during test");
    page->SetRecordingState(1);
    EXPECT_FALSE(page->pauseButton.IsWindowEnabled());
}

// The level is used / (used + free) in whole percent, rounded down: 3072 and 1024 give 75, 1 and 2
// give 33. The text is free MiB / 1024 with two decimals, so 2 MiB reads 0.00 GB. Only 0 and 0
// together mean an unavailable device; a full drive also has level 100 but keeps its figure. The
// last case adds up to 4000000000, more than a 32-bit int holds, and must still give 50.
TEST_F(RecordingPage, TheGaugeShowsTheUsedShareAndTheTextTheFreeSpace)
{
    struct Case {
        int used;
        int free;
        int level;
        const char* text;
    };
    const Case cases[] = {
        {3072, 1024, 75, "1.00 GB free"},
        {0, 0, 100, "Device unavailable"},
        {1024, 0, 100, "0.00 GB free"},
        {0, 2048, 0, "2.00 GB free"},
        {1, 2, 33, "0.00 GB free"},
        {2000000000, 2000000000, 50, "1953125.00 GB free"},
    };
    ASSERT_TRUE(Make());
    EXPECT_EQ(SpaceText(), "Device unavailable") << "the frame's first figures are 0 and 0";
    ASSERT_TRUE(page->freeSpaceGauge.m_hWnd);
    EXPECT_EQ(Narrow(GetWindowTextString(page->freeSpaceGauge.m_hWnd)), "FreeSpace Button");
    EXPECT_EQ(page->freeSpaceGauge.GetDlgCtrlID(), 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.used) + " used, " + std::to_string(c.free) + " free");
        // No case expects 42, so a level left over from the previous case cannot pass for a fresh
        // one.
        page->freeSpaceGauge.SetLevel(42);
        page->OnRecordingSpaceInfo(c.used, c.free);
        EXPECT_EQ(page->freeSpaceGauge.GetLevel(), c.level);
        EXPECT_EQ(SpaceText(), c.text);
    }
}

// The window keeps its size and is centred on the target monitor. A 400 by 200 window going to the
// right monitor gets left = 1920 + (1920 - 400) / 2 = 2680 and top = (1080 - 200) / 2 = 440.
// Overlap is strict: a window whose right edge is 1920 does not lie over a display starting at
// 1920, so it stays where it is.
TEST_F(RecordingPage, TheFrameMovesOffTheRecordedDisplay)
{
    const RECT left{0, 0, 1920, 1080}, right{1920, 0, 3840, 1080}, above{0, -1080, 1920, 0};
    const RECT frameOnLeft{100, 100, 500, 300};
    struct Case {
        const char* name;
        std::vector<RECT> monitors;
        RECT recorded;
        RECT window;
        RECT expected;
    };
    const Case cases[] = {
        {"side by side: centred on the other", {left, right}, left, frameOnLeft, RECT{2680, 440, 3080, 640}},
        {"recorded on the right", {left, right}, right, RECT{2000, 50, 2400, 250}, RECT{760, 440, 1160, 640}},
        {"stacked", {left, above}, left, frameOnLeft, RECT{760, -640, 1160, -440}},
        {"no overlap", {left, right}, right, frameOnLeft, frameOnLeft},
        {"touching edges only", {left, right}, right, RECT{1520, 0, 1920, 200}, RECT{1520, 0, 1920, 200}},
        {"one monitor", {left}, left, frameOnLeft, frameOnLeft},
        {"every monitor equals the recorded one", {left, left}, left, frameOnLeft, RECT{760, 440, 1160, 640}},
        {"the first other one", {left, right, above}, left, frameOnLeft, RECT{2680, 440, 3080, 640}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RECT r = PlaceOffRecordedDisplay(c.recorded, c.window, c.monitors);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
    // The system's monitors.
    Ui::Test::SetMonitors({{left, RECT{}, 96, true}, {right, RECT{}, 96, false}});
    // The overload without a list takes the monitors from the system, here the two just set, and
    // must agree with the first case of the table.
    const RECT r = PlaceOffRecordedDisplay(left, frameOnLeft);
    EXPECT_EQ(r.left, 2680);
    EXPECT_EQ(r.top, 440);
}

TEST_F(RecordingPage, ADisplayChangeRollsTheCaptureOver)
{
    ASSERT_TRUE(Make());
    // WM_DISPLAYCHANGE carries the colour depth in wParam and the new width and height in lParam.
    // The page answers 1 and asks the engine for exactly one rollover.
    EXPECT_EQ(page->SendMessage(WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 720)), 1);
    EXPECT_EQ(engine.rolloversIfRecording, 1);
}

// The selected index is 1, which is mic2. Losing it during a recording reports index 1 and leaves
// the selection alone; losing it earlier reports nothing and falls back to index 0. Losing mic3
// concerns neither the report nor the selection.
TEST_F(RecordingPage, TheSelectedMicrophoneGoingAway)
{
    struct Case {
        const char* name;
        bool recording;
        const char* unplugged;
        std::vector<LPARAM> lostAudio;
        int selected;
    };
    const Case cases[] = {
        {"while recording: reported as lost", true, "mic2", {1}, 1},
        {"before the capture runs: the first one", false, "mic2", {}, 0},
        {"another one while recording", true, "mic3", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left one microphone unplugged, so all three are plugged in again
        // before the next page is built.
        for (const char* id : {"mic1", "mic2", "mic3"})
            Devices::Test::Plug(id);
        frame.selectedDevice = 1;
        host->lostAudio.clear();
        ASSERT_TRUE(Make());
        ASSERT_NE(page->levelMeter, nullptr);
        if (c.recording)
            page->EnterRecordingState();
        // The meter reports a lost wave-in device itself; only the page's report counts here.
        page->levelMeter->StopMonitoring();
        ASSERT_EQ(Devices::Test::Unplug(c.unplugged), S_OK);
        Ui::Test::AdvanceTicks(500);
        // The removal reaches the page through ticks and messages, not inside Unplug, so the test
        // waits until the controller counts two devices.
        ASSERT_TRUE(PumpUntil([&] { return page->audioController->GetDeviceCount() == 2; }));
        // Handles messages still queued, so that an unexpected report would be in lostAudio before
        // the cases that expect none are compared.
        MfcTest::Pump();
        EXPECT_EQ(host->lostAudio, c.lostAudio);
        EXPECT_EQ(frame.selectedDevice, c.selected);
        if (!c.recording) {
            EXPECT_EQ(Narrow(page->levelMeter->displayName), "(Microphone) First Card");
        }
        // Each case needs its own page; clearing the pointer keeps the member from referring to
        // the destroyed one.
        DestroyPage(page);
        page = nullptr;
    }
}

// Four clicks reach the frame as four toggles, but a click counts only if the engine is paused
// afterwards. The first and third do, the second resumes and the fourth changes nothing, which
// makes 2.
TEST_F(RecordingPage, PausesCountOnlyWhenTheEnginePaused)
{
    ASSERT_TRUE(Make());
    page->EnterRecordingState();
    // Taking the count also resets it, so pauses counted before this point do not enter the total.
    TakeRecordingPauseCount();
    frame.onToggle = [&] { engine.paused = !engine.paused; };
    Click(page, page->pauseButton);   // paused
    Click(page, page->pauseButton);   // resumed
    Click(page, page->pauseButton);   // paused
    frame.onToggle = nullptr;         // the engine refuses
    engine.paused = false;
    Click(page, page->pauseButton);
    EXPECT_EQ(frame.toggles, 4);
    EXPECT_EQ(GetRecordingPauseCount(), 2);
    EXPECT_EQ(TakeRecordingPauseCount(), 2);
    EXPECT_EQ(GetRecordingPauseCount(), 0);
    Click(page, page->stopButton);
    EXPECT_EQ(frame.stops, 1);
}

// The engine is given the audio controller's window for the level, and leaving the page replaces
// it with null and stops the meter. With this gain setting the flags swap from their initial {0,
// 1} to {1, 0}, and the gain picture takes the place of the plain microphone.
TEST_F(RecordingPage, TheLevelReachesThePageAndLeavingStopsIt)
{
    gain = {true, true};
    ASSERT_TRUE(Make());
    ASSERT_EQ(engine.levelWindows.size(), 1u);
    EXPECT_EQ(engine.levelWindows[0], page->audioController->m_hWnd);
    EXPECT_EQ(page->meterGainFlags[0], 1);
    EXPECT_EQ(page->meterGainFlags[1], 0);
    EXPECT_FALSE(page->GetDlgItem(IDC_RECORDING_MICROPHONE)->IsWindowVisible());
    EXPECT_TRUE(page->GetDlgItem(IDC_MICROPHONE_GAIN_ON)->IsWindowVisible());
    EXPECT_FALSE(page->GetDlgItem(IDC_MICROPHONE_GAIN_OFF)->IsWindowVisible());
    EXPECT_TRUE(page->GetDlgItem(IDC_DRIVE_PICTURE)->IsWindowVisible());
    EXPECT_FALSE(page->GetDlgItem(IDC_REMOVABLE_DRIVE_PICTURE)->IsWindowVisible());
    ASSERT_EQ(host->initialised.size(), 1u);
    EXPECT_EQ(host->initialised[0].second, 1);
    EXPECT_TRUE(page->layoutDone);

    page->LeavePage();
    ASSERT_EQ(engine.levelWindows.size(), 2u);
    EXPECT_EQ(engine.levelWindows[1], nullptr);
    EXPECT_FALSE(page->levelMeter->IsMonitoring());
}

// The two buttons meet at the middle of the client area, and the elapsed time spans its width less
// a margin of 10 on both sides.
TEST_F(RecordingPage, PauseAndStopSitSideBySideInTheMiddle)
{
    ASSERT_TRUE(Make());
    CRect client;
    page->GetClientRect(&client);
    const CRect pause = GetChildWindowRect(page->m_hWnd, page->pauseButton.m_hWnd);
    const CRect stop = GetChildWindowRect(page->m_hWnd, page->stopButton.m_hWnd);
    EXPECT_EQ(pause.right, client.Width() / 2);
    EXPECT_EQ(stop.left, client.Width() / 2);
    EXPECT_EQ(pause.Width(), 48) << "the picture's size";
    const CRect elapsed = GetChildWindowRect(page->m_hWnd, page->elapsedTime.m_hWnd);
    EXPECT_EQ(elapsed.left, 10);
    EXPECT_EQ(elapsed.top, 10);
    EXPECT_EQ(elapsed.Width(), client.Width() - 20);
    // The excluded rectangle is in the elapsed time control's own coordinates. That control starts
    // at 10, 10 in the page, hence the subtraction: a Pause button at left 152 gives 152 + 2 - 10
    // = 144.
    const RECT& excluded = page->elapsedTime.excludedRect;
    EXPECT_EQ(excluded.left, pause.left + 2 - 10);
    EXPECT_EQ(excluded.right, stop.right - 10);
    EXPECT_EQ(excluded.bottom, stop.bottom - 10);
    // The background leaves the opaque children out.
    EXPECT_FALSE(::PtInRegion(page->backgroundRegion, pause.left + 3, pause.top + 3));
    EXPECT_TRUE(::PtInRegion(page->backgroundRegion, client.right - 1, client.bottom - 1));
}

} // namespace
