/*
 * Checks the GIF decoder on an animation built frame by frame, and the encoder by decoding what it
 * wrote. TenFrames supplies the file for both decode tests: one follows chosen pixels through
 * every disposal mode it uses, the other cuts bytes off the end. The frames in it build on each
 * other, so moving or changing one alters what the later expectations see. The encoder tests
 * compare pixels and delays after a round trip and check which input is refused.
 */
#include "platform/gdi/codecs/codec_fixtures.h"
#include "platform/gdi/codecs/image_decode.h"

#include <gif_lib.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Gdi::Codecs {
namespace {

using namespace Fixtures;

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kYellow = 0xFFFFFF00;
constexpr std::uint32_t kClear = 0;
// Entry 3 of the global palette is white, a colour no frame should show, so a transparent pixel
// drawn by mistake stands out.
constexpr int kTransparentIndex = 3;

// A frame filled with one index. Index 3 is marked transparent in each, which matters only where a
// test puts it into `indices`.
GifFrameLayout Rect(int left, int top, int width, int height, std::uint8_t index, int disposal)
{
    GifFrameLayout frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    frame.indices.assign(static_cast<std::size_t>(width) * height, index);
    frame.disposal = disposal;
    frame.delay = 10;
    frame.transparent = kTransparentIndex;
    return frame;
}

// at() throws past the end of the pixels, but an x beyond the width silently reads from a
// following row.
std::uint32_t At(const Frame& frame, int x, int y)
{
    return frame.pixels.at(static_cast<std::size_t>(y) * frame.width + x);
}

// Ten frames at 10 hundredths of a second on a 20 x 16 canvas.
Bytes TenFrames()
{
    const std::vector<Rgb> global = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}, {255, 255, 0}};
    std::vector<GifFrameLayout> frames;
    frames.push_back(Rect(0, 0, 20, 16, 0, DISPOSE_DO_NOT));
    frames.push_back(Rect(2, 2, 4, 4, 1, DISPOSE_BACKGROUND));
    frames.back().indices[1 * 4 + 1] = kTransparentIndex; // (3, 3) shows what is below
    frames.push_back(Rect(10, 2, 4, 4, 2, DISPOSE_PREVIOUS));
    frames.push_back(Rect(10, 8, 2, 2, 4, DISPOSE_DO_NOT));
    // A height of 9 puts rows into all four interlace passes. Neighbouring rows differ, so rows
    // left in stored order would show: row 1 starts with index 2, but the second row stored is row
    // 8, which starts with 16 % 3 = 1.
    GifFrameLayout interlaced = Rect(0, 6, 8, 9, 0, DISPOSE_DO_NOT);
    interlaced.interlaced = true;
    // The local palette has three entries and all of them are drawn, so no index is transparent
    // here.
    interlaced.transparent = -1;
    interlaced.localPalette = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}};
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 8; ++x)
            interlaced.indices[y * 8 + x] = static_cast<std::uint8_t>((x + 2 * y) % 3);
    frames.push_back(interlaced);
    // Frame i draws the single pixel (19, i), which lets the test tell these frames apart.
    for (int i = 5; i < 10; ++i)
        frames.push_back(Rect(19, i, 1, 1, 1, DISPOSE_DO_NOT));
    return WriteGif(20, 16, global, frames);
}

TEST(GifDecode, CompositesEveryFrameWithDisposalAndTransparency)
{
    Image image;
    ASSERT_EQ(Decode(TenFrames(), image), DecodeStatus::Ok);
    EXPECT_EQ(image.info.format, Format::Gif);
    EXPECT_EQ(image.info.bitsPerPixel, 8);
    EXPECT_TRUE(image.info.indexed);
    EXPECT_TRUE(image.info.hasAlpha);
    // Frame 4 is interlaced, but the flag follows the first frame.
    EXPECT_FALSE(image.info.interlaced);
    ASSERT_EQ(image.frames.size(), 10u);
    int total = 0;
    for (const Frame& frame : image.frames) {
        ASSERT_EQ(frame.width, 20);
        ASSERT_EQ(frame.height, 16);
        ASSERT_EQ(frame.pixels.size(), 20u * 16u);
        EXPECT_EQ(frame.delayCentiseconds, 10);
        total += frame.delayCentiseconds;
    }
    EXPECT_EQ(total, 100);

    const auto& f = image.frames;
    for (const std::uint32_t p : f[0].pixels)
        ASSERT_EQ(p, kRed);
    // A transparent index shows the frame below.
    EXPECT_EQ(Hex(At(f[1], 2, 2)), Hex(kBlue));
    // Column 3, row 3 of the canvas is the hole at (1, 1) of a square placed at (2, 2); (6, 2)
    // lies just right of that square.
    EXPECT_EQ(Hex(At(f[1], 3, 3)), Hex(kRed));
    EXPECT_EQ(Hex(At(f[1], 6, 2)), Hex(kRed));
    // Disposed to the background: the first square is cleared to transparent.
    EXPECT_EQ(Hex(At(f[2], 2, 2)), Hex(kClear));
    EXPECT_EQ(Hex(At(f[2], 3, 3)), Hex(kClear));
    EXPECT_EQ(Hex(At(f[2], 10, 2)), Hex(kGreen));
    EXPECT_EQ(Hex(At(f[2], 1, 1)), Hex(kRed));
    // Disposed to the previous picture: the green square is gone again.
    EXPECT_EQ(Hex(At(f[3], 10, 2)), Hex(kRed));
    // The far corner of the green square, which covers columns 10 to 13 and rows 2 to 5.
    EXPECT_EQ(Hex(At(f[3], 13, 5)), Hex(kRed));
    // The picture restored is the one from just before the green square, in which the blue one had
    // already been cleared.
    EXPECT_EQ(Hex(At(f[3], 2, 2)), Hex(kClear));
    EXPECT_EQ(Hex(At(f[3], 10, 8)), Hex(kYellow));
    // An interlaced frame with its own palette lands row by row in place.
    const std::uint32_t local[] = {0xFF000000, 0xFFFFFFFF, 0xFF808080};
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(Hex(At(f[4], x, 6 + y)), Hex(local[(x + 2 * y) % 3])) << x << "," << y;
    // Later frames add to what is there.
    for (int i = 5; i < 10; ++i) {
        EXPECT_EQ(Hex(At(f[i], 19, i)), Hex(kBlue));
        EXPECT_EQ(Hex(At(f[i], 10, 8)), Hex(kYellow));
        EXPECT_EQ(Hex(At(f[i], 2, 2)), Hex(kClear));
    }
    // Only frame 6 paints this pixel, so blue here would mean that frames share their pixels.
    EXPECT_EQ(Hex(At(f[5], 19, 6)), Hex(kRed));
}

