// Hand-made requests that differ from the client's form in one respect each
// are refused with a fail reply naming the check, and journaled.

#include "tools/ovanta-server/request_checks.h"

#include "testing/ovanta_server_fixture.h"
#include "tools/ovanta-server/error_codes.h"
#include "tools/ovanta-server/test_client.h"
#include "tools/ovanta-server/test_requests.h"
#include "tools/ovanta-server/test_session.h"

#include <gtest/gtest.h>

#include <functional>

namespace Vorlane::OvantaServer {
namespace {

using Testing::CallOptions;
using Testing::CallParameter;
using Params = std::vector<CallParameter>;

// Changes the first occurrence only. A text that is not found fails the test, so a case cannot
// quietly send an unmodified request.
std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

// Gives a correctly signed list that cases then damage. The tests index into it: 1 is
// callSignature, 3 is recorderVersion and 4 is platform.
Params UpdateAction(const std::string& recorderVersion, const CallOptions& options = {})
{
    return Testing::SignedParameters("Ovanta.Info.GetUpdateActionForClient", {{"recorderVersion", recorderVersion}}, options);
}

// The copy is taken before erase shifts the elements. The target index counts in the shortened
// list, so Move(params, 5, 4) swaps the neighbours at 4 and 5.
Params Move(Params params, size_t from, size_t to)
{
    CallParameter p = params[from];
    params.erase(params.begin() + static_cast<long>(from));
    params.insert(params.begin() + static_cast<long>(to), p);
    return params;
}

// Lets a table entry start from the default options and change one of them inline.
CallOptions With(const std::function<void(CallOptions&)>& change)
{
    CallOptions options;
    change(options);
    return options;
}

// The method requires an authCode, and "x" is enough to satisfy the form checks. No user signs in,
// so the request suits only tests that expect a refusal for its form.
std::string GetCurrentFileSizePost()
{
    return Testing::CallRequest("Ovanta.File.GetCurrentFileSize", {{"fileId", "5000"}}, With([](CallOptions& o) { o.authCode = "x"; }));
}

// One server handles the whole table, and each case is judged by its reply and by the journal
// entry it adds.
TEST(RequestChecks, RefusesEveryDeviationAndJournalsIt)
{
    Testing::OvantaServerInstance server;
    server.ExpectAnyViolation();
    // The slash and the space give "a%2Fb" and "%20c" in the request line, which the encoding
    // cases below rewrite.
    const std::string get = Testing::GetRequest(UpdateAction("a/b c"));
    const std::string post = GetCurrentFileSizePost();
    const std::string body = post.substr(post.find("\r\n\r\n") + 4);
    // Head and body are kept apart for the framing cases. The closing-delimiter case drops the
    // body's last two bytes and appends four, so its length grows by 2. The chunked case sends the
    // body as one chunk with a hexadecimal size, followed by the empty chunk that ends it.
    const std::string postHead = post.substr(0, post.find("\r\n\r\n") + 4);

    // Several cases edit the finished request and leave the old signature in place. They still get
    // their own code because encoding and order verdicts come before the signature verdict. Where
    // a case must show nothing but its own deviation, it signs again.
    const struct {
        std::string name;
        std::string request;
        // Expected both at the start of the reply's msg and among the journal entry's verdicts.
        std::string check;
        int code;
    } cases[] = {
        {"changed signature digit", [] {
             auto p = UpdateAction("5.2");
             // Picks a digit that differs whatever the signature starts with: '0' becomes '1',
             // anything else becomes '0'.
             p[1].value[0] = p[1].value[0] == '0' ? '1' : '0';
             return Testing::GetRequest(p);
         }(), "signature", Codes::BadSignature},
        {"wrong apiKey", Testing::GetRequest(UpdateAction("5.2", With([](CallOptions& o) { o.apiKey = "00000000-c26d-4e1f-b7a8-93c0e5d2146b"; }))),
         "api-key", Codes::BadApiKey},
        {"lower-case hex", Replace(get, "a%2Fb", "a%2fb"), "encoding", Codes::Malformed},
        {"plus for a space", Replace(get, "%20c", "+c"), "encoding", Codes::Malformed},
        {"raw character that must be encoded", Replace(get, "%2F", "/"), "encoding", Codes::Malformed},
        {"misplaced parameter", Testing::GetRequest(Move(UpdateAction("5.2"), 5, 4)), "parameter-order", Codes::Malformed},
        {"missing parameter", [] {
             auto p = UpdateAction("5.2");
             // Removes a parameter after platform without signing again; the order verdict
             // precedes the signature verdict, so the code is still Malformed.
             p.erase(p.begin() + 7);
             return Testing::GetRequest(p);
         }(), "parameter-order", Codes::Malformed},
        {"extra parameter", Replace(get, " HTTP/1.1", "&extra=1 HTTP/1.1"), "parameter-order", Codes::Malformed},
        {"missing authCode", Testing::CallRequest("Ovanta.File.GetCurrentFileSize", {{"fileId", "5000"}}),
         "auth-code", Codes::BadAuthCode},
        {"empty authCode", [] {
             auto p = Testing::SignedParameters("Ovanta.Profile.GetUserProfilesRecordSettings", {});
             p.push_back({"authCode", ""});
             // The empty authCode was added after signing, so the signature is renewed to cover
             // it. Otherwise a signature verdict would come along with the auth-code one.
             p[1].value = Testing::SignatureOf(p, Testing::CallOptions{}.signingConstant);
             return Testing::GetRequest(p);
         }(), "auth-code", Codes::BadAuthCode},
        {"unknown method", Testing::CallRequest("Ovanta.Info.Nothing", {}), "method", Codes::UnknownMethod},
        {"GET method sent as POST", Testing::PostRequest(UpdateAction("5.2")), "verb", Codes::Malformed},
        {"chunked body", Replace(postHead, "Content-length: " + std::to_string(body.size()), "Transfer-Encoding: chunked")
             + [&] { char size[32]; std::snprintf(size, sizeof size, "%zx\r\n", body.size()); return std::string(size); }()
             + body + "\r\n0\r\n\r\n", "transfer-encoding", Codes::Malformed},
        {"closing delimiter", Replace(postHead, std::to_string(body.size()), std::to_string(body.size() + 2))
             + body.substr(0, body.size() - 2) + "--\r\n", "closing-delimiter", Codes::Malformed},
        {"second Content-Length", Replace(post, "Content-length:", "Content-Length: " + std::to_string(body.size()) + "\r\nContent-length:"),
         "content-length", Codes::Malformed},
        {"wrong boundary", Replace(post, "boundary=7d44e178b0434", "boundary=7d44e178b0435"), "content-type", Codes::Malformed},
        {"POST with a query", Replace(post, "POST /rest ", "POST /rest?method=x "), "post-query", Codes::Malformed},
        {"other User-Agent", Replace(get, "User-Agent: HttpClient", "User-Agent: curl/7.88"), "user-agent", Codes::Malformed},
        {"other Accept", Replace(get, "Accept: */*", "Accept: text/xml"), "accept", Codes::Malformed},
        {"Cookie", Replace(get, "Accept: */*\r\n", "Accept: */*\r\nCookie: a=b\r\n"), "cookie", Codes::Malformed},
        {"GET with a body", Replace(get, "Accept: */*\r\n", "Accept: */*\r\nContent-Length: 2\r\n") + "xy", "get-body", Codes::Malformed},
        {"bad platform", Testing::GetRequest([] {
             auto p = UpdateAction("5.2");
             p[4].value = "linux";
             // Signed again after the change, leaving the platform value as the only deviation.
             p[1].value = Testing::SignatureOf(p, Testing::CallOptions{}.signingConstant);
             return p;
         }()), "platform", Codes::Malformed},
        {"bad clientId", Testing::GetRequest(UpdateAction("5.2", With([](CallOptions& o) { o.clientId = "{0f8fad5b-d9cb-469f-a165-70867728950e}"; }))),
         "client-id", Codes::Malformed},
        {"bad osVersion", Testing::GetRequest(UpdateAction("5.2", With([](CallOptions& o) { o.osVersion = "10.0"; }))), "os-version", Codes::Malformed},
    };
    for (const auto& c : cases) {
        // The journal grows from case to case, so the entry count is compared with its size before
        // this request.
        const size_t before = server->GetJournal().Size();
        const auto reply = Testing::Exchange(server.Port(), c.request);
        ASSERT_TRUE(reply.complete) << c.name << ": " << reply.raw;
        // A refused API call is still HTTP status 200; the failure is in the XML.
        EXPECT_EQ(reply.status, 200) << c.name;
        EXPECT_EQ(Testing::ReplyErrorCode(reply.body), c.code) << c.name << ": " << reply.body;
        EXPECT_NE(reply.body.find("<rsp stat=\"fail\"><err code=\"" + std::to_string(c.code) + "\" msg=\"" + c.check + ":"),
                  std::string::npos) << c.name << ": " << reply.body;
        const auto entries = server->GetJournal().Snapshot();
        // Exactly one entry per request. Stopping here on failure also keeps back() from
        // describing another case's request.
        ASSERT_EQ(entries.size(), before + 1) << c.name;
        EXPECT_TRUE(entries.back().HasVerdict(c.check)) << c.name << ": " << DescribeViolations({entries.back()});
        EXPECT_EQ(entries.back().replyCode, c.code) << c.name;
    }
}

// The counterpart to the refusals: unusual but correctly encoded input must pass.
TEST(RequestChecks, AcceptsTheClientsFormIncludingEncodedValuesAndHeaderCase)
{
    Testing::OvantaServerInstance server;
    const auto reply = Testing::Exchange(server.Port(), Testing::GetRequest(UpdateAction("5.2 beta/\xC3\xA9+~")));
    EXPECT_NE(reply.body.find("<rsp stat=\"ok\"><updateAction>NoUpdate</updateAction>"), std::string::npos) << reply.body;
    const auto entry = server->GetJournal().Snapshot().at(0);
    // Index 3 is the first parameter after method, callSignature and apiKey. The two UTF-8 bytes
    // of the accented letter are encoded separately, and "~" becomes %7E while the dot stays as it
    // is.
    EXPECT_EQ(entry.parameters.at(3).raw, "5.2%20beta%2F%C3%A9%2B%7E");
    EXPECT_EQ(entry.parameters.at(3).decoded, "5.2 beta/\xC3\xA9+~");
    // The POST of the helpers writes "Content-length", as the client does.
    Testing::RawSession session(server.Port());
    session.SignIn("alice", "secret");
    // Quotes, angle brackets and an ampersand in a title must survive the POST form and its
    // signature; a positive id shows the call was accepted.
    EXPECT_GT(session.CreatePresentation("A \"quoted\" <title> & more"), 0);
}

TEST(RequestChecks, ExpectIsAnsweredWithContinueAndStillRefused)
{
    Testing::OvantaServerInstance server;
    server.ExpectViolation("expect");
    const std::string post = GetCurrentFileSizePost();
    // Points just past the last header's line break and before the blank line, so another header
    // can be added there.
    const size_t headEnd = post.find("\r\n\r\n") + 2;
    auto client = Testing::RawClient::Connect(server.Port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(post.substr(0, headEnd) + "Expect: 100-continue\r\n\r\n"));
    // The body has not been sent yet, so this answer can only be a reaction to the head.
    const auto interim = client->ReadResponse(2000);
    EXPECT_EQ(interim.status, 100);
    EXPECT_EQ(interim.raw, "HTTP/1.1 100 Continue\r\n\r\n");
    // Skips the original blank line, since the added header already brought its own; what remains
    // is the body.
    ASSERT_TRUE(client->Send(post.substr(headEnd + 2)));
    const auto reply = client->ReadResponse();
    // The interim answer does not mean acceptance: once the body is in, the call is refused for
    // its Expect header.
    EXPECT_EQ(Testing::ReplyErrorCode(reply.body), Codes::Malformed) << reply.body;
    EXPECT_TRUE(server->GetJournal().Snapshot().at(0).HasVerdict("expect"));
}

// A body that stops early must not leave partial data in the file, even though the fileData bytes
// themselves were sent.
TEST(RequestChecks, BodyShorterThanItsLengthStoresNothing)
{
    Testing::OvantaServerInstance server;
    server.ExpectViolation("body-incomplete");
    Testing::RawSession session(server.Port());
    session.SignIn("alice", "secret");
    const int64_t file = session.CreateFile(session.CreatePresentation("short"), "a.mp4", 100);

    // The third field marks fileData as a binary part, which also keeps it out of the signature
    // texts.
    const auto parameters = Testing::SignedParameters("Ovanta.File.AppendData",
        {{"fileId", std::to_string(file)}, {"offset", "0"}, {"fileData", std::string(100, 'x'), true}},
        session.Options());
    std::string request = Testing::PostRequest(parameters);
    const std::string length = std::to_string(Testing::MultipartBody(parameters).size());
    // Announces 50 bytes more than will follow. The length is computed from the same parameters so
    // that the header text can be found.
    request = Replace(request, "Content-length: " + length, "Content-length: " + std::to_string(std::stoul(length) + 50));
    auto client = Testing::RawClient::Connect(server.Port());
    ASSERT_TRUE(client->Send(request));
    // Closing the sending side tells the server that the missing 50 bytes will not come, while the
    // reply can still be read.
    client->ShutdownWrite();
    const auto reply = client->ReadResponse();
    EXPECT_EQ(Testing::ReplyErrorCode(reply.body), Codes::Malformed) << reply.raw;
    EXPECT_EQ(server->StoredFileSize(file), 0u);
    const auto entry = server->GetJournal().Snapshot().back();
    // The journal keeps the incomplete request and marks it, so the refusal can be traced.
    EXPECT_FALSE(entry.bodyComplete);
    EXPECT_TRUE(entry.HasVerdict("body-incomplete"));
}

TEST(RequestChecks, OtherPathsAndOversizedBodiesAreRefusedUnread)
{
    // The low limit lets a small request count as oversized.
    Testing::OvantaServerInstance server("server", [](ServerConfig& c) { c.maxBodyBytes = 1000; });
    server.ExpectViolation("path");
    server.ExpectViolation("body-too-large");
    EXPECT_EQ(Testing::Exchange(server.Port(), "GET /other?method=x HTTP/1.1\r\nHost: h\r\n\r\n").status, 404);

    auto client = Testing::RawClient::Connect(server.Port());
    const std::string post = GetCurrentFileSizePost();
    // Puts a 1 in front of the announced length, so 900 would become 1900, beyond the limit of
    // 1000. Only the head is sent, so the reply cannot depend on reading the body.
    ASSERT_TRUE(client->Send(Replace(post.substr(0, post.find("\r\n\r\n") + 4), "Content-length: ", "Content-length: 1")));
    const auto reply = client->ReadResponse();
    EXPECT_EQ(reply.status, 413);
    // The connection has to end, because body bytes still on their way would be taken for the next
    // request.
    EXPECT_TRUE(client->WaitForClose(2000));
}

// This HEAD request names a host instead of a path and has a different User-Agent, yet it must be
// journaled as its own kind without a violation.
TEST(RequestChecks, DiagnosisHeadIsAnsweredWithoutBody)
{
    Testing::OvantaServerInstance server;
    const auto reply = Testing::Exchange(server.Port(), "HEAD 127.0.0.1 HTTP/1.1\r\nUser-Agent: Test Certificate Info\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
    const auto entry = server->GetJournal().Snapshot().at(0);
    EXPECT_EQ(entry.kind, "diagnosis");
    EXPECT_FALSE(entry.Violated());
}

TEST(RequestChecks, KeepAliveServesSeveralCallsOnOneConnection)
{
    Testing::OvantaServerInstance server;
    auto client = Testing::RawClient::Connect(server.Port());
    // These methods answer without a sign-in, so the loop needs nothing but the connection.
    for (const char* method : {"Ovanta.Info.Version", "Ovanta.Info.ClientVersion", "Ovanta.Endpoint.GetEndpoint"}) {
        ASSERT_TRUE(client->Send(Testing::CallRequest(method, {})));
        const auto reply = client->ReadResponse();
        // The reply must be recognisable as complete while the connection stays open, or the next
        // call could not follow on it.
        EXPECT_TRUE(reply.complete && !reply.closed) << method;
    }
    const auto entries = server->GetJournal().Snapshot();
    ASSERT_EQ(entries.size(), 3u);
    // Equal connection values on the first and last entry show that the server did not see a new
    // connection in between.
    EXPECT_EQ(entries[0].connection, entries[2].connection);
    EXPECT_EQ(Testing::ReplyElement(entries[2].replyBody, "endpoint"), server.Url());
}

} // namespace
} // namespace Vorlane::OvantaServer
