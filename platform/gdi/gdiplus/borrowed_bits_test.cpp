// Drawing through a Graphics reaches bitmaps over the caller's bits.
#include "platform/gdi/gdiplus/gdiplus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks that drawing on a bitmap built over the caller's DIB lands in the caller's memory. The
// fixture starts GDI+ before each test and shuts it down afterwards with the same token. The test
// draws one red pixel at two corners for both row orders and two depths, then compares the buffer
// with a copy taken beforehand.
class BorrowedBits : public testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token); }
    ULONG_PTR token = 0;
};

// A 4 x 3 DIB filled with 0x11, with a red pixel drawn at its top-left and top-right corners.
TEST_F(BorrowedBits, DibsOfEveryRowOrderAndDepthReceiveTheDrawing)
{
    for (const int height : {3, -3})
        for (const WORD bits : {WORD{24}, WORD{32}}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, height " << height);
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = 4;
            info.bmiHeader.biHeight = height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = bits;
            // Rows are padded to four bytes: at 24 bits (96 + 31) / 32 * 4 = 12, at 32 bits 16.
            const std::size_t stride = ((4 * bits + 31) / 32) * 4;
            std::vector<BYTE> pixels(stride * 3, 0x11);
            const std::vector<BYTE> before = pixels;
            {
                Gdiplus::Bitmap bitmap(&info, pixels.data());
                Gdiplus::Graphics graphics(&bitmap);
                Gdiplus::Bitmap red(1, 1, PixelFormat32bppARGB);
                ASSERT_EQ(red.SetPixel(0, 0, Gdiplus::Color(255, 255, 0, 0)), Gdiplus::Ok);
                ASSERT_EQ(graphics.DrawImage(&red, 0, 0), Gdiplus::Ok);
                // The top row is the last in memory for a bottom-up DIB.
                const BYTE* topLeft = pixels.data() + (height > 0 ? 2 * stride : 0);
                // Read while the Graphics is still alive and with no flush, so the drawing must
                // have arrived by the time DrawImage returns. The bytes are blue, green, red.
                EXPECT_EQ(topLeft[0], 0x00);
                EXPECT_EQ(topLeft[1], 0x00);
                EXPECT_EQ(topLeft[2], 0xFF);
                ASSERT_EQ(graphics.DrawImage(&red, 3, 0), Gdiplus::Ok);
            }
            // For a bottom-up 24-bit DIB this is 2 * 12 + 3 * 3 = byte 33. The second pixel is
            // checked after both objects are gone.
            const BYTE* topRight = pixels.data() + (height > 0 ? 2 * stride : 0) + 3 * (bits / 8);
            EXPECT_EQ(topRight[2], 0xFF);
            // Every other pixel keeps its bytes.
            const std::size_t bytes = bits / 8, topRow = height > 0 ? 2 : 0;
            for (std::size_t row = 0; row < 3; ++row)
                for (std::size_t x = 0; x < 4; ++x) {
                    if (row == topRow && (x == 0 || x == 3))
                        continue;
                    const std::size_t at = row * stride + x * bytes;
                    // Compares whole pixels, so at 32 bits the fourth byte must keep its 0x11 too.
                    EXPECT_EQ(std::memcmp(&pixels[at], &before[at], bytes), 0) << x << "," << row;
                }
        }
}

} // namespace
