/*
 * Checks JPEG decoding and encoding against generated gradients. As JPEG is lossy, Compare
 * measures the largest and the mean channel error and the tests set bounds on both, instead of
 * asking for equal pixels. One parameterised test runs over baseline, progressive and grey files
 * and also checks the reported file details. Separate tests cover the refusal of CMYK and a round
 * trip through EncodeJpeg.
 */
#include "platform/gdi/codecs/codec_fixtures.h"
#include "platform/gdi/codecs/image_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Gdi::Codecs {
namespace {

using namespace Fixtures;

// Largest and mean channel difference between two opaque pictures.
struct Difference {
    int largest = 0;
    double mean = 0;
};

// Walks the pixels of `a` and reads `b` at the same index, so callers first assert that the sizes
// agree. Alpha is left out: the shifts reach red, green and blue only.
Difference Compare(const Frame& a, const Frame& b, bool greyOnly)
{
    Difference d;
    long total = 0;
    long count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        for (int shift : {16, 8, 0}) {
            int expected = (a.pixels[i] >> shift) & 0xFF;
            // For a grey file, all three decoded channels are measured against the original's
            // green.
            if (greyOnly)
                expected = (a.pixels[i] >> 8) & 0xFF; // the fixture keeps green
            const int got = (b.pixels[i] >> shift) & 0xFF;
            d.largest = std::max(d.largest, std::abs(expected - got));
            total += std::abs(expected - got);
            ++count;
        }
    }
    // `count` counts channels, not pixels: a 61 x 35 picture gives 2135 * 3 = 6405. Empty frames
    // give a mean of 0 instead of dividing by zero.
    d.mean = count ? static_cast<double>(total) / count : 0;
    return d;
}

// One row of the parameter table: which file to write and what NativeInfo must say about it.
struct JpegCase {
    const char* name;
    JpegKind kind;
    int bitsPerPixel;
    bool grey;
    bool progressive;
};

// gtest finds this by overload and prints the name in failure messages instead of the raw bytes.
void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }

class JpegDecode : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegDecode, StaysWithinToleranceAndDescribesTheFile)
{
    const JpegCase& c = GetParam();
    // Neither side is a multiple of 8 or 16 (61 = 3 * 16 + 13, 35 = 2 * 16 + 3), so the partly
    // filled blocks at the right and bottom edges are tested too.
    const Frame original = GradientFrame(61, 35);
    Image image;
    ASSERT_EQ(Decode(WriteJpeg(original, c.kind), image), DecodeStatus::Ok);
    EXPECT_EQ(image.info.format, Format::Jpeg);
    EXPECT_EQ(image.info.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(image.info.grey, c.grey);
    EXPECT_EQ(image.info.interlaced, c.progressive);
    EXPECT_FALSE(image.info.hasAlpha);
    EXPECT_FALSE(image.info.indexed);
    ASSERT_EQ(image.frames.size(), 1u);
    const Frame& frame = image.frames[0];
    ASSERT_EQ(frame.width, original.width);
    ASSERT_EQ(frame.height, original.height);
    for (const std::uint32_t p : frame.pixels) {
        ASSERT_EQ(p >> 24, 0xFFu);
        // A grey file must come back with three equal channels, not in a layout of its own.
        if (c.grey) {
            ASSERT_EQ((p >> 16) & 0xFF, p & 0xFF);
            ASSERT_EQ((p >> 8) & 0xFF, p & 0xFF);
        }
    }
    const Difference d = Compare(original, frame, c.grey);
    EXPECT_LE(d.largest, 12);
    EXPECT_LE(d.mean, 2.0);
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, JpegDecode,
    testing::Values(JpegCase{"Baseline", JpegKind::Baseline, 24, false, false},
                    JpegCase{"Progressive", JpegKind::Progressive, 24, false, true},
                    JpegCase{"Grey", JpegKind::Grey, 8, true, false}),
    [](const testing::TestParamInfo<JpegCase>& info) { return std::string(info.param.name); });

// DecodeJpeg has already created a frame when the colour space is refused, so the empty list shows
// that Decode cleared it.
TEST(JpegDecode, RefusesCmyk)
{
    Image image;
    EXPECT_EQ(Decode(WriteJpeg(GradientFrame(16, 16), JpegKind::Cmyk), image), DecodeStatus::Unsupported);
    EXPECT_TRUE(image.frames.empty());
}

TEST(JpegEncode, RoundTripsWithinToleranceAndDropsAlpha)
{
    Frame original = GradientFrame(50, 30);
    for (std::uint32_t& p : original.pixels)
        p &= 0x80FFFFFF; // half transparent: JPEG keeps only the colour
    std::vector<std::uint8_t> low, high;
    // The same picture at a lower quality must give a smaller file, which shows that the quality
    // argument takes effect.
    ASSERT_TRUE(EncodeJpeg(original, 10, low));
    ASSERT_TRUE(EncodeJpeg(original, 95, high));
    EXPECT_LT(low.size(), high.size());

    Image image;
    ASSERT_EQ(Decode(high, image), DecodeStatus::Ok);
    const Frame& frame = image.frames.at(0);
    ASSERT_EQ(frame.width, 50);
    ASSERT_EQ(frame.height, 30);
    // The half-transparent input must come back fully opaque.
    for (const std::uint32_t p : frame.pixels)
        ASSERT_EQ(p >> 24, 0xFFu);
    const Difference d = Compare(original, frame, false);
    EXPECT_LE(d.largest, 12);
    EXPECT_LE(d.mean, 2.0);
}

} // namespace
} // namespace Gdi::Codecs
