/*
 * Tests the greying of icons and their way into an image list by comparing single pixels with
 * values worked out by hand. LoadIconAt fetches a test icon, Read turns an icon into plain arrays,
 * and the sample tables give a stored colour and its grey for chosen positions. The tests cover
 * the 32-bpp conversion, sizes and hot spots that are out of the ordinary, failing input, and the
 * release of GDI objects.
 */
#include "foundation/controls/image_list.h"

#include "platform/ui/pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using QVXCtrl::QVXImageList;

constexpr UINT kIcons = 201;    // 16 x 16 and 32 x 32
constexpr UINT kIcon15 = 202;   // 15 x 15

// An icon's colour pixels (0xAARRGGBB, top row first), mask bytes and size.
struct IconBits {
    int width = 0, height = 0;
    DWORD hotX = 0, hotY = 0;
    std::vector<std::uint32_t> argb;
    std::vector<std::uint8_t> mask;

    // Rows follow each other without gaps: in a 16 wide icon, (15, 7) is element 7 * 16 + 15 =
    // 127. The position is not checked.
    std::uint32_t At(int x, int y) const { return argb[static_cast<std::size_t>(y * width + x)]; }
};

// Copies the pixels out and deletes the bitmaps GetIconInfo made; the icon itself stays the
// caller's. The checks are EXPECT because ASSERT works only in functions that return void.
IconBits Read(HICON icon)
{
    IconBits out;
    ICONINFO info{};
    EXPECT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour{}, mask{};
    GetObject(info.hbmColor, sizeof colour, &colour);
    GetObject(info.hbmMask, sizeof mask, &mask);
    out.width = colour.bmWidth;
    out.height = colour.bmHeight;
    out.hotX = info.xHotspot;
    out.hotY = info.yHotspot;
    EXPECT_EQ(colour.bmBitsPixel, 32);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(colour.bmWidthBytes * colour.bmHeight));
    GetBitmapBits(info.hbmColor, static_cast<LONG>(bgra.size()), bgra.data());
    // Puts the bytes B, G, R, A together with alpha on top: 00 00 FF FF becomes 0xFFFF0000, opaque
    // red.
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        out.argb.push_back(static_cast<std::uint32_t>(bgra[i + 3]) << 24 | bgra[i + 2] << 16 | bgra[i + 1] << 8 |
                           bgra[i]);
    // The mask is measured by its row size in bytes, padding included: a one-bit row of 15 pixels
    // takes 2 bytes.
    out.mask.resize(static_cast<std::size_t>(mask.bmWidthBytes * mask.bmHeight));
    GetBitmapBits(info.hbmMask, static_cast<LONG>(out.mask.size()), out.mask.data());
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return out;
}

// Loaded without LR_SHARED, so the caller has to destroy the icon.
HICON LoadIconAt(UINT id, int size)
{
    return static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// The test icons' quadrants (16) and centre square (32), as stored and greyed:
// grey = trunc(0.299 R + 0.587 G + 0.114 B), alpha / 3.
struct Sample {
    int x, y;
    std::uint32_t colour, grey;
};
const Sample kSamples16[] = {
    {0, 0, 0xFFFF0000u, 0x554C4C4Cu},     // red: 76
    {15, 7, 0xFF00FF00u, 0x55959595u},    // green: 149
    {0, 15, 0x640000FFu, 0x211D1D1Du},    // blue at alpha 100: 29, alpha 33
};
const Sample kSamples32[] = {
    {0, 0, 0xFF0A141Eu, 0x55121212u},     // (10, 20, 30): 18
    {16, 16, 0x96C86432u, 0x327C7C7Cu},   // (200, 100, 50) at alpha 150: 124, alpha 50
};

TEST(QVXImageListTest, MakeGrayIconKeepsTheMaskAndTakesAThirdOfTheAlpha)
{
    HICON icon = LoadIconAt(kIcons, 16);
    ASSERT_NE(icon, nullptr);
    HICON grey = QVXImageList::MakeGrayIcon(icon);
    ASSERT_NE(grey, nullptr);
    const IconBits before = Read(icon), after = Read(grey);
    ASSERT_EQ(after.width, 16);
    ASSERT_EQ(after.height, 16);
    EXPECT_EQ(after.mask, before.mask);
    EXPECT_EQ(after.hotX, before.hotX);
    EXPECT_EQ(after.hotY, before.hotY);
    for (const Sample& s : kSamples16) {
        // Checks the resource itself first, so a changed test icon is not mistaken for a greying
        // error.
        EXPECT_EQ(before.At(s.x, s.y), s.colour) << s.x << "," << s.y;
        EXPECT_EQ(after.At(s.x, s.y), s.grey) << s.x << "," << s.y;
    }
    // White at alpha 0 stays white and transparent.
    EXPECT_EQ(after.At(12, 12), 0x00FFFFFFu);
    DestroyIcon(grey);
    DestroyIcon(icon);
}

TEST(QVXImageListTest, MakeGrayIconUsesTheBitmapsOwnSize)
{
    // 15 x 15: twice the hot spot would be 14 x 14 and skew every row.
    HICON icon = LoadIconAt(kIcon15, 15);
    ASSERT_NE(icon, nullptr);
    HICON grey = QVXImageList::MakeGrayIcon(icon);
    ASSERT_NE(grey, nullptr);
    const IconBits after = Read(grey);
    ASSERT_EQ(after.width, 15);
    ASSERT_EQ(after.height, 15);
    // The test icon is (17 x, 17 y, 0), opaque.
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) {
            // Narrows to float before truncating, as GreyLevel does, so both round alike. At (1,
            // 1) the sum is 5.083 + 9.979 = 15.062, level 15. Blue is 0 and adds nothing.
            const int level = static_cast<int>(static_cast<float>(0.299 * 17 * x + 0.587 * 17 * y));
            const auto g = static_cast<std::uint32_t>(level);
            // Opaque alpha 255 / 3 = 85, which is 0x55.
            ASSERT_EQ(after.At(x, y), 0x55000000u | g << 16 | g << 8 | g) << x << "," << y;
        }
    DestroyIcon(grey);
    DestroyIcon(icon);

    // A cursor's hot spot need not be the centre.
    std::vector<std::uint32_t> pixels(12 * 10, 0xFFFFFFFFu);
    HICON made = Gdi::CreateIconFromPixels(12, 10, pixels.data());
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(made, &info));
    // As a cursor, the new handle takes the hot spot set here. Twice (0, 1) would be a size of 0 x
    // 2, while the bitmap is 12 x 10.
    info.fIcon = FALSE;
    info.xHotspot = 0;
    info.yHotspot = 1;
    HICON cursor = CreateIconIndirect(&info);
    // CreateIconIndirect has copied the bitmaps, so they and the first icon can go before the
    // cursor is used.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(made);
    ASSERT_NE(cursor, nullptr);
    HICON greyCursor = QVXImageList::MakeGrayIcon(cursor);
    ASSERT_NE(greyCursor, nullptr);
    const IconBits c = Read(greyCursor);
    EXPECT_EQ(c.width, 12);
    EXPECT_EQ(c.height, 10);
    // The last pixel shows that the whole bitmap was converted, not only a part near the hot spot.
    EXPECT_EQ(c.At(11, 9), 0x55FFFFFFu);
    DestroyIcon(greyCursor);
    DestroyIcon(cursor);
}

