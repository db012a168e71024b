/*
 * Makes sign-in codes by numbering them from a counter in the saved state, holding the store's
 * lock from the increment to the save.
 */
#include "tools/ovanta-server/auth_codes.h"

#include "tools/ovanta-server/state_store.h"

#include <cstdio>

namespace Vorlane::OvantaServer {

std::optional<std::string> IssueAuthCode(const ServerConfig& config, StateStore& store, const std::string& user,
                                         std::string& error)
{
    auto lock = store.Lock();
    auto& state = store.State();
    char code[64];
    // %08llu pads to eight digits: prefix "x" and counter 2 give "x-00000003".
    std::snprintf(code, sizeof code, "%s-%08llu", config.authCodePrefix.c_str(),
                  static_cast<unsigned long long>(++state.signIns));
    state.authCodes.push_back({code, user, false});
    if (!store.Save(error))
        return std::nullopt;
    return std::string(code);
}

} // namespace Vorlane::OvantaServer
