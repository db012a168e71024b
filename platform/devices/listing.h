#pragma once
// A text listing of every identity of the machine's devices (devctl list).

#include <string>

namespace Devices {

std::string IdentityListing();

} // namespace Devices
