// What the dialogs show, against reviewed pictures: the desktop image (its
// placeholder, a display, with a camera), both selectors and both overlays;
// and on an X display, the screen shows exactly what the windows render.
#include "recorder/app/dialogs/camera_preview.h"
#include "recorder/app/dialogs/camera_selector_dlg.h"
#include "recorder/app/dialogs/desktop_image.h"
#include "recorder/app/dialogs/monitor_selector_dlg.h"
#include "recorder/app/dialogs/selection_overlays.h"

#include "recorder/app/dialogs/dialogs_test_support.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/controls/control_constants.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using DialogsTest::PumpUntil;

// The limits are shared by the picture comparisons in this file, so loosening them for one picture
// loosens them for the others too.
constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

// The part of the screen under rect.
Ui::Test::Image ScreenPart(const RECT& rect)
{
    // The screen is rendered once, so that all pixels of the part come from the same moment.
    const Ui::Test::Image screen = Ui::Test::RenderScreen();
    Ui::Test::Image out;
    out.width = rect.right - rect.left;
    out.height = rect.bottom - rect.top;
    // Pixels are appended row by row, which keeps them in step with width and height: pixel (1240,
    // 2) of a screen 2304 wide is read from index 2 * 2304 + 1240 = 5848. A position off the
    // screen gives 0 instead of being skipped, because a skipped one would shift the rest of the
    // picture. The bounds are tested before the index is used, and the mask drops the top byte so
    // that only the colour is compared.
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            out.pixels.push_back(x >= 0 && y >= 0 && x < screen.width && y < screen.height
                                     ? screen.pixels[static_cast<std::size_t>(y) * screen.width + x] & 0xFFFFFF
                                     : 0);
    return out;
}

// A window with known content, placed on the first monitor so that the picture of that display has
// something recognisable in it.
class Painted : public CWnd {
public:
    COLORREF colour = RGB(0xE0, 0x60, 0x20);

protected:
    void OnPaint()
    {
        // CPaintDC also validates the update region; without it WM_PAINT would keep coming back.
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.FillSolidRect(&client, colour);
        // Drawn over the first fill: in a 400 x 300 client the top left 200 x 150 turns blue. Only
        // one corner differs, so a mirrored or upside-down copy would not match the picture.
        dc.FillSolidRect(0, 0, client.Width() / 2, client.Height() / 2, RGB(0x20, 0xA0, 0xE0));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Painted, CWnd)
    ON_WM_PAINT()
END_MESSAGE_MAP()

class DialogsLook : public DialogsTest::MachineFixture {
protected:
    // The base class goes first because it creates host, the parent of the button made here.
    void SetUp() override
    {
        DialogsTest::MachineFixture::SetUp();
        // The monitors lie side by side: the second starts at x = 1280, where the first ends, and
        // is 1024 x 768.
        Ui::Test::SetMonitors({{RECT{0, 0, 1280, 720}, RECT{}, 96, true}, {RECT{1280, 0, 2304, 768}, RECT{}, 96, false}});
        // The button fills the 400 x 300 host. BS_OWNERDRAW leaves its drawing to the owner rather
        // than to the standard button.
        const HWND window = ::CreateWindowEx(0, WC_BUTTON, L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, 400, 300,
                                             host.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(50)), nullptr,
                                             nullptr);
        ASSERT_TRUE(image.SubclassWindow(window));
        // It covers 700..1100 by 300..600, wholly inside the first monitor that ShowDisplay
        // selects.
        ASSERT_TRUE(pattern.CreateEx(0, nullptr, L"Pattern", WS_POPUP | WS_VISIBLE, 700, 300, 400, 300, nullptr,
                                     nullptr));
        Ui::Test::PumpMessages();
    }
    void TearDown() override
    {
        // Both windows go before the base class destroys host, the image's parent, and waits for
        // the cameras to be let go.
        image.DestroyWindow();
        pattern.DestroyWindow();
        Ui::Test::SetMonitors({});
        DialogsTest::MachineFixture::TearDown();
    }
    // Invalidate only marks the window; the painting happens while the messages are pumped, so a
    // picture must be taken after both.
    void Repaint()
    {
        image.Invalidate(TRUE);
        Ui::Test::PumpMessages();
    }
    // The rectangle equals the first monitor's. All three fields are set before Repaint, so that
    // the paint sees them together.
    void ShowDisplay()
    {
        image.hasDisplay = true;
        image.displayRect = RECT{0, 0, 1280, 720};
        image.needsCompose = true;
        Repaint();
    }
    void ShowCamera()
    {
        // Messages must be pumped while waiting, since the preview is attached through a message
        // to the main window on this thread. A running preview may not have delivered a picture
        // yet, hence the second wait and the last repaint.
        image.SetCamera(PathOf(L"Desk Camera"));
        ASSERT_TRUE(PumpUntil([&] { return image.cameraPreview->IsRunning(); }));
        Repaint();
        // The camera's solid picture reaches its window.
        ASSERT_TRUE(PumpUntil([&] { return image.cameraPreview->GetPreviewedSampleCount() > 0; }));
        Repaint();
    }
    // Runs inside while the dialog is open, then closes it. Callers name the Dialog type
    // explicitly, because it cannot be deduced from a lambda passed as a std::function.
    template <typename Dialog>
    void InModal(Dialog& dialog, std::function<void(Dialog&)> inside)
    {
        // Registered before DoModal, which does not return until the dialog ends. A failed ASSERT
        // in inside leaves only that function, so Escape is still pressed and the loop ends.
        Ui::Test::RunInNextModalLoop([&dialog, inside](HWND) {
            inside(dialog);
            Ui::Test::PressKey(VK_ESCAPE);
        });
        dialog.DoModal();
    }

