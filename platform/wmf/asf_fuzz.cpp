// libFuzzer target: the ASF scanner over bytes in memory, and the index it
// would append.

#include "platform/wmf/asf_scanner.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Wmf::Asf::ReadFunction read = [&](std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
        if (offset > size || count > size - offset)
            return false;
        std::memcpy(buffer, data + offset, count);
        return true;
    };
    Wmf::Asf::Scan scan;
    if (SUCCEEDED(Wmf::Asf::ScanFile(read, size, nullptr, nullptr, scan)))
        Wmf::Asf::SimpleIndexObject(scan);
    return 0;
}
