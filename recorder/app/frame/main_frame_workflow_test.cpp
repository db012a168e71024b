// The frame's recording workflow over a scripted engine on manual ticks: the
// test recording that stops itself, a stop during the countdown, an engine
// error, the profile match, the roll-over limit and the execution state.
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/start_recording_display.h"
#include "recorder/app/pages/page_interfaces.h"

#include "platform/ui/menus.h"
#include "platform/ui/ui.h"
#include "platform/win32/power.h"
#include "platform/win32/time.h"
#include "platform/win32/text.h"
#include "foundation/settings/hotkey_setting.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/time_utils.h"
#include "recording/audio/audio_controller.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace FrameTest;

class WorkflowEngine : public ScriptedEngine {
public:
    bool Prepare(RecordingType type, bool) override
    {
        prepares.push_back(static_cast<int>(type));
        std::atomic_ref<bool>(prepared).store(true);
        return true;
    }
    bool Start(RecordingType type) override
    {
        starts.push_back(static_cast<int>(type));
        capturing = true;
        return true;
    }
    void Stop(StopReason reason) override
    {
        stops.push_back(static_cast<int>(reason));
        const bool wasCapturing = capturing;
        capturing = false;
        paused = false;
        if (static_cast<int>(reason) == 1 && wasCapturing)
            for (IEngineListener* l : listeners)
                l->OnRecordingStopping();
    }
    void Pause() override { paused = true; }
    void Resume() override { paused = false; }
    bool IsCapturing() override { return capturing && !paused; }
    bool IsCapturingOrPaused() override { return capturing; }
    bool IsPaused() override { return paused; }
    bool IsStopped() override { return !capturing; }
    void DeleteRecordingFiles() override { ++deletions; }
    DWORD GetRecordingSize() override { return screenSize; }
    DWORD GetCameraFileSize() override { return cameraSize; }
    void Rollover() override { ++rollovers; }
    void SetAudioCaptureDevice(int device) override { audioDevices.push_back(device); }

    bool capturing = false;
    bool paused = false;
    DWORD screenSize = 0;
    DWORD cameraSize = 0;
    int deletions = 0;
    int rollovers = 0;
    std::vector<int> prepares, starts, stops, audioDevices;
};

class CRecordingTestPage : public CTestPage, public IRecordingPage {
public:
    CRecordingTestPage() : CTestPage(1) {}
    void SetRecordingState(int state) override { states.push_back(state); }
    void SetPauseButtonState(int) override {}
    void SetElapsedTime(const CString& text) override { clock = text; }
    bool EnterRecordingState() override
    {
        const bool was = inRecordingState;
        inRecordingState = true;
        return was;
    }
    bool WasInRecordingState() override { return inRecordingState; }
    void FitToWindow() override {}

    bool inRecordingState = false;
    std::vector<int> states;
    CString clock;
};

RecorderPageViewBase* MakeRecordingPage() { return new CRecordingTestPage; }

// The frame with its lost-audio prompt scripted: each prompt records its
// argument, sends a second notice while it is up, and answers as told.
class TestFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
    bool RunLostAudioDialog(bool deviceLost, bool* doNotRemind) override
    {
        prompts.push_back(deviceLost);
        ++open;
        maxOpen = std::max(maxOpen, open);
        ::SendMessage(m_hWnd, WM_LOST_AUDIO, 0, 0);
        --open;
        *doNotRemind = answerDoNotRemind;
        return true;
    }
    std::vector<bool> prompts;
    int open = 0;
    int maxOpen = 0;
    bool answerDoNotRemind = false;
};