    CDesktopImage image;
    Painted pattern;
};

TEST_F(DialogsLook, TheDesktopImagePlaceholder)
{
    Repaint();
    Vorlane::Testing::ExpectMatchesGolden(image.m_hWnd, VORLANE_DIALOGS_GOLDEN_DIR, "desktop_image_placeholder",
                                          kLimits);
}

TEST_F(DialogsLook, TheDesktopImageOfADisplay)
{
    ShowDisplay();
    Vorlane::Testing::ExpectMatchesGolden(image.m_hWnd, VORLANE_DIALOGS_GOLDEN_DIR, "desktop_image_display", kLimits);
}

TEST_F(DialogsLook, TheDesktopImageWithACamera)
{
    ShowDisplay();
    ShowCamera();
    Vorlane::Testing::ExpectMatchesGolden(image.m_hWnd, VORLANE_DIALOGS_GOLDEN_DIR, "desktop_image_camera", kLimits);
}

TEST_F(DialogsLook, TheMonitorSelector)
{
    // The thumbnails' refresh would show the selector itself.
    Ui::Test::SetManualTicks(true);
    CMonitorSelectorDlg dialog(&host, false, 1);
    InModal<CMonitorSelectorDlg>(dialog, [](CMonitorSelectorDlg& d) {
        Ui::Test::PumpMessages();
        RECT panel{};
        // GetWindowRect gives screen coordinates, as ScreenPart expects. Cutting from the screen
        // also catches other windows that lie over the background.
        d.background.GetWindowRect(&panel);
        Vorlane::Testing::ExpectMatchesGolden(ScreenPart(panel), VORLANE_DIALOGS_GOLDEN_DIR, "monitor_selector",
                                              kLimits);
    });
    // Switched back only after the modal loop has ended, so the picture is taken with manual
    // ticks.
    Ui::Test::SetManualTicks(false);
}

TEST_F(DialogsLook, TheCameraSelector)
{
    // The constructor returns once the child has reported whether it holds the camera. Being
    // declared before the dialog, it is destroyed after it, so the camera stays held for as long
    // as the dialog exists.
    DialogsTest::HeldElsewhere other("wide");
    ASSERT_TRUE(other.Held());
    CCameraSelectorDlg dialog(PathOf(L"Desk Camera"), &host);
    InModal<CCameraSelectorDlg>(dialog, [](CCameraSelectorDlg& d) {
        // A button is settled when its preview exists and it has no device path, has failed, or
        // has shown a sample. Failure has to count, or a camera that cannot start would use up the
        // whole wait.
        auto settled = [&] {
            for (CSelectionButton* b : d.buttons) {
                auto* button = static_cast<CCameraSelectionButton*>(b);
                if (!button->preview || (!button->devicePath.IsEmpty() && !button->preview->HasFailed() &&
                                         button->preview->GetPreviewedSampleCount() == 0))
                    return false;
            }
            return true;
        };
        ASSERT_TRUE(PumpUntil(settled));
        // The buttons are windows of their own, so each is invalidated besides the dialog.
        d.Invalidate(TRUE);
        for (CSelectionButton* b : d.buttons)
            b->Invalidate(TRUE);
        Ui::Test::PumpMessages();
        RECT panel{};
        d.background.GetWindowRect(&panel);
        Vorlane::Testing::ExpectMatchesGolden(ScreenPart(panel), VORLANE_DIALOGS_GOLDEN_DIR, "camera_selector",
                                              kLimits);
    });
}

