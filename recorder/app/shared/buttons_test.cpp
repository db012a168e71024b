// The picture button's states, sizes and focus; the round buttons with an
// icon above or beside the caption.
#include "recorder/app/shared/ovanta_button.h"
#include "recorder/app/shared/round_button_with_icon.h"

#include "foundation/controls/bitmap_dc.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/sys_colors.h"
#include "recorder/app/shared/shared_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace SharedTest;

// Checks the picture button and the round icon buttons by reading pixels of what they draw. The
// fixture starts GDI+ and opens a bare popup host; Make then creates a real button window on it
// and subclasses that with the object under test. Draw hands a picture button a hand-built draw
// request on an off-screen DC, while Render repaints a live window and takes its picture. The
// tests compare sample points, column ranges or a golden picture with what they expect. The button
// objects are locals of the tests, so they are gone before TearDown destroys the host and stops
// GDI+.
class Buttons : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        ASSERT_TRUE(host.CreateEx(0, nullptr, L"Buttons", WS_POPUP | WS_VISIBLE, CRect(0, 0, 420, 200), nullptr, 0));
    }
    void TearDown() override
    {
        host.DestroyWindow();
        GdiplusTest::Started::TearDown();
    }

    // A push button window of the host, subclassed by button.
    void Make(CButton& button, const wchar_t* caption, CRect rect, int id, DWORD style = BS_OWNERDRAW)
    {
        // For a child window the menu argument carries the control id, hence the cast from int
        // through a pointer-sized integer.
        const HWND window = ::CreateWindowEx(0, WC_BUTTON, caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style,
                                             rect.left, rect.top, rect.Width(), rect.Height(), host.m_hWnd,
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        // A fatal assertion in a helper leaves only the helper, so after a failure here the
        // calling test still goes on with an unattached button.
        ASSERT_TRUE(button.SubclassWindow(window));
    }

    // The round buttons as the post-recording page colours them.
    static void PageColours(CRoundButtonWithIcon& button)
    {
        // The colours are greys with three equal bytes, so the byte order of a COLORREF does not
        // matter here.
        button.SetColors(0xBEBEBE, 0x8E8E8E, 0xFFFFFF, 0x646464);
        CRect rect;
        button.GetWindowRect(&rect);
        // The outline is built from the window's present size, so Make has to run first, and a
        // later resize would need a new path.
        button.BuildShapePath(0, 0, rect.Width(), rect.Height(), 5);
    }

    // Pumping lets the pending paint message run, so a field such as hover that a test has just
    // set is already visible in the picture.
    static Ui::Test::Image Render(CWnd& window)
    {
        window.Invalidate();
        MfcTest::Pump();
        return Ui::Test::RenderWindow(window.m_hWnd);
    }

    // The picture button drawn off-screen in the given item state.
    static QVXCtrl::QVXGDI::BitmapDC* Draw(COvantaButton& button, CDC& screen, UINT state, int width = 40,
                                           int height = 20)
    {
        // The caller owns the returned DC; the tests put it into a unique_ptr.
        auto* dc = new QVXCtrl::QVXGDI::BitmapDC(&screen, width, height);
        // An odd, nearly black colour fills the DC first, so that a pixel the button failed to
        // paint cannot pass for a picture or background colour.
        dc->FillSolidRect(0, 0, width, height, RGB(1, 2, 3));
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        // The request has to name the button's own window, because DrawItem ignores one made for
        // another control.
        item.hwndItem = button.m_hWnd;
        item.itemState = state;
        item.hDC = dc->GetSafeHdc();
        item.rcItem = RECT{0, 0, width, height};
        button.DrawItem(&item);
        return dc;
    }

    // Members are built in order of declaration, so the application object exists before the host
    // window object and outlives it.
    CWinApp app{L"Shared Buttons Test"};
    CWnd host;
};

