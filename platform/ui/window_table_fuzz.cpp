// libFuzzer target for the window layer's shared tables: any bytes as the
// published window table of the process its header names, decoded as another
// process of the account reads it; a table it takes holds only that
// process's windows.

#include "platform/ui/window_publish.h"
#include "platform/ui/window_handles.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Ui::Detail;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ProcessEntry process{1, 0, 1234};
    if (size >= 16) {
        std::uint32_t header[3];
        std::memcpy(header, data + 4, sizeof header); // pid, slot, epoch as written
        process = ProcessEntry{header[1], header[2], static_cast<pid_t>(header[0])};
    }
    std::vector<PublishedWindow> windows;
    if (!DecodePublished(bytes, process, &windows))
        return 0; // the reader drops what a damaged table gave
    for (const PublishedWindow& window : windows) {
        HandleParts parts;
        if (!DecodeHandle(window.handle, &parts) || parts.slot != process.slot || parts.epoch != process.epoch)
            std::abort();
    }
    return 0;
}
