#pragma once
// Per thread: the event that, once set, ends the thread's transactions on
// the uploader's pipe, its waits for the pipe lock and the pauses of a
// service start.

#include "platform/win32/types.h"

// Null clears it. The event must stay open while it is registered.
void SetUploaderPipeCancelEvent(HANDLE event);
HANDLE GetUploaderPipeCancelEvent();
// True when the calling thread's cancel event is set.
bool IsUploaderPipeCancelled();
