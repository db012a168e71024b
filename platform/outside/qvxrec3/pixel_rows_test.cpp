#include "platform/outside/qvxrec3/pixel_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace Qvxrec3 {
namespace {

constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kGuardByte = 0xA5;

struct RowCase {
    int width;
    unsigned bytesPerPixel;
};

class PixelRows : public ::testing::TestWithParam<RowCase> {};

// A row of random pixels (the fourth byte random too) over an old row in
// which every third pixel differs in one of B, G, R; both copies give the
// packed row, count the changed pixels and leave the bytes past the row alone.
TEST_P(PixelRows, CopyTheColoursCountTheChangedPixelsAndStayInTheRow)
{
    const auto [width, bpp] = GetParam();
    std::mt19937 random(static_cast<unsigned>(width * 10 + bpp));
    std::vector<std::uint8_t> source(std::size_t(width) * 4);
    for (auto& b : source)
        b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> expected(std::size_t(width) * bpp + kGuard, kGuardByte);
    for (int x = 0; x < width; ++x) {
        for (unsigned c = 0; c < 3; ++c)
            expected[x * bpp + c] = source[4 * x + c];
        if (bpp == 4)
            expected[x * bpp + 3] = 0;
    }
    std::vector<std::uint8_t> old = expected;
    std::size_t changed = 0;
    for (int x = 0; x < width; x += 3) {
        old[x * bpp + (x / 3) % 3] ^= static_cast<std::uint8_t>(1u << (x % 8));
        ++changed;
    }
    for (const auto copy : {&CopyPixelRow, &CopyPixelRowPlain}) {
        std::vector<std::uint8_t> row = old;
        EXPECT_EQ(copy(source.data(), row.data(), width, bpp), changed)
            << (copy == &CopyPixelRow ? "best" : "plain");
        EXPECT_EQ(row, expected) << (copy == &CopyPixelRow ? "best" : "plain");
        EXPECT_EQ(copy(source.data(), row.data(), width, bpp), 0u) << "the same pixels again";
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, PixelRows,
                         ::testing::Values(RowCase{1, 3}, RowCase{3, 3}, RowCase{4, 3}, RowCase{5, 3}, RowCase{7, 3},
                                           RowCase{8, 3}, RowCase{13, 3}, RowCase{1920, 3}, RowCase{1, 4},
                                           RowCase{5, 4}, RowCase{1921, 4}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.bytesPerPixel * 8);
                         });

} // namespace
} // namespace Qvxrec3
