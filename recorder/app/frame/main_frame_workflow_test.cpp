// The frame's recording workflow over a scripted engine on manual ticks: the
// test recording that stops itself, a stop during the countdown, an engine
// error, the profile match, the roll-over limit, the execution state, the
// start page's resets and recovery sets, the monitor selector and the
// shutdown block reason.
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/start_recording_display.h"
#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/dialogs/monitor_selector_dlg.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/xml/xml_parser.h"
#include "foundation/presentation/presentation.h"

#include "platform/ui/menus.h"
#include "platform/ui/shutdown_block.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/win32/power.h"
#include "platform/win32/time.h"
#include "platform/win32/text.h"
#include "foundation/settings/hotkey_setting.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/time_utils.h"
#include "recording/audio/audio_controller.h"
#include "platform/ui/window_process_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace FrameTest;

// Stands in for the recording engine. Each call the frame makes is logged in a vector or counter,
// and two flags, capturing and paused, answer the state queries. The listeners and profileIds that
// the tests also use come from the scripted base. Type 0 is a normal recording and 1 a test
// recording; stop reason 1 is an ordinary stop and 3 a cancel.
class WorkflowEngine : public ScriptedEngine {
public:
    bool Prepare(RecordingType type, bool) override
    {
        prepares.push_back(static_cast<int>(type));
        // The hook runs inside Prepare, so it runs inside the frame's StartRecording, before the
        // engine counts as prepared. A test uses this to put a question on screen at that point.
        if (duringPrepare)
            duringPrepare();
        // Set last, after the hook has returned, so the flag cannot read true while Prepare is
        // still busy. The flag is a plain bool of the base; the atomic store lets another thread
        // read it atomically without a data race.
        std::atomic_ref<bool>(prepared).store(true);
        return true;
    }
    bool Start(RecordingType type) override
    {
        starts.push_back(static_cast<int>(type));
        capturing = true;
        return true;
    }
    // Only an ordinary stop of a running capture tells the listeners. A stop during the countdown,
    // or a cancel with reason 3, is logged and clears the flags but sends no callback, so the
    // frame must go back to the start page without one.
    void Stop(StopReason reason) override
    {
        stops.push_back(static_cast<int>(reason));
        // Read before the flags are cleared, since the condition below needs the state from before
        // the stop. The flags then change before the callbacks, so a listener that queries the
        // engine finds it already stopped.
        const bool wasCapturing = capturing;
        capturing = false;
        paused = false;
        if (static_cast<int>(reason) == 1 && wasCapturing) {
            // Two separate loops, so every listener has heard that the recording is stopping
            // before the first one hears that it has stopped. The callbacks run synchronously:
            // when Stop returns, the frame has already handled both.
            for (IEngineListener* l : listeners)
                l->OnRecordingStopping();
            for (IEngineListener* l : listeners)
                l->OnRecordingStopped();
        }
    }
    // By default this changes the flag and sends nothing, and a test that needs the notice calls
    // the frame's handler itself. With notifyPauses set the listeners are told from here, so a
    // test should use one way or the other, or the notice arrives twice.
    void Pause() override
    {
        paused = true;
        if (notifyPauses)
            for (IEngineListener* l : listeners)
                l->OnRecordingPaused();
    }
    // Resuming reports OnRecordingStarted, the same callback as a first start, so the frame has to
    // tell the two apart by its own state.
    void Resume() override
    {
        paused = false;
        if (notifyPauses)
            for (IEngineListener* l : listeners)
                l->OnRecordingStarted();
    }
    // A paused recording still has capturing set. It therefore answers false here, true to
    // IsCapturingOrPaused and IsPaused, and false to IsStopped. Before the first Start, IsStopped
    // is already true.
    bool IsCapturing() override { return capturing && !paused; }
    bool IsCapturingOrPaused() override { return capturing; }
    bool IsPaused() override { return paused; }
    bool IsStopped() override { return !capturing; }
    void DeleteRecordingFiles() override { ++deletions; }
    DWORD GetRecordingSize() override { return screenSize; }
    DWORD GetCameraFileSize() override { return cameraSize; }
    void Rollover() override { ++rollovers; }
    void SetAudioCaptureDevice(int device) override { audioDevices.push_back(device); }
    HWND GetPptActivePresentationHwnd() override { return presentationWindow; }
    void SetSystemAudio(bool on) override { systemAudio.push_back(on); }
    CString GetPresenterName() override { return presenter; }

    HWND presentationWindow = nullptr;
    // Optional; when empty, Prepare goes straight on. It is called on every Prepare, so a test
    // that starts a second recording clears it first.
    std::function<void()> duringPrepare;
    bool capturing = false;
    bool paused = false;
    // The two sizes stay as the test sets them: Rollover counts the call but does not shrink them,
    // so a segment over the limit stays over it until the test writes a new value.
    DWORD screenSize = 0;
    DWORD cameraSize = 0;
    int deletions = 0;
    int rollovers = 0;
    std::vector<int> prepares, starts, stops, audioDevices;
    std::vector<bool> systemAudio;
    CString presenter = L"presenter";
    bool notifyPauses = false;   // as the engine does, through the listeners
};

// Recording page that keeps what the frame tells it, such as the clock text and the placement
// requests, and answers with values a test can change. It is registered as page 1, and the fixture
// finds it again with a dynamic_cast.
class CRecordingTestPage : public CTestPage, public IRecordingPage {
public:
    CRecordingTestPage() : CTestPage(1) {}
    void SetRecordingState(int state) override { states.push_back(state); }
    void SetPauseButtonState(int) override {}
    void SetElapsedTime(const CString& text) override { clock = text; }
    // Returns the state from before the call, so the first call on a page gives false and each
    // later one gives true.
    bool EnterRecordingState() override
    {
        const bool was = inRecordingState;
        inRecordingState = true;
        return was;
    }
    bool WasInRecordingState() override { return inRecordingState; }
    void FitToWindow() override {}
    // Logs both rectangles as they arrive and returns the scripted place without computing
    // anything from them. The tests can then check separately what the frame asked and whether it
    // obeyed the answer.
    RECT PlaceOffRecordedDisplay(const RECT& recordedDisplay, const RECT& windowRect) override
    {
        placements.push_back({recordedDisplay, windowRect});
        return place;
    }
    void OnInitialUpdate() override
    {
        CTestPage::OnInitialUpdate();
        // Another window cannot take the lock while the frame holds it.
        const BOOL free = ::LockWindowUpdate(m_hWnd);
        // If the probe did get the lock, it is given back at once; otherwise this page's window
        // would stay locked and later lock checks would fail for the wrong reason.
        if (free)
            ::LockWindowUpdate(nullptr);
        framesUpdatesLockedAtInitialUpdate = !free;
    }