TEST_F(Buttons, ThePictureButtonShowsTheImageOfItsState)
{
    COvantaButton bare, pictured;
    Make(bare, L"", CRect(10, 10, 50, 30), 101);
    Make(pictured, L"", CRect(60, 10, 100, 30), 102);
    EXPECT_FALSE(bare.SetImages(0, 0, 0, 0)) << "no such resources";
    EXPECT_TRUE(pictured.SetImages(kNormalPng, kHoverPng, kPressedPng, kDisabledPng));
    // The background is a light grey that differs from the marker fill, which lets the bare button
    // prove that it painted at all.
    bare.background.SetColor(Gdiplus::Color(0xFFF0F0F0));
    pictured.background.SetColor(Gdiplus::Color(0xFFF0F0F0));

    CClientDC screen(&host);
    // The rows fix the precedence of the states: disabled wins over selected, and selected wins
    // over hover. For example, selected with hover shows the pressed picture, and disabled with
    // selected shows the disabled one.
    const struct {
        UINT state;
        bool hover;
        COLORREF shown;
    } cases[] = {
        {0, false, kNormalColour},
        {0, true, kHoverColour},
        {ODS_SELECTED, false, kPressedColour},
        {ODS_SELECTED, true, kPressedColour},
        {ODS_DISABLED, true, kDisabledColour},
        {ODS_DISABLED | ODS_SELECTED, false, kDisabledColour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " hover " << c.hover);
        pictured.hover = c.hover;
        bare.hover = c.hover;
        std::unique_ptr<CDC> shown(Draw(pictured, screen, c.state));
        // The first and last pixel of the 40 x 20 item are read besides the middle, so the picture
        // must cover the item right into its corners.
        for (const POINT p : {POINT{0, 0}, POINT{20, 10}, POINT{39, 19}})
            EXPECT_EQ(shown->GetPixel(p.x, p.y), c.shown) << p.x << "," << p.y;
        std::unique_ptr<CDC> background(Draw(bare, screen, c.state));
        EXPECT_EQ(background->GetPixel(20, 10), RGB(0xF0, 0xF0, 0xF0)) << "without images only the background";
    }

    // Stretched over a larger item.
    std::unique_ptr<CDC> large(Draw(pictured, screen, 0, 80, 60));
    // Pixel (79, 59) is the last one of an 80 x 60 item, far outside the picture's own 40 x 20, so
    // it has the colour only if the picture was stretched.
    EXPECT_EQ(large->GetPixel(79, 59), kNormalColour);
    // A draw request of another control draws nothing.
    DRAWITEMSTRUCT other{};
    other.CtlType = ODT_BUTTON;
    // The request is complete except that it names the other button's window, so the marker colour
    // must survive in the middle of the item.
    other.hwndItem = bare.m_hWnd;
    QVXCtrl::QVXGDI::BitmapDC untouched(&screen, 40, 20);
    untouched.FillSolidRect(0, 0, 40, 20, RGB(1, 2, 3));
    other.hDC = untouched.GetSafeHdc();
    other.rcItem = RECT{0, 0, 40, 20};
    pictured.DrawItem(&other);
    EXPECT_EQ(untouched.GetPixel(20, 10), RGB(1, 2, 3));
}

TEST_F(Buttons, TheMouseLightsThePictureButtonAndItShowsTheHand)
{
    COvantaButton button;
    Make(button, L"", CRect(60, 10, 100, 30), 103);
    button.SetImages(kNormalPng, kHoverPng, kPressedPng, kDisabledPng);
    MfcTest::Pump();
    EXPECT_EQ(Ui::Test::RenderWindow(button.m_hWnd).At(20, 10), kNormalColour);
    const POINT centre = MfcTest::CenterOf(button.m_hWnd);
    Ui::Test::MoveMouse(centre.x, centre.y);
    MfcTest::Pump();
    EXPECT_TRUE(button.hover);
    EXPECT_EQ(Ui::Test::RenderWindow(button.m_hWnd).At(20, 10), kHoverColour);
    EXPECT_EQ(::GetCursor(), ::LoadCursor(nullptr, IDC_HAND));
    // The host lies at the screen's origin and the button's centre is near (80, 20), so the
    // pointer goes to about (280, 170): off the button but still over the 420 x 200 host.
    Ui::Test::MoveMouse(centre.x + 200, centre.y + 150);
    MfcTest::Pump();
    EXPECT_FALSE(button.hover);
    EXPECT_EQ(Ui::Test::RenderWindow(button.m_hWnd).At(20, 10), kNormalColour);
}

