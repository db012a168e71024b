// The frame attaches a camera preview's camera only for a preview of this
// process that registered, on a simulated camera.
#include "recorder/app/dialogs/dialogs_test_support.h"
#include "recorder/app/frame/frame_test_support.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class MainFrameCameraPreview : public DialogsTest::MachineFixture {
protected:
    void SetUp() override
    {
        DialogsTest::MachineFixture::SetUp();
        FrameTest::RegisterFrameClass();
        Tallybird::Reset();
        frame = new CMainFrame(&engine, &communicator, &current, &test);
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle));
        app.m_pMainWnd = frame;
    }
    void TearDown() override
    {
        if (preview) {
            UnregisterCameraPreview(preview);
            preview->Stop(&preview);
        }
        app.m_pMainWnd = &mainWindow;
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
        DialogsTest::MachineFixture::TearDown();
    }

    Vorlane::Testing::TempRoot root;
    FrameTest::ScriptedEngine engine;
    FrameTest::ScriptedCommunicator communicator;
    CPresentation current;
    CPresentation test;
    FrameTest::TestPages pages;
    CMainFrame* frame = nullptr;
    CCameraPreview* preview = nullptr;
};

TEST_F(MainFrameCameraPreview, OnlyARegisteredPreviewHasItsCameraAttached)
{
    Devices::Test::UseManualClock();
    preview = new CCameraPreview(PathOf(L"Desk Camera"), host.m_hWnd);
    preview->Start();
    ASSERT_TRUE(DialogsTest::PumpUntil([&] { return preview->HasFailed(); }))
        << "the frame refuses a preview it does not know";
    EXPECT_FALSE(preview->IsRunning());
    EXPECT_EQ(preview->GetPreviewWindow(), nullptr);

    RegisterCameraPreview(preview);
    Devices::Test::Advance(3000ms);
    ASSERT_TRUE(DialogsTest::PumpUntil([&] { return preview->IsRunning(); })) << "the retry is attached";
    EXPECT_FALSE(preview->HasFailed());
    ASSERT_NE(preview->GetPreviewWindow(), nullptr);
    EXPECT_EQ(::GetParent(preview->GetPreviewWindow()), host.m_hWnd);
}

} // namespace
