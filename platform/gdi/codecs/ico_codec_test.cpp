/*
 * Builds small icon files in memory, decodes them through the public Decode and compares the
 * result pixel by pixel. The DIB entries are generated from formulas of x and y, and ExpectDib
 * evaluates the same formulas again, so the colour and mask functions must stay in step with the
 * entry builder. The tests cover mixed PNG and DIB entries, a 32-bpp entry whose alpha is zero
 * throughout, and directories with offsets past the end of the file.
 */
#include "platform/gdi/codecs/codec_fixtures.h"
#include "platform/gdi/codecs/image_decode.h"

#include <gtest/gtest.h>

namespace Gdi::Codecs {
namespace {

using namespace Fixtures;

// Blue runs against red and green, so a decoder that swaps red and blue gives a different colour
// for every index.
std::vector<Rgb> Grey256()
{
    std::vector<Rgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(255 - i)});
    return palette;
}

// Marks diagonal stripes: in row 0 the masked columns are 0, 5, 10 and so on, and each row below
// shifts them one to the left.
bool Masked(int x, int y) { return (x + y) % 5 == 0; }

// Only 8 bpp gets a palette; the other depths used here store colours directly.
BmpLayout IconLayout(int size, int bpp)
{
    BmpLayout layout;
    layout.width = size;
    layout.height = size;
    layout.bpp = bpp;
    if (bpp == 8)
        layout.palette = Grey256();
    return layout;
}

// The colour of the DIB entries below, before the mask.
std::uint32_t DibColour(int x, int y, int bpp)
{
    // The index formula must match the one in DibEntry. For x = 2, y = 3 the index is 18 + 12 =
    // 30, which Grey256 maps to 0xFF1E1EE1.
    if (bpp == 8) {
        const std::uint32_t i = (x * 9 + y * 4) & 0xFF;
        return 0xFF000000 | (i << 16) | (i << 8) | (255 - i);
    }
    return PatternPixel(x, y, bpp == 32);
}

// Makes a square entry whose mask comes from Masked, whatever the depth.
IcoEntry DibEntry(int size, int bpp)
{
    IcoEntry entry;
    entry.width = entry.height = size;
    entry.bpp = bpp;
    entry.data = WriteIconDib(
        IconLayout(size, bpp),
        [&](int x, int y) -> std::uint32_t {
            // At 8 bpp the writer is given a palette index instead of a colour. At 24 bpp the
            // alpha byte is cleared, and at 32 bpp it is kept.
            if (bpp == 8)
                return (x * 9 + y * 4) & 0xFF;
            return bpp == 24 ? DibColour(x, y, bpp) & 0xFFFFFF : DibColour(x, y, bpp);
        },
        Masked);
    return entry;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function that returns
// void.
IcoEntry PngEntry(const Frame& frame)
{
    IcoEntry entry;
    entry.width = frame.width;
    entry.height = frame.height;
    EXPECT_TRUE(EncodePng(frame, entry.data));
    return entry;
}

// Compares size first, since the pixel index relies on it. A fatal failure leaves this helper, but
// the calling test goes on.
void ExpectDib(const Frame& frame, int size, int bpp)
{
    ASSERT_EQ(frame.width, size);
    ASSERT_EQ(frame.height, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // 32-bpp entries carry their own alpha; the others take the mask.
            std::uint32_t expected = DibColour(x, y, bpp);
            // A masked pixel must be 0 as a whole, colour included, not merely have alpha 0.
            if (bpp != 32 && Masked(x, y))
                expected = 0;
            ASSERT_EQ(Hex(frame.pixels[static_cast<std::size_t>(y) * size + x]), Hex(expected))
                << bpp << " bpp at " << x << "," << y;
        }
    }
}

TEST(IcoDecode, ReadsPngAndDibEntriesInFileOrder)
{
    const Frame png = PatternFrame(32, 32, true);
    // The largest entry stands last: 48 * 48 = 2304 pixels against 1024, 256 and 576. Picking the
    // first entry, or sorting the list, would fail the checks below.
    const Bytes file = WriteIco({PngEntry(png), DibEntry(16, 8), DibEntry(24, 32), DibEntry(48, 24)});
    Image image;
    ASSERT_EQ(Decode(file, image), DecodeStatus::Ok);
    ASSERT_EQ(image.iconEntries.size(), 4u);
    EXPECT_EQ(image.iconEntries[0].pixels, png.pixels);
    ExpectDib(image.iconEntries[1], 16, 8);
    ExpectDib(image.iconEntries[2], 24, 32);
    ExpectDib(image.iconEntries[3], 48, 24);
    // The picture is the largest entry.
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(image.frames[0].width, 48);
    EXPECT_EQ(image.frames[0].pixels, image.iconEntries[3].pixels);
    EXPECT_EQ(image.info.format, Format::Ico);
    // Depth and alpha are those of the 48-pixel entry. It has no alpha channel at 24 bpp, so its
    // transparency comes from the mask.
    EXPECT_EQ(image.info.bitsPerPixel, 24);
    EXPECT_TRUE(image.info.hasAlpha);
}

TEST(IcoDecode, EmptyAlphaFallsBackToTheMask)
{
    IcoEntry entry;
    entry.width = entry.height = 8;
    // Clearing the top byte makes alpha zero in every pixel. The test expects the mask to decide
    // then: masked pixels become 0 and the others keep their opaque colour.
    entry.data = WriteIconDib(IconLayout(8, 32), [](int x, int y) { return PatternPixel(x, y, false) & 0xFFFFFF; },
                              Masked);
    Image image;
    ASSERT_EQ(Decode(WriteIco({entry}), image), DecodeStatus::Ok);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(Hex(image.frames.at(0).pixels[y * 8 + x]), Hex(Masked(x, y) ? 0 : PatternPixel(x, y, false)));
}

TEST(IcoDecode, SkipsBrokenEntriesAndFailsWhenNoneIsLeft)
{
    Bytes file = WriteIco({DibEntry(16, 8), DibEntry(32, 24)});
    // 6 skips the file header and 12 leads to the offset field within the entry.
    PutLe32(file, 6 + 12, 0x7FFFFFF0); // the first entry's offset past the end
    Image image;
    ASSERT_EQ(Decode(file, image), DecodeStatus::Ok);
    ASSERT_EQ(image.iconEntries.size(), 1u);
    ExpectDib(image.iconEntries[0], 32, 24);

    // The second entry's offset field is at 6 + 16 + 12 = 34, so now neither entry can be read.
    // `image` still holds the earlier result, which shows that a failing Decode clears it.
    PutLe32(file, 6 + 16 + 12, 0x7FFFFFF0);
    EXPECT_NE(Decode(file, image), DecodeStatus::Ok);
    EXPECT_TRUE(image.iconEntries.empty());
    EXPECT_TRUE(image.frames.empty());
}

} // namespace
} // namespace Gdi::Codecs
