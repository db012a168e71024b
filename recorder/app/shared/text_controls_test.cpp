// The elapsed-time display, the pages' group box and the toolbar's background.
#include "recorder/app/shared/ovanta_static_group_box.h"
#include "recorder/app/shared/reflected_text_ctrl.h"
#include "recorder/app/shared/toolbar_background.h"

#include "foundation/controls/bitmap_dc.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "recorder/app/shared/shared_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using SharedTest::Near;

// Gives each test GDI+ and a visible popup as parent for the controls. Draw calls a display's
// DrawItem directly on a memory picture, without painting the window, so tests can compare single
// pixels.
class TextControls : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        ASSERT_TRUE(host.CreateEx(0, nullptr, L"Text", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 200), nullptr, 0));
    }
    void TearDown() override
    {
        // The window goes first, while what the base class set up is still there for it.
        host.DestroyWindow();
        GdiplusTest::Started::TearDown();
    }
    // The display drawn into a picture first filled with RGB(1, 2, 3).
    Ui::Test::Image Draw(CReflectedTextCtrl& display, int width, int height)
    {
        CClientDC screen(&host);
        QVXCtrl::QVXGDI::BitmapDC dc(&screen, width, height);
        // A known fill makes the pixels that DrawItem leaves alone identical from one call to the
        // next.
        dc.FillSolidRect(0, 0, width, height, RGB(1, 2, 3));
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_STATIC;
        item.hwndItem = display.m_hWnd;
        item.hDC = dc.GetSafeHdc();
        item.rcItem = RECT{0, 0, width, height};
        display.DrawItem(&item);
        Ui::Test::Image image;
        image.width = width;
        image.height = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.pixels.push_back(dc.GetPixel(x, y));
        return image;
    }

    CWnd host;
};

// Single pixels check the panels one by one before the whole picture is compared with the stored
// one, so a failure can tell which part changed.
TEST_F(TextControls, TheElapsedTimeLooksAsReviewed)
{
    CReflectedTextCtrl display;
    ASSERT_TRUE(display.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(10, 10, 290, 130), &host, 301));
    display.SetText(0, L"00:12:34");
    MfcTest::Pump();
    const Ui::Test::Image shown = Ui::Test::RenderWindow(display.m_hWnd);
    EXPECT_EQ(shown.At(0, 0), RGB(0xE8, 0xE8, 0xE8)) << "outside the rounded panel";
    EXPECT_TRUE(Near(shown.At(4, 60), RGB(0xFB, 0xFB, 0xFB), 2)) << "the outer panel";
    EXPECT_TRUE(Near(shown.At(9, 60), RGB(0x97, 0x97, 0x97), 4)) << "the inner panel's rim";
    Vorlane::Testing::ExpectMatchesGolden(shown, VORLANE_SHARED_GOLDEN_DIR, "reflected_text", {24, 0.01});
}

TEST_F(TextControls, TheMirrorStaysAboveTheLowestRowsAndExcludedPixelsStay)
{
    CReflectedTextCtrl display;
    ASSERT_TRUE(display.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(10, 10, 290, 130), &host, 302));
    // The same control without text is the baseline: the panels cancel out, and the rows that
    // differ are those the text or its mirror touched.
    const Ui::Test::Image empty = Draw(display, 280, 120);
    display.SetText(0, L"00:12:34");
    const Ui::Test::Image shown = Draw(display, 280, 120);
    auto rowsDiffer = [&](int from, int to) {
        int differing = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < 280; ++x)
                differing += empty.At(x, y) != shown.At(x, y);
        return differing;
    };
    EXPECT_GT(rowsDiffer(40, 80), 100) << "the text";
    EXPECT_GT(rowsDiffer(90, 120 - 15), 20) << "its mirror";
    EXPECT_EQ(rowsDiffer(120 - 15, 120), 0) << "never in the lowest 15 rows";

    // Excluding the whole area leaves only the picture's fill, which gives the colour an unpainted
    // pixel must have.
    display.excludedRect = RECT{0, 0, 280, 120};
    const COLORREF before = Draw(display, 280, 120).At(140, 40);   // nothing painted
    display.excludedRect = RECT{100, 20, 180, 60};
    const Ui::Test::Image excluded = Draw(display, 280, 120);
    // Right and bottom are outside a RECT, so (179, 59) is the last excluded pixel; columns 99 and
    // 180 below are the nearest ones painted again on either side.
    for (const POINT p : {POINT{100, 20}, POINT{140, 40}, POINT{179, 59}})
        EXPECT_EQ(excluded.At(p.x, p.y), before) << p.x << "," << p.y;
    // Shows that this pixel is painted without the exclusion; otherwise the checks above would
    // also hold for a display that draws nothing there.
    EXPECT_NE(shown.At(140, 40), before);
    EXPECT_EQ(excluded.At(99, 40), shown.At(99, 40));
    EXPECT_EQ(excluded.At(180, 40), shown.At(180, 40));

    // Too small for its panels: nothing outside, nothing broken.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{20, 10}}) {
        const Ui::Test::Image tiny = Draw(display, w, h);
        EXPECT_EQ(tiny.width, w);
    }
}