TEST(QVXImageListTest, MakeGrayIconOfNoIconIsNull)
{
    EXPECT_EQ(QVXImageList::MakeGrayIcon(nullptr), nullptr);
    // A made-up handle makes GetIconInfo fail, which ends in the same null.
    EXPECT_EQ(QVXImageList::MakeGrayIcon(reinterpret_cast<HICON>(0x1234)), nullptr);
}

TEST(QVXImageListTest, AddIconAppendsTheIconOrItsGreyVariantAtEachSize)
{
    // The tables differ in length, 3 samples and 2, so each case carries a pointer and a count.
    struct Case {
        int size;
        const Sample* samples;
        std::size_t count;
    } cases[] = {{16, kSamples16, std::size(kSamples16)}, {32, kSamples32, std::size(kSamples32)}};
    for (const Case& c : cases) {
        // Counted before the inner block, whose end destroys the list; anything above this number
        // afterwards is a leaked object.
        const int live = Gdi::LiveObjectCount();
        {
            QVXImageList list;
            ASSERT_TRUE(list.Create(c.size, c.size, ILC_COLOR32 | ILC_MASK, 2, 1));
            EXPECT_EQ(list.AddIcon(kIcons, c.size, c.size, FALSE), 0);
            EXPECT_EQ(list.AddIcon(kIcons, c.size, c.size, TRUE), 1);
            ASSERT_EQ(list.GetImageCount(), 2);
            // Image 0 was added as it is and image 1 greyed, in the order of the AddIcon calls.
            for (int image = 0; image < 2; ++image) {
                // ExtractIcon makes a new icon, which has to be destroyed or the count at the end
                // is off.
                HICON icon = list.ExtractIcon(image);
                ASSERT_NE(icon, nullptr);
                const IconBits bits = Read(icon);
                ASSERT_EQ(bits.width, c.size);
                for (std::size_t i = 0; i < c.count; ++i) {
                    const Sample& s = c.samples[i];
                    EXPECT_EQ(bits.At(s.x, s.y), image == 0 ? s.colour : s.grey)
                        << c.size << " px, image " << image << " at " << s.x << "," << s.y;
                }
                DestroyIcon(icon);
            }
        }
        EXPECT_EQ(Gdi::LiveObjectCount(), live) << c.size << " px: the loaded and grey icons are destroyed";
    }
}

TEST(QVXImageListTest, AddIconFailsForAMissingIconOrList)
{
    QVXImageList list;
    EXPECT_EQ(list.AddIcon(kIcons, 16, 16, FALSE), -1) << "no list yet";
    ASSERT_TRUE(list.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 1));
    EXPECT_EQ(list.AddIcon(999, 16, 16, FALSE), -1);
    // With grey set, the failed load still returns -1 before MakeGrayIcon is reached.
    EXPECT_EQ(list.AddIcon(999, 16, 16, TRUE), -1);
    EXPECT_EQ(list.GetImageCount(), 0);
}

TEST(QVXImageListTest, IsAnImageListNamedQVXImageList)
{
    QVXImageList list;
    EXPECT_STREQ(list.GetRuntimeClass()->m_lpszClassName, "QVXImageList");
    EXPECT_TRUE(list.IsKindOf(RUNTIME_CLASS(CImageList)));
}

} // namespace