    bool inRecordingState = false;
    std::vector<int> states;
    CString clock;
    struct Placement {
        RECT recordedDisplay, windowRect;
    };
    std::vector<Placement> placements;
    // The same 600 by 500 size as the frame has in SetUp, but at another position, so a move to
    // this place can be seen in the window rectangle.
    RECT place{40, 30, 640, 530};
    bool framesUpdatesLockedAtInitialUpdate = false;
};

RecorderPageViewBase* MakeRecordingPage() { return new CRecordingTestPage; }

// Post-recording page, registered as page 2. It counts preview reloads and remembers whether the
// frame called it a reopened presentation; the other calls do nothing.
class CReviewTestPage : public CTestPage, public IPostRecordingPage {
public:
    CReviewTestPage() : CTestPage(2) {}
    void BuildTimeline() override {}
    void ReloadPreview() override { ++reloads; }
    void Discard() override {}
    void SetReopened(bool value) override { reopened = value; }

    int reloads = 0;
    bool reopened = false;
};

RecorderPageViewBase* MakeReviewPage() { return new CReviewTestPage; }

// The frame with its lost-audio prompt scripted: each prompt records its
// argument, sends a second notice while it is up, and answers as told.
class TestFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
    bool RunLostAudioDialog(bool deviceLost, bool* doNotRemind) override
    {
        // Logged before the nested notice below is sent, so if the frame answered that notice with
        // a second prompt, the list would show it as an extra entry.
        prompts.push_back(deviceLost);
        ++open;
        // The highest number of prompts up at once. It stays at 1 as long as the frame ignores a
        // notice that arrives during a prompt; a nested prompt would raise it to 2.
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

// Builds a shown frame on the start page for each test, over the scripted engine, the scripted
// communicator and two presentations. Time moves only when a helper advances the tick clock, so
// the tests drive the countdown with Serve and the timers with Tick.
class Workflow : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        // Switched on before the frame exists, so the frame reads the manual clock from its first
        // moment on.
        Win32::SetManualTicks(true);
        RegisterFrameClass();
        Tallybird::Reset();
        // Both creators are replaced before any page is shown. They are set again for each test,
        // so a test may install its own creator without affecting the next one.
        SetRecorderPageCreator(1, &MakeRecordingPage);
        SetRecorderPageCreator(2, &MakeReviewPage);
        // Added before the frame is built and loaded, so the profile is there from the start. It
        // is the name the countdown tests pass to StartRecording.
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
        // The fixture destroys the window and has no delete for the frame. A test that destroys
        // the frame itself must also set the pointer to null, because this check reads m_hWnd
        // through it.
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
        // The clock and the thread's execution state outlive the fixture. Both are put back here
        // so that a test which ends in the middle of a recording does not affect the next one.
        Win32::ResetClock();
        ::SetThreadExecutionState(ES_CONTINUOUS);
        GdiplusTest::Started::TearDown();
    }
    // Null when the frame has no recording page, since a dynamic_cast of a null pointer yields
    // null. The tests assert on it before they use the page.
    CRecordingTestPage* RecordingPage() { return dynamic_cast<CRecordingTestPage*>(frame->recordingPage); }
    CReviewTestPage* ReviewPage() { return dynamic_cast<CReviewTestPage*>(frame->postRecordingPage); }
    // Serves the countdown thread until the frame has no countdown manager
    // any more or done holds.
    template <typename Done>
    bool Serve(Done done, int steps = 100)
    {
        // Each round pumps messages, checks the condition, waits for the countdown thread to
        // publish its next deadline, moves the clock there and waits for the thread to react. If
        // the rounds run out, the result is whatever the condition says after a last pump.
        for (int i = 0; i < steps; ++i) {
            Ui::Test::PumpMessages();
            if (done())
                return true;
            // Read afresh in every round, because the messages just pumped can end the countdown
            // and remove the manager. A pointer kept from an earlier round could then be stale.
            CStartRecordingDisplayManager* manager = frame->countdownManager;
            if (!manager)
                return done();
            const std::atomic<ULONGLONG>& due = manager->CountdownWaitDue();
            ULONGLONG value;
            // Zero means the thread has not yet said when it wants to wake. The wait blocks until
            // the value changes instead of spinning, and the loop reads it again in case it has
            // gone back to zero.
            while ((value = due.load()) == 0)
                due.wait(0);
            // The thread has finished and will publish no further deadline. What remains is for
            // the frame to handle its messages, so the round pumps and starts again; waiting for a
            // change further down would hang.
            if (value == CStartRecordingDisplayManager::kCountdownThreadEnded) {
                Ui::Test::PumpMessages();
                continue;
            }
            // The deadline is an absolute tick. With the clock at 5000 and a deadline of 6000, the
            // clock moves by 1000. A deadline already reached needs no move, and the test also
            // keeps the unsigned subtraction from wrapping.
            const ULONGLONG now = GetTickCount64();
            if (value > now)
                Win32::AdvanceTicks(std::chrono::milliseconds(value - now));
            // Holds until the thread has taken note of the new time and replaced its deadline.
            // Without this the next round could read the same value again and use up its steps
            // without progress.
            while (due.load() == value)
                due.wait(value);
        }
        Ui::Test::PumpMessages();
        return done();
    }
    // Advances in steps of 250 ms and pumps after each, so timers fire along the way as they would
    // in real time and not once after a single leap. The time is rounded up to a whole step: 1000
    // gives four steps, and 100 would still give one of 250.
    void Tick(DWORD ms)
    {
        for (DWORD step = 0; step < ms; step += 250) {
            Win32::AdvanceTicks(std::chrono::milliseconds(250));
            Ui::Test::PumpMessages();
        }
    }
    bool CloseGreyed()
    {
        // FALSE asks for the window's current system menu; TRUE would reset it to the default and
        // undo the greying this is meant to read.
        HMENU menu = ::GetSystemMenu(frame->m_hWnd, FALSE);
        return (::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
    }

    // Declared first, so it is constructed before the engine, the presentations and the pages, and
    // destroyed after them.
    Vorlane::Testing::TempRoot root;
    WorkflowEngine engine;
    ScriptedCommunicator communicator;
    // The frame gets both presentations, one for normal and one for test recordings. Kept apart
    // here so a test can check that a change to the one leaves the other alone.
    CPresentation current;
    CPresentation test;
    TestPages pages;
    TestFrame* frame = nullptr;
};

