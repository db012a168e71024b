/*
 * Streams a request body block by block into one file of the bench folder. The name is checked
 * before the disk is touched, and the outcome follows from comparing the bytes the reader
 * delivered with the length announced.
 */
#include "tools/ovanta-server/bench_sink.h"

#include "tools/ovanta-server/file_writer.h"

#include <system_error>

namespace Vorlane::OvantaServer {

bool IsValidBenchName(const std::string& name)
{
    return !name.empty() && name.size() <= 255 && name.find('/') == std::string::npos
        && name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

BenchResult ReceiveBench(HttpReader& reader, const std::filesystem::path& stateDir, const std::string& name,
                         uint64_t length, int timeoutMs)
{
    BenchResult result;
    if (!IsValidBenchName(name)) {
        result.error = "bad bench name";
        return result;
    }
    std::error_code ec;
    std::filesystem::create_directories(stateDir / "bench", ec);
    FileAppender writer;
    if (!writer.Open(stateDir / "bench" / name, true, result.error))
        return result;
    bool writeFailed = false;
    uint64_t delivered = 0;
    // Returning true even after a failed write lets the reader go on through the body, so
    // delivered still tells a cut body from a write failure.
    reader.ReadBody(length, 1 << 20, timeoutMs, [&](std::string_view block) {
        if (!writeFailed && !writer.Append(block, result.error))
            writeFailed = true;
        return true;
    }, delivered);
    result.stored = writer.Written();
    result.complete = delivered == length && !writeFailed;
    // A write error already in place is kept.
    if (delivered != length && result.error.empty())
        result.error = "body ended after " + std::to_string(delivered) + " of " + std::to_string(length) + " bytes";
    return result;
}

} // namespace Vorlane::OvantaServer