class Workflow : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        Win32::SetManualTicks(true);
        RegisterFrameClass();
        Tallybird::Reset();
        SetRecorderPageCreator(1, &MakeRecordingPage);
        communicator.profiles.Add(CProfileCacheData{L"Upload and Decide Later", -1, true, true});
        frame = new TestFrame(&engine, &communicator, &current, &test);
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle));
        frame->MoveWindow(0, 0, 600, 500);
        frame->ShowWindow(SW_SHOW);
        frame->ShowPage(kStartPage, false, false);
        Ui::Test::PumpMessages();
    }
    void TearDown() override
    {
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
        Win32::ResetClock();
        ::SetThreadExecutionState(ES_CONTINUOUS);
        GdiplusTest::Started::TearDown();
    }
    CRecordingTestPage* RecordingPage() { return dynamic_cast<CRecordingTestPage*>(frame->recordingPage); }
    // Serves the countdown thread until the frame has no countdown manager
    // any more or done holds.
    template <typename Done>
    bool Serve(Done done, int steps = 100)
    {
        for (int i = 0; i < steps; ++i) {
            Ui::Test::PumpMessages();
            if (done())
                return true;
            CStartRecordingDisplayManager* manager = frame->countdownManager;
            if (!manager)
                return done();
            const std::atomic<ULONGLONG>& due = manager->CountdownWaitDue();
            ULONGLONG value;
            while ((value = due.load()) == 0)
                due.wait(0);
            if (value == CStartRecordingDisplayManager::kCountdownThreadEnded) {
                Ui::Test::PumpMessages();
                continue;
            }
            const ULONGLONG now = GetTickCount64();
            if (value > now)
                Win32::AdvanceTicks(std::chrono::milliseconds(value - now));
            while (due.load() == value)
                due.wait(value);
        }
        Ui::Test::PumpMessages();
        return done();
    }
    void Tick(DWORD ms)
    {
        for (DWORD step = 0; step < ms; step += 250) {
            Win32::AdvanceTicks(std::chrono::milliseconds(250));
            Ui::Test::PumpMessages();
        }
    }
    bool CloseGreyed()
    {
        HMENU menu = ::GetSystemMenu(frame->m_hWnd, FALSE);
        return (::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
    }

    Vorlane::Testing::TempRoot root;
    WorkflowEngine engine;
    ScriptedCommunicator communicator;
    CPresentation current;
    CPresentation test;
    TestPages pages;
    TestFrame* frame = nullptr;
};

TEST_F(Workflow, ATestRecordingSkipsTheCountdownAndStopsAtTheFirstTickAfterTenSeconds)
{
    ASSERT_TRUE(frame->StartRecording(true, L"Upload and Decide Later", false));
    EXPECT_EQ(frame->currentPage.load(), kRecordingPage);
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    EXPECT_TRUE(CloseGreyed());
    EXPECT_EQ(engine.prepares, std::vector<int>{1});

    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    EXPECT_EQ(engine.starts, std::vector<int>{1});
    EXPECT_EQ(frame->countdownManager, nullptr);
    ASSERT_NE(RecordingPage(), nullptr);
    EXPECT_TRUE(RecordingPage()->inRecordingState);

    // A close request on the recording page does nothing.
    ::SendMessage(frame->m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(::IsWindow(frame->m_hWnd));

    Tick(10000);
    EXPECT_TRUE(engine.stops.empty()) << "10000 ms is not yet past the limit";
    Tick(250);
    EXPECT_EQ(engine.stops, std::vector<int>{1});
    EXPECT_EQ(frame->currentPage.load(), kPostRecordingPage);
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS);
    EXPECT_FALSE(CloseGreyed());
}

TEST_F(Workflow, StopDuringTheCountdownCancelsWithoutCapturing)
{
    ASSERT_TRUE(frame->StartRecording(false, L"Upload and Decide Later", false));
    // Ready: the countdown starts; nothing is captured yet.
    ASSERT_TRUE(Serve([&] {
        return frame->countdownManager && !frame->countdownManager->Displays().empty() &&
               !frame->countdownManager->Displays()[0]->waiting;
    }));
    EXPECT_TRUE(engine.starts.empty());
    EXPECT_TRUE(frame->StopRecording());
    EXPECT_EQ(engine.stops, std::vector<int>{3});
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_EQ(frame->countdownManager, nullptr);
    EXPECT_TRUE(engine.starts.empty());
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS);
}