// StartRecording takes the test flag, the profile name and whether an automation client asked for
// the start. It shows the recording page before it returns; the engine's Start follows only when
// Serve pumps.
TEST_F(Workflow, ATestRecordingSkipsTheCountdownAndStopsAtTheFirstTickAfterTenSeconds)
{
    ASSERT_TRUE(frame->StartRecording(true, L"Upload and Decide Later", false));
    EXPECT_EQ(frame->currentPage.load(), kRecordingPage);
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    EXPECT_TRUE(CloseGreyed());
    // Prepare has run by the time StartRecording returns, with type 1 for a test recording.
    EXPECT_EQ(engine.prepares, std::vector<int>{1});

    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    EXPECT_EQ(engine.starts, std::vector<int>{1});
    EXPECT_EQ(frame->countdownManager, nullptr);
    ASSERT_NE(RecordingPage(), nullptr);
    EXPECT_TRUE(RecordingPage()->inRecordingState);

    // A close request on the recording page does nothing.
    ::SendMessage(frame->m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(::IsWindow(frame->m_hWnd));

    // Forty steps bring the clock to exactly 10000 ms, which must not stop the recording. The next
    // step, at 10250 ms, is the first one past the limit and does.
    Tick(10000);
    EXPECT_TRUE(engine.stops.empty()) << "10000 ms is not yet past the limit";
    Tick(250);
    // Reason 1 makes the engine call its listeners, so the page switch, the execution state and
    // the Close item can be checked right after the tick.
    EXPECT_EQ(engine.stops, std::vector<int>{1});
    EXPECT_EQ(frame->currentPage.load(), kPostRecordingPage);
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS);
    EXPECT_FALSE(CloseGreyed());
}

TEST_F(Workflow, StopDuringTheCountdownCancelsWithoutCapturing)
{
    // Not a test and not automation, so the countdown runs. The condition below waits until the
    // first display has left its waiting state, which puts the stop in the middle of the
    // countdown.
    ASSERT_TRUE(frame->StartRecording(false, L"Upload and Decide Later", false));
    // Ready: the countdown starts; nothing is captured yet.
    ASSERT_TRUE(Serve([&] {
        return frame->countdownManager && !frame->countdownManager->Displays().empty() &&
               !frame->countdownManager->Displays()[0]->waiting;
    }));
    EXPECT_TRUE(engine.starts.empty());
    EXPECT_TRUE(frame->StopRecording());
    // Reason 3 shows that the stop was treated as a cancel. The engine sends no callback for it,
    // so the return to the start page checked next is the frame's own doing.
    EXPECT_EQ(engine.stops, std::vector<int>{3});
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_EQ(frame->countdownManager, nullptr);
    EXPECT_TRUE(engine.starts.empty());
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS);
}

// Serve moves the clock through each countdown deadline until the engine starts with type 0. The
// manager must be gone at that point.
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
    // The code is shown as a signed decimal number: 0x80004005 is 2147500037 unsigned, and less
    // 4294967296 that gives -2147467259.
    boxes.Expect(IDOK, L"BrsoError#:-2147467259");
    frame->OnRecordingError(0x80004005);
    EXPECT_EQ(boxes.Pending(), 0u);
    EXPECT_EQ(engine.deletions, 1);
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS);
    // Gives leftover timers and messages a second to act. The engine may have been cancelled with
    // reason 3 or not stopped at all, but an ordinary stop must not follow the error.
    Tick(1000);
    EXPECT_TRUE(engine.stops.empty() || engine.stops.back() == 3);
}

// The id the engine receives shows which cached profile matched, and -1 means none did. A name in
// another case or a mere prefix does not match, but the recording still starts.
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
        // Cleared for each case so that the last id can only come from this start, not from the
        // one before.
        engine.profileIds.clear();
        ASSERT_TRUE(frame->StartRecording(true, c.name, false));
        ASSERT_FALSE(engine.profileIds.empty());
        EXPECT_EQ(engine.profileIds.back(), c.id) << Win32::ToUtf8(c.name);
        // Cancelled before any capture, which brings back the start page the next case has to
        // begin from.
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
    // The limit, 0x40000000 bytes, is 1073741824 and does not roll over; one byte more does, in
    // either file. 0xFFFFFFFF has its top bit set, so a comparison of signed values would take it
    // for -1 and miss it.
    const Case cases[] = {{0x40000000, 0, 0}, {0x40000001, 0, 1}, {0, 0x40000001, 1}, {0, 0x40000000, 0},
                          {0xFFFFFFFF, 0, 1}};
    for (const Case& c : cases) {
        engine.rollovers = 0;
        engine.screenSize = c.screen;
        engine.cameraSize = c.camera;
        // One step only. The scripted sizes stay over the limit after a roll-over, so further
        // steps could count more than one for the same case.
        Tick(250);
        EXPECT_EQ(engine.rollovers, c.rollovers) << std::hex << c.screen << " " << c.camera;
    }
}

TEST_F(Workflow, AnIndexWithoutADeviceClearsTheEnginesDeviceAndKeepsTheName)
{
    const int count = frame->audioController ? frame->audioController->GetDeviceCount() : 0;
    // The values lie just outside the valid range 0 to count - 1 and far beyond it. With no
    // controller or no devices the count is 0, so index 0 is itself out of range.
    for (int index : {-1, count, count + 3, 1 << 30}) {
        // Name and index are set again for each value, so the checks can tell that the index was
        // cleared to -1 while the name was left as it was.
        frame->selectedAudioDeviceName = L"Desk microphone";
        frame->selectedAudioDeviceIndex = 2;
        engine.audioDevices.clear();
        frame->SelectAudioDeviceByIndex(index);
        EXPECT_EQ(engine.audioDevices, std::vector<int>{-1}) << index;
        EXPECT_EQ(frame->selectedAudioDeviceIndex, -1) << index;
        EXPECT_EQ(frame->selectedAudioDeviceName, CString(L"Desk microphone")) << index;
    }
}

// The clock runs for 2000 ms, stands still for a pause of 5000 ms and runs for another 1000 ms, so
// it must read 3000 and not 8000.
TEST_F(Workflow, PausedTimeIsLeftOutOfTheClock)
{
    ASSERT_TRUE(frame->StartRecording(false, L"", true));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    Tick(2000);
    ASSERT_TRUE(frame->TogglePauseResume());
    // The engine is not set to report pauses in this test, so its notice is delivered by hand, as
    // is the one for the resume.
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
    // Still one Prepare in total: the record/pause hotkey on the post-recording page has not
    // started a second recording.
    EXPECT_EQ(engine.prepares.size(), 1u);
    EXPECT_EQ(frame->currentPage.load(), kPostRecordingPage);
}

