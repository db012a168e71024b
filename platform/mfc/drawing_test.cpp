/*
 * Checks the GDI wrapper classes against real drawing objects: coordinate mapping and pixels in a
 * memory device context, then bitmaps, regions and image lists. Each test makes its own objects
 * and compares what the wrappers return with values worked out by hand.
 */
#include "platform/mfc/dc.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/image_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(MfcDrawingTest, AMemoryDcTakesMappingAndOriginsAndBlitsBack)
{
    CDC screen;
    CDC memory;
    ASSERT_TRUE(memory.CreateCompatibleDC(nullptr));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen, 20, 10));
    CBitmap* old = memory.SelectObject(&bitmap);
    EXPECT_FALSE(memory.IsPrinting());
    memory.m_bPrinting = TRUE;
    EXPECT_TRUE(memory.IsPrinting());
    memory.m_bPrinting = FALSE;
    EXPECT_EQ(memory.m_hAttribDC, nullptr) << "made, not attached";

    memory.SetMapMode(MM_ANISOTROPIC);
    memory.SetWindowExt(1, 1);
    memory.SetViewportExt(2, 2);
    memory.SetWindowOrg(5, 5);
    // Device = (logical - 5) * 2, so the corner (8, 7) becomes (6, 4).
    CRect r(5, 5, 8, 7);
    memory.LPtoDP(&r);
    EXPECT_EQ(r, CRect(0, 0, 6, 4));
    memory.DPtoLP(&r);
    EXPECT_EQ(r, CRect(5, 5, 8, 7));
    EXPECT_EQ(memory.GetWindowOrg(), CPoint(5, 5));
    memory.FillSolidRect(5, 5, 1, 1, RGB(9, 8, 7));
    EXPECT_EQ(memory.GetPixel(5, 5), RGB(9, 8, 7));
    // Takes the bitmap out of the device context before both are destroyed.
    memory.SelectObject(old);
}

TEST(MfcDrawingTest, BitmapsRegionsAndImageListsWrapTheirHandles)
{
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateBitmap(2, 2, 1, 32, nullptr));
    std::vector<std::uint8_t> bits(64, 0x33);
    // 64 bytes are offered, but 2 x 2 pixels of 4 bytes take just 16.
    EXPECT_EQ(bitmap.SetBitmapBits(static_cast<DWORD>(bits.size()), bits.data()), 16u);
    EXPECT_EQ(bitmap.GetBitmapDimension(), CSize(2, 2));

    CRgn a, b;
    a.CreateRectRgn(0, 0, 4, 4);
    b.CreateRectRgn(2, 2, 6, 6);
    // Cutting the overlap from (2, 2) to (4, 4) out of a leaves an L shape, which is no single
    // rectangle.
    EXPECT_EQ(a.CombineRgn(&a, &b, RGN_DIFF), COMPLEXREGION);
    a.OffsetRgn(10, 0);
    EXPECT_TRUE(a.PtInRegion(10, 0));
    // Before the shift this was (3, 3), inside the part cut out.
    EXPECT_FALSE(a.PtInRegion(13, 3));

    CImageList list;
    ASSERT_TRUE(list.Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1));
    std::vector<std::uint32_t> pixels(16 * 16, 0xFF00FF00u);
    HICON icon = Gdi::CreateIconFromPixels(16, 16, pixels.data());
    EXPECT_EQ(list.Add(icon), 0);
    // Index -1 appends instead of replacing, hence the new index 1.
    EXPECT_EQ(list.Replace(-1, icon), 1);
    EXPECT_EQ(list.GetImageCount(), 2);
    DestroyIcon(icon);
    // Detaching hands the list over to the test, which must destroy it.
    HIMAGELIST handle = list.Detach();
    EXPECT_EQ(list.GetSafeHandle(), nullptr);
    EXPECT_TRUE(ImageList_Destroy(handle));
}

} // namespace
