/*
 * Drives running server instances over their ports and compares the reply, the stored file and the
 * journal with what was sent. The name rule is also tested directly, without a server. A case that
 * provokes a refusal names the violation to the fixture before it sends the request.
 */
#include "tools/ovanta-server/bench_sink.h"

#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/signature.h"
#include "tools/ovanta-server/test_client.h"
#include "tools/ovanta-server/test_session.h"

#include <gtest/gtest.h>

namespace Vorlane::OvantaServer {
namespace {

std::string Put(const std::string& name, const std::string& body)
{
    return "PUT /bench/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(BenchSink, StreamsTheBodyBelowTheStateFolder)
{
    Testing::OvantaServerInstance server("server", [](ServerConfig& c) { c.benchSink = true; });
    server.ExpectViolation("bench-name");
    // 3 MiB is three times the 1 MiB block size that ReceiveBench asks for, so the body cannot
    // pass through in a single block.
    const std::string body(3 << 20, 'b');
    const auto reply = Testing::Exchange(server.Port(), Put("run-1.bin", body));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Testing::ReadFile(server.StateDir() / "bench" / "run-1.bin"), body);
    EXPECT_EQ(server->GetJournal().Snapshot().at(0).kind, "bench");

    for (const char* name : {"..", "a..b", "a/b"}) {
        EXPECT_EQ(Testing::Exchange(server.Port(), Put(name, "x")).status, 400) << name;
    }
    // The refused name "a/b" must not leave a folder behind either.
    EXPECT_FALSE(std::filesystem::exists(server.StateDir() / "a"));
}

TEST(BenchSink, AbsentUnlessAskedFor)
{
    Testing::OvantaServerInstance server;
    server.ExpectViolation("path");
    EXPECT_EQ(Testing::Exchange(server.Port(), Put("x", "y")).status, 404);
    EXPECT_FALSE(std::filesystem::exists(server.StateDir() / "bench"));
}

TEST(BenchSink, NamesAreOnePlainFileName)
{
    EXPECT_TRUE(IsValidBenchName("run-1.bin"));
    // The length 3 is needed for the last name: without it the string would end at the NUL and
    // become "a", which is valid.
    for (const std::string& name : std::vector<std::string>{"", "..", "a/b", "x..y", std::string("a\0b", 3)})
        EXPECT_FALSE(IsValidBenchName(name)) << name;
}

// Without part digests the stored bytes and the journal's sizes are the same;
// only the journal's SHA-256 of each part is left out.
TEST(BenchSink, PartDigestsOffStoreTheSameBytesWithoutADigest)
{
    for (const bool digests : {true, false}) {
        SCOPED_TRACE(digests ? "digests" : "no digests");
        Testing::OvantaServerInstance server("server", [&](ServerConfig& c) { c.partDigests = digests; });
        // With 128 KiB chunks these 307205 bytes go out as parts of 131072, 131072 and 45061
        // bytes, so a short last part is covered too.
        std::string bytes(300 * 1024 + 5, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7919) >> 5);
        Testing::RawSession session(server.Port());
        session.SignIn("alice", "secret");
        const int64_t file = session.CreateFile(session.CreatePresentation("Bench"), "lecture.mp4", bytes.size());
        const size_t chunk = 128 * 1024;
        for (size_t offset = 0; offset < bytes.size(); offset += chunk)
            session.Append(file, offset, bytes.substr(offset, chunk));
        EXPECT_EQ(session.CurrentFileSize(file), bytes.size());
        EXPECT_TRUE(Testing::ReadFile(server->StoredFilePath(file)) == bytes);

        size_t offset = 0;
        for (const auto& entry : server->GetJournal().Snapshot()) {
            if (entry.method != "Ovanta.File.AppendData")
                continue;
            for (const auto& p : entry.parameters) {
                if (p.name != "fileData")
                    continue;
                // The journal keeps the calls in order, so the running offset finds the bytes each
                // entry must describe.
                const std::string part = bytes.substr(offset, chunk);
                EXPECT_EQ(p.size, part.size());
                EXPECT_EQ(p.sha256, digests ? Sha256Hex(part) : "");
                offset += part.size();
            }
        }
        // The checks in the loop would also pass if no part had been journalled; reaching the full
        // size shows that none is missing.
        EXPECT_EQ(offset, bytes.size());
    }
}

} // namespace
} // namespace Vorlane::OvantaServer