TEST_F(Workflow, AHotkeyHeldElsewhereIsReportedUnlessAnAutomationClientHoldsTheRecorder)
{
    // The hotkeys are stored under a presenter's name, so the test writes them for the name the
    // engine reports.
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
        // The automation client exists for its own case only: the pointer lives inside the loop
        // body, so the object is gone before another case runs.
        if (c.automation)
            app = std::make_unique<TestRecorderApp>(FALSE, TRUE);
        Ui::Test::TakeHotKeyElsewhere(c.modifiers, c.key);
        Ui::Test::MessageBoxResponder boxes;
        // Any box is answered and logged rather than expected in advance, which lets the same code
        // check for exactly one box or for none.
        boxes.OnUnexpected([](const Ui::Test::MessageBoxCall&) { return IDOK; });
        // Registration fails in every case, with or without a box. The automation client changes
        // only what the presenter sees, not the result.
        EXPECT_FALSE(frame->EnableHotkeys(TRUE, TRUE)) << c.what;
        const auto calls = boxes.Calls();
        if (c.box) {
            ASSERT_EQ(calls.size(), 1u) << c.what;
            EXPECT_NE(calls[0].text.find(c.box), std::wstring::npos) << c.what;
            EXPECT_EQ(calls[0].caption, L"Unable to Register Hotkey") << c.what;
        } else {
            EXPECT_TRUE(calls.empty()) << c.what;
        }
        // Once the key is free the same call must succeed, so a failure leaves nothing behind that
        // blocks a retry. The hotkeys are then released again, because the first and third cases
        // both need to take Ctrl+F9 elsewhere.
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
    // Sent, not posted, so the frame has handled it by the next line. The pause and the reason for
    // it are checked separately, since an ordinary pause sets the engine's flag too.
    frame->SendMessage(WM_RECORDING_SPACE_CRITICAL, 0, 0);
    EXPECT_TRUE(engine.paused);
    EXPECT_TRUE(frame->IsPausedForDiskSpace());
}

// The lParam of the notice becomes the prompt's argument, 1 for a lost device and 0 for silence.
// Each prompt also sends a second notice while it is up, and that one must add nothing to the
// list.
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
    // The expected lists are cumulative. The first answer leaves the prompt armed, so the second
    // notice prompts again; the second answer disarms it, so the third leaves the list at two
    // entries.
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
    // The presenter's wish not to be reminded holds for one recording: the stopped notice arms the
    // prompt for the next.
    frame->OnRecordingStopped();
    EXPECT_TRUE(frame->lostAudio.promptArmed);
}

// How the recording page is left before the frame returns to the start page.
enum class Ending { Normal, Test, Cancel };

TEST_F(Workflow, TheStartPageResetsTheCameraAndDisplayOnlyAfterANormalRecording)
{
    struct Case {
        const char* what;
        Ending ending;
        bool reset;
    };
    const Case cases[] = {
        {"normal recording", Ending::Normal, true},
        {"test recording", Ending::Test, false},
        {"cancelled recording", Ending::Cancel, false},
    };
    // Two monitors: with one the preferred display always reads 0.
    Ui::Test::SetMonitors({{{0, 0, 1920, 1080}, {}, 96, true}, {{1920, 0, 3840, 1080}, {}, 96, false}});
    for (const Case& c : cases) {
        // Camera and display are stored again for each case, because a reset in one case would
        // otherwise leave nothing for the next to keep or clear.
        CUserInfo::SetCameraPath(L"/dev/video7");
        CUserInfo::SetPreferredDesktop(1);
        frame->cancelling = false;
        // Serve waits for a non-empty list, so an entry left from the previous case would end the
        // wait before this recording had started.
        engine.starts.clear();
        ASSERT_TRUE(frame->StartRecording(c.ending == Ending::Test, L"", true)) << c.what;
        ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); })) << c.what;
        if (c.ending == Ending::Cancel) {
            frame->CancelRecording();
        } else {
            // Normal and test recordings both come back by way of the post-recording page, so the
            // different outcome depends on the kind of recording and not on the route.
            ASSERT_TRUE(frame->StopRecording()) << c.what;
            ASSERT_EQ(frame->currentPage.load(), kPostRecordingPage) << c.what;
            frame->ShowPage(kStartPage, false, false);
        }
        ASSERT_EQ(frame->currentPage.load(), kStartPage) << c.what;
        EXPECT_EQ(CUserInfo::GetCameraPath(), c.reset ? CString() : CString(L"/dev/video7")) << c.what;
        // -1 means that no display is preferred; 1 is the second monitor, stored at the top of the
        // loop.
        EXPECT_EQ(CUserInfo::GetPreferredDesktop(), c.reset ? -1 : 1) << c.what;
        if (c.reset) {
            EXPECT_TRUE(frame->selectedCameraPath.IsEmpty()) << c.what;
            EXPECT_EQ(frame->selectedCameraName, CString(L"No camera selected")) << c.what;
        }
    }
    // The monitor layout belongs to the platform layer and TearDown does not touch it, so each
    // test that changes it puts the default back.
    Ui::Test::SetMonitors({});
}

TEST_F(Workflow, OnlyTheDepartingRecordingsRecoverySetsAreDeleted)
{
    const CString folder = GetRecorderFilesDirectory();
    const CString mine = folder + L"/mine.avi";
    const CString other = folder + L"/other.avi";
    {
        // The inner block ends this checker's life before the frame starts to work with the saved
        // list.
        CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, folder);
        checker.AddSet({folder + L"/tmp-mine", mine, L"", folder + L"/mine.toc", L""});
        checker.AddSet({folder + L"/tmp-other", other, L"", folder + L"/other.toc", L""});
        ASSERT_TRUE(checker.Save());
    }
    ASSERT_TRUE(frame->StartRecording(false, L"", true));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    // Ties the running recording to the first set through its screen file. Without a matching file
    // the frame could not tell which of the two sets belongs to the recording it is leaving.
    current.AddFile(kFileTypeScreen, 640, 480, 1000, Win32::ToUtf8(mine), 0);
    ASSERT_TRUE(frame->StopRecording());
    frame->ShowPage(kStartPage, false, false);

    // A new checker reads the list from disk, so this sees what the frame really saved and not the
    // sets still in memory from above.
    CDisasterRecoveryChecker after(new XmlParsing::CXmlParser, new COvantaFileUtl, folder);
    ASSERT_EQ(after.sets.GetSize(), 1) << "the list file stays with the other recording's set";
    EXPECT_EQ(after.sets[0].screenRecordingFile, other);
}

