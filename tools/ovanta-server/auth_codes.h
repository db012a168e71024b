#pragma once
// Handing out authorisation codes: the REST sign-in and the sign-in page.

#include "tools/ovanta-server/server_config.h"

#include <optional>
#include <string>

namespace Vorlane::OvantaServer {

class StateStore;

// A fresh code for user, kept in the saved state; none, with error, when
// the state cannot be saved. Takes the store's lock.
std::optional<std::string> IssueAuthCode(const ServerConfig& config, StateStore& store, const std::string& user,
                                         std::string& error);

} // namespace Vorlane::OvantaServer
