#pragma once
// Media times between the 100 ns units of the media frameworks and FFmpeg's
// time bases: one rescale, rounding to nearest, with the INT64 ends and "no
// time" (AV_NOPTS_VALUE, INT64_MIN) passed through unchanged.

#include "platform/av/ffmpeg.h"

#include <cstdint>

namespace Av {

inline constexpr std::int64_t kNoTime = AV_NOPTS_VALUE;
inline constexpr AVRational kReferenceTimeBase{1, 10000000};

std::int64_t Rescale(std::int64_t value, AVRational from, AVRational to);

inline std::int64_t ToReferenceTime(std::int64_t value, AVRational timeBase)
{
    return Rescale(value, timeBase, kReferenceTimeBase);
}
inline std::int64_t FromReferenceTime(std::int64_t time, AVRational timeBase)
{
    return Rescale(time, kReferenceTimeBase, timeBase);
}

} // namespace Av
