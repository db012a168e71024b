// The real recorder on an X display of its own: a window start maps its one
// frame as reviewed; an automation start maps nothing.

#include "recorder/app/program/recorder_process_test_support.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "testing/golden.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

using namespace RecorderProcessTest;

namespace {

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
    // The picture once the frame has painted: two shots alike.
    Ui::Test::Image shot;
    ASSERT_TRUE(WaitUntil([&] {
        Ui::Test::Image next = x.Screenshot(windows[0]);
        const bool settled = !shot.Empty() && Ui::Test::CountDifferentPixels(next, shot, 0) == 0;
        shot = std::move(next);
        return settled;
    }));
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
    ::PostMessage(frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(recorder.Wait(), 0);
}

} // namespace
