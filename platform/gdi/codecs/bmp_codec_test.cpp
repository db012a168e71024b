/*
 * Checks the BMP decoder against files written by the fixtures, and the encoder by decoding what
 * it wrote. Each decoding case pairs a layout with a function that computes the ARGB pixel
 * expected for a stored value. Writer and check both derive that value from the pixel's position
 * through Hash, so no reference pictures are needed. Further tests cover the refusal of run-length
 * data and a lossless round trip with and without alpha.
 */
#include "platform/gdi/codecs/codec_fixtures.h"
#include "platform/gdi/codecs/image_decode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Gdi::Codecs {
namespace {

using namespace Fixtures;

// Gives the same scattered value for the same position on each call; the unsigned products may
// wrap. The final shift mixes high bits into the low ones, which are all that the narrow value
// masks keep.
std::uint32_t Hash(int x, int y)
{
    std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 2246822519u;
    return v ^ (v >> 15);
}

// The components wrap at 256. As 13 is odd, the red values alone differ among up to 256 entries,
// so a wrong index shows up as a wrong colour.
std::vector<Rgb> Palette(int count)
{
    std::vector<Rgb> palette;
    for (int i = 0; i < count; ++i)
        palette.push_back(Rgb{std::uint8_t(i * 13), std::uint8_t(255 - i * 3), std::uint8_t(i * 101)});
    return palette;
}

// Rounds in floating point, apart from the decoder's integer formula, to check it: 16 of 31 is
// 131.6 and gives 132.
std::uint32_t Scale(std::uint32_t v, std::uint32_t max)
{
    return static_cast<std::uint32_t>(std::lround(v * 255.0 / max));
}

struct BmpCase {
    const char* name;
    BmpLayout layout;
    // Must keep the value within the bits of a pixel and, for indexed cases, within the palette,
    // or FromPalette throws.
    std::uint32_t valueMask; // applied to Hash
    std::function<std::uint32_t(std::uint32_t value)> expected;
    bool hasAlpha = false;
};

// The size is 13 by 7 so that rows need padding at each depth below 32 bpp and, at 1 and 4 bpp,
// end in the middle of a byte. At 1 bpp, 13 bits take a 4-byte row.
BmpLayout Layout(int bpp, bool topDown, std::uint32_t header = 40, std::uint32_t compression = 0,
             std::vector<std::uint32_t> masks = {}, int paletteSize = 0)
{
    BmpLayout layout;
    layout.width = 13;
    layout.height = 7;
    layout.bpp = bpp;
    layout.topDown = topDown;
    layout.headerSize = header;
    layout.compression = compression;
    for (std::size_t i = 0; i < masks.size() && i < 4; ++i)
        layout.masks[i] = masks[i];
    layout.palette = Palette(paletteSize);
    return layout;
}

// Builds the same colours as Layout does for the same count, so both must be given equal counts.
std::function<std::uint32_t(std::uint32_t)> FromPalette(int count)
{
    return [palette = Palette(count)](std::uint32_t index) {
        const Rgb& c = palette.at(index);
        return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    };
}

std::vector<BmpCase> Cases()
{
    std::vector<BmpCase> cases;
    cases.push_back({"Indexed1BottomUp", Layout(1, false, 40, 0, {}, 2), 1, FromPalette(2)});
    cases.push_back({"Indexed4TopDown", Layout(4, true, 40, 0, {}, 16), 15, FromPalette(16)});
    cases.push_back({"Indexed8", Layout(8, false, 40, 0, {}, 256), 255, FromPalette(256)});
    // The file holds only 20 of 256 possible entries; the mask 15 keeps each index below 20.
    cases.push_back({"Indexed8ShortPalette", Layout(8, true, 40, 0, {}, 20), 15, FromPalette(20)});
    cases.push_back({"Indexed8CoreHeader", Layout(8, false, 12, 0, {}, 256), 255, FromPalette(256)});
    // Bit 15 belongs to no channel in this layout, so the values leave it clear.
    cases.push_back({"Rgb555", Layout(16, false), 0x7FFF, [](std::uint32_t v) {
        return 0xFF000000u | (Scale((v >> 10) & 31, 31) << 16) | (Scale((v >> 5) & 31, 31) << 8) | Scale(v & 31, 31);
    }});
    cases.push_back({"Bitfields565", Layout(16, true, 40, 3, {0xF800, 0x07E0, 0x001F}), 0xFFFF, [](std::uint32_t v) {
        return 0xFF000000u | (Scale(v >> 11, 31) << 16) | (Scale((v >> 5) & 63, 63) << 8) | Scale(v & 31, 31);
    }});
    cases.push_back({"Rgb24BottomUp", Layout(24, false), 0xFFFFFF, [](std::uint32_t v) { return 0xFF000000u | v; }});
    cases.push_back({"Rgb24TopDown", Layout(24, true), 0xFFFFFF, [](std::uint32_t v) { return 0xFF000000u | v; }});
    // The stored fourth byte is arbitrary here and must not reach the alpha of the result.
    cases.push_back({"Rgb32IgnoresTheFourthByte", Layout(32, false), 0xFFFFFFFF,
                     [](std::uint32_t v) { return 0xFF000000u | (v & 0xFFFFFF); }});
    cases.push_back({"Bitfields32Swapped", Layout(32, true, 40, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}), 0xFFFFFFFF,
                     [](std::uint32_t v) {
                         return 0xFF000000u | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
                     }});
    BmpCase alpha{"V4WithAlpha", Layout(32, false, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), 0xFFFFFFFF,
                  [](std::uint32_t v) { return v; }};
    alpha.hasAlpha = true;
    cases.push_back(alpha);
    // The header names an alpha mask but the value mask leaves that byte zero in each pixel, so
    // the result is opaque and hasAlpha stays false.
    cases.push_back({"V4WithEmptyAlphaIsOpaque", Layout(32, true, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
                     0x00FFFFFF, [](std::uint32_t v) { return 0xFF000000u | v; }});
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BmpCase.
// Failures then show the name instead of raw bytes.
void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }

class BmpDecode : public testing::TestWithParam<BmpCase> {};

TEST_P(BmpDecode, GivesTheStoredPixelsInBothOrientations)
{
    const BmpCase& c = GetParam();
    Image image;
    ASSERT_EQ(Decode(WriteBmp(c.layout, [&](int x, int y) { return Hash(x, y) & c.valueMask; }), image),
              DecodeStatus::Ok);
    EXPECT_EQ(image.info.format, Format::Bmp);
    EXPECT_EQ(image.info.bitsPerPixel, c.layout.bpp);
    EXPECT_EQ(image.info.indexed, c.layout.bpp <= 8);
    EXPECT_EQ(image.info.hasAlpha, c.hasAlpha);
    ASSERT_EQ(image.frames.size(), 1u);
    const Frame& frame = image.frames[0];
    ASSERT_EQ(frame.width, c.layout.width);
    ASSERT_EQ(frame.height, c.layout.height);
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const std::uint32_t expected = c.expected(Hash(x, y) & c.valueMask);
            const std::uint32_t got = frame.pixels[static_cast<std::size_t>(y) * frame.width + x];
            // Each mismatch is counted but only the first five are printed, so a flipped picture
            // does not flood the log.
            if (got != expected && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << Hex(got) << " expected " << Hex(expected);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, BmpDecode, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<BmpCase>& info) { return std::string(info.param.name); });

TEST(BmpDecode, RefusesRunLengthEncoding)
{
    BmpLayout layout = Layout(8, false, 40, 1, {}, 4);
    Image image;
    EXPECT_EQ(Decode(WriteBmp(layout, [](int, int) { return 0u; }), image), DecodeStatus::Unsupported);
}

// Compares whole ARGB values, so the colour beneath a fully transparent pixel must survive as
// well: pixel 0,0 of the alpha pattern is 0x00006407. At 24 bpp the 19 pixels of a row take 57
// bytes, which also exercises the padding.
TEST(BmpEncode, SavedAndLoadedLosesNothing)
{
    for (const bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const Frame original = PatternFrame(19, 11, alpha);
        Bytes bytes;
        ASSERT_TRUE(EncodeBmp(original, bytes));
        Image image;
        ASSERT_EQ(Decode(bytes, image), DecodeStatus::Ok);
        EXPECT_EQ(image.info.bitsPerPixel, alpha ? 32 : 24);
        EXPECT_EQ(image.info.hasAlpha, alpha);
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, 19);
        EXPECT_EQ(image.frames[0].height, 11);
        EXPECT_TRUE(image.frames[0].pixels == original.pixels);
    }
}

} // namespace
} // namespace Gdi::Codecs