TEST_F(Workflow, ANormalRecordingStartsWhenTheCountdownElapses)
{
    ASSERT_TRUE(frame->StartRecording(false, L"Upload and Decide Later", false));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    EXPECT_EQ(engine.starts, std::vector<int>{0});
    EXPECT_EQ(frame->countdownManager, nullptr);
}

TEST_F(Workflow, AnEngineErrorReportsTheCodeDeletesTheFilesAndReturnsToTheStartPage)
{
    ASSERT_TRUE(frame->StartRecording(true, L"", false));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"BrsoError#:-2147467259");
    frame->OnRecordingError(0x80004005);
    EXPECT_EQ(boxes.Pending(), 0u);
    EXPECT_EQ(engine.deletions, 1);
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS);
    Tick(1000);
    EXPECT_TRUE(engine.stops.empty() || engine.stops.back() == 3);
}

TEST_F(Workflow, TheProfileMatchIsExactAndCaseSensitive)
{
    frame->profileCache.RemoveAll();
    frame->profileCache.Add(CProfileCacheData{L"Lectures", 7, true, true});
    frame->profileCache.Add(CProfileCacheData{L"Seminars", 9, true, true});
    struct Case {
        const wchar_t* name;
        int id;
    };
    const Case cases[] = {{L"Seminars", 9}, {L"Lectures", 7}, {L"lectures", -1}, {L"Lecture", -1}, {L"", -1}};
    for (const Case& c : cases) {
        engine.profileIds.clear();
        ASSERT_TRUE(frame->StartRecording(true, c.name, false));
        ASSERT_FALSE(engine.profileIds.empty());
        EXPECT_EQ(engine.profileIds.back(), c.id) << Win32::ToUtf8(c.name);
        frame->CancelRecording();
        ASSERT_EQ(frame->currentPage.load(), kStartPage);
    }
}

TEST_F(Workflow, OnlyASegmentPastOneGibibyteRollsOver)
{
    ASSERT_TRUE(frame->StartRecording(false, L"", true));   // automation: no countdown
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    struct Case {
        DWORD screen, camera;
        int rollovers;
    };
    const Case cases[] = {{0x40000000, 0, 0}, {0x40000001, 0, 1}, {0, 0x40000001, 1}, {0, 0x40000000, 0},
                          {0xFFFFFFFF, 0, 1}};
    for (const Case& c : cases) {
        engine.rollovers = 0;
        engine.screenSize = c.screen;
        engine.cameraSize = c.camera;
        Tick(250);
        EXPECT_EQ(engine.rollovers, c.rollovers) << std::hex << c.screen << " " << c.camera;
    }
}

TEST_F(Workflow, AnIndexWithoutADeviceClearsTheEnginesDeviceAndKeepsTheName)
{
    const int count = frame->audioController ? frame->audioController->GetDeviceCount() : 0;
    for (int index : {-1, count, count + 3, 1 << 30}) {
        frame->selectedAudioDeviceName = L"Desk microphone";
        frame->selectedAudioDeviceIndex = 2;
        engine.audioDevices.clear();
        frame->SelectAudioDeviceByIndex(index);
        EXPECT_EQ(engine.audioDevices, std::vector<int>{-1}) << index;
        EXPECT_EQ(frame->selectedAudioDeviceIndex, -1) << index;
        EXPECT_EQ(frame->selectedAudioDeviceName, CString(L"Desk microphone")) << index;
    }
}

TEST_F(Workflow, PausedTimeIsLeftOutOfTheClock)
{
    ASSERT_TRUE(frame->StartRecording(false, L"", true));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    Tick(2000);
    ASSERT_TRUE(frame->TogglePauseResume());
    frame->OnRecordingPaused();
    Tick(5000);
    ASSERT_TRUE(frame->TogglePauseResume());
    frame->OnRecordingStarted();
    Tick(1000);
    EXPECT_EQ(RecordingPage()->clock, FormatDuration(3000));
    // The Stop hotkey ends it: the post-recording page.
    ::SendMessage(frame->m_hWnd, WM_HOTKEY, 2, 0);
    EXPECT_EQ(engine.stops, std::vector<int>{1});
    EXPECT_EQ(frame->currentPage.load(), kPostRecordingPage);
    // RecPause there does nothing.
    ::SendMessage(frame->m_hWnd, WM_HOTKEY, 1, 0);
    EXPECT_EQ(engine.prepares.size(), 1u);
    EXPECT_EQ(frame->currentPage.load(), kPostRecordingPage);
}

