// The frame attaches the camera of a preview of this process, which registers
// itself while it lives, on a simulated camera.
#include "recorder/app/dialogs/dialogs_test_support.h"
#include "recorder/app/frame/frame_test_support.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

// Checks that the frame answers the message of a camera preview that still lives and returns 0 for
// the address of one already destroyed. SetUp builds a frame on a scripted engine and communicator
// and makes it the application's main window. Each test then makes previews as children of host
// and pumps messages until the frame has attached the camera. TearDown undoes this in reverse, the
// preview first and the frame after it.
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
        // Null when the test has already stopped its preview, because Stop clears the pointer it
        // is given.
        if (preview)
            preview->Stop(&preview);
        // The application gets its former main window back before the frame goes, so m_pMainWnd
        // does not point at a destroyed window.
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

TEST_F(MainFrameCameraPreview, APreviewIsAnsweredWhileItLivesAndRefusedOnceDestroyed)
{
    preview = new CCameraPreview(PathOf(L"Desk Camera"), host.m_hWnd);
    preview->Start();
    ASSERT_TRUE(DialogsTest::PumpUntil([&] { return preview->IsRunning(); }))
        << "the frame attached the camera of a preview made the usual way";
    EXPECT_FALSE(preview->HasFailed());
    ASSERT_NE(preview->GetPreviewWindow(), nullptr);
    EXPECT_EQ(::GetParent(preview->GetPreviewWindow()), host.m_hWnd);

    // Gone: its address is only looked up, and refused.
    const WPARAM address = reinterpret_cast<WPARAM>(preview);
    // The address had to be saved before this call, which leaves preview null.
    preview->Stop(&preview);
    ASSERT_EQ(preview, nullptr);
    EXPECT_EQ(frame->SendMessage(WM_CAMERA_PREVIEW_MESSAGE, address, 0), 0);
}

TEST_F(MainFrameCameraPreview, DestroyingOnePreviewLeavesAnotherRegistered)
{
    preview = new CCameraPreview(PathOf(L"Desk Camera"), host.m_hWnd);
    CCameraPreview* other = new CCameraPreview(PathOf(L"Desk Camera"), host.m_hWnd);
    const WPARAM otherAddress = reinterpret_cast<WPARAM>(other);
    // This preview is never started; its address must be refused although another preview on the
    // same camera stays registered.
    other->Stop(&other);
    EXPECT_EQ(frame->SendMessage(WM_CAMERA_PREVIEW_MESSAGE, otherAddress, 0), 0);

    preview->Start();
    ASSERT_TRUE(DialogsTest::PumpUntil([&] { return preview->IsRunning(); }))
        << "the preview made first is still answered";
    EXPECT_NE(preview->GetPreviewWindow(), nullptr);
}

} // namespace
