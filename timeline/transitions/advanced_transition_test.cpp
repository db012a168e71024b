/*
 * Tests the transition table and renders its routines through the public entry point. Small
 * generated pictures A and B go in, and the output is compared with them, pixel by pixel or as
 * whole buffers. Loops over Registry() take in each entry, so a newly added transition is tested
 * at both ends of its progress without further code. Known departures from pure A at the start are
 * listed and must really occur. Other cases cover name lookup, the table of random numbers,
 * progress out of range and refused headers.
 */
#include "timeline/transitions/advanced_transition.h"
#include "timeline/transitions/transition_frame.h"
#include "timeline/transitions/transition_test_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace {

using namespace AdvancedTransitions;
using TransitionTest::Header;
using TransitionTest::Pictures;
using TransitionTest::Render;
using TransitionTest::PositionCoded;

// Counts rows in memory order at four bytes a pixel; the cast comes first so that the product is
// formed as size_t.
const BYTE* PixelAt(const std::vector<BYTE>& frame, int w, int x, int y)
{
    return frame.data() + (static_cast<std::size_t>(y) * w + x) * 4;
}

// 'A' or 'B' per pixel in memory order, '?' for anything else.
std::string Sources(const Pictures& pictures, const std::vector<BYTE>& out)
{
    std::string text;
    for (int y = 0; y < pictures.h; ++y) {
        for (int x = 0; x < pictures.w; ++x) {
            const BYTE* o = PixelAt(out, pictures.w, x, y);
            const bool isA = std::memcmp(o, PixelAt(pictures.a, pictures.w, x, y), 4) == 0;
            const bool isB = std::memcmp(o, PixelAt(pictures.b, pictures.w, x, y), 4) == 0;
            // Equal pixels in both pictures count as 'A', so a comparison has to pass the expected
            // picture through this function too and not assume a row of 'B'.
            text += isA ? 'A' : isB ? 'B' : '?';
        }
        if (y + 1 < pictures.h)
            text += '/';
    }
    return text;
}

TEST(AdvancedTransitionRegistry, HoldsTheNamedRoutinesInOrder)
{
    struct Expected {
        const char* name;
        Kind kind;
    };
    // The order is part of the check, and Glow stands after the meshes although it is a blend, so
    // the kind cannot be told from the position.
    const Expected expected[] = {
        {"Spiral", SpanMask},       {"Iris", SpanMask},          {"RadialWipe", SpanMask}, {"ZigZag", SpanMask},
        {"RandomBars", SpanMask},   {"Wheel", SpanMask},         {"Strips", SpanMask},     {"Blinds", SpanMask},
        {"CheckerBoard", SpanMask}, {"DxtJpeg Class", SpanMask}, {"Barn", SpanMask},       {"Fade", PixelBlend},
        {"FadeThruBlack", PixelBlend}, {"Stretch", PixelBlend},  {"GradientWipe", PixelBlend}, {"Slide", PixelBlend},
        {"Pixelate", PixelBlend},   {"RandomDissolve", PixelBlend}, {"CubeRotate", Mesh},  {"SimpleFold", Mesh},
        {"PageTurn", Mesh},         {"PageRoll", Mesh},          {"Flip", Mesh},           {"Glow", PixelBlend},
    };
    std::size_t count = 0;
    const Entry* entries = Registry(count);
    ASSERT_EQ(count, std::size(expected));
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].kind, expected[i].kind);
        // Looks at the pointer that rendering will call for this kind; an entry with its routine
        // in the wrong column fails here instead of crashing when drawn.
        const bool hasRoutine = entries[i].kind == SpanMask ? entries[i].span != nullptr
                                : entries[i].kind == PixelBlend ? entries[i].blend != nullptr
                                                                : entries[i].mesh != nullptr;
        EXPECT_TRUE(hasRoutine) << entries[i].name;
    }
}