TEST_F(Buttons, ThePictureButtonTakesItsImagesSize)
{
    COvantaButton scaled, fitted, empty;
    Make(scaled, L"", CRect(10, 10, 30, 20), 104);
    Make(fitted, L"", CRect(10, 40, 110, 90), 105);
    Make(empty, L"", CRect(10, 100, 33, 117), 106);
    scaled.SetImages(kNormalPng, kHoverPng, kPressedPng, kDisabledPng);
    // The scale is set before SizeToImage because that call works out the window size from it.
    scaled.dpiScale = 1.5;
    scaled.SizeToImage();
    fitted.SetImages(kSquarePng, kSquarePng, kSquarePng, kSquarePng);
    fitted.ScaleToFit();
    empty.SizeToImage();
    empty.ScaleToFit();
    // The scaled button becomes 40 * 1.5 = 60 by 20 * 1.5 = 30. The fitted one may grow by 100 /
    // 40 = 2.5 across but only by 50 / 40 = 1.25 down; the smaller factor keeps the proportions
    // and gives 50 x 50. Both keep their top left corner.
    const struct {
        COvantaButton* button;
        CRect window;
    } cases[] = {
        {&scaled, CRect(10, 10, 70, 40)},      // 40 x 20 at 1.5, not moved
        {&fitted, CRect(10, 40, 60, 90)},      // 40 x 40 into 100 x 50
        {&empty, CRect(10, 100, 33, 117)},     // no image: unchanged
    };
    for (const auto& c : cases) {
        CRect rect;
        c.button->GetWindowRect(&rect);
        // GetWindowRect answers in screen coordinates, whereas the expected rectangles are in the
        // host's, as they were given to Make.
        host.ScreenToClient(&rect);
        EXPECT_EQ(rect, c.window);
    }
}

TEST_F(Buttons, TheFocusRectangleLiesInsideTheItemUnlessItCoversIt)
{
    COvantaButton button;
    Make(button, L"", CRect(10, 10, 50, 30), 107);
    button.SetImages(kNormalPng, kHoverPng, kPressedPng, kDisabledPng);
    // The real focus and the ODS_FOCUS flag of the request are set together, and further down both
    // are taken away together.
    button.SetFocus();
    ASSERT_EQ(::GetFocus(), button.m_hWnd);
    CClientDC screen(&host);
    // The dotted rectangle changes some pixels of its row and none outside it.
    auto changedInRow = [](CDC& dc, int y, int from, int to) {
        // Counts the pixels from column from up to, but not including, to that no longer have the
        // picture's plain colour.
        int changed = 0;
        for (int x = from; x < to; ++x)
            changed += dc.GetPixel(x, y) != kNormalColour;
        return changed;
    };
    std::unique_ptr<CDC> inset(Draw(button, screen, ODS_FOCUS));
    // The inset rectangle has its top edge in row 4, between columns 4 and 36. A dotted line
    // changes about half of those 32 pixels, so more than 8 is a cautious bound that does not
    // depend on where the dots start.
    EXPECT_GT(changedInRow(*inset, 4, 4, 36), 8);
    EXPECT_EQ(changedInRow(*inset, 0, 0, 40), 0);
    EXPECT_EQ(changedInRow(*inset, 3, 0, 40), 0);
    EXPECT_EQ(changedInRow(*inset, 10, 5, 35), 0) << "inside the rectangle";
    button.fullFocusRect = true;
    std::unique_ptr<CDC> full(Draw(button, screen, ODS_FOCUS));
    // With fullFocusRect the edge moves out to row 0, and the former row 4 has to stay plain.
    EXPECT_GT(changedInRow(*full, 0, 0, 40), 8);
    EXPECT_EQ(changedInRow(*full, 4, 4, 36), 0);
    button.fullFocusRect = false;
    host.SetFocus();
    std::unique_ptr<CDC> unfocused(Draw(button, screen, 0));
    EXPECT_EQ(changedInRow(*unfocused, 4, 0, 40), 0);
}

