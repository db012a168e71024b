// Hand-computed frames and slow per-pixel references for the transitions.
#include "timeline/transitions/advanced_transition.h"
#include "timeline/transitions/transition_frame.h"
#include "timeline/transitions/transition_test_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <cstring>
#include <string>

namespace {

using namespace AdvancedTransitions;
using TransitionTest::Pictures;
using TransitionTest::Render;

// One text row per memory row: 'A', 'B' or '?' per pixel.
std::vector<std::string> Rows(const Pictures& pictures, const std::vector<BYTE>& out)
{
    std::vector<std::string> rows;
    for (int y = 0; y < pictures.h; ++y) {
        std::string row;
        for (int x = 0; x < pictures.w; ++x) {
            const std::size_t k = (static_cast<std::size_t>(y) * pictures.w + x) * 4;
            // A is compared first, so a pixel on which both pictures agree is reported as 'A'. A
            // blended pixel, or one moved from another column, shows as '?' when it matches
            // neither picture at its own place.
            row += std::memcmp(&out[k], &pictures.a[k], 4) == 0   ? 'A'
                   : std::memcmp(&out[k], &pictures.b[k], 4) == 0 ? 'B'
                                                                  : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// Gives each picture a single colour, so an expected result can be stated per byte and does not
// depend on the pixel's position.
Pictures Uniform(int w, int h, std::array<BYTE, 4> a, std::array<BYTE, 4> b)
{
    Pictures p;
    p.w = w;
    p.h = h;
    p.header = TransitionTest::Header(w, h);
    p.a.resize(p.Bytes());
    p.b.resize(p.Bytes());
    for (std::size_t k = 0; k < p.Bytes(); k += 4) {
        std::memcpy(&p.a[k], a.data(), 4);
        std::memcpy(&p.b[k], b.data(), 4);
    }
    return p;
}

TEST(TransitionSpanMasks, HandComputedRows)
{
    struct Case {
        const wchar_t* name;
        int w, h;
        double p;
        std::vector<std::string> rows; // memory order: the last is r = 0
    };
    const std::string a32(32, 'A');
    // The small sizes bring out the rounding. Barn at p = 0 has s = int(2.5) = 2, which leaves one
    // B in the middle; at p = 0.5 it has s = int(1.25) = 1. For 4 pixels s is exactly 1 and the B
    // part is two wide.
    const Case cases[] = {
        {L"Barn", 5, 1, 0.0, {"AABAA"}},
        {L"Barn", 5, 1, 0.5, {"ABBBA"}},
        {L"Barn", 4, 1, 0.5, {"ABBA"}},
        {L"DxtJpeg Class", 5, 1, 0.4, {"BBAAA"}},
        // cell 4, band 1: B grows from each cell's left edge, odd rows shifted by half a cell
        {L"CheckerBoard", 24, 4, 0.5,
         {"AABBAABBAABBAABBAABBAABB", "BBAABBAABBAABBAABBAABBAA", "AABBAABBAABBAABBAABBAABB",
          "BBAABBAABBAABBAABBAABBAA"}},
        // band 1 (h 5): every row is the first of its band
        {L"Blinds", 3, 5, 0.0, {"BBB", "BBB", "BBB", "BBB", "BBB"}},
        // band 2: r % 2 <= 0 shows B at p 0.25
        {L"Blinds", 2, 12, 0.25, {"AA", "BB", "AA", "BB", "AA", "BB", "AA", "BB", "AA", "BB", "AA", "BB"}},
        // c = 1, f = 1, g = 3: the middle row is B, the others a cross
        {L"Iris", 5, 5, 0.4, {"ABBBA", "ABBBA", "BBBBB", "ABBBA", "ABBBA"}},
        {L"Iris", 5, 5, 0.8, {"BBBBB", "BBBBB", "BBBBB", "BBBBB", "BBBBB"}},
    };
    for (const Case& c : cases) {
        // The wide name is narrowed character by character so that the trace can print it as
        // ordinary text; this suits the plain ASCII names in the table.
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + std::wcslen(c.name)) << " " << c.w << "x"
                                        << c.h << " p " << c.p);
        const Pictures pictures = TransitionTest::PositionCoded(c.w, c.h);
        EXPECT_EQ(Rows(pictures, Render(pictures, c.name, c.p)), c.rows);
    }
}

TEST(TransitionSpanMasks, SpiralMarksCellsFromTheTopLeftClockwise)
{
    // At 32x32 the cell side is 32 / 16 = 2 and the grid is 16 by 16, so p = k / 256 gives exactly
    // k marked cells. Those fractions are exact in binary, so truncation cannot lose a cell.
    const Pictures pictures = TransitionTest::PositionCoded(32, 32);
    // k = 5: the first five cells of the top grid row (cells of 2 pixels).
    std::vector<std::string> rows = Rows(pictures, Render(pictures, L"Spiral", 5.0 / 256));
    // Five marked cells put lo at 4, and 32 * (4 + 1) / 16 = 10 columns of B. Grid row 0 covers r
    // = 0 and 1, which are memory rows 31 and 30.
    const std::string first = std::string(10, 'B') + std::string(22, 'A');
    for (int y = 0; y < 32; ++y)
        EXPECT_EQ(rows[y], y >= 30 ? first : std::string(32, 'A')) << "memory row " << y;

    // k = 20: the whole top row, then four cells down the right column.
    rows = Rows(pictures, Render(pictures, L"Spiral", 20.0 / 256));
    // In the four rows below the top one the walk goes down and sets hi to 15, so B begins at
    // column 32 * 15 / 16 = 30.
    const std::string right = std::string(30, 'A') + "BB";
    for (int y = 0; y < 32; ++y) {
        const int gridRow = (31 - y) / 2;
        const std::string expected = gridRow == 0 ? std::string(32, 'B') : gridRow <= 4 ? right : std::string(32, 'A');
        EXPECT_EQ(rows[y], expected) << "memory row " << y;
    }
}

TEST(TransitionRandomTable, ABarTakesAAndADissolvingPixelKeepsBAtEqualValues)
{
    const std::uint16_t first = RandomTable()[0]; // row r = 0 and the first pixel visited
    // The added half puts p * 32767 midway between two integers, so truncation gives back first
    // despite rounding in the division. The generator's first value is 41, which makes t equal to
    // 41 as well, and both functions then meet the tie they resolve differently.
    const double p = (first + 0.5) / 32767;
    const Pictures pictures = TransitionTest::PositionCoded(3, 2);
    const std::vector<std::string> bars = Rows(pictures, Render(pictures, L"RandomBars", p));
    EXPECT_EQ(bars[1], "AAA"); // r = 0 is the last row in memory
    const std::vector<std::string> dissolve = Rows(pictures, Render(pictures, L"RandomDissolve", p));
    EXPECT_EQ(dissolve[0][2], 'B'); // the first row in memory, from its last pixel
}

TEST(TransitionBlends, FadeWeighsBothPicturesIn24BitFixedPoint)
{
    struct Case {
        BYTE a, b;
        double p;
        BYTE expected;
    };
    // Results are truncated, not rounded: 255 at a third comes to just under 85 and gives 84, and
    // 255 at a weight of about 0.001 gives 0. The last case shows that the two weights add up to
    // the whole, since equal bytes survive exactly.
    const Case cases[] = {
        {100, 200, 0.5, 150}, {200, 100, 0.5, 150}, {100, 200, 0.25, 125}, {0, 255, 1.0 / 3, 84},
        {255, 0, 0.999, 0},   {255, 255, 0.7, 255},
    };
    for (const Case& c : cases) {
        const Pictures pictures = Uniform(2, 2, {c.a, c.a, c.a, c.a}, {c.b, c.b, c.b, c.b});
        const std::vector<BYTE> out = Render(pictures, L"Fade", c.p);
        // Covers the fourth byte of each pixel too, which a fade blends like the other three.
        for (BYTE v : out)
            ASSERT_EQ(v, c.expected) << int(c.a) << " " << int(c.b) << " " << c.p;
    }
}

TEST(TransitionBlends, FadeThruBlackPassesThroughBlackAtTheMiddle)
{
    const Pictures pictures = Uniform(2, 1, {200, 200, 200, 200}, {100, 100, 100, 100});
    // p = 0.5 already belongs to the second half, where B's weight is 2 * 0.5 - 1 = 0, so the
    // zeros come from scaling B and not from the cleared buffer.
    EXPECT_EQ(Render(pictures, L"FadeThruBlack", 0.5), std::vector<BYTE>(8, 0));
    EXPECT_EQ(Render(pictures, L"FadeThruBlack", 0.25), std::vector<BYTE>(8, 100)); // A at half
    EXPECT_EQ(Render(pictures, L"FadeThruBlack", 0.75), std::vector<BYTE>(8, 50));  // B at half
}

TEST(TransitionBlends, StretchShowsNoBWhileTheBandIsEmpty)
{
    // half 5: (5 * 65536) / step is 0 for p below 0.2.
    const Pictures pictures = TransitionTest::PositionCoded(9, 3);
    // With an empty band n equals half, here 5, so the left and right copies of A overlap in the
    // middle column and cover all nine. At 0.19 a step is slightly longer than the whole half,
    // which is the last moment before B appears.
    for (double p : {0.0, 0.05, 0.19})
        for (const std::string& row : Rows(pictures, Render(pictures, L"Stretch", p)))
            EXPECT_EQ(row, "AAAAAAAAA") << p;
    // p 0.25: n = 4, and the middle pixel is B's column 1 squeezed in.
    const std::vector<BYTE> out = Render(pictures, L"Stretch", 0.25);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(Rows(pictures, out)[y], "AAAA?AAAA");
        // At p = 0.25 a step is four source columns. From the centre index 5, the first step
        // writes column 5 - 1 = 4 and reads column 5 - 4 = 1.
        EXPECT_EQ(std::memcmp(&out[(y * 9 + 4) * 4], &pictures.b[(y * 9 + 1) * 4], 4), 0);
    }
}

TEST(TransitionBlends, SlideMovesAOutToTheLeft)
{
    const Pictures pictures = TransitionTest::PositionCoded(5, 1);
    const std::vector<BYTE> out = Render(pictures, L"Slide", 0.4); // c = 3: A's columns 2..4 at 0..2
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(std::memcmp(&out[x * 4], &pictures.a[(x + 2) * 4], 4), 0) << x;
    // Byte 12 is where pixel 3 begins, so these 8 bytes are the last two pixels, which must still
    // hold B in its own place.
    EXPECT_EQ(std::memcmp(&out[12], &pictures.b[12], 8), 0);
}

TEST(TransitionBlends, PixelateAveragesCentredBlocksOfFiftyOverTheirVisiblePixels)
{
    // A = B, so the fade keeps the picture: byte 0 is x, byte 1 y, byte 2 255.
    Pictures pictures = Uniform(120, 60, {0, 0, 255, 9}, {0, 0, 255, 9});
    // Writing the coordinates into the pixels turns each block average into the mean column and
    // row of the block, so a wrong block edge shows up as a wrong number.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            for (BYTE* px : {pictures.A(x, y), pictures.B(x, y)}) {
                px[0] = static_cast<BYTE>(x);
                px[1] = static_cast<BYTE>(y);
            }
    const std::vector<BYTE> out = Render(pictures, L"Pixelate", 0.5);
    // Blocks start at x 35 and y 5: columns [0,35) [35,85) [85,120), rows [0,5) [5,55) [55,60).
    auto column = [](int x) { return x < 35 ? 17 : x < 85 ? 59 : 102; };
    // Edge blocks are divided by their visible pixels: rows 0 to 4 average 2 and rows 55 to 59
    // average 57. The full block of rows 5 to 54 averages 29.5 and is truncated to 29.
    auto row = [](int y) { return y < 5 ? 2 : y < 55 ? 29 : 57; };
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            const BYTE* px = &out[(static_cast<std::size_t>(y) * 120 + x) * 4];
            ASSERT_EQ(px[0], column(x)) << x << "," << y;
            ASSERT_EQ(px[1], row(y)) << x << "," << y;
            ASSERT_EQ(px[2], 255) << x << "," << y;
            // The input has 9 here; a block write replaces the fourth byte with 0 rather than
            // averaging it.
            ASSERT_EQ(px[3], 0) << x << "," << y;
        }
    // Near the ends the blocks are a single pixel: no averaging.
    EXPECT_EQ(Render(pictures, L"Pixelate", 0.0), pictures.a);
}

