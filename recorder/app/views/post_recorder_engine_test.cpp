// The recording engine records five seconds (the headless screen and the
// simulated microphone, on the machine's manual clock) and stops; the
// post-recording page then runs the finalizing progress and the real
// preview loads the recording and pauses on its first frame.

#include "recorder/app/views/post_recorder_test_support.h"

#include "recording/engine/engine_test_support.h"
#include "timeline/engine/timeline_test_support.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"
#include "testing/temp_root.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <memory>

using PostPageTest::PostPageFixture;
using PostPageTest::TestPostRecorderView;

namespace {

// Takes one recording through two stages that share the fixture's presentation data. BeforeFrame
// lets a real engine fill current and destroys that engine; the test then probes the resulting
// screen file, opens the page on it and compares the preview with a separately decoded first
// frame. Time passes only as the code advances the clock, which is why waits on the page go
// through PUMP_WITH_CLOCK. Durations from the preview are REFERENCE_TIME values in units of 100
// ns, so one second is 10000000.
constexpr REFERENCE_TIME kSecondUnits = 10000000;

class PostRecordingAfterTheEngine : public PostPageFixture {
protected:
    void BeforeFrame() override
    {
        ASSERT_EQ(EngineTesting::UseTestMachine(), "");
        ASSERT_EQ(EngineTesting::SetUpProgram(), "");
        const auto root = Vorlane::Testing::CurrentRoot();
        current.manifestPath = (root / "presentation.xml").string();
        test.manifestPath = (root / "test-presentation.xml").string();
        // The engine receives pointers to current and test, whose manifest paths are therefore set
        // first. What it records is later read from current.files.
        auto engine = std::make_unique<CRecordEngine>(true, &current, &test);
        EngineTesting::FakeFrame listener;
        listener.SetEngine(engine.get());
        engine->AddListener(&listener);
        engine->Init(true);
        ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
        ASSERT_TRUE(engine->Start(kRecordingNormal));
        // Ten steps of 500 ms make the five seconds that the duration checks expect.
        for (int ms = 0; ms < 5000; ms += 500)
            Devices::Test::Advance(std::chrono::milliseconds(500));
        engine->StopOnEvent();
        ASSERT_TRUE(engine->AllSegmentsStopped());
        // Released explicitly while the listener it was given still exists; at the end of the
        // scope the listener, declared later, would be destroyed first.
        engine.reset();
        Qvxrec3::Testing::AwaitLeftCaptures();
    }
};

} // namespace

// The machine's media clock (and its ticks, when they are manual) move on
// while the page waits: the preview and the progress follow them.
#define PUMP_WITH_CLOCK(condition)                                                                                   \
    PumpUntil([&] {                                                                                                 \
        Devices::Test::Advance(std::chrono::milliseconds(50));                                                       \
        if (Win32::IsManualTicks())                                                                                  \
            Win32::AdvanceTicks(std::chrono::milliseconds(50));                                                      \
        return (condition);                                                                                          \
    })

TEST_F(PostRecordingAfterTheEngine, TheEnginesRecordingIsFinalizedAndLoaded)
{
    ASSERT_FALSE(current.files.empty());
    const PresentationFile screen = current.files[0];
    ASSERT_EQ(screen.type, kFileTypeScreen);
    // Keys are the stream's index and the entry's name. A missing entry makes at() throw, which
    // fails the test.
    const auto probe = Qvxrec3Testing::ProbeFile(screen.path);
    EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    EXPECT_NEAR(std::stod(probe.at("0.duration")), 5.0, 0.5);
    EXPECT_EQ(probe.at("1.codec_name"), "adpcm_ima_wav");

    TestPostRecorderView* page = ShowPostPage(false, false);
    ASSERT_TRUE(page);
    // The progress has to be seen before ReloadPreview, since the load that follows closes it.
    ASSERT_TRUE(PUMP_WITH_CLOCK(::FindWindow(nullptr, L"Finalizing Presentation") != nullptr));
    page->ReloadPreview();
    ASSERT_TRUE(PUMP_WITH_CLOCK(page->trimmingButton.IsWindowEnabled() &&
                                !::FindWindow(nullptr, L"Finalizing Presentation")));
    IMoviePreview* preview = page->GetPreview();
    ASSERT_TRUE(preview);
    EXPECT_NEAR(static_cast<double>(preview->GetDuration()), 5.0 * kSecondUnits, 0.5 * kSecondUnits);
    EXPECT_EQ(preview->GetPosition(), 0);
    EXPECT_FALSE(preview->IsRunning());

    // The picture is the recording's first frame as the codec decodes it.
    PostPageTest::Picture first;
    ASSERT_EQ(PostPageTest::DecodeFirstFrame(screen.path, first), "");
    // VideoRect and the window handle are needed for the comparison, so the interface pointer is
    // cast to the concrete preview.
    auto* window = dynamic_cast<CMoviePreview*>(preview);
    ASSERT_TRUE(window);
    // Starts at -1 so that a comparison that never ran cannot look like a match.
    long differing = -1;
    // The inner parentheses store the count before comparing it with 0. The result of the wait is
    // ignored, because the check below reports the last count if it timed out.
    PUMP_WITH_CLOCK((differing = PostPageTest::DifferingPixels(Ui::Test::RenderWindow(window->m_hWnd),
                                                               window->VideoRect(), first, 24)) == 0);
    EXPECT_EQ(differing, 0) << "the preview shows the first frame as decoded";
}
