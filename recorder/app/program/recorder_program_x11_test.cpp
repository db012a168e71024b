// The real recorder on an X display of its own: a window start maps its one
// frame as reviewed; an automation start maps nothing.

#include "recorder/app/program/recorder_process_test_support.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "testing/golden.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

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

// The start page has painted what its initial update made: the Record
// button at the bottom right and the display's picture in the preview.
bool ShowsThePaintedStartPage(const Ui::Test::Image& shot)
{
    if (shot.Empty())
        return false;
    const long red = CountPixels(shot, 0.5, 0.75, 1.0, 1.0, [](int r, int g, int b) { return r > 170 && g < 90 && b < 90; });
    const long coloured = CountPixels(shot, 0.5, 0.2, 1.0, 0.65, [](int r, int g, int b) {
        return std::max({r, g, b}) - std::min({r, g, b}) > 80;
    });
    return red > 200 && coloured > 200;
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
    // The picture once the page has painted, however long a busy machine
    // keeps the program from it.
    Ui::Test::Image shot;
    ASSERT_TRUE(WaitUntil([&] { return ShowsThePaintedStartPage(shot = x.Screenshot(windows[0])); }))
        << "the start page never painted its buttons and preview";
    Vorlane::Testing::ExpectMatchesGolden(shot, VORLANE_RECORDER_TESTDATA "/golden", "recorder_start_window");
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
