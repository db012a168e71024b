/*
 * Keeps the pause count in a single atomic, so increments from different threads are not lost.
 */
#include "recorder/app/views/recording_pause_count.h"

#include <atomic>

namespace {

std::atomic<int> g_pauseCount{0};

} // namespace

int GetRecordingPauseCount() { return g_pauseCount.load(); }

void IncrementRecordingPauseCount() { ++g_pauseCount; }

void ResetRecordingPauseCount() { g_pauseCount = 0; }
