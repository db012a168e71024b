#pragma once
// The program's command line:
//   ovanta-server --config FILE --state DIR [--port N] [--tls-cert PEM --tls-key PEM]
//                 [--journal FILE] [--bench-sink] [--api-key KEY] [--signing-constant TEXT]
// With --tls-cert and --tls-key the port serves HTTPS instead of HTTP.

#include "tools/ovanta-server/server_config.h"

#include <string>
#include <vector>

namespace Vorlane::OvantaServer {

// Builds the configuration from the arguments (the config file first, the
// options over it). Error text on failure.
bool ParseCommandLine(const std::vector<std::string>& arguments, ServerConfig& config, std::string& error);

const char* Usage();

} // namespace Vorlane::OvantaServer