TEST(AdvancedTransitionRegistry, FindsNamesWithoutRegardToCaseAndFallsBackToSpiral)
{
    struct Case {
        const wchar_t* name;
        const char* found;
    };
    // Besides other spellings this tries names the table lacks, a trailing blank, a mere prefix, a
    // letter outside ASCII, the empty name and null. The message prints found, not name, since
    // name may be null.
    const Case cases[] = {
        {L"fade", "Fade"},           {L"PAGEROLL", "PageRoll"}, {L"dxtjpeg class", "DxtJpeg Class"},
        {L"Inset", "Spiral"},        {L"Grow", "Spiral"},       {L"", "Spiral"},
        {L"Fade ", "Spiral"},        {L"Fad", "Spiral"},        {L"\u00c4Fade", "Spiral"},
        {nullptr, "Spiral"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FindEntry(c.name).name, c.found) << "expected for " << c.found;
}

TEST(AdvancedTransitionRandomTable, FollowsTheRuntimeSequenceFromItsDefaultSeed)
{
    const std::uint16_t* table = RandomTable();
    // These are the numbers rand() of the Microsoft C runtime gives after seed 1. The first: 1 *
    // 214013 + 2531011 = 2745024, and 2745024 / 65536 is 41 without the remainder.
    EXPECT_EQ(table[0], 41);
    EXPECT_EQ(table[1], 18467);
    EXPECT_EQ(table[2], 6334);
    EXPECT_EQ(table[3], 26500);
    EXPECT_EQ(table[4], 19169);
    // That generator yields 15 bits, so no entry may exceed 32767.
    for (int i = 0; i < kRandomTableSize; ++i)
        ASSERT_LE(table[i], 32767);
}

// Where a routine does not give pure A at p = 0 or pure B at p = 1, and why.
struct EndException {
    const char* name;
    int w, h;
    double p;
    const char* why;
};

bool Excepted(const char* name, int w, int h, double p)
{
    static const EndException exceptions[] = {
        {"Barn", 63, 47, 0, "the odd middle column shows B"},
        {"Barn", 3, 5, 0, "the odd middle column shows B"},
        {"Barn", 1, 1, 0, "the odd middle column shows B"},
        {"Iris", 63, 47, 0, "the odd middle column shows B"},
        {"Iris", 3, 5, 0, "the odd middle column shows B"},
        {"Iris", 1, 1, 0, "the odd middle column shows B"},
        {"Blinds", 64, 48, 0, "the first row of every band shows B"},
        {"Blinds", 63, 47, 0, "the first row of every band shows B"},
        {"Blinds", 3, 5, 0, "the first row of every band shows B"},
        {"Blinds", 1, 1, 0, "the first row of every band shows B"},
    };
    for (const EndException& e : exceptions)
        if (std::strcmp(e.name, name) == 0 && e.w == w && e.h == std::abs(h) && e.p == p)
            return true;
    return false;
}

TEST(AdvancedTransition, EveryRoutineStartsWithAAndEndsWithB)
{
    // Even and odd sides, a negative height for rows stored top down, a frame narrower than most
    // patterns, and a single pixel.
    const int sizes[][2] = {{64, 48}, {63, 47}, {64, -48}, {3, 5}, {1, 1}};
    std::size_t count = 0;
    const Entry* entries = Registry(count);
    for (const auto& size : sizes) {
        const Pictures pictures = PositionCoded(size[0], size[1]);
        for (std::size_t i = 0; i < count; ++i) {
            for (const double p : {0.0, 1.0}) {
                SCOPED_TRACE(testing::Message() << entries[i].name << " " << size[0] << "x" << size[1] << " p " << p);
                std::vector<BYTE> out = Render(pictures, entries[i].name, p);
                const std::vector<BYTE>& expected = p == 0 ? pictures.a : pictures.b;
                if (Excepted(entries[i].name, size[0], size[1], p)) {
                    // A listed exception must still differ; once a routine gives the pure picture,
                    // its row in the list makes the test fail and has to go.
                    EXPECT_NE(out, expected);
                    continue;
                }
                if (std::strcmp(entries[i].name, "SimpleFold") == 0 && p == 0) {
                    // Its left vertex lies 1e-9 behind the picture plane, so
                    // its screen position is just right of column 0, which no
                    // segment reaches and which stays zero.
                    for (int y = 0; y < pictures.h; ++y)
                        EXPECT_EQ(std::memcmp(PixelAt(out, pictures.w, 0, y), "\0\0\0\0", 4), 0);
                    // With column 0 known to be zero, it is overwritten with the expected pixels,
                    // one per row, so that the comparison below judges the remaining columns only.
                    for (std::size_t k = 0; k < out.size(); k += static_cast<std::size_t>(pictures.w) * 4)
                        std::memcpy(&out[k], &expected[k], 4);
                }
                // Spans and blends must match exactly at the ends. Comparing letters rather than
                // bytes makes a failure show where the wrong source appears.
                if (entries[i].kind != Mesh) {
                    EXPECT_EQ(Sources(pictures, out), Sources(pictures, expected));
                    continue;
                }
                // Sampled pixels are within 1 per colour byte and opaque; copied ones exact.
                int worst = 0;
                bool opaque = true;
                for (std::size_t k = 0; k < out.size(); k += 4) {
                    if (std::memcmp(&out[k], &expected[k], 4) == 0)
                        continue;
                    opaque = opaque && out[k + 3] == 255;
                    // The bytes are promoted to int before the subtraction, so 0 - 1 gives -1 and
                    // not 255. The fourth byte is left out here, as opaque covers it.
                    for (std::size_t c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(out[k + c] - expected[k + c]));
                }
                EXPECT_LE(worst, 1);
                EXPECT_TRUE(opaque);
            }
        }
    }
}

TEST(AdvancedTransition, ProgressOutsideTheRangeIsClamped)
{
    const Pictures pictures = TransitionTest::Random(17, 13, 5);
    std::size_t count = 0;
    const Entry* entries = Registry(count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(entries[i].name);
        // The renders at 0 and 1 serve as the reference, so the test needs no knowledge of any
        // routine's picture. NaN has to match 0, not 1.
        const std::vector<BYTE> atZero = Render(pictures, entries[i].name, 0);
        const std::vector<BYTE> atOne = Render(pictures, entries[i].name, 1);
        EXPECT_EQ(Render(pictures, entries[i].name, -0.5), atZero);
        EXPECT_EQ(Render(pictures, entries[i].name, -std::numeric_limits<double>::infinity()), atZero);
        EXPECT_EQ(Render(pictures, entries[i].name, std::numeric_limits<double>::quiet_NaN()), atZero);
        EXPECT_EQ(Render(pictures, entries[i].name, 1.5), atOne);
        EXPECT_EQ(Render(pictures, entries[i].name, std::numeric_limits<double>::infinity()), atOne);
    }
}

TEST(AdvancedTransition, RefusedFramesKeepB)
{
    const Pictures pictures = PositionCoded(4, 4);
    struct Case {
        LONG w, h;
        WORD bits;
    };
    // A negative width is refused, whereas a negative height is refused only for its size. 32768
    // is one past the side limit, 20000x20000 breaks only the pixel limit, and the smallest LONG
    // cannot be negated in 32 bits.
    const Case cases[] = {
        {0, 4, 32}, {-4, 4, 32}, {4, 0, 32}, {4, 4, 24}, {4, 4, 8}, {32768, 1, 32}, {1, 32768, 32},
        {1, -32768, 32}, {20000, 20000, 32}, {std::numeric_limits<LONG>::min(), 4, 32}, {4, std::numeric_limits<LONG>::min(), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.bits);
        std::vector<BYTE> out = pictures.b;
        const BITMAPINFOHEADER header = Header(c.w, c.h, c.bits);
        // The buffers are smaller than a refused header claims: nothing may be touched.
        RenderAdvancedTransition(pictures.a.data(), out.data(), header, L"Fade", 0.5);
        // Together with Fade above and PageTurn below this covers a blend, a span mask and a mesh.
        // The mesh matters most, as it would clear the whole output before drawing.
        RenderAdvancedTransition(pictures.a.data(), out.data(), header, L"Spiral", 0.5);
        RenderAdvancedTransition(pictures.a.data(), out.data(), header, L"PageTurn", 0.5);
        EXPECT_EQ(out, pictures.b);
    }
}

} // namespace