// The blur as its definition reads: each output the truncated mean of the
// window that fits, per pass and direction.
void ReferenceBlur(const Frame& f, std::vector<BYTE>& px, int radius, double gain)
{
    // The full window has to be smaller than both sides, otherwise the picture is left alone, gain
    // included.
    if (2 * radius + 1 >= f.w || 2 * radius + 1 >= f.h)
        return;
    const auto gainFixed = static_cast<std::uint64_t>(gain * 65536);
    for (int pass = 0; pass < 3; ++pass) {
        // The three pass radii add up to the full radius: 20 is split into 6, 7 and 7, and 7 into
        // 2, 2 and 3.
        const int r = (radius + pass) / 3;
        for (int direction = 0; direction < 2; ++direction) {
            const int length = direction == 0 ? f.w : f.h;
            if (2 * r + 1 >= length)
                continue;
            // Sums must read the values from before this direction. Reading from px would mix in
            // pixels that have already been averaged.
            const std::vector<BYTE> source = px;
            for (int y = 0; y < f.h; ++y)
                for (int x = 0; x < f.w; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int at = direction == 0 ? x : y;
                        unsigned sum = 0, count = 0;
                        // At the edges the window shrinks instead of repeating pixels, so the
                        // divisor is the number of pixels actually added.
                        for (int i = std::max(at - r, 0); i <= std::min(at + r, length - 1); ++i, ++count)
                            sum += source[((direction == 0 ? y * f.w + i : i * f.w + x) * 4) + c];
                        std::uint64_t v = sum / count;
                        // The gain acts once, after the first pass has run in both directions, and
                        // is capped there. The later passes therefore average values that are
                        // already limited to 255.
                        if (pass == 0 && direction == 1)
                            v = std::min<std::uint64_t>(255, (v * gainFixed) >> 16);
                        px[(y * f.w + x) * 4 + c] = static_cast<BYTE>(v);
                    }
        }
    }
}

