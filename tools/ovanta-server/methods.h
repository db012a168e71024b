#pragma once
// The sixteen methods as the test server answers them, on its state.

#include "tools/ovanta-server/faults.h"
#include "tools/ovanta-server/parameters.h"
#include "tools/ovanta-server/server_config.h"
#include "tools/ovanta-server/state_store.h"

#include <optional>
#include <string>
#include <vector>

namespace Vorlane::OvantaServer {

struct MethodContext {
    const ServerConfig& config;
    StateStore& store;
    std::string selfUrl;    // replaces "{self}" in endpoint texts
    std::string selfTlsUrl; // replaces "{self-tls}"
    const std::vector<Parameter>& parameters;
    const std::optional<FaultRule>& fault; // ShortAccept and AliveText act here
};

struct MethodResult {
    std::string body; // the reply document
    int code = 0;     // err code of a fail reply, 0 for ok
};

// Answers a call that passed every check.
MethodResult HandleMethod(const std::string& method, const MethodContext& context);

// "{self}" and "{self-tls}" replaced.
std::string ExpandSelf(const std::string& text, const std::string& selfUrl, const std::string& selfTlsUrl);

} // namespace Vorlane::OvantaServer
