/*
 * Keeps the count in one atomic, so that taking it reads and zeroes in one step.
 */
#include "recorder/app/views/recording_pause_counter.h"

#include <atomic>

namespace {
std::atomic<int> g_pauses{0};
} // namespace

int GetRecordingPauseCount() { return g_pauses.load(); }
void IncrementRecordingPauseCount() { ++g_pauses; }
int TakeRecordingPauseCount() { return g_pauses.exchange(0); }
