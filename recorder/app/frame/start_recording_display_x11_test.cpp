// The countdown panel on an X display: the screen shows what the panel
// renders, and a click at its centre reaches the window below it.
#include "recorder/app/frame/start_recording_display.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/message_map.h"
#include "platform/ui/test_api.h"
#include "testing/golden.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Stands in for whatever application lies under the panel. The message map below routes
// WM_LBUTTONDOWN to the handler, so clicks counts the presses that this window itself receives.
class ClickTarget : public CWnd {
public:
    int clicks = 0;

protected:
    void OnLButtonDown(UINT, CPoint) { ++clicks; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ClickTarget, CWnd)
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

class StartRecordingDisplayOnDisplay : public GdiplusTest::Started {};

// Run by StartRecordingDisplayOnX in a child process on an Xvfb display.
TEST_F(StartRecordingDisplayOnDisplay, DISABLED_ShownAsRenderedAndClickedThrough)
{
    RegisterStartRecordingDisplayStrings();
    const char* display = std::getenv("DISPLAY");
    // std::getenv returns null for an unset variable; stopping here keeps that null from reaching
    // XClient.
    ASSERT_NE(display, nullptr);
    ClickTarget below;
    ASSERT_TRUE(below.CreateEx(0, AfxRegisterWndClass(0), L"below", WS_POPUP | WS_VISIBLE, 0, 0, 1920, 1080, nullptr,
                               nullptr));
    bool prepared = false;
    auto manager = std::make_unique<CStartRecordingDisplayManager>(&prepared, nullptr);
    manager->Show(L"Press Ctrl+Shift+F9 to stop recording.");
    // The next line indexes the first display, so the count is asserted fatally and not merely
    // expected.
    ASSERT_EQ(manager->Displays().size(), 1u);
    HWND panel = manager->Displays()[0]->m_hWnd;
    Vorlane::Testing::ExpectDisplayShows(panel, VORLANE_FRAME_GOLDEN_DIR, "start_recording_waiting", {24, 0.01});

    CRect window;
    ::GetWindowRect(panel, &window);
    const CPoint centre = window.CenterPoint();
    Vorlane::Testing::XClient x(display);
    ASSERT_TRUE(x.Connected());
    x.Click(centre.x, centre.y);
    // The click comes back through the X server as a message, so messages have to be pumped until
    // the handler has run.
    EXPECT_TRUE(Vorlane::Testing::PumpUntil([&] { return below.clicks == 1; }))
        << "the click at the panel's centre reached the window below";
    // The manager goes while the flag it was given a pointer to still exists.
    manager.reset();
    below.DestroyWindow();
}

TEST(StartRecordingDisplayOnX, TheDisplayShowsThePanelAndClicksPassThrough)
{
    // The DISABLED_ prefix keeps the test out of ordinary runs. It is named here as a string, so
    // renaming the suite or the test means changing this line too.
    Vorlane::Testing::ExpectPassesOnX("StartRecordingDisplayOnDisplay.DISABLED_ShownAsRenderedAndClickedThrough");
}

} // namespace
