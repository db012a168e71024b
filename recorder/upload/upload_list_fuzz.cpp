// libFuzzer entry: arbitrary list files through the list reader, both kinds
// (full paths, and bare names under a recordings folder), then written again.
#include "recorder/upload/upload_list.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CPresentationList batch(true, 4);
    if (batch.ReadXml(text))
        (void)batch.WriteXml();
    CPresentationList portable(false, 0);
    portable.SetBaseFolder(L"/tmp/vorlane-fuzz-recordings");
    if (portable.ReadXml(text))
        (void)portable.WriteXml();
    return 0;
}
