#pragma once
// The bench sink: PUT /bench/<name> streams the body to <state>/bench/<name>
// through the same file writer as AppendData. Only with --bench-sink; not
// part of the Ovanta API.

#include "tools/ovanta-server/http_reader.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace Vorlane::OvantaServer {

// A name is one plain file name: not empty, no "/", no "..", no NUL.
bool IsValidBenchName(const std::string& name);

struct BenchResult {
    bool complete = false;
    uint64_t stored = 0;
    std::string error;
};

// Streams length body bytes from the reader into stateDir/bench/name.
BenchResult ReceiveBench(HttpReader& reader, const std::filesystem::path& stateDir, const std::string& name,
                         uint64_t length, int timeoutMs);

} // namespace Vorlane::OvantaServer
