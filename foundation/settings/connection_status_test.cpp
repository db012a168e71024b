/*
 * Drives the connection status through sequences of checks, endpoint changes and a stop, and
 * compares the state it reports after them. Most tests build their own object instead of using the
 * shared instance, because history and the stop flag cannot be reset and would leak into the next
 * test. The last test lets a second thread write while the first one reads.
 */
#include "foundation/settings/connection_status.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Results in the order the checks happened: '+' succeeded, '-' failed.
void Check(CConnectionStatus& status, const std::string& results)
{
    for (char c : results)
        status.AddCheckResult(c == '+');
}

TEST(ConnectionStatus, StartsReconnecting)
{
    // A new object already holds one failed check. One failure out of fewer than four means
    // reconnecting, not offline.
    CConnectionStatus status;
    EXPECT_EQ(status.GetState(), kConnectionReconnecting);
    EXPECT_TRUE(status.IsReconnecting());
    EXPECT_FALSE(status.IsOnline());
    EXPECT_TRUE(status.HasEndpoint());
    EXPECT_FALSE(status.IsMonitoringStopped());
    EXPECT_EQ(status.GetEndpoint(), L"");
}

TEST(ConnectionStatus, FollowsTheLastFourChecks)
{
    // The fresh status holds one failure before these.
    struct Case {
        const char* results;
        int state;
    } cases[] = {
        {"+", kConnectionOnline},
        {"++++++", kConnectionOnline},
        {"+-", kConnectionReconnecting},
        {"-", kConnectionReconnecting},
        {"--", kConnectionReconnecting},
        {"---", kConnectionOffline},     // four failures with the first one
        {"+---", kConnectionReconnecting}, // newest first: -, -, -, +
        {"+----", kConnectionOffline},   // the success dropped out
        {"----+", kConnectionOnline},
        {"-----+-", kConnectionReconnecting},
    };
    for (const Case& c : cases) {
        // A new object for each row, so that the count starts from the single first failure.
        CConnectionStatus status;
        Check(status, c.results);
        EXPECT_EQ(status.GetState(), c.state) << c.results;
        EXPECT_EQ(status.IsOnline(), c.state == kConnectionOnline) << c.results;
        EXPECT_EQ(status.IsReconnecting(), c.state == kConnectionReconnecting) << c.results;
    }
}

TEST(ConnectionStatus, HasNoStateWithoutAnEndpointUntilOneIsSetAgain)
{
    CConnectionStatus status;
    status.SetEndpoint(L"");
    EXPECT_EQ(status.GetState(), kConnectionNoState);
    // Checks made without an endpoint still enter the history, which is why the state is online as
    // soon as an endpoint is set below, with no further check.
    Check(status, "++");
    EXPECT_EQ(status.GetState(), kConnectionNoState);
    EXPECT_FALSE(status.IsOnline());
    EXPECT_FALSE(status.HasEndpoint());

    // The uploader answers again with its endpoint.
    status.SetEndpoint(L"https://server.example/rest.ashx");
    EXPECT_EQ(status.GetEndpoint(), L"https://server.example/rest.ashx");
    EXPECT_TRUE(status.HasEndpoint());
    EXPECT_EQ(status.GetState(), kConnectionOnline);

    CConnectionStatus fresh;
    fresh.SetEndpoint(L"");
    fresh.SetEndpoint(L"https://server.example/rest.ashx");
    EXPECT_EQ(fresh.GetState(), kConnectionReconnecting);
}

TEST(ConnectionStatus, StoppedMonitoringIsFinal)
{
    CConnectionStatus status;
    Check(status, "+");
    status.StopMonitoring();
    EXPECT_EQ(status.GetState(), kConnectionNoState);
    EXPECT_FALSE(status.IsReconnecting());
    status.SetEndpoint(L"https://server.example/rest.ashx");
    // While monitoring ran, these results would mean reconnecting; after the stop neither they nor
    // a new endpoint bring a state back.
    Check(status, "+-");
    EXPECT_EQ(status.GetState(), kConnectionNoState);
    EXPECT_TRUE(status.IsMonitoringStopped());
}

TEST(ConnectionStatus, TheProcessHasOneInstance)
{
    EXPECT_EQ(&CConnectionStatus::Instance(), &CConnectionStatus::Instance());
}

TEST(ConnectionStatus, ReadersAndTheMonitorShareIt)
{
    CConnectionStatus status;
    std::thread monitor([&] {
        for (int i = 0; i < 2000; ++i) {
            // One failure and then two successes, over and over, keep the state moving between
            // reconnecting and online while it is read.
            status.AddCheckResult(i % 3 != 0);
            status.SetEndpoint(i % 2 ? L"https://a.example/rest.ashx" : L"https://b.example/rest.ashx");
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Every endpoint set is a real one, so there is always a state.
        const int state = status.GetState();
        EXPECT_TRUE(state >= kConnectionOffline && state <= kConnectionReconnecting) << state;
        // Empty is allowed because the reader may come before the first SetEndpoint. The two calls
        // may return different endpoints, but both contain the searched text, at position 9.
        EXPECT_TRUE(status.GetEndpoint().IsEmpty() || status.GetEndpoint().Find(L".example/") > 0);
    }
    monitor.join();
}

} // namespace
