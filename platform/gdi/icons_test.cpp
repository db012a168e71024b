/*
 * Tests icons from pixels to screen, and image lists filled from icons. Small synthetic pixel
 * arrays become icons, which are read back as bitmaps, rebuilt in grey, copied, drawn and
 * destroyed, and the results are checked pixel by pixel. Drawing goes to an off-screen canvas that
 * starts white, so an untouched pixel reads as white and a blended one has a predictable value.
 * Icons and lists made here are destroyed by the test that made them; the first test also compares
 * the count of live objects before and after.
 */
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A w x h icon: opaque red with a transparent first column and a half-alpha last one.
std::vector<std::uint32_t> IconPixels(int w, int h)
{
    // At width 4 the columns are clear, red, red and half-alpha blue. The last column is written
    // after the first, so at width 1 the blue would win.
    std::vector<std::uint32_t> pixels(static_cast<size_t>(w) * h, 0xFFFF0000u);
    for (int y = 0; y < h; ++y) {
        pixels[static_cast<size_t>(y) * w] = 0;
        pixels[static_cast<size_t>(y) * w + w - 1] = 0x800000FFu;
    }
    return pixels;
}

// An off-screen white drawing surface, freed at the end of the scope.
struct Canvas {
    Canvas(int width, int height)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(nullptr, width, height);
        old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, width, height, WHITENESS);
    }
    // The order matters: a bitmap still selected into a DC cannot be deleted, so the old one goes
    // back first.
    ~Canvas()
    {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

TEST(GdiIconTest, AnOddSizedIconGivesItsBitmapsAndComesBackGreyAtTheSameSize)
{
    // The baseline for the leak check at the end; a bitmap or icon left over in between would
    // raise the final count.
    const int live = Gdi::LiveObjectCount();
    const auto pixels = IconPixels(15, 15);
    HICON icon = Gdi::CreateIconFromPixels(15, 15, pixels.data());
    ASSERT_TRUE(icon);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_TRUE(info.fIcon);
    // The centre by integer division: 15 / 2 = 7.
    EXPECT_EQ(info.xHotspot, 7u);
    EXPECT_EQ(info.yHotspot, 7u);
    BITMAP color{}, mask{};
    ASSERT_TRUE(GetObject(info.hbmColor, sizeof color, &color));
    ASSERT_TRUE(GetObject(info.hbmMask, sizeof mask, &mask));
    EXPECT_EQ(color.bmWidth, 15);
    EXPECT_EQ(color.bmHeight, 15);
    EXPECT_EQ(color.bmBitsPixel, 32);
    EXPECT_EQ(mask.bmBitsPixel, 1);
    // Column 0 has alpha 0, so its mask bit is 1 and reads as white; column 5 is opaque, so its
    // bit is 0 and reads as black.
    EXPECT_EQ(Gdi::BitmapPixel(info.hbmMask, 0, 3), RGB(255, 255, 255)) << "transparent: mask bit 1";
    EXPECT_EQ(Gdi::BitmapPixel(info.hbmMask, 5, 3), RGB(0, 0, 0));

    // Grey of the real width and height, a third of the alpha.
    std::vector<std::uint8_t> bits(15 * 15 * 4);
    // 15 * 15 * 4 = 900 bytes: rows of 32-bpp pixels need no padding, even at an odd width.
    ASSERT_EQ(GetBitmapBits(info.hbmColor, static_cast<LONG>(bits.size()), bits.data()), 15 * 15 * 4);
    // Row 3, column 14 is the half-alpha blue. Its blue byte is still 0xFF; premultiplied by the
    // alpha it would be about 0x80.
    EXPECT_EQ(bits[(3 * 15 + 14) * 4 + 3], 0x80) << "the straight alpha, as stored";
    EXPECT_EQ(bits[(3 * 15 + 14) * 4 + 0], 0xFF);
    for (size_t i = 0; i < bits.size(); i += 4) {
        // The bytes run blue, green, red, alpha, hence the weight 0.299 on bits[i + 2]. Pure red
        // gives 76 and pure blue 29; an alpha of 255 becomes 85 and 128 becomes 42.
        const auto grey = static_cast<std::uint8_t>(0.299 * bits[i + 2] + 0.587 * bits[i + 1] + 0.114 * bits[i]);
        bits[i] = bits[i + 1] = bits[i + 2] = grey;
        bits[i + 3] = static_cast<std::uint8_t>(bits[i + 3] / 3);
    }
    HBITMAP greyBitmap = CreateBitmap(color.bmWidth, color.bmHeight, color.bmPlanes, color.bmBitsPixel, nullptr);
    ASSERT_EQ(SetBitmapBits(greyBitmap, static_cast<DWORD>(bits.size()), bits.data()), 15 * 15 * 4);
    // The grey icon takes over the mask and hot spot of the first one; only the colour bitmap is
    // new.
    ICONINFO greyInfo{TRUE, info.xHotspot, info.yHotspot, info.hbmMask, greyBitmap};
    HICON grey = CreateIconIndirect(&greyInfo);
    ASSERT_TRUE(grey);
    DeleteObject(greyBitmap);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    SIZE size{};
    ASSERT_TRUE(Gdi::GetIconSize(grey, &size));
    EXPECT_EQ(size.cx, 15);
    EXPECT_EQ(size.cy, 15);
    ICONINFO again{};
    ASSERT_TRUE(GetIconInfo(grey, &again));
    std::vector<std::uint8_t> greyBits(bits.size());
    GetBitmapBits(again.hbmColor, static_cast<LONG>(greyBits.size()), greyBits.data());
    // Compared after the source bitmaps were deleted, so the icon must hold pixels of its own.
    EXPECT_EQ(greyBits, bits) << "the bits survive the icon unchanged";
    EXPECT_EQ(greyBits[(7 * 15 + 7) * 4 + 3], 255 / 3);
    DeleteObject(again.hbmColor);
    DeleteObject(again.hbmMask);

    HICON copy = CopyIcon(grey);
    EXPECT_TRUE(DestroyIcon(grey));
    EXPECT_TRUE(Gdi::IsIcon(copy)) << "a copy outlives its original";
    // The first call removed the handle, so a second one must fail rather than free it twice.
    EXPECT_FALSE(DestroyIcon(grey));
    EXPECT_TRUE(DestroyIcon(copy));
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_EQ(Gdi::LiveObjectCount(), live);
}

TEST(GdiIconTest, DrawIconExBlendsByAlphaAndScales)
{
    const auto pixels = IconPixels(4, 4);
    HICON icon = Gdi::CreateIconFromPixels(4, 4, pixels.data());
    Canvas canvas(10, 10);
    // Width and height 0 mean the icon's own 4 x 4, so it covers x = 1 to 4, and x = 5 must stay
    // white.
    ASSERT_TRUE(DrawIconEx(canvas.dc, 1, 1, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(GetPixel(canvas.dc, 1, 1), RGB(255, 255, 255)) << "alpha 0 leaves the target";
    EXPECT_EQ(GetPixel(canvas.dc, 2, 1), RGB(255, 0, 0));
    // Blue at alpha 128 over white: red falls to 255 * (255 - 128) / 255 = 127, while blue stays
    // 255. The tolerance of 1 allows for rounding.
    const COLORREF half = GetPixel(canvas.dc, 4, 1);
    EXPECT_NEAR(GetRValue(half), 127, 1);
    EXPECT_EQ(GetBValue(half), 255);
    EXPECT_EQ(GetPixel(canvas.dc, 5, 1), RGB(255, 255, 255));
    // At double width a source column covers two target columns: x = 1 falls in the clear column
    // 0, x = 3 in the red column 1.
    ASSERT_TRUE(DrawIconEx(canvas.dc, 0, 5, icon, 8, 4, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(GetPixel(canvas.dc, 3, 6), RGB(255, 0, 0)) << "scaled to 8 x 4";
    EXPECT_EQ(GetPixel(canvas.dc, 1, 6), RGB(255, 255, 255));
    EXPECT_FALSE(DrawIconEx(canvas.dc, 0, 0, nullptr, 0, 0, 0, nullptr, DI_NORMAL));
    DestroyIcon(icon);
}

TEST(GdiIconTest, StandardIconsAreSharedPictures)
{
    HICON a = Gdi::StandardIcon(32515, 32);   // IDI_EXCLAMATION
    ASSERT_TRUE(a);
    // The same id and size must give the same handle, not a second picture.
    EXPECT_EQ(Gdi::StandardIcon(32515, 32), a);
    // Destroying a shared icon reports success but leaves the handle valid.
    EXPECT_TRUE(DestroyIcon(a));
    EXPECT_TRUE(Gdi::IsIcon(a)) << "shared icons stay";
    SIZE size{};
    Gdi::GetIconSize(Gdi::StandardIcon(32513, 16), &size);
    EXPECT_EQ(size.cx, 16);
    EXPECT_EQ(Gdi::StandardIcon(1, 32), nullptr);
}

TEST(GdiImageListTest, ReplaceIconAppendsAndTransparentDrawingKeepsTheBackground)
{
    HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 2, 2);
    ASSERT_TRUE(list);
    const auto pixels = IconPixels(4, 4);
    HICON icon = Gdi::CreateIconFromPixels(4, 4, pixels.data());
    // Index -1 appends and returns the new index; a valid index replaces in place, and one past
    // the end gives -1 and leaves the list alone.
    EXPECT_EQ(ImageList_ReplaceIcon(list, -1, icon), 0);
    EXPECT_EQ(ImageList_ReplaceIcon(list, -1, icon), 1);
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    EXPECT_EQ(ImageList_ReplaceIcon(list, 1, icon), 1);
    EXPECT_EQ(ImageList_ReplaceIcon(list, 5, icon), -1);
    DestroyIcon(icon);
    int w = 0, h = 0;
    ASSERT_TRUE(ImageList_GetIconSize(list, &w, &h));
    EXPECT_EQ(w, 4);

    Canvas canvas(8, 8);
    // Drawn at (2, 2) the image covers x = 2 to 5: x = 2 is its clear column, x = 3 a red one, and
    // x = 6 lies outside.
    ASSERT_TRUE(ImageList_Draw(list, 0, canvas.dc, 2, 2, ILD_TRANSPARENT));
    EXPECT_EQ(GetPixel(canvas.dc, 2, 2), RGB(255, 255, 255)) << "transparent pixels keep the target";
    EXPECT_EQ(GetPixel(canvas.dc, 3, 3), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(canvas.dc, 6, 2), RGB(255, 255, 255));
    IMAGEINFO info{};
    ASSERT_TRUE(ImageList_GetImageInfo(list, 1, &info));
    // Image 1 starts one image width into the strip: 1 * 4 = 4. The strip bitmaps in info belong
    // to the list, so the test does not delete them.
    EXPECT_EQ(info.rcImage.left, 4);
    HICON back = ImageList_GetIcon(list, 0, ILD_NORMAL);
    SIZE size{};
    ASSERT_TRUE(Gdi::GetIconSize(back, &size));
    EXPECT_EQ(size.cx, 4);
    DestroyIcon(back);
    EXPECT_TRUE(ImageList_Remove(list, 0));
    EXPECT_EQ(ImageList_GetImageCount(list), 1);
    EXPECT_TRUE(ImageList_Destroy(list));
    // Once destroyed, the handle is no longer found, so destroying or drawing fails.
    EXPECT_FALSE(ImageList_Destroy(list));
    EXPECT_EQ(ImageList_Draw(list, 0, canvas.dc, 0, 0, ILD_NORMAL), FALSE);
}

} // namespace