TEST(TransitionBlends, GlowBlurMatchesTheSlowReference)
{
    struct Case {
        int w, h, radius;
        double gain;
    };
    // Several sizes only just admit the window: radius 20 needs more than 41 pixels and meets a
    // height of 43, and radius 3 needs more than 7 and meets a width of 8.
    const Case cases[] = {{64, 48, 20, 2.5}, {50, 43, 20, 2.5}, {41, 60, 7, 1.3}, {9, 9, 3, 1.0}, {8, 100, 3, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " R " << c.radius);
        Pictures pictures = TransitionTest::Random(c.w, c.h, 3);
        Frame frame{c.w, c.h, static_cast<std::size_t>(c.w) * 4};
        // The reference gets its own copy first, because GlowBlur works in place on pictures.a.
        std::vector<BYTE> expected = pictures.a;
        ReferenceBlur(frame, expected, c.radius, c.gain);
        GlowBlur(frame, pictures.a.data(), c.radius, c.gain);
        EXPECT_EQ(pictures.a, expected);
    }
}

TEST(TransitionBlends, GlowAtTheMiddleUsesRadius20AndGain2Point5)
{
    // A flat picture stays flat through the box filters, so only the gain shows.
    const Pictures flat = Uniform(64, 48, {100, 40, 120, 7}, {100, 40, 120, 7});
    const std::vector<BYTE> out = Render(flat, L"Glow", 0.5);
    for (std::size_t k = 0; k < out.size(); k += 4) {
        // At p = 0.5 the gain is 2.5: 100 becomes 250, 40 becomes 100, and 120 would reach 300.
        ASSERT_EQ(out[k], 250);
        ASSERT_EQ(out[k + 1], 100);
        ASSERT_EQ(out[k + 2], 255); // capped
        ASSERT_EQ(out[k + 3], 7);   // never touched
    }
    // 2R + 1 = 41 is not below 40 rows: no blur at all.
    const Pictures low = Uniform(64, 40, {100, 40, 120, 7}, {100, 40, 120, 7});
    EXPECT_EQ(Render(low, L"Glow", 0.5), low.a);
}

