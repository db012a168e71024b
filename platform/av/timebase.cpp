/*
 * Converts a time between two time bases, giving kNoTime when a base is not positive.
 */
#include "platform/av/timebase.h"

namespace Av {

std::int64_t Rescale(std::int64_t value, AVRational from, AVRational to)
{
    // Checked before the bases, so the ends survive even a bad base.
    if (value == INT64_MIN || value == INT64_MAX)
        return value;
    if (from.num <= 0 || from.den <= 0 || to.num <= 0 || to.den <= 0)
        return kNoTime; // no time base, no time
    return av_rescale_q_rnd(value, from, to, static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

} // namespace Av
