#pragma once
// The checks every request must pass: headers and framing, then the call's
// parameters (order, values, apiKey, signature). Each failed check is one
// verdict; the reply carries the first verdict's code.
//
// Check names (stable, used by tests to declare expected violations):
//   http-version, http-framing, path, verb, user-agent, accept, cookie,
//   content-type, content-length, transfer-encoding, expect, post-query,
//   get-body, body-incomplete, body-too-large, closing-delimiter, multipart,
//   encoding, parameter-order, parameter-value, binary-part, platform,
//   os-version, client-id, method (93), api-key (90), signature (91),
//   auth-code (94), and bench-name for the bench sink; all others answer 92.

#include "tools/ovanta-server/http_message.h"
#include "tools/ovanta-server/method_table.h"
#include "tools/ovanta-server/parameters.h"

#include <string>
#include <vector>

namespace Vorlane::OvantaServer {

struct Verdict {
    std::string check;
    std::string detail;
    int code = 0;
};

struct CallSettings {
    std::string apiKey;
    std::string signingConstant;
};

// Header checks for an API call (GET or POST).
void CheckHeaders(const RequestHead& head, bool post, bool targetHasQuery, std::vector<Verdict>& verdicts);

// Parameter checks: method, order, values, apiKey and signature.
void CheckCall(const std::vector<Parameter>& parameters, bool post, const CallSettings& settings,
               std::vector<Verdict>& verdicts);

// The texts the call signature hashes, as the server rebuilds them.
std::vector<std::string> SignatureTexts(const std::vector<Parameter>& parameters, bool post);

void AddVerdict(std::vector<Verdict>& verdicts, std::string check, std::string detail);

} // namespace Vorlane::OvantaServer