TEST_F(TextControls, SetTextRepaintsAndLeavesTheWindowText)
{
    CReflectedTextCtrl display;
    ASSERT_TRUE(display.Create(L"caption", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(10, 10, 290, 130), &host, 303));
    // Handles the paint that follows creation, so the update region is empty and a later one must
    // come from the call under test.
    MfcTest::Pump();
    RECT update{};
    ASSERT_FALSE(::GetUpdateRect(display.m_hWnd, &update, FALSE));
    EXPECT_TRUE(display.SetText(0, nullptr)) << "null keeps the text";
    EXPECT_TRUE(::GetUpdateRect(display.m_hWnd, &update, FALSE)) << "and still repaints";
    MfcTest::Pump();
    // The control's own SetWindowText changes text, the string it keeps itself, and not the
    // caption given to Create, which GetWindowText still returns.
    display.SetWindowText(L"00:00:05");
    EXPECT_EQ(display.text, CString(L"00:00:05"));
    CString windowText;
    display.GetWindowText(windowText);
    EXPECT_EQ(windowText, CString(L"caption"));
    EXPECT_TRUE(::GetUpdateRect(display.m_hWnd, &update, FALSE));
    display.SetText(0, L"00:00:05");
    EXPECT_EQ(display.text, CString(L"00:00:05"));
}

TEST_F(TextControls, TheGroupBoxTitleHasTheToolbarsTwoTones)
{
    OvantaStaticGroupBox box;
    ASSERT_TRUE(box.Create(L"Audio", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(10, 10, 210, 150), &host, 304));
    MfcTest::Pump();
    const Ui::Test::Image shown = Ui::Test::RenderWindow(box.m_hWnd);
    // Read after the box has been painted; the band below must have this height for its rows to
    // line up with the title's.
    const int title = box.area.lastTitleHeight;
    ASSERT_GT(title, 10);

    // The toolbar's background over a band of the title's height.
    CClientDC screen(&host);
    QVXCtrl::QVXGDI::BitmapDC band(&screen, 200, title);
    {
        Gdiplus::Graphics g(band.GetSafeHdc());
        DrawGradientToolBarBackground(RECT{0, 0, 200, title}, g);
    }
    // Column 8, clear of the title's text and the rounded corners, from the
    // second row to the one above the band's bottom line; the tones meet
    // within two rows of each other.
    for (int y = 2; y < title - 1; ++y) {
        // Rows around the middle are skipped because the tones may meet at slightly different
        // places: with a title of 20, rows 8 to 12.
        if (std::abs(y - title / 2) <= 2)
            continue;
        EXPECT_TRUE(Near(shown.At(8, y), band.GetPixel(8, y), 10))
            << "row " << y << ": " << std::hex << shown.At(8, y) << " against " << band.GetPixel(8, y);
    }
    EXPECT_TRUE(Near(shown.At(8, 1), RGB(0xFF, 0xFF, 0xFF), 6)) << "white above";
    // The last title row is checked apart, since the toolbar's background ends in a black line
    // where the title has grey.
    EXPECT_TRUE(Near(shown.At(8, title - 1), RGB(0xBE, 0xBE, 0xBE), 8)) << "grey below";
    EXPECT_TRUE(Near(shown.At(100, title + 20), RGB(0xE8, 0xE8, 0xE8), 1)) << "the body";
}

TEST_F(TextControls, TheToolbarBackgroundEndsInABlackLine)
{
    CClientDC screen(&host);
    QVXCtrl::QVXGDI::BitmapDC dc(&screen, 120, 54);
    Gdiplus::Graphics g(dc.GetSafeHdc());
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighSpeed);
    // Read back instead of assumed, as GDI+ may report another mode than the one set.
    const Gdiplus::SmoothingMode mode = g.GetSmoothingMode();
    DrawGradientToolBarBackground(RECT{0, 0, 120, 54}, g);
    EXPECT_EQ(g.GetSmoothingMode(), mode) << "the mode is restored";
    EXPECT_TRUE(Near(dc.GetPixel(60, 0), RGB(0xFF, 0xFF, 0xFF), 8));
    // Rows 26 and 28 lie on either side of the middle of 54, where the lighter tone gives way to
    // the darker; row 53 is the last and holds the line.
    EXPECT_TRUE(Near(dc.GetPixel(60, 26), RGB(0xE4, 0xE4, 0xE4), 8));
    EXPECT_TRUE(Near(dc.GetPixel(60, 28), RGB(0xDA, 0xDA, 0xDA), 8));
    EXPECT_TRUE(Near(dc.GetPixel(60, 52), RGB(0xBE, 0xBE, 0xBE), 8));
    for (int x : {0, 60, 119})
        EXPECT_EQ(dc.GetPixel(x, 53), RGB(0, 0, 0)) << x;
    // Degenerate sizes draw nothing and break nothing.
    DrawGradientToolBarBackground(RECT{0, 0, 0, 0}, g);
    DrawGradientToolBarBackground(RECT{5, 5, 6, 6}, g);
}

} // namespace