// The selector comes before the engine is touched: a cancel makes StartRecording return false with
// no Prepare, and leaves the frame on the start page with no display stored.
TEST_F(Workflow, TwoMonitorsWithoutAPreferredOneAskFirstAndCancelStartsNothing)
{
    Ui::Test::SetMonitors({{{0, 0, 1920, 1080}, {}, 96, true}, {{1920, 0, 3840, 1080}, {}, 96, false}});
    CUserInfo::SetPreferredDesktop(-1);
    bool asked = false;
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        asked = true;
        ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_FALSE(frame->StartRecording(false, L"", false));
    EXPECT_TRUE(asked);
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_TRUE(engine.prepares.empty());
    EXPECT_EQ(CUserInfo::GetPreferredDesktop(), -1);

    // With a preferred display the selector is not shown.
    CUserInfo::SetPreferredDesktop(1);
    asked = false;
    // Armed although no dialog is expected. If StartRecording opened the selector after all, this
    // would set the flag and cancel it, and the checks below would fail instead of the test
    // hanging.
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        asked = true;
        ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_TRUE(frame->StartRecording(true, L"", false));
    EXPECT_FALSE(asked);
    // A single entry for both starts, since the one cancelled in the selector never reached the
    // engine.
    EXPECT_EQ(engine.prepares, std::vector<int>{1});
    frame->CancelRecording();
    // The answer left waiting goes to a selector opened now, which it cancels.
    EXPECT_FALSE(frame->ShowMonitorSelector(false));
    EXPECT_TRUE(asked);
    EXPECT_EQ(CUserInfo::GetPreferredDesktop(), 1) << "a cancel keeps the preference";
    Ui::Test::SetMonitors({});
}

TEST_F(Workflow, OneMonitorMinimisesTheFrameAtCaptureStartUnlessTesting)
{
    struct Case {
        const char* what;
        int monitors;
        bool test;
        bool minimised;
    };
    const Case cases[] = {
        {"one monitor", 1, false, true},
        {"one monitor, test recording", 1, true, false},
        {"two monitors", 2, false, false},
    };
    for (const Case& c : cases) {
        std::vector<Ui::Test::MonitorLayout> layout = {{{0, 0, 1920, 1080}, {}, 96, true}};
        if (c.monitors == 2)
            layout.push_back({{1920, 0, 3840, 1080}, {}, 96, false});
        Ui::Test::SetMonitors(layout);
        CUserInfo::SetPreferredDesktop(0);
        // The first case leaves the frame minimised, so it is restored before each start;
        // otherwise the next case would find it iconic for the wrong reason.
        frame->ShowWindow(SW_RESTORE);
        engine.starts.clear();
        ASSERT_TRUE(frame->StartRecording(c.test, L"", true)) << c.what;
        ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); })) << c.what;
        // The scripted Start sends no callback, so the test gives the notice that makes the frame
        // decide whether to minimise.
        frame->OnRecordingStarted();
        EXPECT_EQ(frame->IsIconic() != FALSE, c.minimised) << c.what;
        frame->CancelRecording();
    }
    Ui::Test::SetMonitors({});
}

// The frame holds the reason from the switch to the recording page, before any capture, until it
// leaves that page by a stop or a cancel. The window styles change in the same switches: a thick
// frame and a maximise box on the post-recording page, neither on the start page.
TEST_F(Workflow, TheRecordingPageHoldsTheShutdownBlockReasonAndTheStylesFollowThePage)
{
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(frame->m_hWnd), std::nullopt);
    EXPECT_EQ(frame->GetStyle() & WS_THICKFRAME, 0u);
    ASSERT_TRUE(frame->StartRecording(true, L"", false));
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(frame->m_hWnd), std::wstring(L"Vorlane Ovanta is recording."));
    EXPECT_EQ(frame->GetToolBar(), nullptr) << "the recording page has no toolbar";
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    ASSERT_TRUE(frame->StopRecording());
    ASSERT_EQ(frame->currentPage.load(), kPostRecordingPage);
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(frame->m_hWnd), std::nullopt);
    EXPECT_EQ(frame->GetStyle() & (WS_THICKFRAME | WS_MAXIMIZEBOX), DWORD(WS_THICKFRAME | WS_MAXIMIZEBOX))
        << "the post-recording page is resizable";
    frame->ShowPage(kStartPage, false, false);
    EXPECT_EQ(frame->GetStyle() & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);

    // Cancelled: the reason goes too.
    ASSERT_TRUE(frame->StartRecording(true, L"", false));
    frame->CancelRecording();
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(frame->m_hWnd), std::nullopt);
}

TEST_F(Workflow, TheMonitorSelectorStoresTheChosenDisplayOnlyOnOk)
{
    const std::vector<Ui::Test::MonitorLayout> two = {{{0, 0, 1920, 1080}, {}, 96, true},
                                                      {{1920, 0, 3840, 1080}, {}, 96, false}};
    struct Case {
        const char* what;
        bool twoMonitors;
        int answer;   // IDOK on the second monitor's button, IDCANCEL; 0: no dialog
        bool result;
        int preferred;
    };
    // With one monitor there is no choice to make: a notice appears, the call succeeds and display
    // 0 is stored. A cancel returns false and leaves the preference at -1.
    const Case cases[] = {
        {"second monitor chosen", true, IDOK, true, 1},
        {"cancelled", true, IDCANCEL, false, -1},
        {"one monitor: only the notice", false, 0, true, 0},
    };
    for (const Case& c : cases) {
        Ui::Test::SetMonitors(c.twoMonitors ? two : std::vector<Ui::Test::MonitorLayout>{});
        CUserInfo::SetPreferredDesktop(-1);
        Ui::Test::MessageBoxResponder boxes;
        if (!c.answer)
            boxes.Expect(IDOK, L"To select a different display");
        bool asked = false;
        // The handler is armed only when a dialog is expected. Left waiting in the one-monitor
        // case, it would act on the next modal loop of some later test.
        if (c.answer)
            Ui::Test::RunInNextModalLoop([&](HWND modal) {
                asked = true;
                auto* dialog = dynamic_cast<CMonitorSelectorDlg*>(CWnd::FromHandlePermanent(modal));
                // The dialog takes the button with the focus as the choice, so focusing the second
                // one before OK selects display 1. The size check keeps the index in range.
                if (c.answer == IDOK && dialog && dialog->buttons.size() == 2)
                    ::SetFocus(dialog->buttons[1]->m_hWnd);
                ::PostMessage(modal, WM_COMMAND, c.answer, 0);
            });
        EXPECT_EQ(frame->ShowMonitorSelector(false), c.result) << c.what;
        EXPECT_EQ(asked, c.answer != 0) << c.what;
        EXPECT_EQ(boxes.Pending(), 0u) << c.what;
        EXPECT_EQ(CUserInfo::GetPreferredDesktop(), c.preferred) << c.what;
    }
    Ui::Test::SetMonitors({});
}

