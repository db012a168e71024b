// libFuzzer target for the server's configuration: any bytes are read, or
// refused with an error text, without a crash.

#include "tools/ovanta-server/config_loader.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Vorlane::OvantaServer::ServerConfig config;
    std::string error;
    Vorlane::OvantaServer::LoadConfigText(std::string(reinterpret_cast<const char*>(data), size), config, error);
    return 0;
}
