#include "platform/des/frame_grid.h"

#include <cmath>
#include <limits>

namespace Des {
namespace {

// floor(x + 0.5) as a 64-bit integer, saturated at the type's range.
std::int64_t RoundSaturated(double x)
{
    const double rounded = std::floor(x + 0.5);
    // 2^63 is exact as a double; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(rounded < kLimit))
        return std::numeric_limits<std::int64_t>::max();
    if (rounded < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

} // namespace

bool FrameGrid::IsValidRate(double rate) { return std::isfinite(rate) && rate > 0; }

FrameGrid::FrameGrid(double rate) : m_rate(IsValidRate(rate) ? rate : kDefaultRate) {}

std::int64_t FrameGrid::Index(REFERENCE_TIME t) const
{
    return RoundSaturated(static_cast<double>(t) * m_rate / static_cast<double>(UNITS));
}

REFERENCE_TIME FrameGrid::Time(std::int64_t k) const
{
    return RoundSaturated(static_cast<double>(k) * static_cast<double>(UNITS) / m_rate);
}

} // namespace Des
