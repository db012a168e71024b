/*
 * Paints a real owner-drawn group box on a popup page, renders it to an image and compares pixels
 * at chosen points. The fixture creates the page, and each test makes its box with Make, adjusts
 * colours and then forces a repaint. Rows near the title are taken relative to lastTitleHeight,
 * since the text height depends on the font, so they can be read only after a paint.
 */
#include "foundation/controls/group_box.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/controls/control_constants.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class GroupBoxTest : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because Make later builds GDI+ fonts and brushes.
        GdiplusTest::Started::SetUp();
        ASSERT_TRUE(m_parent.CreateEx(0, nullptr, L"Page", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr,
                                      0));
    }

    void Make(const wchar_t* text)
    {
        m_box = std::make_unique<QVXStaticGroupBox>();
        // SS_OWNERDRAW makes the static ask for its drawing through DrawItem. The box is 300 by
        // 200 at (20, 20), so box coordinates are page coordinates minus 20.
        HWND box = CreateWindowEx(0, WC_STATIC, text, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 20, 20, 300, 200,
                                  m_parent.m_hWnd, reinterpret_cast<HMENU>(7), nullptr, nullptr);
        ASSERT_TRUE(m_box->SubclassWindow(box));
        m_box->area.SetBodyColor(RGB(255, 255, 255));
        // A tint unlike the white body and the grey bands, so that a background pixel can be told
        // apart.
        m_box->area.backgroundBrush->SetColor(Gdiplus::Color(255, 200, 220, 240));
    }

    CWinApp m_app{L"Group Test"};
    CWnd m_parent;
    std::unique_ptr<QVXStaticGroupBox> m_box;   // made once GDI+ runs
};

// Compares channel by channel, since gradients and anti-aliased edges seldom hit a colour exactly.
bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

TEST_F(GroupBoxTest, PaintsTitleShadowBodyAndBorder)
{
    Make(L"Recording");
    m_box->Invalidate();
    MfcTest::Pump();
    const auto image = Ui::Test::RenderWindow(m_box->m_hWnd);
    const int title = m_box->area.lastTitleHeight;
    // Above 10 means that the text was measured, as 10 is the height without any text.
    EXPECT_GT(title, 10);
    EXPECT_TRUE(Near(image.At(150, 1), RGB(0xFB, 0xFB, 0xFB), 6));            // title gradient, top
    EXPECT_TRUE(Near(image.At(150, title - 1), RGB(0xE1, 0xE1, 0xE1), 8));    // and bottom
    EXPECT_TRUE(Near(image.At(150, title + 1), RGB(0xD4, 0xD4, 0xD4), 12));   // shadow band
    EXPECT_EQ(image.At(150, 100), RGB(255, 255, 255));                        // body
    EXPECT_TRUE(Near(image.At(0, 100), RGB(0xC2, 0xC2, 0xC2), 30));           // border
    EXPECT_EQ(image.At(1, 1), RGB(200, 220, 240));                            // round corner: background
}

TEST_F(GroupBoxTest, AnEmptyTextStillHasATitleBandOfTen)
{
    Make(L"");
    m_box->Invalidate();
    MfcTest::Pump();
    EXPECT_EQ(m_box->area.lastTitleHeight, 10);
}

TEST_F(GroupBoxTest, AnOverlappingSiblingKeepsItsPixels)
{
    Make(L"Camera");
    m_box->area.SetBodyColor(RGB(0, 0, 255));
    CWnd sibling;
    // In box coordinates the sibling covers (80, 80) to (140, 120). The point (100, 100) checked
    // below lies inside it and (200, 150) outside.
    ASSERT_TRUE(sibling.CreateEx(0, nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(100, 100, 160, 140), &m_parent, 9));
    // The sibling lies below the box in z-order, so only the clip keeps it safe.
    ::SetWindowPos(sibling.m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    MfcTest::Pump();
    // The reference image is taken before the box is repainted.
    const auto before = Ui::Test::RenderWindow(sibling.m_hWnd);
    m_box->Invalidate();
    m_box->UpdateWindow();
    MfcTest::Pump();
    EXPECT_EQ(Ui::Test::CountDifferentPixels(before, Ui::Test::RenderWindow(sibling.m_hWnd)), 0);
    const auto box = Ui::Test::RenderWindow(m_box->m_hWnd);
    EXPECT_NE(box.At(100, 100), RGB(0, 0, 255));   // the sibling's area, not the body
    EXPECT_EQ(box.At(200, 150), RGB(0, 0, 255));
}

TEST_F(GroupBoxTest, TwoToneTitlesFillTheLowerHalfOnItsOwn)
{
    Make(L"Audio");
    m_box->area.SetSingleGradientTitle(false);
    // Equal start and end colours make the lower half flat, so its pixel can be compared exactly,
    // while the upper half keeps its default gradient.
    m_box->area.SetLowerTitleGradientStart(0xFF00FF00);
    m_box->area.SetLowerTitleGradientEnd(0xFF00FF00);
    m_box->Invalidate();
    MfcTest::Pump();
    const auto image = Ui::Test::RenderWindow(m_box->m_hWnd);
    const int title = m_box->area.lastTitleHeight;
    EXPECT_EQ(image.At(150, title - 2), RGB(0, 255, 0));
    EXPECT_TRUE(Near(image.At(150, 1), RGB(0xFB, 0xFB, 0xFB), 8));
}

} // namespace
