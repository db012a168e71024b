#pragma once
// The parameters of one REST call as they arrived.

#include "tools/ovanta-server/spool_file.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vorlane::OvantaServer {

struct Parameter {
    std::string name;
    std::string raw;     // GET: the value as it stood in the query; POST: the part's bytes
    std::string decoded; // the value's bytes (GET: percent-decoded; POST: same as raw)
    bool binary = false; // a file part (POST only)
    // A binary part received to disk: raw and decoded stay empty.
    std::shared_ptr<SpoolFile> spool;

    uint64_t Size() const { return spool ? spool->Size() : decoded.size(); }
};

// The decoded value of the first parameter with that name.
std::optional<std::string> FindParameter(const std::vector<Parameter>& parameters, const std::string& name);

// A record id: 1 to 18 decimal digits.
std::optional<int64_t> ParseId(const std::string& text);
// An unsigned decimal number that fits 64 bits.
std::optional<uint64_t> ParseUnsigned(const std::string& text);

} // namespace Vorlane::OvantaServer
