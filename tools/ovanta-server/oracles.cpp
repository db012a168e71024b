/*
 * Compares a stored file with a local one and sifts journal entries for verdicts the caller did
 * not expect. Both checks return an OracleResult whose detail says what differs; EveryCallPassed
 * gets its text from DescribeViolations.
 */
#include "tools/ovanta-server/oracles.h"

#include <fstream>

namespace Vorlane::OvantaServer {

OracleResult FileEquals(const Server& server, int64_t fileId, const std::filesystem::path& localFile)
{
    OracleResult result;
    if (!server.File(fileId)) {
        result = {false, "the server holds no file " + std::to_string(fileId)};
        return result;
    }
    std::ifstream stored(server.StoredFilePath(fileId), std::ios::binary);
    std::ifstream local(localFile, std::ios::binary);
    if (!local) {
        result = {false, "cannot read " + localFile.string()};
        return result;
    }
    char a[65536], b[65536];
    uint64_t offset = 0;
    for (;;) {
        stored.read(a, sizeof a);
        local.read(b, sizeof b);
        // A short last read puts the stream in a failed state, but gcount still tells how many
        // bytes arrived.
        const auto na = static_cast<size_t>(stored.gcount());
        const auto nb = static_cast<size_t>(local.gcount());
        // The shared bytes are compared before the lengths, so a differing byte is reported ahead
        // of a differing size.
        const size_t common = na < nb ? na : nb;
        for (size_t i = 0; i < common; ++i)
            if (a[i] != b[i])
                return {false, "file " + std::to_string(fileId) + " differs at byte " + std::to_string(offset + i)};
        if (na != nb)
            return {false, "file " + std::to_string(fileId) + " holds " + std::to_string(server.StoredFileSize(fileId))
                + " bytes, " + localFile.string() + " has " + std::to_string(std::filesystem::file_size(localFile))};
        // Both files ended together. A length that is a multiple of 65536 takes one more, empty
        // round to get here.
        if (na == 0)
            return result;
        offset += na;
    }
}

OracleResult EveryCallPassed(const std::vector<JournalEntry>& entries,
                             const std::function<bool(const JournalEntry&, const Verdict&)>& allowed)
{
    std::vector<JournalEntry> failing;
    for (const auto& entry : entries) {
        // Works on a copy, so `allowed` sees the entry with its full list of verdicts while only
        // the unaccepted ones are reported.
        JournalEntry unexpected = entry;
        unexpected.verdicts.clear();
        // Without an `allowed` function every verdict counts.
        for (const auto& verdict : entry.verdicts)
            if (!allowed || !allowed(entry, verdict))
                unexpected.verdicts.push_back(verdict);
        if (!unexpected.verdicts.empty())
            failing.push_back(std::move(unexpected));
    }
    if (failing.empty())
        return {};
    return {false, DescribeViolations(failing)};
}

std::string DescribeViolations(const std::vector<JournalEntry>& entries)
{
    std::string text;
    for (const auto& entry : entries)
        for (const auto& verdict : entry.verdicts)
            text += "#" + std::to_string(entry.sequence) + " " + entry.verb + " "
                + (entry.method.empty() ? entry.target : entry.method) + ": " + verdict.check + ": " + verdict.detail + "\n";
    return text;
}

} // namespace Vorlane::OvantaServer
