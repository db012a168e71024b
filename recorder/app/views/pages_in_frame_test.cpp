// The start and recording pages in the real main frame: the frame makes
// them through the installed creators, the space figures reach them, Record
// replaces the start page while its own click runs, and the frame drives the
// recording page's clock and states.
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/ovanta_tool_bar.h"
#include "recorder/app/views/install_recorder_views.h"
#include "recorder/app/views/persistent_recorder_view.h"
#include "recorder/app/views/prerecorder_view.h"
#include "recorder/app/views/views_test_support.h"

#include "foundation/settings/user_info.h"
#include "foundation/util/window_utils.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

namespace {

class PagesInFrame : public FrameTest::FrameFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Devices::Test::UseMachine(ViewsTest::kThreeMicrophones), "");
        Devices::Test::UseManualClock();
        Ui::Test::SetMonitors({{ViewsTest::kLeft, RECT{}, 96, true}});
        FrameTest::FrameFixture::SetUp();
        InstallRecorderViews();
    }
    void TearDown() override
    {
        FrameTest::FrameFixture::TearDown();
        Ui::Test::SetMonitors({});
    }
    FrameTest::TestRecorderApp app{TRUE, FALSE};
};

TEST_F(PagesInFrame, RecordReplacesTheStartPageWhileItsClickRuns)
{
    ASSERT_TRUE(Make());
    auto* start = dynamic_cast<PrerecorderView*>(frame->CurrentPageView());
    ASSERT_NE(start, nullptr) << "the installed start page";
    EXPECT_EQ(start->mainFrame, static_cast<IMainFrame*>(frame));
    ASSERT_NE(start->gainSetting, nullptr);
    // The page made while the frame is created got its initial update once
    // the frame existed.
    ASSERT_NE(start->recordButton.m_hWnd, nullptr);
    Ui::Test::PumpMessages();

    frame->SendMessage(WM_RECORDING_SPACE_INFO, 100, 50000);
    EXPECT_EQ(start->freeSpaceMiB, 50000);

    // A real click: the button and the page go while the button's own
    // mouse message is still being handled.
    CRect button;
    start->recordButton.GetClientRect(&button);
    POINT centre{button.Width() / 2, button.Height() / 2};
    ::ClientToScreen(start->recordButton.m_hWnd, &centre);
    ASSERT_EQ(::WindowFromPoint(centre), start->recordButton.m_hWnd);
    Ui::Test::ClickClient(start->recordButton.m_hWnd, button.Width() / 2, button.Height() / 2);
    Ui::Test::PumpMessages();
    auto* recording = dynamic_cast<PersistentRecorderView*>(frame->CurrentPageView());
    ASSERT_NE(recording, nullptr) << "the recording page took its place";
    EXPECT_FALSE(engine.profileIds.empty());

    // The frame drives the clock and the states.
    recording->SetElapsedTime(L"00:01:00");
    EXPECT_EQ(Win32::ToUtf8(GetWindowTextString(frame->m_hWnd)), "[00:01:00] Recording...");
    frame->SendMessage(WM_RECORDING_SPACE_INFO, 3072, 1024);
    EXPECT_EQ(recording->freeSpaceGauge.GetLevel(), 75);
}

TEST_F(PagesInFrame, ADisplayChangeReachesThePages)
{
    ASSERT_TRUE(Make());
    auto* start = dynamic_cast<PrerecorderView*>(frame->CurrentPageView());
    ASSERT_NE(start, nullptr);
    Ui::Test::SetMonitors({{ViewsTest::kLeft, RECT{}, 96, true}, {ViewsTest::kRight, RECT{}, 96, false}});
    Ui::Test::PumpMessages();
    CUserInfo::SetPreferredDesktop(1);
    ASSERT_EQ(CUserInfo::GetPreferredDesktop(), 1);
    Ui::Test::SetMonitors({{ViewsTest::kLeft, RECT{}, 96, true}, {ViewsTest::kRight, RECT{}, 96, false},
                           {RECT{0, 720, 1280, 1440}, RECT{}, 96, false}});
    Ui::Test::PumpMessages();
    EXPECT_EQ(CUserInfo::GetPreferredDesktop(), -1) << "the start page forgot the preferred display";
    EXPECT_TRUE(start->desktopImage.IsWindowEnabled());
}

} // namespace
namespace {

// As the program starts it: the frame made and shown at the size the page
// fitted it to, without a move of its own.
TEST_F(PagesInFrame, TheStartPageFitsTheFrameBelowItsToolbar)
{
    frame = new CMainFrame(&engine, &communicator, &current, &test);   // deletes itself with its window
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle));
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    Ui::Test::PumpMessages();
    auto* start = dynamic_cast<PrerecorderView*>(frame->CurrentPageView());
    ASSERT_NE(start, nullptr);
    ASSERT_NE(frame->GetToolBar(), nullptr);
    auto inFrame = [&](HWND window) {
        CRect rect;
        ::GetWindowRect(window, &rect);
        frame->ScreenToClient(&rect);
        return rect;
    };
    CRect client;
    frame->GetClientRect(&client);
    const CRect bar = inFrame(frame->GetToolBar()->m_hWnd);
    const CRect page = inFrame(start->m_hWnd);
    EXPECT_TRUE(frame->GetToolBar()->IsWindowVisible());
    EXPECT_EQ(bar.top, 0);
    EXPECT_GT(bar.Height(), 0);
    EXPECT_EQ(bar.Width(), client.Width()) << "no wider than the frame";
    EXPECT_EQ(page.top, bar.bottom) << "the page starts below the toolbar";
    EXPECT_EQ(page.bottom, client.bottom);
    for (CWnd* control : std::initializer_list<CWnd*>{&start->recordButton, &start->testButton, &start->descriptionEdit}) {
        const CRect rect = inFrame(control->m_hWnd);
        EXPECT_TRUE(control->IsWindowVisible());
        EXPECT_LE(rect.bottom, page.bottom) << "within the page";
        EXPECT_GE(rect.top, page.top);
    }
}

} // namespace
