// The frame takes a test recording through the real engine on the simulated
// machine (headless screen, a microphone from devices.xml) and the media
// clock: it stops by itself after ten seconds, reaches the review page, and
// ffprobe reads the screen file the engine wrote.
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/start_recording_display.h"
#include "recorder/app/pages/page_interfaces.h"
#include "recording/engine/engine_test_support.h"
#include "recording/engine/record_engine.h"
#include "foundation/presentation/media_file_info.h"
#include "foundation/presentation/presentation.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"
#include "platform/ui/test_api.h"
#include "platform/win32/power.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace {

using namespace FrameTest;
using namespace std::chrono_literals;

// Stands in for the recording page so that the frame can run without its real controls. It keeps
// the last clock text and whether recording began, and ignores the other state calls.
// PlaceOffRecordedDisplay hands windowRect back unchanged, so the page asks for no move.
class CRecordingEndToEndPage : public CTestPage, public IRecordingPage {
public:
    CRecordingEndToEndPage() : CTestPage(kRecordingPage) {}
    void SetRecordingState(int) override {}
    void SetPauseButtonState(int) override {}
    void SetElapsedTime(const CString& text) override { clock = text; }
    // std::exchange returns the old flag while setting the new one: the first call answers false,
    // later calls true.
    bool EnterRecordingState() override { return std::exchange(inRecordingState, true); }
    bool WasInRecordingState() override { return inRecordingState; }
    void FitToWindow() override {}
    RECT PlaceOffRecordedDisplay(const RECT&, const RECT& windowRect) override { return windowRect; }

    bool inRecordingState = false;
    CString clock;
};

// The review page lets the engine finish its files at once, as its progress
// dialog does once it shows.
class CReviewEndToEndPage : public CTestPage {
public:
    CReviewEndToEndPage() : CTestPage(kPostRecordingPage) {}
    void OnInitialUpdate() override
    {
        // The base page initialises first. The engine pointer is tested because a page may be set
        // up without one.
        CTestPage::OnInitialUpdate();
        if (recordEngine)
            ::SetEvent(recordEngine->GetStopEvent());
    }
};

RecorderPageViewBase* MakeRecordingPage() { return new CRecordingEndToEndPage; }
RecorderPageViewBase* MakeReviewPage() { return new CReviewEndToEndPage; }

// Builds the frame by hand around a real engine, with the two page creators above in place of the
// real pages. The tests drive time themselves: nothing moves on until the media clock is advanced
// and the messages are pumped.
class MainFrameEndToEnd : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        // An empty string means the machine is ready. A failed assertion ends SetUp here with
        // frame and engine still null, and TearDown runs all the same, which is why it tests both.
        ASSERT_EQ(EngineTesting::UseTestMachine(), "");
        RegisterFrameClass();
        Tallybird::Reset();
        SetRecorderPageCreator(kRecordingPage, &MakeRecordingPage);
        SetRecorderPageCreator(kPostRecordingPage, &MakeReviewPage);
        communicator.profiles.Add(CProfileCacheData{L"Upload and Decide Later", -1, true, true});
        // The two presentations get separate manifests, so the test can tell which of them
        // received the recording.
        current.manifestPath = (root.Path() / "presentation.xml").string();
        test.manifestPath = (root.Path() / "test-presentation.xml").string();
        engine = std::make_unique<CRecordEngine>(true, &current, &test);
        frame = new CMainFrame(engine.get(), &communicator, &current, &test);
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle));
        frame->MoveWindow(0, 0, 600, 500);
        frame->ShowWindow(SW_SHOW);
        Ui::Test::PumpMessages();
    }
    void TearDown() override
    {
        // The frame goes before the engine because it was given a raw pointer to it.
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
        // Segments still run here when an assertion ended the test early; they are stopped before
        // the engine is destroyed.
        if (engine && !engine->AllSegmentsStopped())
            engine->Stop(kStopAndDelete);
        engine.reset();
        Qvxrec3::Testing::AwaitLeftCaptures();
        CaptureEngineTesting::UseCaptureEngine(nullptr);
        SetMediaFileInfoProvider(nullptr);
        Win32::ResetClock();
        ::SetThreadExecutionState(ES_CONTINUOUS);
        GdiplusTest::Started::TearDown();
    }
    // Moves the media clock to each of the countdown thread's waits in turn
    // until done holds or the frame has no countdown any more.
    template <typename Done>
    bool ServeCountdown(Done done)
    {
        // At most 50 waits are served, so a countdown that keeps setting new deadlines fails the
        // test instead of looping forever.
        for (int i = 0; i < 50; ++i) {
            Ui::Test::PumpMessages();
            if (done())
                return true;
            CStartRecordingDisplayManager* manager = frame->countdownManager;
            if (!manager)
                return done();
            // Zero means that the countdown thread has not yet published a deadline. The atomic
            // wait blocks until it does, and the loop checks the value again after each wake.
            const std::atomic<ULONGLONG>& due = manager->CountdownWaitDue();
            ULONGLONG value;
            while ((value = due.load()) == 0)
                due.wait(0);
            // The thread has ended, but the frame may still have to act on that; the next round
            // pumps its messages before looking at done and the manager again.
            if (value == CStartRecordingDisplayManager::kCountdownThreadEnded)
                continue;
            // With a deadline of 5000 and a clock at 4200, the clock moves by 800 ms. A deadline
            // already reached needs no move.
            const ULONGLONG now = GetTickCount64();
            if (value > now)
                Devices::Test::Advance(std::chrono::milliseconds(value - now));
            // Waits until the thread has replaced this deadline; otherwise the next round could
            // read the same value again and use up its turns.
            while (due.load() == value)
                due.wait(value);
        }
        Ui::Test::PumpMessages();
        return done();
    }

    Vorlane::Testing::TempRoot root;
    ScriptedCommunicator communicator;
    CPresentation current;
    CPresentation test;
    TestPages pages;
    // Declared after the presentations it points to, so it would be destroyed before them even
    // without the reset in TearDown.
    std::unique_ptr<CRecordEngine> engine;
    // Not owned here: the frame deletes itself when its window is destroyed.
    CMainFrame* frame = nullptr;
};

