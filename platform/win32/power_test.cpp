/*
 * Runs a table of flags through SetThreadExecutionState and checks both the answer and the state
 * left behind. The rows depend on their order, because the state carries over from one to the
 * next.
 */
#include "platform/win32/power.h"

#include <gtest/gtest.h>

namespace {

TEST(ExecutionState, OnlyContinuousCallsChangeTheLastingRequirement)
{
    struct Case {
        EXECUTION_STATE flags;
        EXECUTION_STATE after;
    };
    const Case cases[] = {
        {ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED, 0x80000003u},
        {ES_SYSTEM_REQUIRED, 0x80000003u},   // a one-off reset keeps the requirement
        {0x100u, 0x80000003u},               // unknown flags change nothing
        {ES_CONTINUOUS, ES_CONTINUOUS},
    };
    // Without this call the first row could compare an answer of ES_CONTINUOUS with a current
    // state of 0.
    EXECUTION_STATE before = SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_NE(before, 0u);
    for (const Case& c : cases) {
        const EXECUTION_STATE previous = Win32::CurrentExecutionState();
        const EXECUTION_STATE answer = SetThreadExecutionState(c.flags);
        if (c.flags == 0x100u)
            EXPECT_EQ(answer, 0u);
        else
            EXPECT_EQ(answer, previous) << std::hex << c.flags;
        EXPECT_EQ(Win32::CurrentExecutionState(), c.after) << std::hex << c.flags;
    }
}

} // namespace
