// The upload dialogs' heading strip: where its pictures and texts go and
// what a rendered strip shows.

#include "recorder/upload/image_and_text_banner.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/test_api.h"
#include "platform/win32/resources.h"

#include <gtest/gtest.h>

namespace {

// kTitle and kText are registered as strings in SetUp. kNoPicture stands for an id without a
// picture, so its banner has to do without the left image.
constexpr UINT kTitle = 7401, kText = 7402, kPicture = 2159, kNoPicture = 7499;

// Gives each test running GDI+, the two strings and a visible 400 x 70 parent window.
class Banner : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        // The base comes first, since GDI+ has to be running before a banner loads its pictures.
        GdiplusTest::Started::SetUp();
        Win32::RegisterStringTable(nullptr, {{kTitle, L"Upload Media"}, {kText, L"Prepare media & check"}});
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Banner", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 70), nullptr, 0));
    }
    void TearDown() override { parent.DestroyWindow(); }

    // Makes a real static control with SS_OWNERDRAW, so that painting it reaches DrawItem. The id
    // 2160 lets the test find the window again. A failed ASSERT leaves only this helper, not the
    // calling test.
    void Subclass(CImageAndTextBanner& banner)
    {
        HWND window = CreateWindowEx(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 0, 0, 400, 70,
                                     parent.m_hWnd, reinterpret_cast<HMENU>(2160), nullptr, nullptr);
        ASSERT_TRUE(banner.SubclassWindow(window));
    }

    CWnd parent;
};

bool IsBackground(COLORREF colour) { return colour == CImageAndTextBanner::kBackground; }

// True when some pixel of the rectangle is dark (text).
bool HasDarkPixel(const Ui::Test::Image& image, const CRect& rect)
{
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            // All three channels must be below 100, so a strong blue or red does not pass for
            // text.
            const COLORREF c = image.At(x, y);
            if (c != CLR_INVALID && GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100)
                return true;
        }
    return false;
}

} // namespace

// Checks the computed rectangles first, then renders the window and samples pixels at places taken
// from that layout.
TEST_F(Banner, PicturesAndTextsTakeTheirPlaces)
{
    struct Case {
        UINT picture;
        CRect leftImage; // for a 400 x 70 strip and the 48 x 48 picture
        int textStart;
    };
    const Case cases[] = {
        // Box 50 x 64 after 3 pixels around: the picture scales to 50 x 50.
        {kPicture, CRect(5, 10, 55, 60), 60},
        {kNoPicture, CRect(), 10},
    };
    for (const Case& c : cases) {
        CImageAndTextBanner banner(kTitle, kText, c.picture);
        Subclass(banner);
        CClientDC dc(&banner);
        const auto layout = banner.LayoutFor(dc, CSize(400, 70));
        EXPECT_EQ(layout.leftImage, c.leftImage) << c.picture;
        EXPECT_EQ(layout.title.left, c.textStart);
        EXPECT_EQ(layout.text.left, c.textStart);
        EXPECT_EQ(layout.title.right, 400 - c.textStart);
        // The right picture (80 x 48) at full height, flush right.
        EXPECT_EQ(layout.rightImage, CRect(400 - 80 * 70 / 48, 0, 400, 70));
        // Title, 5 pixels, text, centred as one block.
        EXPECT_EQ(layout.text.top, layout.title.bottom + 5);
        // Halving an odd remainder drops a pixel, so the space above and below may differ by one.
        EXPECT_LE(std::abs(layout.title.top - (70 - layout.text.bottom)), 1);
        EXPECT_GT(layout.title.Height(), layout.text.Height()) << "16 against 8 points";

        const Ui::Test::Image image = Ui::Test::RenderWindow(banner.m_hWnd);
        ASSERT_EQ(image.width, 400);
        EXPECT_TRUE(IsBackground(image.At(2, 2)));
        // The artwork starts at 400 - 116 = 284, so x = 250 is plain only if the title ends before
        // it.
        EXPECT_TRUE(IsBackground(image.At(250, layout.title.top + 2))) << "after the title, before the artwork";
        EXPECT_TRUE(HasDarkPixel(image, layout.title)) << "the title is drawn";
        EXPECT_TRUE(HasDarkPixel(image, layout.text)) << "the text is drawn";
        EXPECT_FALSE(HasDarkPixel(image, CRect(0, 0, c.textStart - 1, 70))) << "nothing dark left of the text";
        if (c.picture == kPicture) {
            // The arrow's shaft, in the middle of the drawn picture.
            const COLORREF arrow = image.At(30, 44);
            EXPECT_GT(GetBValue(arrow), GetRValue(arrow) + 80) << "the blue arrow";
        } else {
            EXPECT_TRUE(IsBackground(image.At(30, 44)));
        }
        // x = 360 lies inside the artwork, which spans 284 to 400.
        EXPECT_FALSE(IsBackground(image.At(400 - 40, 35))) << "the right artwork";
        // The object lets go of the window first; the window is then destroyed by id, so the next
        // case can use 2160 again.
        banner.UnsubclassWindow();
        ::DestroyWindow(::GetDlgItem(parent.m_hWnd, 2160));
    }
}
