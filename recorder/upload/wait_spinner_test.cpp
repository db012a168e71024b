// The wait spinner: its frames wrap, and where the picture and the caption
// land in controls of several sizes.
#include "recorder/upload/wait_spinner.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/controls/control_constants.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Its three bytes are equal, so the value reads the same as a COLORREF and as a pixel, whichever
// end red is on.
constexpr uint32_t kBackground = 0xEDEDED;

// The smallest rectangle holding every pixel that is not the background.
RECT Drawn(const Ui::Test::Image& image, bool blackOnly, int rows = 1 << 20)
{
    // The box starts inside out, so the first matching pixel sets all four sides. If none matches,
    // left stays greater than right and top stays at the image height, which the checks below rely
    // on.
    RECT box{image.width, image.height, -1, -1};
    for (int y = 0; y < std::min(image.height, rows); ++y)
        for (int x = 0; x < image.width; ++x) {
            // The top byte is dropped so that alpha does not affect the comparison.
            const uint32_t pixel = image.pixels[static_cast<size_t>(y * image.width + x)] & 0xFFFFFF;
            if (pixel == kBackground || (blackOnly && pixel > 0x101010))
                continue;
            box.left = std::min<LONG>(box.left, x);
            box.top = std::min<LONG>(box.top, y);
            box.right = std::max<LONG>(box.right, x + 1);
            box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
}

class WaitSpinner : public GdiplusTest::Started {
protected:
    std::unique_ptr<CWaitSpinner> Make(int width, int height, const wchar_t* caption)
    {
        auto spinner = std::make_unique<CWaitSpinner>();
        HWND window = CreateWindowEx(0, WC_STATIC, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parent.m_hWnd,
                                     reinterpret_cast<HMENU>(21003), nullptr, nullptr);
        // Subclassing routes the plain static window's messages to the spinner, so the tests can
        // drive it with SendMessage.
        EXPECT_TRUE(spinner->SubclassWindow(window));
        spinner->caption = caption;
        // GDI+ style 1 is bold. With a size of 16 the caption's expected place differs from that
        // of the default 12.
        spinner->fontStyle = 1;
        spinner->fontSize = 16;
        spinner->background = kBackground;
        return spinner;
    }
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Spinner", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
    }
    CWnd parent;
};

} // namespace

TEST_F(WaitSpinner, FramesWrapAndOtherTimersChangeNothing)
{
    auto spinner = Make(60, 80, L"");
    // Starting at 0, 37 ticks reach the last picture; timer 101 must leave it there, and one more
    // tick of the spinner's own timer wraps it.
    for (int tick = 0; tick < 37; ++tick)
        spinner->SendMessage(WM_TIMER, IDT_WAIT_SPINNER);
    EXPECT_EQ(spinner->frame, 37);
    spinner->SendMessage(WM_TIMER, 101);
    EXPECT_EQ(spinner->frame, 37);
    spinner->SendMessage(WM_TIMER, IDT_WAIT_SPINNER);
    EXPECT_EQ(spinner->frame, 0);
}

TEST_F(WaitSpinner, PlacesThePictureAndTheCaption)
{
    struct Case {
        int width, height;
        const wchar_t* caption;
        LONG left, top; // of the picture's 36 x 48 cell
    };
    // Traced through DrawFrame: (100 - 36) / 2 = 32 and (100 - 48) / 2 = 26; with a caption 140 /
    // 2 - 48 = 22; at 20 x 30 both results are negative and become 0.
    const Case cases[] = {
        {100, 100, L"", 32, 26},                      // centred both ways
        {100, 140, L"Logging In...", 32, 22},         // bottom edge at the middle
        {20, 30, L"", 0, 0},                          // too small: at the corner
    };
    for (const Case& c : cases) {
        auto spinner = Make(c.width, c.height, c.caption);
        const Ui::Test::Image image = Ui::Test::RenderWindow(spinner->m_hWnd);
        // Stopping at the cell's bottom row keeps the caption out of the wheel's box: the scan
        // ends at 70 and the caption starts near 86.
        const RECT wheel = Drawn(image, false, c.top + 48);
        ASSERT_LT(wheel.left, wheel.right) << "the wheel is drawn";
        EXPECT_GE(wheel.left, c.left) << c.width << "x" << c.height;
        EXPECT_GE(wheel.top, c.top) << c.width << "x" << c.height;
        // The right and bottom limits are checked only where the whole cell fits and no caption
        // shares the image.
        if (c.width >= 36 && c.height >= 48 && !*c.caption) {
            EXPECT_LE(wheel.right, c.left + 36);
            EXPECT_LE(wheel.bottom, c.top + 48);
        }
        if (*c.caption) {
            // The caption starts one font size below the picture.
            RECT text = Drawn(image, true);
            // For the captioned case this is 22 + 48 + 16 - 2 = 84, two pixels of slack above the
            // layout's top.
            EXPECT_GE(text.top, c.top + 48 + 16 - 2) << "caption top";
            EXPECT_LT(text.top, c.height) << "a caption is drawn";
        }
    }
}
