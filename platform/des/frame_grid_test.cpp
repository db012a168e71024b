/*
 * Checks how FrameGrid turns times into frame indices and back. A table pins the rounding around
 * frame boundaries, ties and negative times at several rates, and a sweep then shows that Index
 * undoes Time on frame starts over ten hours. The last test covers results too large for 64 bits
 * and rates that are refused. Times are in units of 100 ns, so one second is 10,000,000.
 */
#include "platform/des/frame_grid.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct GridCase {
    double rate;
    REFERENCE_TIME t;
    std::int64_t index;
    REFERENCE_TIME snapped;
};

TEST(FrameGrid, SnapsToTheNearestBoundaryAtEachRate)
{
    // At 25 fps a frame lasts 400000 units. So 200000 is 0.5 frames and floor(0.5 + 0.5) gives
    // frame 1, while 199999 falls just short and gives frame 0.
    const GridCase cases[] = {
        {15, 0, 0, 0},
        {15, -1, 0, 0},                    // just below 0 rounds to 0
        {15, -400000, -1, -666667},        // negative times keep their own frames
        {15, 333333, 0, 0},                // just before mid-frame
        {15, 333334, 1, 666667},           // just after
        {25, 200000, 1, 400000},           // exactly half a frame: ties go up
        {25, 199999, 0, 0},
        {25, 200001, 1, 400000},
        {25, 36000000000, 90000, 36000000000},
        {29.97, 333667, 1, 333667},
        {29.97, 166833, 0, 0},
        {29.97, 166834, 1, 333667},
        {30, 500000, 2, 666667},           // exactly 1.5 frames: ties go up
        {59.94, 166834, 1, 166834},
        {59.94, 36000000000LL * 10, 2157840, 360000000000},
        {7.5, 666667, 1, 1333333},
        {7.5, 666666, 0, 0},
    };
    for (const GridCase& c : cases) {
        const Des::FrameGrid grid(c.rate);
        EXPECT_EQ(grid.Index(c.t), c.index) << c.rate << " fps at " << c.t;
        EXPECT_EQ(grid.Snap(c.t), c.snapped) << c.rate << " fps at " << c.t;
    }
}

TEST(FrameGrid, EveryFrameStartMapsBackToItsFrameForTenHours)
{
    for (double rate : {15.0, 25.0, 29.97, 30.0, 59.94, 7.5}) {
        const Des::FrameGrid grid(rate);
        // Ten hours are 36000 seconds, so at 25 fps the sweep ends at frame 900001.
        const std::int64_t last = static_cast<std::int64_t>(rate * 36000) + 1;
        std::int64_t wrong = -1;
        for (std::int64_t k = -10; k <= last && wrong < 0; ++k) {
            const REFERENCE_TIME t = grid.Time(k);
            // The second condition catches a frame of no length, whose start equals the next
            // one's.
            if (grid.Index(t) != k || grid.Time(k + 1) <= t)
                wrong = k;
        }
        EXPECT_EQ(wrong, -1) << rate << " fps";
    }
}

TEST(FrameGrid, SaturatesInsteadOfOverflowingAndRefusesNonRates)
{
    // The largest time, about 9.2e18 units, is about 9.2e20 frames at this rate, far beyond 64
    // bits.
    const Des::FrameGrid fast(1e9);
    EXPECT_EQ(fast.Index(std::numeric_limits<REFERENCE_TIME>::max()), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(fast.Index(std::numeric_limits<REFERENCE_TIME>::min()), std::numeric_limits<std::int64_t>::min());
    // One frame lasts 1e16 units here, so the largest index overflows in the other direction.
    const Des::FrameGrid slow(1e-9);
    EXPECT_EQ(slow.Time(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<REFERENCE_TIME>::max());
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(Des::FrameGrid::IsValidRate(bad));
        EXPECT_EQ(Des::FrameGrid(bad).Rate(), Des::FrameGrid::kDefaultRate);
    }
}

} // namespace
