/*
 * Keeps one cancel event handle per thread, borrowed and not closed here, and polls it with a zero
 * timeout.
 */
#include "recorder/upload/pipe_cancel.h"

#include "platform/win32/sync.h"

namespace {
thread_local HANDLE t_cancelEvent = nullptr;
} // namespace

void SetUploaderPipeCancelEvent(HANDLE event)
{
    t_cancelEvent = event;
}

HANDLE GetUploaderPipeCancelEvent()
{
    return t_cancelEvent;
}

bool IsUploaderPipeCancelled()
{
    return t_cancelEvent != nullptr && WaitForSingleObject(t_cancelEvent, 0) == WAIT_OBJECT_0;
}
