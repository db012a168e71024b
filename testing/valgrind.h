#pragma once
// Whether the test runs under valgrind, which runs the program's threads one
// at a time and many times slower: wall-clock bounds say nothing there.

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace Vorlane::Testing {

inline bool RunningUnderValgrind()
{
#ifdef RUNNING_ON_VALGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

} // namespace Vorlane::Testing
