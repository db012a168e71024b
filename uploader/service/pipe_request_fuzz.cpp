// libFuzzer target for the pipe's request framing: any message, of any
// length, is read within its fields and answers as an unknown task would.

#include "foundation/util/uploader_pipe.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PipeRequest request = PipeRequest::FromMessage(data, size);
    if (request.taskName.size() > PipeRequest::kNameUnits || request.payload.size() > PipeRequest::kPayloadBytes)
        std::abort();
    PipeReply reply;
    reply.Append(L"Unknown task: " + request.TaskName());
    request.PayloadText();
    if (reply.Message().size() != PipeReply::kMessageBytes)
        std::abort();
    return 0;
}
