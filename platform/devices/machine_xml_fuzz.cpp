// libFuzzer: devices.xml from any bytes.
#include "platform/devices/model.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Devices::Machine machine;
    std::string error;
    // Passing the size keeps zero bytes in the input, and a refused parse still counts as a normal
    // run.
    Devices::ParseMachine(std::string(reinterpret_cast<const char*>(data), size), machine, error);
    return 0;
}
