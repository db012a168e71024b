// The sign-in page: which requests it refuses, the redirect to the
// recorder's listener with a fresh code, sign-out and the landing page.
#include "tools/ovanta-server/sign_in_page.h"

#include "testing/ovanta_server_fixture.h"
#include "tools/ovanta-server/server.h"
#include "tools/ovanta-server/test_client.h"

#include <gtest/gtest.h>

using Vorlane::Testing::Exchange;
using Vorlane::Testing::OvantaServerInstance;

namespace {

// Puts target into the request line unchanged, so callers must pass it already percent-encoded.
Vorlane::Testing::RawResponse Get(OvantaServerInstance& server, const std::string& target)
{
    return Exchange(server->Port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

const std::string kKey = "apiKey=7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b";

} // namespace

TEST(SignInPage, RefusesWrongKeysAndPortsAndAnswersTheRest)
{
    // Browser sign-in has to be switched on, or the login address answers 404 as the next test
    // shows. The display name holds spaces and an ampersand so that the redirect has something to
    // encode.
    OvantaServerInstance server("server", [](Vorlane::OvantaServer::ServerConfig& config) {
        config.useVorlaneLogin = true;
        config.users.front().displayName = "Alice & Co";
    });
    ASSERT_TRUE(server.Started());
    struct Case {
        std::string query;
        int status;
    };
    // The rows expecting 403 carry the right name and password, so only the key or the port can be
    // the cause. The 200 rows show that bad or absent credentials bring the form back, and that
    // sign-out works without a port.
    const Case cases[] = {
        {"apiKey=00000000-0000-0000-0000-000000000000&port=5000&userName=alice&password=secret", 403},
        {kKey + "&port=0&userName=alice&password=secret", 403},
        {kKey + "&port=65536&userName=alice&password=secret", 403},
        {kKey + "&port=50x&userName=alice&password=secret", 403},
        {kKey + "&userName=alice&password=secret", 403},
        {kKey + "&port=5000&userName=alice&password=wrong", 200},
        {kKey + "&port=5000", 200},
        {kKey + "&logout=true", 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(server, "/login?" + c.query).status, c.status) << c.query;
    EXPECT_EQ(Get(server, "/landing").status, 200);

    std::string first;
    // In the first round the comparison with the empty text holds trivially; the second round does
    // the real check. Both requests are the same, so the two addresses can differ only through the
    // code.
    for (int round = 0; round < 2; ++round) {
        const auto reply = Get(server, "/login?" + kKey + "&port=5000&userName=alice&password=secret");
        ASSERT_EQ(reply.status, 302);
        const std::string location = reply.Header("Location");
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix check.
        EXPECT_EQ(location.rfind("http://127.0.0.1:5000/?success=true&authcode=", 0), 0u) << location;
        EXPECT_NE(location.find("&username=alice&email=alice%40example.test&displayname=Alice%20%26%20Co"),
                  std::string::npos)
            << location;
        EXPECT_NE(location, first) << "each sign-in gets a fresh code";
        first = location;
    }
}

// Sends the request that signs in successfully above, so the 404 comes from the setting and not
// from the query.
TEST(SignInPage, IsNotServedUnlessBrowserSignInIsOn)
{
    OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    server.ExpectAnyViolation();
    EXPECT_EQ(Get(server, "/login?" + kKey + "&port=5000&userName=alice&password=secret").status, 404);
}

// Covers a full address with a query, one without a path, an empty one and a bare path with a
// fragment.
TEST(SignInPage, PathOfUrl)
{
    EXPECT_EQ(Vorlane::OvantaServer::PathOfUrl("http://h:1/a/b?x=1", "/f"), "/a/b");
    EXPECT_EQ(Vorlane::OvantaServer::PathOfUrl("http://h:1", "/f"), "/f");
    EXPECT_EQ(Vorlane::OvantaServer::PathOfUrl("", "/f"), "/f");
    EXPECT_EQ(Vorlane::OvantaServer::PathOfUrl("/signin#top", "/f"), "/signin");
}