TEST(TransitionBlends, GradientWipeMatchesItsPerPixelDefinition)
{
    // The widths cover both limits of the band: 1 and 4 round down to 0 and are raised to 1, 5
    // gives exactly 1, 37 gives 7, and 12000 would give 2400 but is held at 2000.
    for (const int w : {1, 4, 5, 37, 12000}) {
        const Pictures pictures = TransitionTest::Random(w, 2, 11);
        const int c = std::clamp(static_cast<int>(w * 0.2), 1, 2000);
        const std::uint32_t d = (1u << 24) / static_cast<std::uint32_t>(c);
        for (const double p : {0.1, 0.5, 0.93}) {
            SCOPED_TRACE(testing::Message() << "w " << w << " p " << p);
            const int v = static_cast<int>((w + c) * p);
            std::vector<BYTE> expected = pictures.b;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t k = (static_cast<std::size_t>(y) * w + x) * 4;
                    // Each column is classified on its own here, without the clamped loop bounds
                    // or the running weight of the real function. The blend itself goes through
                    // the same BlendPixel, so this checks columns and weights, not the blend's
                    // arithmetic.
                    if (x >= v)
                        std::memcpy(&expected[k], &pictures.a[k], 4);
                    else if (x >= v - c)
                        BlendPixel(d * static_cast<std::uint32_t>(x - (v - c)), &pictures.a[k], &pictures.b[k],
                                   &expected[k]);
                }
            EXPECT_EQ(Render(pictures, L"GradientWipe", p), expected);
        }
    }
}