TEST_F(Workflow, AHotkeyHeldElsewhereIsReportedUnlessAnAutomationClientHoldsTheRecorder)
{
    CUserInfo user(engine.GetPresenterName());
    user.SetHotkey(kHotkeyRecPause, HotkeySetting(true, false, false, 44, kHotkeyIdRecPause));   // Ctrl+F9
    user.SetHotkey(kHotkeyStop, HotkeySetting(false, false, true, 9, kHotkeyIdStop));            // Alt+9
    struct Case {
        const char* what;
        UINT modifiers, key;
        bool automation;
        const wchar_t* box;   // null: none
    };
    const Case cases[] = {
        {"record/pause taken", MOD_CONTROL, VK_F9, false, L"record/pause hotkey"},
        {"stop taken", MOD_ALT, '9', false, L"stop hotkey"},
        {"taken, automation client", MOD_CONTROL, VK_F9, true, nullptr},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TestRecorderApp> app;
        if (c.automation)
            app = std::make_unique<TestRecorderApp>(FALSE, TRUE);
        Ui::Test::TakeHotKeyElsewhere(c.modifiers, c.key);
        Ui::Test::MessageBoxResponder boxes;
        boxes.OnUnexpected([](const Ui::Test::MessageBoxCall&) { return IDOK; });
        EXPECT_FALSE(frame->EnableHotkeys(TRUE, TRUE)) << c.what;
        const auto calls = boxes.Calls();
        if (c.box) {
            ASSERT_EQ(calls.size(), 1u) << c.what;
            EXPECT_NE(calls[0].text.find(c.box), std::wstring::npos) << c.what;
            EXPECT_EQ(calls[0].caption, L"Unable to Register Hotkey") << c.what;
        } else {
            EXPECT_TRUE(calls.empty()) << c.what;
        }
        Ui::Test::ReleaseHotKeysElsewhere();
        EXPECT_TRUE(frame->EnableHotkeys(TRUE, TRUE)) << c.what;
        frame->EnableHotkeys(FALSE, FALSE);
    }
}

TEST_F(Workflow, CriticalSpacePausesTheCaptureAndSaysWhy)
{
    ASSERT_TRUE(frame->StartRecording(false, L"", true));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    EXPECT_FALSE(frame->IsPausedForDiskSpace());
    frame->SendMessage(WM_RECORDING_SPACE_CRITICAL, 0, 0);
    EXPECT_TRUE(engine.paused);
    EXPECT_TRUE(frame->IsPausedForDiskSpace());
}

TEST_F(Workflow, TheLostAudioPromptIsOneAtATimeAndReArmedAfterTheStop)
{
    frame->lostAudio = {true, true};
    ASSERT_TRUE(frame->StartRecording(false, L"", true));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));

    struct Step {
        const char* what;
        bool doNotRemind;
        LPARAM lParam;
        std::vector<bool> prompts;   // all prompts so far
    };
    const Step steps[] = {
        {"device lost, remind again", false, 1, {true}},
        {"silence, do not remind", true, 0, {true, false}},
        {"disarmed until the stop", false, 0, {true, false}},
    };
    for (const Step& step : steps) {
        frame->answerDoNotRemind = step.doNotRemind;
        ::SendMessage(frame->m_hWnd, WM_LOST_AUDIO, 0, step.lParam);
        EXPECT_EQ(frame->prompts, step.prompts) << step.what;
        EXPECT_EQ(frame->maxOpen, frame->prompts.empty() ? 0 : 1) << step.what;
    }
    frame->OnRecordingStopped();
    EXPECT_TRUE(frame->lostAudio.promptArmed);
}

} // namespace
