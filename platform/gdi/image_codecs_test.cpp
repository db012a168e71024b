/*
 * Tests the encoder list through its two-step protocol: ask for the sizes, then fill a buffer of
 * just that size. The checks cover the contents, the refusal of mismatched arguments, and the
 * switch that empties the list.
 */
#include "platform/gdi/image_codecs.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

// The returned records are copies, but their strings still point into buffer, so the caller must
// keep it alive and unchanged while using them.
std::vector<Gdiplus::ImageCodecInfo> List(std::vector<unsigned char>& buffer)
{
    UINT count = 0, size = 0;
    EXPECT_EQ(Gdiplus::GetImageEncodersSize(&count, &size), Gdiplus::Ok);
    buffer.assign(size, 0);
    auto* records = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    // An empty list gives an empty vector, whose data pointer may be null, and GetImageEncoders
    // refuses null.
    if (count > 0) {
        EXPECT_EQ(Gdiplus::GetImageEncoders(count, size, records), Gdiplus::Ok);
    }
    return {records, records + count};
}

TEST(ImageEncoders, ListPngJpegGifAndBmpWithDistinctIdentifiersInsideTheBuffer)
{
    std::vector<unsigned char> buffer;
    const auto encoders = List(buffer);
    std::set<std::wstring> types;
    for (const auto& e : encoders) {
        for (const WCHAR* text : {e.MimeType, e.CodecName, e.FilenameExtension}) {
            const auto* p = reinterpret_cast<const unsigned char*>(text);
            EXPECT_GE(p, buffer.data());
            EXPECT_LT(p, buffer.data() + buffer.size());
        }
        types.insert(e.MimeType);
    }
    EXPECT_TRUE(types.count(L"image/png"));
    EXPECT_TRUE(types.count(L"image/jpeg"));
    EXPECT_TRUE(types.count(L"image/gif"));
    EXPECT_TRUE(types.count(L"image/bmp"));
    // Compares each pair once: 6 comparisons for 4 encoders.
    for (size_t i = 0; i < encoders.size(); ++i)
        for (size_t j = i + 1; j < encoders.size(); ++j)
            EXPECT_NE(encoders[i].Clsid, encoders[j].Clsid);
}

TEST(ImageEncoders, RefuseACountOrSizeThatDoesNotMatch)
{
    UINT count = 0, size = 0;
    ASSERT_EQ(Gdiplus::GetImageEncodersSize(&count, &size), Gdiplus::Ok);
    std::vector<unsigned char> buffer(size + 64);
    auto* records = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    // Each call spoils one argument of an otherwise valid set, so a refusal can be traced to that
    // argument.
    EXPECT_EQ(Gdiplus::GetImageEncoders(count + 1, size, records), Gdiplus::InvalidParameter);
    EXPECT_EQ(Gdiplus::GetImageEncoders(count, size - 1, records), Gdiplus::InvalidParameter);
    EXPECT_EQ(Gdiplus::GetImageEncoders(count, size, nullptr), Gdiplus::InvalidParameter);
    EXPECT_EQ(Gdiplus::GetImageEncodersSize(nullptr, &size), Gdiplus::InvalidParameter);
}

TEST(ImageEncoders, TestSwitchEmptiesTheList)
{
    Gdiplus::Testing::SetNoImageEncoders(true);
    // Starting at 1 shows that the zeros were written by the call.
    UINT count = 1, size = 1;
    EXPECT_EQ(Gdiplus::GetImageEncodersSize(&count, &size), Gdiplus::Ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 0u);
    // The switch outlives the test, so it must be reset for later ones. The checks before it use
    // EXPECT, which carries on after a failure and so still reaches this line.
    Gdiplus::Testing::SetNoImageEncoders(false);
    EXPECT_EQ(Gdiplus::GetImageEncodersSize(&count, &size), Gdiplus::Ok);
    EXPECT_EQ(count, 4u);
}

} // namespace