// Span values applied pixel by pixel, row r = 0 being the last in memory.
std::vector<BYTE> ReferenceSpans(const Entry& entry, const Pictures& pictures, double p)
{
    const Frame frame{pictures.w, pictures.h, static_cast<std::size_t>(pictures.w) * 4};
    // Eighteen values per row is the largest amount a mask writes, namely that of the
    // checkerboard; the 64 on top are spare.
    std::vector<std::int32_t> values(18 * static_cast<std::size_t>(pictures.h) + 64);
    std::int32_t* cursor = values.data();
    entry.span(p, frame, cursor);
    // The row length is derived from how far the cursor moved, which works because a mask writes
    // equally many values for every row.
    const std::size_t perRow = static_cast<std::size_t>(cursor - values.data()) / pictures.h;
    std::vector<BYTE> out = pictures.b;
    for (int r = 0; r < pictures.h; ++r) {
        const int y = pictures.h - 1 - r;
        std::vector<bool> takeA(pictures.w, false);
        long x = 0;
        for (std::size_t i = 0; i + 1 < perRow + 1 && i / 2 < perRow / 2; i += 2) {
            // x carries on from pair to pair, as each skip counts from the end of the previous
            // take. Both steps stop at the width, so a run that is too long cannot mark pixels
            // outside the row.
            x = std::clamp<long>(x + values[r * perRow + i], 0, pictures.w);
            for (long n = 0; n < values[r * perRow + i + 1] && x < pictures.w; ++n)
                takeA[x++] = true;
        }
        for (int px = 0; px < pictures.w; ++px)
            if (takeA[px])
                std::memcpy(&out[(static_cast<std::size_t>(y) * pictures.w + px) * 4],
                            &pictures.a[(static_cast<std::size_t>(y) * pictures.w + px) * 4], 4);
    }
    return out;
}

TEST(TransitionSpanMasks, DispatchMatchesThePerPixelReference)
{
    std::size_t count = 0;
    const Entry* entries = Registry(count);
    // The shapes stress the divisions: one column leaves no room for halves, and at 200x3 Spiral
    // has cells of 12 pixels and a single grid row.
    const int sizes[][2] = {{37, 29}, {64, -48}, {1, 7}, {200, 3}};
    for (const auto& size : sizes) {
        const Pictures pictures = TransitionTest::Random(size[0], size[1], 7);
        for (std::size_t i = 0; i < count; ++i) {
            // The reference calls the entry's span function, so only entries of this kind are
            // compared.
            if (entries[i].kind != SpanMask)
                continue;
            for (int step = 0; step <= 16; ++step) {
                // Sixteenths are exact in binary and include both ends, p = 0 and p = 1.
                const double p = step / 16.0;
                SCOPED_TRACE(testing::Message() << entries[i].name << " " << size[0] << "x" << size[1] << " p " << p);
                EXPECT_EQ(Render(pictures, entries[i].name, p), ReferenceSpans(entries[i], pictures, p));
            }
        }
    }
}

} // namespace
