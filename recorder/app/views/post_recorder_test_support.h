#pragma once
// The post-recording page's tests: the real frame over a scripted engine,
// the program folder set up as the recorder's (so the page's preview is the
// real timeline preview), recordings written for it, and the page made by
// the frame.

#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/views/post_recorder_view.h"

#include "timeline/engine/recording_fixture.h"

#include "platform/ui/test_api.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>
#include <string>

namespace PostPageTest {

// The page as the tests make it: reopened or not, and in the portable
// edition, whatever the frame and the program's folder say.
class TestPostRecorderView : public PostRecorderView {
public:
    static RecorderPageViewBase* Make();
    static bool nextReopened;
    static bool nextPortable;

    using PostRecorderView::discardButton;
    using PostRecorderView::playPauseButton;
    using PostRecorderView::submitButton;
    using PostRecorderView::titleEdit;
    using PostRecorderView::trimmingButton;
    using PostRecorderView::volumeSlider;
};

class PostPageFixture : public FrameTest::FrameFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // The simulated machine's devices.xml; empty: the built-in machine.
    virtual std::string MachineXml() { return {}; }
    // Runs before the frame (and the device model) is made.
    virtual void BeforeFrame() {}

    // A short qvx2 screen recording of flat frames (frame n in
    // ScreenFrameRgb(n)), listed in the current and the test presentation.
    void UseScreenFile(int frames = 45);
    // Lists a recording of the fixture's recorder in both presentations.
    void UseRecording(const EngineTesting::Recording& recording, int seconds);

    // The frame shows page 2 made by the test page class.
    TestPostRecorderView* ShowPostPage(bool testRecording, bool reopened, bool portable = false);
    TestPostRecorderView* Post();
    // Dispatches this thread's messages until done; false after 60 s.
    bool PumpUntil(const std::function<bool()>& done);
    // The preview loaded and paused: the ready event is signalled.
    bool WaitUntilLoaded(TestPostRecorderView* page);

    std::filesystem::path screenFile;
};

// Lines logged ("WARN message") while it lives.
class LoggedLines {
public:
    LoggedLines();
    ~LoggedLines();
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;
    std::vector<std::string> Lines() const;

private:
    std::filesystem::path m_path;
    std::shared_ptr<void> m_appender;
};

// The first video frame of an AVI file as 24-bit bottom-up RGB, decoded by
// the installed codec of its format.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<BYTE> bgr;   // bottom-up rows padded to 4 bytes

    // R, G, B of the pixel at (x, y) from the top.
    COLORREF At(int x, int y) const;
};
// "" or what failed.
std::string DecodeFirstFrame(const std::filesystem::path& file, Picture& picture);
// Pixels inside the video rectangle (inset by a tenth on each side) that
// differ from the frame at the matching place by more than tolerance; -1
// for an empty rectangle.
long DifferingPixels(const Ui::Test::Image& shown, const RECT& video, const Picture& frame, int tolerance);

// The control's rectangle in its parent's client coordinates.
RECT ChildRect(CWnd* parent, int id);

} // namespace PostPageTest
