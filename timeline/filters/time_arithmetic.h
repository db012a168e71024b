#pragma once
// Times from samples are outside input: sums and differences saturate at the
// REFERENCE_TIME range instead of overflowing.

#include "platform/mmtypes/times.h"

#include <climits>

namespace TimelineFilters {

inline REFERENCE_TIME AddTimes(REFERENCE_TIME a, REFERENCE_TIME b)
{
    REFERENCE_TIME sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? LLONG_MAX : LLONG_MIN;
    return sum;
}

inline REFERENCE_TIME SubtractTimes(REFERENCE_TIME a, REFERENCE_TIME b)
{
    REFERENCE_TIME difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? LLONG_MAX : LLONG_MIN;
    return difference;
}

} // namespace TimelineFilters
