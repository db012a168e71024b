#include "tools/ovanta-server/bench_sink.h"

#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_client.h"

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
    const std::string body(3 << 20, 'b');
    const auto reply = Testing::Exchange(server.Port(), Put("run-1.bin", body));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Testing::ReadFile(server.StateDir() / "bench" / "run-1.bin"), body);
    EXPECT_EQ(server->GetJournal().Snapshot().at(0).kind, "bench");

    for (const char* name : {"..", "a..b", "a/b"}) {
        EXPECT_EQ(Testing::Exchange(server.Port(), Put(name, "x")).status, 400) << name;
    }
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
    for (const std::string& name : std::vector<std::string>{"", "..", "a/b", "x..y", std::string("a\0b", 3)})
        EXPECT_FALSE(IsValidBenchName(name)) << name;
}

} // namespace
} // namespace Vorlane::OvantaServer
