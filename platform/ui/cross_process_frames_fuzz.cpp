// libFuzzer target for the frames between window processes: the reader must
// take any bytes without reading past them, and say kFrame only for a frame
// that encodes back to the same bytes.

#include "platform/ui/cross_process_frames.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    using namespace Ui::Detail::Frames;
    std::size_t offset = 0;
    while (offset < size) {
        Frame frame;
        std::size_t used = 0;
        const ParseResult result = ParseFrame(data + offset, size - offset, &frame, &used);
        if (result != ParseResult::kFrame)
            break;
        if (used == 0 || used > size - offset)
            std::abort();
        std::vector<unsigned char> again;
        if (frame.kind == kReply)
            AppendReply(again, frame.reply);
        else
            AppendRequest(again, frame.kind, frame.request);
        if (again.size() != used || std::memcmp(again.data(), data + offset, used) != 0)
            std::abort();
        offset += used;
    }
    return 0;
}
