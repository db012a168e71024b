// Fixed outputs of every routine, sizes at the limits, and renders at once.
#include "timeline/transitions/advanced_transition.h"
#include "timeline/transitions/transition_frame.h"
#include "timeline/transitions/transition_test_frames.h"

#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace AdvancedTransitions;
using TransitionTest::Pictures;
using TransitionTest::Render;

// Only the exact text "1" turns rewriting on. An unset variable or another value, "0" or "true"
// included, leaves both golden tests comparing.
bool Rewriting()
{
    const char* rewrite = std::getenv("VORLANE_REWRITE_GOLDENS");
    return rewrite != nullptr && std::strcmp(rewrite, "1") == 0;
}

const char* kGoldens = VORLANE_TRANSITIONS_TESTDATA "/transition_goldens.txt";

// VORLANE_REWRITE_GOLDENS=1 writes the file instead of comparing with it.
TEST(TransitionGoldens, EveryRoutineKeepsItsOutput)
{
    // The odd size catches arithmetic that assumes even dimensions, and a negative height means
    // top-down rows. The height is printed with its sign, so 64x48 and 64x-48 get separate lines.
    const int sizes[][2] = {{64, 48}, {63, 47}, {64, -48}, {3, 5}, {1, 1}, {1920, 1080}};
    const struct {
        // The label is written to the file instead of the number, so 1/7 reads the same however a
        // double would be formatted.
        const char* text;
        double value;
    } progress[] = {{"0", 0}, {"1/7", 1.0 / 7}, {"0.25", 0.25}, {"0.5", 0.5}, {"0.75", 0.75}, {"0.999", 0.999}, {"1", 1}};
    std::size_t count = 0;
    const Entry* entries = Registry(count);

    std::ostringstream actual;
    for (const auto& size : sizes) {
        const Pictures pictures = TransitionTest::PositionCoded(size[0], size[1]);
        // Lines are compared by position, so their order (size, then registry index, then
        // progress) is part of the file's format. Reordering the registry makes the comparison
        // fail even when no output changed.
        for (std::size_t i = 0; i < count; ++i)
            for (const auto& p : progress) {
                // A longer line would be cut at 159 characters and lose its newline, so a
                // routine's name must leave room for the size, the label and 16 hash digits.
                char line[160];
                std::snprintf(line, sizeof(line), "%s %dx%d %s %016" PRIx64 "\n", entries[i].name, size[0], size[1],
                              p.text, TransitionTest::Fnv1a(Render(pictures, entries[i].name, p.value)));
                actual << line;
            }
    }

    if (Rewriting()) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(kGoldens, std::ios::trunc) << actual.str();
        GTEST_SKIP() << "rewrote " << kGoldens;
    }
    std::ifstream file(kGoldens);
    ASSERT_TRUE(file) << kGoldens;
    std::stringstream expected;
    expected << file.rdbuf();
    // Line by line, so that a failure names the routine, size and progress.
    std::istringstream want(expected.str()), got(actual.str());
    std::string wantLine, gotLine;
    while (std::getline(want, wantLine)) {
        // A missing line ends the test, because nothing is left to pair with. Differing lines only
        // count as failures, so one run reports them all.
        ASSERT_TRUE(std::getline(got, gotLine)) << "missing: " << wantLine;
        EXPECT_EQ(gotLine, wantLine);
    }
    // A newly registered routine adds 42 lines, six sizes times seven progress values. Only the
    // first surplus line is named.
    EXPECT_FALSE(std::getline(got, gotLine)) << "not in the file: " << gotLine;
}

// The picture top row first, as a reviewer sees it.
Ui::Test::Image Picture(const Pictures& pictures, const std::vector<BYTE>& frame)
{
    Ui::Test::Image image;
    image.width = pictures.w;
    image.height = pictures.h;
    for (int row = 0; row < pictures.h; ++row) {
        // A positive biHeight stores the bottom row first: at height 48, picture row 0 is read
        // from memory row 47.
        const int y = pictures.header.biHeight > 0 ? pictures.h - 1 - row : row;
        for (int x = 0; x < pictures.w; ++x) {
            const BYTE* p = &frame[(static_cast<std::size_t>(y) * pictures.w + x) * 4];
            // Bytes lie in memory as blue, green, red, alpha and are packed as 0xRRGGBB. Alpha is
            // dropped, so a change in alpha alone shows in the hashes but not in these pictures.
            image.pixels.push_back(static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0]);
        }
    }
    return image;
}

