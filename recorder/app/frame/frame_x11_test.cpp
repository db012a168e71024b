// The real frame on an X display shows what it renders.
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/ovanta_tool_bar.h"

#include "platform/mfc/mfc_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

namespace {

using namespace FrameTest;

// Builds a real frame, puts its toolbar into a fixed state and compares the window on an X display
// with a stored picture. The drawing test is disabled by name, so a plain run skips it; the second
// test passes its name to ExpectPassesOnX.
class FrameOnDisplay : public FrameFixture {};

TEST_F(FrameOnDisplay, DISABLED_ShownAsRendered)
{
    Make();
    frame->GetToolBar()->Rebuild(L"alice", false, true, 0, false);
    frame->GetToolBar()->ShowConnectionState(1);
    frame->RecalcLayout();
    frame->Invalidate(TRUE);
    MfcTest::Pump();
    Vorlane::Testing::ExpectDisplayShows(frame->m_hWnd, VORLANE_FRAME_GOLDEN_DIR, "frame_start_on_display", {24, 0.01});
}

TEST(FrameOnX, TheDisplayShowsTheReviewedPicture)
{
    Vorlane::Testing::ExpectPassesOnX("FrameOnDisplay.DISABLED_ShownAsRendered");
}

} // namespace
