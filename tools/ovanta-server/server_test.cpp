// Listening and stopping.

#include "tools/ovanta-server/server.h"

#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_client.h"
#include "tools/ovanta-server/test_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Vorlane::OvantaServer {
namespace {

TEST(Server, ListensOnIpv6LoopbackToo)
{
    ServerConfig config = DefaultTestConfig(Testing::CurrentRoot() / "state");
    config.address = "::1";
    Server server(config);
    std::string error;
    if (!server.Start(error)) {
        // These two texts mean that the machine has no usable IPv6 loopback, so the test is
        // skipped; other errors count as failures.
        if (error.find("Cannot assign requested address") != std::string::npos
            || error.find("Address family not supported") != std::string::npos)
            GTEST_SKIP() << "no IPv6 loopback here: " << error;
        FAIL() << error;
    }
    EXPECT_EQ(server.EndpointUrl(), "http://[::1]:" + std::to_string(server.Port()) + "/rest");
    auto client = Testing::RawClient::Connect(server.Port(), "::1");
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(Testing::CallRequest("Ovanta.Info.Version", {})));
    EXPECT_EQ(Testing::ReplyElement(client->ReadResponse().body, "version"), "5.2.0");
}

TEST(Server, RefusesAddressesOtherThanLoopback)
{
    // The list holds both wildcard addresses, a LAN address and a host name. The name is refused
    // even where it resolves to loopback.
    for (const char* address : {"0.0.0.0", "::", "192.168.1.10", "localhost"}) {
        ServerConfig config = DefaultTestConfig(Testing::CurrentRoot() / "state");
        config.address = address;
        Server server(config);
        std::string error;
        EXPECT_FALSE(server.Start(error)) << address;
        // Checking the text makes sure that the address was the reason, as Start can fail for
        // others.
        EXPECT_NE(error.find("only 127.0.0.1 and ::1"), std::string::npos) << error;
    }
}

// One connection waits for a request and the other sits in a stall, so Stop has to get a worker
// out of each kind of wait.
TEST(Server, StopEndsIdleAndBusyConnectionsPromptly)
{
    auto server = std::make_unique<Testing::OvantaServerInstance>();
    (*server)->AddFault(FaultRule::Stall(-1).On("Ovanta.Info.Version"));
    auto idle = Testing::RawClient::Connect(server->Port());
    auto stalled = Testing::RawClient::Connect(server->Port());
    ASSERT_TRUE(stalled->Send(Testing::CallRequest("Ovanta.Info.Version", {})));
    // Stop must not come before the request has reached the server, or the stall would go
    // untested.
    ASSERT_TRUE((*server)->GetJournal().WaitForCount(1, std::chrono::seconds(2)));
    // The idle client connected first, so once the second one's request is in the journal both
    // have been accepted.
    EXPECT_EQ((*server)->OpenConnections(), 2u);

    const auto start = std::chrono::steady_clock::now();
    (*server)->Stop();
    // Two seconds is well below the default timeouts of 10 and 30 seconds in ServerConfig, so a
    // Stop that waited for those would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ((*server)->OpenConnections(), 0u);
    EXPECT_TRUE(idle->WaitForClose(1000));
    EXPECT_TRUE(stalled->WaitForClose(1000));
    EXPECT_FALSE(Testing::RawClient::Connect(server->Port()));
}

TEST(Server, BoundsTheConnections)
{
    Testing::OvantaServerInstance server("server", [](ServerConfig& c) { c.maxConnections = 2; });
    auto first = Testing::RawClient::Connect(server.Port());
    auto second = Testing::RawClient::Connect(server.Port());
    ASSERT_TRUE(first->Send(Testing::CallRequest("Ovanta.Info.Version", {})));
    ASSERT_TRUE(second->Send(Testing::CallRequest("Ovanta.Info.Version", {})));
    // Both replies are read before the third client connects, which proves that the two slots are
    // taken by then.
    first->ReadResponse();
    second->ReadResponse();
    auto third = Testing::RawClient::Connect(server.Port());
    // The connect itself succeeds, because the server accepts the socket before it checks the
    // limit; the refusal shows as a close.
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->WaitForClose(2000));
    // Destroying the client is meant to close its socket, which lets the worker finish and free
    // the slot.
    first.reset();
    // Once a slot is free again, a new connection is served.
    for (int i = 0; i < 200 && server->OpenConnections() >= 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Testing::Exchange(server.Port(), Testing::CallRequest("Ovanta.Info.Version", {})).status, 200);
}

} // namespace
} // namespace Vorlane::OvantaServer
