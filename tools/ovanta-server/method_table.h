#pragma once
// The sixteen server methods: verb, whether the call carries authCode, and
// the method's own parameters in the order and under the conditions the
// client sends them.

#include <string>
#include <string_view>
#include <vector>

namespace Vorlane::OvantaServer {

enum class Verb { Get, Post };

enum class AuthRule {
    None,     // no trailing authCode
    Required, // trailing authCode must be present
    Optional, // trailing authCode when the client has one
};

enum class Presence {
    Always,       // always sent, may be empty
    WhenNotEmpty, // sent only with a non-empty value
    WhenGiven,    // may be sent, also with an empty value
};

struct OwnParameter {
    std::string name;
    Presence presence = Presence::Always;
    bool binary = false;
    bool nonEmpty = false;              // also for Always parameters
    std::vector<std::string> allowed;   // when not empty: the only values
    std::string forbidden;              // a value the client never sends
    bool evenLength = false;            // UTF-16 text
    bool decimal = false;               // an unsigned decimal number
};

struct MethodForm {
    std::string name;
    Verb verb = Verb::Get;
    AuthRule auth = AuthRule::None;
    std::vector<OwnParameter> own;
};

const std::vector<MethodForm>& AllMethods();
const MethodForm* FindMethod(std::string_view name);

// The parameters every call carries after the method's own, in order.
const std::vector<std::string>& PlatformParameterNames();

} // namespace Vorlane::OvantaServer