TEST_F(Buttons, TheRoundButtonShowsItsIconAndStateColours)
{
    CRoundButtonWithIcon button(kIconPng, kDisabledIconPng);
    Make(button, L"Submit", CRect(10, 10, 130, 50), 110, BS_PUSHBUTTON);
    PageColours(button);
    // One button runs through all the rows, so every row sets hover, checked and the enabled state
    // anew and nothing is left over from the row before. Pressed is the flat case, with the same
    // colour at the top and at the bottom.
    const struct {
        const char* state;
        bool hover;
        int checked;
        bool enabled;
        COLORREF top, bottom;
    } cases[] = {
        // At y 3 and 33 of 40: the gradient from the fill to the second colour.
        {"normal", false, 0, true, RGB(0xBE, 0xBE, 0xBE), RGB(0xF5, 0xF5, 0xF5)},
        {"hover", true, 0, true, RGB(0xD2, 0xD2, 0xD2), RGB(0xF7, 0xF7, 0xF7)},
        {"pressed", false, 1, true, RGB(0xAA, 0xAA, 0xAA), RGB(0xAA, 0xAA, 0xAA)},
        {"disabled", false, 0, false, RGB(0xD2, 0xD2, 0xD2), RGB(0xF7, 0xF7, 0xF7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        button.hover = c.hover;
        button.checked = c.checked;
        button.EnableWindow(c.enabled);
        const Ui::Test::Image shown = Render(button);
        // Column 8 is well left of the icon, so the samples there show the gradient alone.
        EXPECT_TRUE(Near(shown.At(8, 3), c.top, 8)) << std::hex << shown.At(8, 3);
        EXPECT_TRUE(Near(shown.At(8, 33), c.bottom, 12)) << std::hex << shown.At(8, 33);
        // 24 px wide drawn at 18, centred, over the upper three quarters.
        EXPECT_TRUE(Near(shown.At(60, 12), kIconColour, 30)) << "the normal icon in every state";
        // An 18 px icon centred on the 120 px button covers about columns 51 to 69, so 49 and 71
        // lie just outside it. At its natural 24 px it would reach from 48 to 72 and cover both.
        EXPECT_FALSE(Near(shown.At(49, 12), kIconColour, 60)) << "left of the 18 px icon";
        EXPECT_FALSE(Near(shown.At(71, 12), kIconColour, 60)) << "right of it";
        // The outline colour is demanded only while the button is enabled; for the disabled row
        // this check passes whatever the pixel is.
        EXPECT_TRUE(Near(shown.At(0, 20), RGB(0x64, 0x64, 0x64), 50) || !c.enabled) << "the outline";
    }
}

TEST_F(Buttons, WithoutAnIconTheRoundButtonDrawsAsItsBase)
{
    CRoundButtonWithIcon plain;
    QVXCtrl::COvantaRoundRectButton base;
    Make(plain, L"Submit", CRect(10, 10, 130, 50), 111, BS_PUSHBUTTON);
    Make(base, L"Submit", CRect(10, 60, 130, 100), 112, BS_PUSHBUTTON);
    // The two buttons have different types, so both pointers are cast to the common base to share
    // one list. They get the same 120 x 40 path, which leaves the missing icon as the one thing
    // that could make them differ.
    for (QVXCtrl::QVXRoundRectButton* b : {static_cast<QVXCtrl::QVXRoundRectButton*>(&plain),
                                           static_cast<QVXCtrl::QVXRoundRectButton*>(&base)})
        b->BuildShapePath(0, 0, 120, 40, 5);
    for (bool enabled : {true, false}) {
        plain.EnableWindow(enabled);
        base.EnableWindow(enabled);
        EXPECT_EQ(Ui::Test::CountDifferentPixels(Render(plain), Render(base)), 0) << enabled;
    }
}

// The first and last columns from x0 on with a pixel near colour in rows
// y0 to y1; -1 when there is none.
std::pair<int, int> ColumnsOf(const Ui::Test::Image& image, COLORREF colour, int tolerance, int x0 = 0, int y0 = 0,
                              int y1 = -1)
{
    // A negative y1 stands for the last row of the image; y1 itself is included in the search.
    if (y1 < 0)
        y1 = image.height - 1;
    int first = -1, last = -1;
    for (int x = x0; x < image.width; ++x)
        for (int y = y0; y <= y1; ++y)
            if (Near(image.At(x, y), colour, tolerance)) {
                if (first < 0)
                    first = x;
                // Columns are visited from left to right, so the latest match is also the
                // rightmost; one matching pixel is enough for a column.
                last = x;
                break;
            }
    return {first, last};
}

TEST_F(Buttons, SideBySideCentresIconGapAndCaptionAsOneGroup)
{
    CRoundButtonWithIconSideBySide button(kIconPng, kDisabledIconPng);
    Make(button, L"Discard", CRect(10, 10, 170, 50), 113, BS_PUSHBUTTON);
    PageColours(button);
    const Ui::Test::Image shown = Render(button);
    const auto [discLeft, discRight] = ColumnsOf(shown, kIconColour, 30);
    ASSERT_GE(discLeft, 0);
    EXPECT_NEAR(discRight - discLeft, 19, 1) << "the disc at its natural size";
    // The 24 x 24 icon around the disc, centred vertically.
    const int iconLeft = (discLeft + discRight + 1) / 2 - 12;
    // With a disc in columns 32 to 51, iconLeft is (32 + 51 + 1) / 2 - 12 = 30 and the disc's
    // middle column is 42.
    EXPECT_TRUE(Near(shown.At(iconLeft + 12, 20), kIconColour, 30));
    // A 24 px icon centred in 40 px takes rows 8 to 31, so row 7 is the last one above it.
    EXPECT_FALSE(Near(shown.At(iconLeft + 12, 7), kIconColour, 60)) << "above the icon";
    // The caption's dark pixels, right of the icon.
    const auto [textLeft, textRight] = ColumnsOf(shown, ::GetSysColor(COLOR_BTNTEXT), 90, iconLeft + 24, 5, 34);
    ASSERT_GT(textLeft, 0);
    EXPECT_NEAR(textLeft - (iconLeft + 24), 5, 2) << "5 px apart";
    // Compares the two free margins: iconLeft columns before the icon and 160 - 1 - textRight
    // after the last caption pixel.
    EXPECT_NEAR(iconLeft, 160 - 1 - textRight, 3) << "the group is centred";

    button.EnableWindow(FALSE);
    const Ui::Test::Image disabled = Render(button);
    EXPECT_EQ(ColumnsOf(disabled, kIconColour, 30).first, -1);
    // The disabled icon must start in the same column as the normal one, so disabling does not
    // shift the layout. Starting at column 5 in the middle rows keeps the outline out of the
    // search.
    EXPECT_EQ(ColumnsOf(disabled, kDisabledIconColour, 8, 5, 15, 25).first, discLeft) << "the disabled icon";
    EXPECT_EQ(ColumnsOf(disabled, ::GetSysColor(COLOR_BTNTEXT), 20, 5, 5, 34).first, -1) << "no dark text";
    EXPECT_GT(ColumnsOf(disabled, ::GetSysColor(COLOR_GRAYTEXT), 20, iconLeft + 24, 5, 34).first, 0) << "grey text";
}

TEST_F(Buttons, TheRoundButtonsLookAsReviewed)
{
    // Top row: normal, hover, pressed, disabled; below them the side-by-side
    // one enabled and disabled, and one whose icon is missing.
    CRoundButtonWithIcon states[4] = {{int(kIconPng), int(kDisabledIconPng)},
                                      {int(kIconPng), int(kDisabledIconPng)},
                                      {int(kIconPng), int(kDisabledIconPng)},
                                      {int(kIconPng), int(kDisabledIconPng)}};
    CRoundButtonWithIconSideBySide side[2] = {{int(kIconPng), int(kDisabledIconPng)},
                                              {int(kIconPng), int(kDisabledIconPng)}};
    CRoundButtonWithIcon missing(4999, 4999);
    for (int i = 0; i < 4; ++i) {
        // The four buttons are 90 px wide with a 10 px gap; the last one ends at 400, inside the
        // 420 px host.
        Make(states[i], L"Submit", CRect(10 + 100 * i, 10, 100 + 100 * i, 60), 120 + i, BS_PUSHBUTTON);
        PageColours(states[i]);
    }
    states[1].hover = true;
    states[2].checked = 1;
    states[3].EnableWindow(FALSE);
    for (int i = 0; i < 2; ++i) {
        Make(side[i], L"Discard", CRect(10 + 140 * i, 80, 140 + 140 * i, 110), 130 + i, BS_PUSHBUTTON);
        PageColours(side[i]);
    }
    side[1].EnableWindow(FALSE);
    Make(missing, L"Trim", CRect(300, 80, 390, 110), 132, BS_PUSHBUTTON);
    PageColours(missing);
    // Hover, checked and the enabled state were changed after the windows were made, so a repaint
    // has to run before the host is pictured.
    host.Invalidate();
    MfcTest::Pump();
    Vorlane::Testing::ExpectMatchesGolden(Ui::Test::RenderWindow(host.m_hWnd), VORLANE_SHARED_GOLDEN_DIR,
                                          "round_buttons_with_icon", {24, 0.01});
}

} // namespace
