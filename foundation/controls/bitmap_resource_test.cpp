/*
 * Tests loading bitmaps from the test program's own resources: exact pixels, the ways to name a
 * resource, and the two kinds of failure. A missing or empty resource leaves no bitmap, while
 * undecodable bytes leave one with a failed status.
 */
#include "foundation/controls/bitmap_resource.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"

#include <gtest/gtest.h>

namespace {

using QVXCtrl::QVXGDIPlus::BitmapResource;

// Resource ids of the test program (CMakeLists.txt).
constexpr UINT kPicture = 101;
constexpr UINT kEmpty = 102;
constexpr UINT kNotImage = 103;
constexpr UINT kIconGroup = 201;

class BitmapResourceTest : public GdiplusTest::Started {};

TEST_F(BitmapResourceTest, LoadPngGivesTheExactPixels)
{
    BitmapResource resource;
    ASSERT_TRUE(resource.LoadPng(kPicture));
    ASSERT_NE(resource.bitmap, nullptr);
    ASSERT_EQ(resource.bitmap->GetWidth(), 3u);
    ASSERT_EQ(resource.bitmap->GetHeight(), 2u);
    // Pixels are ARGB, in rows of three. 0x000000FF is fully transparent yet keeps its blue, so
    // the colours must come through without being multiplied by alpha.
    const std::vector<std::uint32_t> expected = {0xFFFF0000u, 0x8000FF00u, 0x000000FFu,
                                                 0x04010203u, 0xFDFAFBFCu, 0xFF000000u};
    EXPECT_EQ(GdiplusTest::Pixels(*resource.bitmap), expected);
    EXPECT_EQ(resource.bitmap->GetLastStatus(), Gdiplus::Ok);
}

TEST_F(BitmapResourceTest, LoadTakesNamesTypesAndModules)
{
    BitmapResource resource;
    EXPECT_TRUE(resource.Load(L"LOGO", L"PNG"));
    ASSERT_NE(resource.bitmap, nullptr);
    EXPECT_EQ(resource.bitmap->GetWidth(), 3u);
    EXPECT_TRUE(resource.Load(MAKEINTRESOURCE(kPicture), L"png", nullptr)) << "types compare without case";
    // "#101" is the Windows text form of the numeric id 101, so this finds kPicture again.
    EXPECT_TRUE(resource.Load(L"#101", L"PNG"));
}

TEST_F(BitmapResourceTest, AMissingOrEmptyResourceFailsAndHoldsNoBitmap)
{
    struct Case {
        const char* what;
        LPCWSTR name;
        LPCWSTR type;
    } cases[] = {
        {"missing id", MAKEINTRESOURCE(999), L"PNG"},
        {"missing name", L"NOSUCH", L"PNG"},
        {"wrong type", MAKEINTRESOURCE(kPicture), L"GIF"},
        {"an icon group is no PNG resource", MAKEINTRESOURCE(kIconGroup), L"PNG"},
        {"empty", MAKEINTRESOURCE(kEmpty), L"PNG"},
    };
    for (const Case& c : cases) {
        BitmapResource resource;
        // A good picture is loaded first; otherwise the null check below would pass even if Load
        // left the old bitmap in place.
        ASSERT_TRUE(resource.LoadPng(kPicture));
        EXPECT_FALSE(resource.Load(c.name, c.type)) << c.what;
        EXPECT_EQ(resource.bitmap, nullptr) << c.what << ": the bitmap held before is dropped";
    }
    // Here nothing was loaded before, so the pointer has to stay null through both failures.
    BitmapResource resource;
    EXPECT_FALSE(resource.LoadPng(999));
    EXPECT_FALSE(resource.LoadPng(kEmpty));
    EXPECT_EQ(resource.bitmap, nullptr);
}

TEST_F(BitmapResourceTest, BytesThatAreNoImageFailButLeaveAFailedBitmap)
{
    BitmapResource resource;
    EXPECT_FALSE(resource.LoadPng(kNotImage));
    ASSERT_NE(resource.bitmap, nullptr);
    // The object exists but holds no picture, so callers have to go by the result or the status,
    // not by the pointer.
    EXPECT_EQ(resource.bitmap->GetWidth(), 0u);
    EXPECT_NE(resource.bitmap->GetLastStatus(), Gdiplus::Ok);

    // Drawing it fails cleanly and leaves the target alone.
    Gdiplus::Bitmap target(4, 4, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&target);
    EXPECT_NE(graphics.DrawImage(resource.bitmap, 0, 0), Gdiplus::Ok);
    // The target starts fully transparent, so any drawing would show as a value other than 0.
    EXPECT_EQ(GdiplusTest::Pixel(target, 1, 1), 0u);
}

} // namespace