// RECT is a plain struct without an equality operator, so the four edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(Workflow, TheRecordingPagePlacesTheFrameOffThePreferredDisplay)
{
    struct Case {
        const char* what;
        int monitors;
        int preferred;
        RECT recorded;
    };
    const Case cases[] = {
        {"second of two", 2, 1, {1920, 0, 3840, 1080}},
        {"first of two", 2, 0, {0, 0, 1920, 1080}},
        {"third of three", 3, 2, {3840, 0, 5760, 1080}},
        {"the only one", 1, 0, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        std::vector<Ui::Test::MonitorLayout> layout;
        // The monitors stand side by side, each 1920 wide with the first as primary: index 2
        // covers 3840 to 5760, the rectangle expected in the third case.
        for (int i = 0; i < c.monitors; ++i)
            layout.push_back({{1920 * i, 0, 1920 * (i + 1), 1080}, {}, 96, i == 0});
        Ui::Test::SetMonitors(layout);
        CUserInfo::SetPreferredDesktop(c.preferred);
        // Each case starts from the same known place. The rectangle is then read back, so the
        // later comparisons use what the window really got.
        frame->MoveWindow(1000, 200, 600, 500);
        CRect before;
        frame->GetWindowRect(&before);
        ASSERT_TRUE(frame->StartRecording(true, L"", false)) << c.what;
        ASSERT_NE(RecordingPage(), nullptr) << c.what;
        // A reference into the page itself, so it is used only before the cancel at the end of the
        // loop. Exactly one entry also shows that the frame asks once per start and that every
        // start has a page of its own.
        const auto& placements = RecordingPage()->placements;
        ASSERT_EQ(placements.size(), 1u) << c.what;
        EXPECT_TRUE(SameRect(placements[0].recordedDisplay, c.recorded)) << c.what;
        EXPECT_TRUE(SameRect(placements[0].windowRect, before)) << c.what;
        CRect after;
        frame->GetWindowRect(&after);
        EXPECT_TRUE(SameRect(after, RecordingPage()->place)) << c.what << ": the frame went where the page said";
        // The frame saves the rectangle from before the move. Saved any later, it would hold the
        // page's place and the frame could not return to where it was.
        EXPECT_TRUE(SameRect(frame->savedWindowRect, before)) << c.what << ": the way back is the rectangle before";
        frame->CancelRecording();
    }
    Ui::Test::SetMonitors({});
}

TEST_F(Workflow, AnEmptyPlaceFromTheRecordingPageLeavesTheFrameWhereItIs)
{
    // The place is emptied as soon as the page is created, before the frame can ask for it. The
    // lambda captures nothing, so it converts to the plain function pointer the other creators are
    // passed as.
    SetRecorderPageCreator(1, [] {
        auto* page = new CRecordingTestPage;
        page->place = RECT{0, 0, 0, 0};
        return static_cast<RecorderPageViewBase*>(page);
    });
    frame->MoveWindow(100, 80, 600, 500);
    ASSERT_TRUE(frame->StartRecording(true, L"", false));
    CRect after;
    frame->GetWindowRect(&after);
    // Position 100, 80 with a size of 600 by 500 ends at 700, 580, the rectangle the frame had
    // before the start.
    EXPECT_TRUE(SameRect(after, RECT{100, 80, 700, 580}));
    frame->CancelRecording();
}

// Windows lets one window at a time hold the update lock, and a second LockWindowUpdate fails. The
// page probes for this in OnInitialUpdate, and the test does the same afterwards to see whether
// the lock was released or left alone.
TEST_F(Workflow, APageSwitchLocksTheFramesUpdatesUntilTheNewPageIsLaidOut)
{
    ASSERT_TRUE(frame->StartRecording(true, L"", false));
    ASSERT_NE(RecordingPage(), nullptr);
    EXPECT_TRUE(RecordingPage()->framesUpdatesLockedAtInitialUpdate);
    // Released afterwards: another window can take the lock.
    ASSERT_TRUE(::LockWindowUpdate(frame->m_hWnd));
    // A switch while another window holds the lock still switches, and
    // leaves that lock alone.
    frame->CancelRecording();
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    EXPECT_FALSE(::LockWindowUpdate(frame->m_hWnd)) << "the test's own lock is still held";
    // Passing null gives up the test's own lock, so that it does not outlast the test.
    EXPECT_TRUE(::LockWindowUpdate(nullptr));
}

TEST_F(Workflow, AnAutomationStartBringsThePresentationWindowOfAnotherProcessForward)
{
    UiTest::WindowProcess presenter;
    const std::string window = presenter.Ask("window SlideShowWindow visible");
    ASSERT_FALSE(window.empty());
    // The other process reports its window handle as a decimal number in text, which is why it is
    // parsed here and why the later checks can compare the strings directly.
    engine.presentationWindow = reinterpret_cast<HWND>(std::stoull(window));
    ::SetForegroundWindow(frame->m_hWnd);
    // Confirms that the recorder is in front before the start. Otherwise a presentation window
    // already in the foreground would satisfy the next check by itself.
    ASSERT_EQ(presenter.Ask("foreground"), std::to_string(reinterpret_cast<unsigned long long>(frame->m_hWnd)));

    ASSERT_TRUE(frame->StartRecording(false, L"", true));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    EXPECT_EQ(presenter.Ask("foreground"), window) << "after the start";

    // Back on the recorder; the lost-audio prompt ends with the presentation in front again.
    frame->lostAudio = {true, true};
    ::SetForegroundWindow(frame->m_hWnd);
    // The same precaution before the prompt: the presentation must not be in front yet when the
    // notice is sent.
    ASSERT_NE(presenter.Ask("foreground"), window);
    ::SendMessage(frame->m_hWnd, WM_LOST_AUDIO, 0, 1);
    ASSERT_EQ(frame->prompts, std::vector<bool>{true});
    EXPECT_EQ(presenter.Ask("foreground"), window) << "after the lost-audio prompt";

    // Not for a start of the presenter's own.
    frame->CancelRecording();
    engine.starts.clear();
    ::SetForegroundWindow(frame->m_hWnd);
    ASSERT_TRUE(frame->StartRecording(true, L"", false));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    EXPECT_NE(presenter.Ask("foreground"), window);
}

TEST_F(Workflow, TheReviewPageReloadsItsPreviewOnceTheRecordingHasStopped)
{
    ASSERT_TRUE(frame->StartRecording(false, L"", true));
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    ASSERT_TRUE(frame->StopRecording());
    ASSERT_EQ(frame->currentPage.load(), kPostRecordingPage);
    ASSERT_NE(ReviewPage(), nullptr);
    // The engine's ordinary stop calls the listeners before StopRecording returns, so no pumping
    // is needed here, and the preview must have been reloaded exactly once.
    EXPECT_EQ(ReviewPage()->reloads, 1);
    EXPECT_FALSE(ReviewPage()->reopened) << "a recording just stopped is finalized first";
    // Only a review page that shows.
    ReviewPage()->ShowWindow(SW_HIDE);
    frame->OnRecordingStopped();
    EXPECT_EQ(ReviewPage()->reloads, 1);
    frame->ShowPage(kStartPage, false, false);
    frame->OnRecordingStopped();   // no review page: nothing to reload
    // A reopened presentation's review page is told so before it is set up.
    frame->ShowPage(kPostRecordingPage, false, true);
    // A different page object from the one used above, created by the second switch, which is why
    // it is looked up again.
    ASSERT_NE(ReviewPage(), nullptr);
    EXPECT_TRUE(ReviewPage()->reopened);
}

TEST_F(Workflow, RecPauseOnTheStartPageStartsWithTheSelectedProfile)
{
    frame->profileCache.RemoveAll();
    frame->profileCache.Add(CProfileCacheData{L"Lectures", 7, true, true});
    frame->profileCache.Add(CProfileCacheData{L"Seminars", 9, true, true});
    frame->selectedProfileName = L"Seminars";
    engine.profileIds.clear();
    ::SendMessage(frame->m_hWnd, WM_HOTKEY, 1, 0);
    EXPECT_EQ(frame->currentPage.load(), kRecordingPage);
    EXPECT_EQ(engine.prepares, std::vector<int>{0}) << "a normal recording";
    ASSERT_FALSE(engine.profileIds.empty());
    // The selected name, not the first entry of the list, decides the id: Seminars is second and
    // has 9.
    EXPECT_EQ(engine.profileIds.back(), 9);
    EXPECT_FALSE(frame->startedByAutomation);
    // Counting down: RecPause neither toggles nor starts again.
    ::SendMessage(frame->m_hWnd, WM_HOTKEY, 1, 0);
    EXPECT_EQ(engine.prepares.size(), 1u);
    EXPECT_FALSE(engine.paused);
    frame->CancelRecording();
}

// Two cancels arrive inside one Prepare: the hotkey while the question is up, then the engine's
// own request after the answer No. Both come back into the frame while StartRecording is still on
// the stack, so a lock held there and taken again would block.
TEST_F(Workflow, StopWhilePrepareAsksAboutTheCameraCancelsWithoutDeadlock)
{
    // The engine's camera question: the Stop hotkey comes while it is open,
    // then the presenter answers No, which asks for a cancel as well.
    Ui::Test::MessageBoxResponder boxes;
    boxes.OnUnexpected([&](const Ui::Test::MessageBoxCall&) {
        ::SendMessage(frame->m_hWnd, WM_HOTKEY, 2, 0);
        return IDNO;
    });
    engine.duringPrepare = [&] {
        if (::MessageBox(frame->m_hWnd, L"Record without the camera?", L"Camera", MB_YESNO) == IDNO)
            for (IEngineListener* l : engine.listeners)
                l->OnRecordingCancelRequested();
    };
    // The start reports success even though the recording was cancelled on the way; the page and
    // the engine's log show the real outcome.
    ASSERT_TRUE(frame->StartRecording(false, L"", false));
    EXPECT_EQ(frame->currentPage.load(), kStartPage);
    ASSERT_FALSE(engine.stops.empty());
    EXPECT_EQ(engine.stops.front(), 3);
    // One stop or several are accepted, provided each is a cancel. A stop with reason 1 would mean
    // that something had been treated as a finished recording.
    EXPECT_TRUE(std::all_of(engine.stops.begin(), engine.stops.end(), [](int r) { return r == 3; }));
    EXPECT_EQ(frame->countdownManager, nullptr);
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS);
    EXPECT_EQ(boxes.Calls().size(), 1u);
    // Long enough for a countdown that survived the cancel to show itself by starting the engine.
    Tick(5000);
    EXPECT_TRUE(engine.starts.empty()) << "nothing is captured";
    // The recording mutex is free again: the next start prepares.
    engine.duringPrepare = nullptr;
    ASSERT_TRUE(frame->StartRecording(true, L"", false));
    EXPECT_EQ(engine.prepares.size(), 2u);
    frame->CancelRecording();
}

