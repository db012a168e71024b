/*
 * Tests parsing and serializing of HTTP heads on literal texts, without a connection. They pin
 * down that names keep their case, that duplicate headers survive in order, and which malformed
 * heads are refused.
 */
#include "tools/ovanta-server/http_message.h"

#include <gtest/gtest.h>

namespace Vorlane::OvantaServer {
namespace {

TEST(HttpMessage, KeepsHeadersAsReceived)
{
    RequestHead head;
    // An empty optional means success, hence ASSERT_FALSE.
    ASSERT_FALSE(ParseRequestHead("POST /rest HTTP/1.1\r\ncontent-LENGTH:  12 \r\nX-A: 1\r\nContent-Length: 13", head));
    EXPECT_EQ(head.verb, "POST");
    EXPECT_EQ(head.target, "/rest");
    ASSERT_EQ(head.headers.size(), 3u);
    EXPECT_EQ(head.headers[0].name, "content-LENGTH");
    EXPECT_EQ(head.headers[0].value, "12");
    const auto lengths = FindHeaders(head, "Content-Length");
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_EQ(lengths[1]->value, "13");
}

TEST(HttpMessage, RefusesMalformedHeads)
{
    // Each text breaks one rule, such as a doubled space, a lone LF, a folded line or a verb with
    // a character outside the token set.
    for (const std::string text : {"", "GET /rest", "GET  /rest HTTP/1.1", "GET /rest HTTP/1.1\nHost: a",
                                   "GET /rest HTTP/1.1\r\n folded", "GET /rest HTTP/1.1\r\nNo colon",
                                   "GET /rest HTTP/1.1\r\nBad Name: x", "G(T /rest HTTP/1.1", "GET /rest FTP/1.0"}) {
        RequestHead head;
        EXPECT_TRUE(ParseRequestHead(text, head).has_value()) << text;
    }
}

TEST(HttpMessage, ReplyHeadsFrameTheBody)
{
    Reply reply;
    reply.body = "abc";
    EXPECT_EQ(SerializeReplyHead(reply), "HTTP/1.1 200 OK\r\nServer: ovanta-test-server\r\n"
                                         "Content-Type: text/xml; charset=utf-8\r\nContent-Length: 3\r\n\r\n");
    // Dropping the length must bring in "Connection: close", although reply.close is still false.
    reply.withContentLength = false;
    EXPECT_EQ(SerializeReplyHead(reply).find("Content-Length"), std::string::npos);
    EXPECT_NE(SerializeReplyHead(reply).find("Connection: close\r\n"), std::string::npos);
}

} // namespace
} // namespace Vorlane::OvantaServer
