#pragma once
// Media times: 100-nanosecond units in both media frameworks.

#include "platform/win32/types.h"

using REFERENCE_TIME = LONGLONG;
using LPREFERENCE_TIME = REFERENCE_TIME*;
using MFTIME = LONGLONG;

// 100 ns units per second and per millisecond.
#define UNITS 10000000LL
#define MILLISECONDS 10000LL