TEST_F(Workflow, TheSystemAudioChoiceComesFromThePresenterElseTheDefault)
{
    struct Case {
        const wchar_t* presenter;
        int stored;   // -1: nothing stored for the presenter
        bool defaultChoice;
        bool applied;
    };
    const Case cases[] = {
        {L"stored on, default off", 1, false, true},
        {L"stored off, default on", 0, true, false},
        {L"nothing stored, default off", -1, false, false},
        {L"nothing stored, default on", -1, true, true},
    };
    for (const Case& c : cases) {
        const std::string what = Win32::ToUtf8(c.presenter);
        // Every case has a presenter name of its own, so a choice stored in one case cannot be
        // found by the next.
        engine.presenter = c.presenter;
        if (c.stored >= 0)
            CUserInfo(c.presenter).SetSystemAudioEnabled(c.stored == 1);
        // Starts as the opposite of the default, so that with nothing stored the call must hand
        // back this very value. In the third case it begins true and stays true although the
        // default is off.
        bool asked = !c.defaultChoice;
        frame->GetUserSystemAudio(&asked);
        EXPECT_EQ(asked, c.stored >= 0 ? c.stored == 1 : !c.defaultChoice) << what << ": left alone without a choice";

        frame->defaultSystemAudio = c.defaultChoice;
        engine.systemAudio.clear();
        frame->RestoreUserSystemAudio();
        EXPECT_EQ(engine.systemAudio, std::vector<bool>{c.applied}) << what;
        // Starts as the wrong answer, so a read that finds nothing stored fails the check instead
        // of passing by chance.
        bool stored = !c.applied;
        CUserInfo(c.presenter).GetSystemAudioEnabled(stored);
        EXPECT_EQ(stored, c.applied) << what << ": kept for the presenter";
    }
    // An empty name is the entry without a user, apart from the presenter's.
    engine.presenter = L"alice";
    CUserInfo(L"alice").SetSystemAudioEnabled(true);
    CUserInfo(L"").SetSystemAudioEnabled(true);
    frame->ApplySystemAudio(false, L"");
    bool withoutUser = true, presenters = false;
    CUserInfo(L"").GetSystemAudioEnabled(withoutUser);
    CUserInfo(L"alice").GetSystemAudioEnabled(presenters);
    EXPECT_FALSE(withoutUser);
    EXPECT_TRUE(presenters);
    // None is the presenter's.
    frame->ApplySystemAudio(false, nullptr);
    CUserInfo(L"alice").GetSystemAudioEnabled(presenters);
    EXPECT_FALSE(presenters);
}

