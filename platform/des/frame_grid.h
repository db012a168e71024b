#pragma once
// The frame grid of a group at its output rate: frame k starts at Time(k)
// and covers [Time(k), Time(k + 1)).

#include "platform/mmtypes/times.h"

#include <cstdint>

namespace Des {

class FrameGrid {
public:
    static constexpr double kDefaultRate = 15.0;

    // rate must be finite and above 0 (IsValidRate); others take the default.
    explicit FrameGrid(double rate = kDefaultRate);
    static bool IsValidRate(double rate);

    double Rate() const { return m_rate; }
    // The nearest frame boundary's index: floor(t * rate / UNITS + 0.5), saturated.
    std::int64_t Index(REFERENCE_TIME t) const;
    // The start of frame k: floor(k * UNITS / rate + 0.5), saturated.
    REFERENCE_TIME Time(std::int64_t k) const;
    // t moved to the nearest frame boundary.
    REFERENCE_TIME Snap(REFERENCE_TIME t) const { return Time(Index(t)); }

private:
    double m_rate;
};

} // namespace Des