TEST_F(DialogsLook, TheOverlays)
{
    auto* frame = new OverlayLayeredSelectedWindow(L"OverlayLayeredWindow", RECT{1280, 0, 2304, 768});
    ASSERT_TRUE(frame->Create());
    auto* box = new CSelectedMiniBoxOverlay(RECT{1280, 0, 2304, 768});
    ASSERT_TRUE(box->Create());
    Ui::Test::PumpMessages();
    // The cut is 20 pixels wider on each side than the box, so its edges and surroundings are
    // compared too.
    RECT boxRect{};
    box->GetWindowRect(&boxRect);
    ::InflateRect(&boxRect, 20, 20);
    Vorlane::Testing::ExpectMatchesGolden(ScreenPart(boxRect), VORLANE_DIALOGS_GOLDEN_DIR, "selected_box", kLimits);
    // This cut is 200 x 160 and straddles the border at x = 1280: 40 columns belong to the first
    // monitor and 160 to the second, so a frame drawn on the wrong side would show.
    Vorlane::Testing::ExpectMatchesGolden(ScreenPart(RECT{1240, 0, 1440, 160}), VORLANE_DIALOGS_GOLDEN_DIR,
                                          "monitor_frame_corner", kLimits);
    box->DestroyWindow();
    frame->DestroyWindow();
    delete frame;
}

// Run by DialogsOnX in a child process on an Xvfb display.
TEST_F(DialogsLook, DISABLED_TheDesktopImagePlaceholderOnTheDisplay)
{
    Repaint();
    Vorlane::Testing::ExpectDisplayShows(image.m_hWnd, VORLANE_DIALOGS_GOLDEN_DIR, "desktop_image_placeholder",
                                         kLimits);
}

TEST_F(DialogsLook, DISABLED_TheDesktopImageWithACameraOnTheDisplay)
{
    // Without a display the camera is drawn over the placeholder.
    // TheDesktopImagePlaceholderWithACamera compares with the same picture, which ties the display
    // to the window's own rendering.
    image.hasDisplay = false;
    ShowCamera();
    Vorlane::Testing::ExpectDisplayShows(image.m_hWnd, VORLANE_DIALOGS_GOLDEN_DIR, "desktop_image_placeholder_camera",
                                         kLimits);
}

TEST_F(DialogsLook, TheDesktopImagePlaceholderWithACamera)
{
    ShowCamera();
    Vorlane::Testing::ExpectMatchesGolden(image.m_hWnd, VORLANE_DIALOGS_GOLDEN_DIR,
                                          "desktop_image_placeholder_camera", kLimits);
}

// The camera selector's "Do not record camera" button, highlighted.
class NoCameraButton : public DialogsLook {
protected:
    // The check runs inside the modal loop because the button's window exists only while the
    // dialog is open.
    void Check(const std::function<void(HWND)>& check)
    {
        CCameraSelectorDlg dialog(L"", &host);
        InModal<CCameraSelectorDlg>(dialog, [&](CCameraSelectorDlg& d) {
            CSelectionButton* none = d.buttons.at(0);
            // The highlight depends on the focus, so the picture waits until the first button has
            // it.
            ASSERT_TRUE(PumpUntil([&] { return d.FocusedButton() == 0; }));
            none->Invalidate(TRUE);
            Ui::Test::PumpMessages();
            check(none->m_hWnd);
        });
    }
};

TEST_F(NoCameraButton, LooksAsReviewed)
{
    Check([](HWND button) {
        Vorlane::Testing::ExpectMatchesGolden(button, VORLANE_DIALOGS_GOLDEN_DIR, "camera_button_none", kLimits);
    });
}

TEST_F(NoCameraButton, DISABLED_ShownOnTheDisplay)
{
    Check([](HWND button) {
        Vorlane::Testing::ExpectDisplayShows(button, VORLANE_DIALOGS_GOLDEN_DIR, "camera_button_none", kLimits);
    });
}

// GoogleTest skips DISABLED_ tests in a normal run, so they run only when asked for by name. The
// names are plain strings: renaming a test means changing it here as well.
TEST(DialogsOnX, TheDisplayShowsTheReviewedPictures)
{
    Vorlane::Testing::ExpectPassesOnX("DialogsLook.DISABLED_TheDesktopImagePlaceholderOnTheDisplay");
    Vorlane::Testing::ExpectPassesOnX("DialogsLook.DISABLED_TheDesktopImageWithACameraOnTheDisplay");
    Vorlane::Testing::ExpectPassesOnX("NoCameraButton.DISABLED_ShownOnTheDisplay");
}

} // namespace
