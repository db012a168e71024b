// The real recorder on an X display of its own: a window start maps its one
// frame as reviewed (a first start: the frame behind the first-time
// connection dialog); an automation start maps nothing.

#include "recorder/app/program/recorder_process_test_support.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "testing/golden.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

using namespace RecorderProcessTest;

namespace {

// Pixels of the part of the shot (fractions of its size) that pass.
long CountPixels(const Ui::Test::Image& shot, double left, double top, double right, double bottom,
                 bool (*passes)(int r, int g, int b))
{
    long count = 0;
    for (int y = static_cast<int>(top * shot.height); y < static_cast<int>(bottom * shot.height); ++y)
        for (int x = static_cast<int>(left * shot.width); x < static_cast<int>(right * shot.width); ++x) {
            const std::uint32_t p = shot.pixels[static_cast<std::size_t>(y) * shot.width + x];
            if (passes((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF))
                ++count;
        }
    return count;
}

// A part of the start window that reaches its look after the frame is
// shown, and the pixels that say it has: at least (or, with atMost, at
// most) minimum pixels of its place pass.
struct SettledPart {
    const char* what;
    double left, top, right, bottom;
    bool (*passes)(int r, int g, int b);
    long minimum;
    bool atMost = false;
};

bool Red(int r, int g, int b) { return r > 170 && g < 90 && b < 90; }

// The page paints its children in the order it made them, the level meter
// last, so a painted meter means a painted page; the caption follows the
// first-time connection dialog, the Status button the connection monitor's
// first round and the meter's segments the microphone.
const SettledPart kSettledParts[] = {
    {"the caption drawn inactive", 0.0, 0.0, 0.6, 0.06, [](int r, int g, int b) { return std::max({r, g, b}) < 60; },
     0, true},
    {"the Status button showing no connection", 0.5, 0.06, 0.7, 0.16, Red, 150},
    {"the Record button", 0.5, 0.75, 1.0, 1.0, Red, 200},
    {"the display's picture in the preview", 0.5, 0.2, 1.0, 0.65,
     [](int r, int g, int b) { return std::max({r, g, b}) - std::min({r, g, b}) > 80; }, 200},
    {"the level meter showing the microphone's level", 0.585, 0.73, 0.96, 0.77,
     [](int r, int g, int b) { return g > 170 && r < 140 && b < 150; }, 100},
};

// The parts of the shot that have not reached their look; empty once all have.
std::string UnsettledParts(const Ui::Test::Image& shot)
{
    if (shot.Empty())
        return "no picture";
    std::string unsettled;
    for (const SettledPart& part : kSettledParts) {
        const long count = CountPixels(shot, part.left, part.top, part.right, part.bottom, part.passes);
        if (part.atMost ? count > part.minimum : count < part.minimum)
            unsettled += std::string(unsettled.empty() ? "" : ", ") + part.what;
    }
    return unsettled;
}

class RecorderOnX : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Running()) << server.Error(); }
    std::vector<std::string> Display() const { return {"VORLANE_DISPLAY=x11", "DISPLAY=" + server.Display()}; }

    Vorlane::Testing::XvfbServer server;
};

TEST_F(RecorderOnX, AWindowStartMapsItsOneFrameAsReviewed)
{
    RecorderProcess recorder({}, Display());
    HWND frame = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(recorder.Pid())) && ::IsWindowVisible(frame); }));
    Vorlane::Testing::XClient x(server.Display());
    ASSERT_TRUE(x.Connected());
    std::vector<RECT> windows;
    ASSERT_TRUE(WaitUntil([&] { return (windows = x.MappedWindowsOfClass("OvantaRecorderFrameWnd")).size() == 1; }))
        << windows.size() << " frames mapped";
    // A first start ends in the first-time connection dialog over the frame:
    // from then on the frame stays inactive and its page waits.
    ASSERT_TRUE(WaitUntil([&] {
        const HWND popup = ::GetLastActivePopup(frame);
        return popup && popup != frame;
    })) << "no first-time connection dialog came over the frame";
    // The picture once every part the program draws after the frame is shown
    // has reached the screen, however long a busy machine keeps it from them.
    Ui::Test::Image shot;
    std::string unsettled;
    EXPECT_TRUE(WaitUntil([&] { return (unsettled = UnsettledParts(shot = x.Screenshot(windows[0]))).empty(); }))
        << "the start window never showed " << unsettled;
    Vorlane::Testing::ExpectMatchesGolden(shot, VORLANE_RECORDER_TESTDATA "/golden", "recorder_start_window");
    if (HasFailure() && !shot.Empty()) {
        const std::string actual = std::filesystem::current_path() / "recorder_start_window.actual.png";
        if (Ui::Test::SavePng(shot, actual))
            ADD_FAILURE() << "the start window as shown is in " << actual;
    }
    ::PostMessage(frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(recorder.Wait(), 0);
}

TEST_F(RecorderOnX, AnAutomationStartMapsNoWindow)
{
    RecorderProcess recorder({"/Embedding"}, Display());
    HWND frame = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(recorder.Pid())) != nullptr; }));
    Vorlane::Testing::XClient x(server.Display());
    ASSERT_TRUE(x.Connected());
    EXPECT_FALSE(WaitUntil([&] { return !x.MappedWindowsOfClass("OvantaRecorderFrameWnd").empty(); }, 1500));
    // Closing only hides a recorder started for automation until its last
    // client goes; with none, the process ends with the test.
}

} // namespace
