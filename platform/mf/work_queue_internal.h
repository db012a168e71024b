#pragma once
// What the work queues show beyond their functions, for the queue users in
// this layer and for tests.

#include "platform/mf/mfobjects.h"

namespace MediaFoundation {

// Private queue threads still running (ended ones are counted off when
// their thread function returns).
int RunningPrivateQueueThreads();

} // namespace MediaFoundation

namespace MediaFoundation {

// Waits up to a few seconds for private queue threads still draining.
void WaitForPrivateQueues();
// Sets the object of a result made by MFCreateAsyncResult (before it is queued).
void SetResultObject(IMFAsyncResult* result, IUnknown* object);

} // namespace MediaFoundation