TEST_F(Workflow, ANewFrameAppliesTheDefaultSystemAudioWithoutAUserUnlessARecordingIsUnfinished)
{
    // The frame from SetUp has already applied its default, so it is destroyed first. Each case
    // then prepares the recovery list and builds a new frame that meets it at start-up.
    frame->DestroyWindow();
    frame = nullptr;
    const CString folder = GetRecorderFilesDirectory();
    struct Case {
        const char* what;
        bool unfinished;
        std::vector<bool> applied;
    };
    const Case cases[] = {
        {"nothing unfinished", false, {true}},
        {"an unfinished recording listed", true, {}},
    };
    for (const Case& c : cases) {
        {
            CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, folder);
            checker.RemoveAllSets();
            if (c.unfinished) {
                checker.AddSet({folder + L"/tmp-left", folder + L"/left.avi", L"", folder + L"/left.toc", L""});
                // Saved, and the checker gone with the end of the block, before the new frame is
                // loaded and looks for unfinished recordings.
                ASSERT_TRUE(checker.Save()) << c.what;
            }
        }
        // Stored as off beforehand. If the new frame applies its default the entry turns on, and
        // if an unfinished recording holds it back the entry is still off, which is what the last
        // check of the loop reads.
        CUserInfo(L"").SetSystemAudioEnabled(false);
        engine.systemAudio.clear();
        frame = new TestFrame(&engine, &communicator, &current, &test);
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle)) << c.what;
        EXPECT_EQ(engine.systemAudio, c.applied) << c.what;
        bool withoutUser = true;
        CUserInfo(L"").GetSystemAudioEnabled(withoutUser);
        EXPECT_EQ(withoutUser, !c.unfinished) << c.what;
        frame->DestroyWindow();
        frame = nullptr;
    }
}

TEST_F(Workflow, AnAudioDeviceIsSelectedByItsExactNameOnTheStartPageOnly)
{
    // The frame's own list is replaced by known names, so the result does not depend on the
    // devices of the machine running the test.
    frame->audioDeviceNames.RemoveAll();
    frame->audioDeviceNames.Add(L"Desk Microphone");
    frame->audioDeviceNames.Add(L"Headset");
    struct Case {
        const wchar_t* name;
        bool found;
    };
    const Case cases[] = {{L"Headset", true}, {L"Desk Microphone", true}, {L"headset", false}, {L"Head", false},
                          {L"", false}};
    for (const Case& c : cases) {
        engine.audioDevices.clear();
        EXPECT_EQ(frame->SelectAudioDevice(c.name), c.found) << Win32::ToUtf8(c.name);
        // A name that does not match must not reach the engine at all, so the device in use stays
        // selected.
        EXPECT_EQ(engine.audioDevices.size(), c.found ? 1u : 0u) << Win32::ToUtf8(c.name);
    }
    ASSERT_TRUE(frame->StartRecording(true, L"", false));
    engine.audioDevices.clear();
    // The name is in the list, so the page alone is the reason for the refusal.
    EXPECT_FALSE(frame->SelectAudioDevice(L"Headset")) << "not while recording";
    EXPECT_TRUE(engine.audioDevices.empty());
    frame->CancelRecording();
}

TEST_F(Workflow, TheTitleAndDescriptionGoToTheCurrentPresentation)
{
    frame->SetPresentationTitle(L"Week 3: Thermodynamics");
    frame->SetPresentationDescription(L"Second law, with examples");
    EXPECT_EQ(current.title, CString(L"Week 3: Thermodynamics"));
    EXPECT_EQ(current.description, CString(L"Second law, with examples"));
    // An over-long title is cut to the title's limit.
    frame->SetPresentationTitle(CString(std::wstring(300, L'x').c_str()));
    // The check asks only that the title was shortened; the exact limit is not repeated here.
    EXPECT_LT(current.title.GetLength(), 300);
    EXPECT_TRUE(test.title.IsEmpty()) << "the test presentation keeps its own";
}

TEST_F(Workflow, TheHotkeysStartCountDownPauseResumeAndStopARecording)
{
    // Nothing in this test calls the frame's pause and resume handlers by hand. The engine reports
    // them through the listeners, so the clock follows the hotkeys alone.
    engine.notifyPauses = true;
    // The hotkeys belong to the program's main window.
    TestRecorderApp app(TRUE, FALSE);
    app.m_pMainWnd = frame;
    CUserInfo user(engine.GetPresenterName());
    user.SetHotkey(kHotkeyRecPause, HotkeySetting(true, false, false, 44, kHotkeyIdRecPause));   // Ctrl+F9
    user.SetHotkey(kHotkeyStop, HotkeySetting(false, false, true, 9, kHotkeyIdStop));            // Alt+9
    ASSERT_TRUE(frame->EnableHotkeys(TRUE, TRUE));

    // The key press puts the hotkey message in the queue, and the pump that follows lets the frame
    // act on it. Without the pump the checks would see the state from before the press.
    Ui::Test::PressKey(VK_F9, MOD_CONTROL);
    Ui::Test::PumpMessages();
    ASSERT_EQ(frame->currentPage.load(), kRecordingPage) << "RecPause on the start page starts";
    ASSERT_NE(frame->countdownManager, nullptr);
    // The countdown runs: ready, "3", "2", "1", elapsed, then the capture.
    ASSERT_TRUE(Serve([&] { return !engine.starts.empty(); }));
    EXPECT_EQ(engine.starts, std::vector<int>{0});
    Tick(2000);
    Ui::Test::PressKey(VK_F9, MOD_CONTROL);
    Ui::Test::PumpMessages();
    ASSERT_TRUE(engine.paused);
    Tick(5000);
    Ui::Test::PressKey(VK_F9, MOD_CONTROL);
    Ui::Test::PumpMessages();
    ASSERT_FALSE(engine.paused);
    Tick(1000);
    EXPECT_EQ(RecordingPage()->clock, FormatDuration(3000)) << "the pause is left out";

    Ui::Test::PressKey('9', MOD_ALT);
    Ui::Test::PumpMessages();
    EXPECT_EQ(engine.stops, std::vector<int>{1});
    EXPECT_EQ(frame->currentPage.load(), kPostRecordingPage);
    // The hotkeys are released while the frame still has its window, and the application's pointer
    // to the frame is cleared before both go away: the application at the end of this body, the
    // frame in TearDown.
    frame->EnableHotkeys(FALSE, FALSE);
    app.m_pMainWnd = nullptr;
}

} // namespace
