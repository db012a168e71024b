// Scripts of any bytes: parsed or refused, never a crash.

#include "platform/outside/powerpoint/host/script.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PowerPointHost::PresentationData presentation;
    std::string error;
    PowerPointHost::ParseScript(std::string_view(reinterpret_cast<const char*>(data), size), presentation, error);
    return 0;
}