TEST(GifDecode, ForgivesAMissingTrailerButNotAMissingFrame)
{
    Bytes bytes = TenFrames();
    ASSERT_EQ(bytes.back(), ';');
    bytes.pop_back();
    Image image;
    ASSERT_EQ(Decode(bytes, image), DecodeStatus::Ok);
    EXPECT_EQ(image.frames.size(), 10u);
    // With the trailer gone, this cuts into the last frame's data, so reading its line runs out of
    // bytes and the end is no longer forgiven.
    bytes.resize(bytes.size() - 3); // into the last frame's data
    EXPECT_EQ(Decode(bytes, image), DecodeStatus::Truncated);
    // Nine frames were whole, yet a failed Decode hands none of them over.
    EXPECT_TRUE(image.frames.empty());
}

TEST(GifEncode, RoundTripsFramesDelaysAndTransparency)
{
    // Few colours are kept exactly; many go through a colour cube.
    Frame exact;
    exact.width = 12;
    exact.height = 9;
    // The 108 pixels hold 9 transparent ones on the diagonal and 99 different colours, so they fit
    // an exact palette with an entry to spare for transparency.
    for (int y = 0; y < exact.height; ++y)
        for (int x = 0; x < exact.width; ++x)
            exact.pixels.push_back(x == y ? 0x00000000 : 0xFF000000 | ((x * 20) << 16) | ((y * 25) << 8) | 0x40);
    // The three delays, 7, 250 and 0, all differ, so one stored with the wrong frame would be
    // noticed.
    exact.delayCentiseconds = 7;
    Frame many = PatternFrame(12, 9, false);
    many.delayCentiseconds = 250;
    Frame clear = exact;
    for (std::uint32_t& p : clear.pixels)
        p = 0x10FFFFFF; // under half alpha: transparent
    clear.delayCentiseconds = 0;
    const std::vector<Frame> frames = {exact, many, clear};

    Bytes bytes;
    ASSERT_TRUE(EncodeGif(frames, bytes));
    Image image;
    ASSERT_EQ(Decode(bytes, image), DecodeStatus::Ok);
    ASSERT_EQ(image.frames.size(), 3u);
    // Whole pixels can be compared because each is either opaque or exactly 0, the value the
    // decoder leaves where nothing is drawn.
    EXPECT_EQ(image.frames[0].pixels, exact.pixels);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(image.frames[i].delayCentiseconds, frames[i].delayCentiseconds);
    for (std::size_t i = 0; i < many.pixels.size(); ++i) {
        const std::uint32_t got = image.frames[1].pixels[i];
        ASSERT_EQ(got >> 24, 0xFFu);
        for (int shift : {16, 8, 0})
            ASSERT_LE(std::abs(int((got >> shift) & 0xFF) - int((many.pixels[i] >> shift) & 0xFF)), 26) << i;
    }
    // Each frame covers the canvas: a transparent one shows nothing of the last.
    for (const std::uint32_t p : image.frames[2].pixels)
        ASSERT_EQ(p, 0u);
}

TEST(GifEncode, RefusesFramesOfDifferentSizes)
{
    // The heights agree, so the width alone must be enough for a refusal.
    const std::vector<Frame> frames = {PatternFrame(4, 4, false), PatternFrame(5, 4, false)};
    Bytes bytes;
    EXPECT_FALSE(EncodeGif(frames, bytes));
    EXPECT_FALSE(EncodeGif({}, bytes));
}

} // namespace
} // namespace Gdi::Codecs
