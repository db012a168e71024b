/*
 * Keeps one process-wide atomic set of execution flags, which SetThreadExecutionState replaces
 * only on continuous calls.
 */
#include "platform/win32/power.h"

#include <atomic>

namespace {
std::atomic<EXECUTION_STATE> g_state{0};
constexpr EXECUTION_STATE kKnown =
    ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_USER_PRESENT | ES_AWAYMODE_REQUIRED | ES_CONTINUOUS;
} // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    if (flags & ~kKnown)
        return 0;
    const EXECUTION_STATE previous = g_state.load();
    if (flags & ES_CONTINUOUS) {
        g_state.store(flags & ~ES_USER_PRESENT);
    }
    // 0 is the answer for unknown flags, so an unset state is reported as ES_CONTINUOUS.
    return previous ? previous : ES_CONTINUOUS;
}

namespace Win32 {
EXECUTION_STATE CurrentExecutionState() { return g_state.load(); }
} // namespace Win32