// Reviewed pictures of every routine at the middle of its run.
TEST(TransitionGoldens, MiddleFramesEqualTheReviewedPictures)
{
    const Pictures pictures = TransitionTest::PositionCoded(64, 48);
    std::size_t count = 0;
    const Entry* entries = Registry(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string file = entries[i].name;
        // Registry names may contain spaces, the file names use underscores instead.
        std::replace(file.begin(), file.end(), ' ', '_');
        const std::string path = std::string(VORLANE_TRANSITIONS_TESTDATA) + "/middle/" + file + ".png";
        const Ui::Test::Image rendered = Picture(pictures, Render(pictures, entries[i].name, 0.5));
        if (Rewriting()) {
            ASSERT_TRUE(Ui::Test::SavePng(rendered, path)) << path;
            continue;
        }
        const Ui::Test::Image reviewed = Ui::Test::LoadPng(path);
        // A picture that can't be loaded ends the test here, so a new routine needs its picture
        // written before the comparison can pass.
        ASSERT_FALSE(reviewed.Empty()) << path;
        EXPECT_EQ(Ui::Test::CountDifferentPixels(rendered, reviewed), 0) << entries[i].name;
    }
}

TEST(TransitionLimits, RendersFramesOfEveryAllowedShapeAtManyProgressValues)
{
    // One-pixel sides leave no neighbour to step or interpolate to, and 32767 is the largest value
    // a signed 16-bit coordinate holds.
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {32767, 1}, {1, 32767}, {1, -32767}, {2, 3}};
    std::size_t count = 0;
    const Entry* entries = Registry(count);
    for (const auto& size : sizes) {
        const Pictures pictures = TransitionTest::Random(size[0], size[1], 17);
        for (std::size_t i = 0; i < count; ++i)
            for (int step = 0; step <= 64; ++step) {
                // Steps of 1/64 are exact in binary, so the run includes 0, 0.5 and 1 themselves.
                const std::vector<BYTE> out = Render(pictures, entries[i].name, step / 64.0);
                ASSERT_EQ(out.size(), pictures.b.size());
            }
    }
}

TEST(TransitionLimits, TwoRendersAtOnceGiveTheSameFrames)
{
    // Both threads only read this one pair of pictures, and each fills its own vector. A mismatch
    // therefore points to state shared inside the rendering.
    const Pictures pictures = TransitionTest::PositionCoded(96, 64);
    std::size_t count = 0;
    const Entry* entries = Registry(count);
    std::map<std::string, std::vector<BYTE>> alone;
    std::vector<std::vector<BYTE>> together[2];
    auto renderAll = [&](std::vector<std::vector<BYTE>>& into) {
        for (std::size_t i = 0; i < count; ++i)
            into.push_back(Render(pictures, entries[i].name, 0.37));
    };
    // std::thread copies its arguments, so std::ref is needed to hand over the vector itself. The
    // lambda refers to locals of this test, which the joins below keep alive long enough.
    std::thread first(renderAll, std::ref(together[0]));
    std::thread second(renderAll, std::ref(together[1]));
    first.join();
    second.join();
    for (std::size_t i = 0; i < count; ++i) {
        // The reference is rendered after both threads have ended, so nothing runs beside it.
        const std::vector<BYTE> expected = Render(pictures, entries[i].name, 0.37);
        EXPECT_EQ(together[0][i], expected) << entries[i].name;
        EXPECT_EQ(together[1][i], expected) << entries[i].name;
    }
}

TEST(TransitionMeshes, EdgeOnAndParallelCasesDrawNothingWrong)
{
    const Pictures pictures = TransitionTest::PositionCoded(40, 30);
    // At the middle the card stands edge-on: at most a column or two is drawn.
    const std::vector<BYTE> flip = Render(pictures, "Flip", 0.5);
    // Counts columns holding at least one pixel with non-zero alpha. The output starts as a copy
    // of B, whose alpha is 0xC0, so a zero means the routine cleared that pixel.
    int drawn = 0;
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 30; ++y)
            if (flip[(static_cast<std::size_t>(y) * 40 + x) * 4 + 3] != 0) {
                ++drawn;
                break;
            }
    EXPECT_LE(drawn, 2);
    // CubeRotate's faces at the middle both show, A on the left, B on the right.
    const std::vector<BYTE> cube = Render(pictures, "CubeRotate", 0.5);
    // Row 15 of 30, probed two pixels in from each side. The sources' alpha stays at or below
    // 0xC0, so 255 must have been written by the routine.
    const std::size_t middleRow = 15 * 40;
    EXPECT_EQ(cube[(middleRow + 2) * 4 + 3], 255);
    EXPECT_EQ(cube[(middleRow + 37) * 4 + 3], 255);
}

} // namespace
