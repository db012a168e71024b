#pragma once
// Questions a test asks the server after the fact.

#include "tools/ovanta-server/journal.h"
#include "tools/ovanta-server/server.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Vorlane::OvantaServer {

struct OracleResult {
    bool ok = true;
    std::string detail; // what differs, when not ok
    explicit operator bool() const { return ok; }
};

// The bytes stored for fileId equal the local file's bytes.
OracleResult FileEquals(const Server& server, int64_t fileId, const std::filesystem::path& localFile);

// Every journaled request passed every check, except the verdicts `allowed` accepts.
OracleResult EveryCallPassed(const std::vector<JournalEntry>& entries,
                             const std::function<bool(const JournalEntry&, const Verdict&)>& allowed = {});

// One line per violation: sequence, method, check and detail.
std::string DescribeViolations(const std::vector<JournalEntry>& entries);

} // namespace Vorlane::OvantaServer
