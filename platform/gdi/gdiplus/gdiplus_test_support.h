#pragma once
// Shared by the GDI+ tests: GDI+ started for each test, and pixel reading.

#include "platform/gdi/gdiplus/gdiplus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace GdiplusTest {

class Started : public ::testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

// 0xAARRGGBB of a pixel.
inline std::uint32_t Pixel(Gdiplus::Bitmap& bitmap, int x, int y)
{
    Gdiplus::Color c;
    EXPECT_EQ(bitmap.GetPixel(x, y, &c), Gdiplus::Ok) << x << "," << y;
    return c.GetValue();
}

inline int Channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

// Largest difference of the four channels.
inline int Distance(std::uint32_t a, std::uint32_t b)
{
    int d = 0;
    for (int shift = 0; shift < 32; shift += 8)
        d = std::max(d, std::abs(Channel(a, shift) - Channel(b, shift)));
    return d;
}

// Every pixel, top row first.
inline std::vector<std::uint32_t> Pixels(Gdiplus::Bitmap& bitmap)
{
    std::vector<std::uint32_t> out;
    for (UINT y = 0; y < bitmap.GetHeight(); ++y)
        for (UINT x = 0; x < bitmap.GetWidth(); ++x)
            out.push_back(Pixel(bitmap, static_cast<int>(x), static_cast<int>(y)));
    return out;
}

} // namespace GdiplusTest
