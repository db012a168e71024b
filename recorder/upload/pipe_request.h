#pragma once
// One transaction on the uploader's pipe.

#include "recorder/upload/pipe_cancel.h"

#include "foundation/util/uploader_pipe.h"


// One transaction under the process-wide pipe lock, waiting at most 20000 ms
// for a free instance. False leaves the reply empty, with the error in
// GetLastError (ERROR_CANCELLED when the thread's cancel event ended it).
bool CallUploaderPipe(const PipeRequest& request, PipeReply& reply);

