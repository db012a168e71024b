// The recording demo end to end: scripts/run-demo against a fresh state
// folder, its steps in order, and the recording the server published.

#include "tools/recorder-demo/recorder_demo_test_support.h"

#include <gtest/gtest.h>

namespace RecorderDemoTest {
namespace {

TEST(RecorderDemo, ANewUsersRecordingIsPublishedThroughTheRecordersOwnWindows)
{
    const DemoRun run = RunDemo({});
    ExpectPublishedRecording(run, 1280, 720);
}

} // namespace
} // namespace RecorderDemoTest
