#pragma once
// The multipart/form-data body of a POST call, read strictly: boundary
// 7d44e178b0434, a boundary line before every part and after it, no closing
// delimiter, and only the two part header forms the client writes.

#include "tools/ovanta-server/parameters.h"

#include <string>
#include <string_view>
#include <vector>

namespace Vorlane::OvantaServer {

inline constexpr std::string_view kBoundary = "7d44e178b0434";

struct MultipartParse {
    std::vector<Parameter> parameters;
    bool closingDelimiter = false;    // a "--7d44e178b0434--" was found
    std::vector<std::string> problems; // anything else that differs
};

MultipartParse ParseMultipart(std::string_view body);

// The value of the first part when it is the "method" part, read from the
// first bytes of a body; empty when it cannot be told (yet).
std::string MethodFromBodyPrefix(std::string_view prefix);

} // namespace Vorlane::OvantaServer
