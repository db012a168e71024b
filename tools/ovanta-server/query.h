#pragma once
// The query string of a GET call.

#include "tools/ovanta-server/parameters.h"

#include <string>
#include <string_view>
#include <vector>

namespace Vorlane::OvantaServer {

struct QueryParse {
    std::vector<Parameter> parameters;
    std::vector<std::string> problems; // items that are not canonically encoded, or not name=value
};

// Splits the text after "?" at "&"; empty items (a binary parameter's lone "&")
// are skipped. Values are kept raw and decoded.
QueryParse ParseQuery(std::string_view query);

} // namespace Vorlane::OvantaServer
