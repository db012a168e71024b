#pragma once
// What the work queues show beyond their functions, for the queue users in
// this layer and for tests.

#include "platform/mf/mfobjects.h"

#include <chrono>

namespace MediaFoundation {

// Private queue threads still running (ended ones are counted off when
// their thread function returns).
int RunningPrivateQueueThreads();
// Waits until no private queue thread runs; false if one still runs at the time-out.
bool WaitUntilNoPrivateQueueThreads(std::chrono::milliseconds timeout);

} // namespace MediaFoundation

namespace MediaFoundation {

// Waits up to a few seconds for private queue threads still draining.
void WaitForPrivateQueues();
// Sets the object of a result made by MFCreateAsyncResult (before it is queued).
void SetResultObject(IMFAsyncResult* result, IUnknown* object);

} // namespace MediaFoundation
