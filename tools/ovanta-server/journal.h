#pragma once
// One entry per request: what arrived, what the checks said, what was
// answered and which fault was injected. Kept in memory for tests and,
// when a file is set, written as flushed JSON lines.
//
// The journal holds test credentials in the clear; it lives below the
// instance's state folder or the file given for it.

#include "tools/ovanta-server/http_message.h"
#include "tools/ovanta-server/request_checks.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Vorlane::OvantaServer {

struct JournalParameter {
    std::string name;
    std::string raw;
    std::string decoded;
    bool binary = false;
    uint64_t size = 0;   // binary parts
    std::string sha256;  // binary parts
};

struct JournalEntry {
    uint64_t sequence = 0;
    std::string time; // UTC, ISO 8601 with milliseconds
    uint64_t connection = 0;
    bool tls = false;
    std::string kind; // "api", "diagnosis", "bench", "other"
    std::string verb;
    std::string target;
    std::vector<Header> headers;
    std::vector<JournalParameter> parameters;
    std::string method;
    uint64_t bodyBytes = 0;
    bool bodyComplete = true;
    std::vector<Verdict> verdicts; // failed checks; empty when the request passed
    int replyStatus = 0;           // 0: no reply was sent
    int replyCode = 0;             // err code of a fail reply
    std::string replyBody;
    std::string fault;             // the injected fault, if any

    bool Violated() const { return !verdicts.empty(); }
    bool HasVerdict(const std::string& check) const;
};

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    bool SetFile(const std::filesystem::path& path, std::string& error);
    void Add(JournalEntry entry);

    std::vector<JournalEntry> Snapshot() const;
    size_t Size() const;
    // Waits until pred holds for the entries, or the time-out passes.
    bool WaitUntil(const std::function<bool(const std::vector<JournalEntry>&)>& pred,
                   std::chrono::milliseconds timeout) const;
    // Waits until at least count entries exist.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<JournalEntry> m_entries;
    std::FILE* m_file = nullptr;
};

std::string ToJsonLine(const JournalEntry& entry);
std::string CurrentTimeText();

} // namespace Vorlane::OvantaServer
