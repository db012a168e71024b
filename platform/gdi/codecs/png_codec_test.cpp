/*
 * Checks PNG decoding and encoding against pictures made in memory. The parameterized test fills a
 * PngLayout, has the fixture's WritePng build a file from a sample function, decodes it, and works
 * out the expected pixels from that same function, so the decoder is not compared with itself. The
 * encoder tests save frames and load them again through Decode, then offer several encoders frames
 * they must refuse. The samples are computed, not random, so a failure repeats.
 */
#include "platform/gdi/codecs/codec_fixtures.h"
#include "platform/gdi/codecs/image_decode.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cmath>

namespace Gdi::Codecs {
namespace {

using namespace Fixtures;

struct PngCase {
    const char* name;
    int colourType;
    int depth;
    bool interlaced;
    bool transparency; // tRNS: per palette entry, or one transparent colour
};

// Samples stored per pixel. Grey and palette both take the default of 1, a palette pixel being a
// single index.
int Channels(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// The expected 8-bit value of a stored sample. Below 16 bits the division is exact, as 1, 3, 15
// and 255 all divide 255: at depth 2, sample 2 gives 170. At 16 bits it rounds, so 128 gives 0 and
// 129 gives 1.
std::uint32_t To8(std::uint32_t v, int depth)
{
    if (depth == 16)
        return static_cast<std::uint32_t>(std::lround(v * 255.0 / 65535.0));
    return v * 255 / ((1u << depth) - 1);
}

// googletest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class PngDecode : public testing::TestWithParam<PngCase> {};

TEST_P(PngDecode, GivesTheStoredPixelsAndDescribesTheFile)
{
    const PngCase& c = GetParam();
    const std::uint32_t max = (1u << c.depth) - 1;
    // Depends on nothing but position, channel and depth, so the file writer and the check below
    // get equal values without a stored picture.
    auto sample = [&](int x, int y, int channel) -> std::uint32_t {
        const std::uint32_t v = static_cast<std::uint32_t>(x * 2654435761u ^ (y * 40503u + channel * 977u));
        // The shift folds higher bits into the low ones, which are what the remainder keeps, max +
        // 1 being a power of two.
        return (v ^ (v >> 13)) % (max + 1);
    };

    PngLayout layout;
    // Neither side is a multiple of 8, so low depths end a row inside a byte: 37 pixels at 1 bit
    // fill 4 bytes and 5 bits.
    layout.width = 37;
    layout.height = 23;
    layout.colourType = c.colourType;
    layout.depth = c.depth;
    layout.interlaced = c.interlaced;
    const bool palette = c.colourType == PNG_COLOR_TYPE_PALETTE;
    if (palette) {
        // One colour for each index the depth can hold, so no sample points outside the palette.
        // The casts wrap: entry 37 has red 259 - 256 = 3.
        for (std::uint32_t i = 0; i <= max; ++i)
            layout.palette.push_back(Rgb{std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3 + 1)});
        // Stops at 200 entries so that the 8-bit cases also have 56 colours without an alpha,
        // which must come out opaque.
        if (c.transparency)
            for (std::uint32_t i = 0; i <= max && i < 200; ++i)
                layout.paletteAlpha.push_back(std::uint8_t(i * 5));
    } else if (c.transparency) {
        layout.transparentColour = true;
        // Takes the colour of pixel 0,0, so at least one pixel is sure to match. A grey file is
        // checked against the first component alone.
        for (int k = 0; k < 3; ++k)
            layout.transparent[k] = static_cast<std::uint16_t>(sample(0, 0, k));
    }

    Image image;
    ASSERT_EQ(Decode(WritePng(layout, sample), image), DecodeStatus::Ok);

    const int channels = Channels(c.colourType);
    EXPECT_EQ(image.info.format, Format::Png);
    // Describes the file, not the decoded BGRA: 16-bit RGB must report 48.
    EXPECT_EQ(image.info.bitsPerPixel, c.depth * channels);
    EXPECT_EQ(image.info.grey, c.colourType == PNG_COLOR_TYPE_GRAY || c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA);
    EXPECT_EQ(image.info.indexed, palette);
    EXPECT_EQ(image.info.hasAlpha, c.transparency || (c.colourType & PNG_COLOR_MASK_ALPHA) != 0);
    EXPECT_EQ(image.info.interlaced, c.interlaced);
    ASSERT_EQ(image.frames.size(), 1u);
    const Frame& frame = image.frames[0];
    ASSERT_EQ(frame.width, layout.width);
    ASSERT_EQ(frame.height, layout.height);
    EXPECT_TRUE(image.iconEntries.empty());

    int wrong = 0;
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            std::uint32_t a = 255, r, g, b;
            if (palette) {
                const std::uint32_t index = sample(x, y, 0);
                r = layout.palette[index].r;
                g = layout.palette[index].g;
                b = layout.palette[index].b;
                if (index < layout.paletteAlpha.size())
                    a = layout.paletteAlpha[index];
            } else if (channels <= 2) {
                r = g = b = To8(sample(x, y, 0), c.depth);
                if (channels == 2)
                    a = To8(sample(x, y, 1), c.depth);
                else if (c.transparency && sample(x, y, 0) == layout.transparent[0])
                    a = 0;
            } else {
                r = To8(sample(x, y, 0), c.depth);
                g = To8(sample(x, y, 1), c.depth);
                b = To8(sample(x, y, 2), c.depth);
                // Transparency is decided on the stored samples, before To8: at 16 bits, two
                // different colours can end up with the same 8-bit value, and just one of them is
                // transparent.
                if (channels == 4)
                    a = To8(sample(x, y, 3), c.depth);
                else if (c.transparency && sample(x, y, 0) == layout.transparent[0] &&
                         sample(x, y, 1) == layout.transparent[1] && sample(x, y, 2) == layout.transparent[2])
                    a = 0;
            }
            const std::uint32_t expected = (a << 24) | (r << 16) | (g << 8) | b;
            const std::uint32_t got = frame.pixels[static_cast<std::size_t>(y) * frame.width + x];
            // Describes the first five mismatches and merely counts the rest; the total is checked
            // after the loops.
            if (got != expected && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << Hex(got) << " expected " << Hex(expected);
        }
    }
    EXPECT_EQ(wrong, 0);
    // This pixel supplied the transparent colour, so its alpha must be 0. Palettes are left out
    // because their alpha goes by entry.
    if (c.transparency && !palette) {
        EXPECT_EQ(frame.pixels[0] >> 24, 0u) << "the transparent colour";
    }
}

// Depths below 8 appear with grey and palette, the colour types for which PNG allows them. The
// lambda at the end turns the name field into the test name, so names must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(EveryColourTypeAndDepth, PngDecode,
    testing::Values(PngCase{"Grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
                    PngCase{"Grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
                    PngCase{"Grey4Interlaced", PNG_COLOR_TYPE_GRAY, 4, true, false},
                    PngCase{"Grey8Transparent", PNG_COLOR_TYPE_GRAY, 8, false, true},
                    PngCase{"Grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
                    PngCase{"GreyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
                    PngCase{"GreyAlpha16Interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false},
                    PngCase{"Palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
                    PngCase{"Palette2Transparent", PNG_COLOR_TYPE_PALETTE, 2, false, true},
                    PngCase{"Palette4", PNG_COLOR_TYPE_PALETTE, 4, true, false},
                    PngCase{"Palette8Transparent", PNG_COLOR_TYPE_PALETTE, 8, false, true},
                    PngCase{"Palette8TransparentInterlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true},
                    PngCase{"Rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
                    PngCase{"Rgb8Transparent", PNG_COLOR_TYPE_RGB, 8, false, true},
                    PngCase{"Rgb8Interlaced", PNG_COLOR_TYPE_RGB, 8, true, false},
                    PngCase{"Rgb16Transparent", PNG_COLOR_TYPE_RGB, 16, false, true},
                    PngCase{"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
                    PngCase{"Rgba8Interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
                    PngCase{"Rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
                    PngCase{"Rgba16Interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false}),
    [](const testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// The depth and alpha checks also pin down how EncodePng chooses its format: opaque pixels must
// give a 24-bit file, others a 32-bit one.
TEST(PngEncode, SavedAndLoadedLosesNothing)
{
    for (const bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const Frame original = PatternFrame(41, 17, alpha);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(EncodePng(original, bytes));
        Image image;
        ASSERT_EQ(Decode(bytes, image), DecodeStatus::Ok);
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, original.width);
        EXPECT_EQ(image.frames[0].height, original.height);
        // Compared inside EXPECT_TRUE so that a failure does not list the pixels.
        EXPECT_TRUE(image.frames[0].pixels == original.pixels);
        EXPECT_EQ(image.info.hasAlpha, alpha);
        EXPECT_EQ(image.info.bitsPerPixel, alpha ? 32 : 24);
    }
}

TEST(PngEncode, RefusesFramesThatDoNotHoldTheirPixels)
{
    // Three ways to be refused: no size at all, 15 pixels for a 4 x 4 frame, and a frame whose
    // pixel count is right but whose width is one past the limit.
    Frame empty;
    Frame mismatched = PatternFrame(4, 4, false);
    mismatched.pixels.pop_back();
    Frame huge;
    huge.width = kMaxSide + 1;
    huge.height = 1;
    huge.pixels.resize(kMaxSide + 1);
    // Starts with content, so the first round shows that EncodePng empties the output even when it
    // refuses the frame.
    std::vector<std::uint8_t> bytes{1, 2, 3};
    for (const Frame* frame : {&empty, &mismatched, &huge}) {
        EXPECT_FALSE(EncodePng(*frame, bytes));
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(EncodeJpeg(*frame, 90, bytes));
        EXPECT_FALSE(EncodeBmp(*frame, bytes));
        EXPECT_FALSE(EncodeGif(std::span<const Frame>(frame, 1), bytes));
    }
}

} // namespace
} // namespace Gdi::Codecs