TEST_F(MainFrameEndToEnd, ATestRecordingStopsItselfReachesTheReviewPageAndReadsBackWithFfprobe)
{
    ASSERT_TRUE(frame->StartRecording(true, L"Upload and Decide Later", false));
    ASSERT_EQ(frame->currentPage.load(), kRecordingPage);
    // Ready at the countdown's first look at the prepared flag; no countdown.
    ASSERT_TRUE(ServeCountdown([&] { return engine->IsCapturing(); }));
    EXPECT_EQ(frame->countdownManager, nullptr);
    // Read after ServeCountdown, which may itself have advanced the clock.
    const ULONGLONG started = GetTickCount64();

    // The clock runs on the media clock; the frame stops at its first tick past 10 s.
    for (int step = 0; step < 60 && frame->currentPage.load() != kPostRecordingPage; ++step) {
        // Sixty steps of 250 ms give 15 seconds, so a frame that fails to stop ends the loop and
        // fails the next assertion.
        Devices::Test::Advance(250ms);
        Ui::Test::PumpMessages();
    }
    ASSERT_EQ(frame->currentPage.load(), kPostRecordingPage);
    const ULONGLONG stoppedAt = GetTickCount64() - started;
    // Time moves in 250 ms steps, so a stop at the first tick past 10000 is seen by 10250 at the
    // latest.
    EXPECT_GT(stoppedAt, 10000u);
    EXPECT_LE(stoppedAt, 10250u);
    EXPECT_TRUE(engine->IsStopped());
    // ES_CONTINUOUS alone means that no request to keep the system or display awake is left.
    EXPECT_EQ(Win32::CurrentExecutionState(), ES_CONTINUOUS);

    // The test presentation alone holds the recording.
    EXPECT_TRUE(current.files.empty());
    ASSERT_FALSE(test.files.empty());
    const PresentationFile& screen = test.files[0];
    ASSERT_EQ(screen.type, kFileTypeScreen);
    ASSERT_TRUE(std::filesystem::exists(screen.path)) << screen.path;
    EXPECT_GT(screen.fileDuration, 10000);
    // The integer division gives 66 ms, one frame at 15 frames a second, so the upper limit is
    // 10316 ms.
    EXPECT_LE(screen.fileDuration, 10250 + 1000 / 15);

    // The keys join a stream's index and a field name; the picture is expected as stream 0 and the
    // sound as stream 1.
    const auto probe = Qvxrec3Testing::ProbeFile(screen.path);
    ASSERT_TRUE(probe.count("0.codec_tag_string")) << "ffprobe read no video stream";
    EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    ASSERT_TRUE(probe.count("1.codec_type")) << "no sound stream";
    EXPECT_EQ(probe.at("1.codec_type"), "audio");
    EXPECT_NEAR(std::stod(probe.at("0.duration")) * 1000, screen.fileDuration, 1000.0 / 15)
        << "the file lasts the engine's media length, give or take a frame";
}

} // namespace
