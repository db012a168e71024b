// Each fault as a raw client sees it.

#include "tools/ovanta-server/faults.h"

#include "testing/ovanta_server_fixture.h"
#include "tools/ovanta-server/test_client.h"
#include "tools/ovanta-server/test_requests.h"
#include "tools/ovanta-server/test_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace Vorlane::OvantaServer {
namespace {

using Testing::RawClient;
using Testing::ReplyElement;
using Testing::ReplyErrorCode;

const std::string kVersion = "Ovanta.Info.Version";

std::string VersionRequest() { return Testing::CallRequest(kVersion, {}); }

// A signed-in session with one empty file on the server.
struct Upload {
    explicit Upload(Testing::OvantaServerInstance& server) : session(server.Port())
    {
        session.SignIn("alice", "secret");
        file = session.CreateFile(session.CreatePresentation("Faults"), "a.mp4", 1 << 22);
    }
    // Returns the request instead of sending it, so a test can use its own socket and watch how it
    // ends. fileId and offset come before fileData because the server needs them by then to write
    // straight into the stored file.
    std::string AppendRequest(uint64_t offset, const std::string& data)
    {
        return Testing::CallRequest("Ovanta.File.AppendData",
            {{"fileId", std::to_string(file)}, {"offset", std::to_string(offset)}, {"fileData", data, true}}, session.Options());
    }
    Testing::RawSession session;
    int64_t file = 0;
};

// The reset may reach the client while it is still sending or once it is reading, so the error is
// taken from whichever step failed and either errno is accepted.
TEST(Faults, ResetMidBodyStoresNothing)
{
    Testing::OvantaServerInstance server;
    Upload upload(server);
    server->AddFault(FaultRule::ResetAfterBody(1000).On("Ovanta.File.AppendData"));
    auto client = RawClient::Connect(server.Port());
    const bool sent = client->Send(upload.AppendRequest(0, std::string(4 << 20, 'r')));
    const auto reply = sent ? client->ReadResponse() : Testing::RawResponse{};
    const int error = sent ? reply.error : client->LastError();
    EXPECT_TRUE(error == ECONNRESET || error == EPIPE) << "errno " << error;
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(server->StoredFileSize(upload.file), 0u);
    // The server journals the call before it resets the connection, so the entry is there once the
    // client has seen the error.
    const auto entry = server->GetJournal().Snapshot().back();
    EXPECT_FALSE(entry.bodyComplete);
    EXPECT_EQ(entry.fault, "reset after 1000 body bytes on Ovanta.File.AppendData");
}

TEST(Faults, ConnectionEndsWithoutACompleteReply)
{
    Testing::OvantaServerInstance server;
    // All three rules count every version call, including those another rule answers. That is why
    // calls 1, 2 and 3 hit them in turn and the fourth request gets a normal reply.
    server->AddFault(FaultRule::CloseBeforeReply().On(kVersion).AtCall(1));
    server->AddFault(FaultRule::TruncateReply(10).On(kVersion).AtCall(2));
    server->AddFault(FaultRule::NoContentLength().On(kVersion).AtCall(3));

    const auto closed = Testing::Exchange(server.Port(), VersionRequest());
    EXPECT_TRUE(closed.closed);
    EXPECT_EQ(closed.status, 0);
    EXPECT_TRUE(closed.raw.empty());

    const auto truncated = Testing::Exchange(server.Port(), VersionRequest());
    EXPECT_EQ(truncated.status, 200);
    EXPECT_TRUE(truncated.hasContentLength);
    // The header promises the whole body but 10 bytes arrive, which is how a client can tell the
    // reply was cut.
    EXPECT_FALSE(truncated.complete);
    EXPECT_EQ(truncated.body.size(), 10u);
    EXPECT_TRUE(truncated.closed);

    const auto unframed = Testing::Exchange(server.Port(), VersionRequest());
    EXPECT_FALSE(unframed.hasContentLength);
    // Without a length the close marks the end, so this reply counts as complete.
    EXPECT_TRUE(unframed.complete);
    EXPECT_EQ(ReplyElement(unframed.body, "version"), "5.2.0");

    EXPECT_EQ(ReplyElement(Testing::Exchange(server.Port(), VersionRequest()).body, "version"), "5.2.0");
}

TEST(Faults, StallHoldsTheReplyUntilReleasedOrTimedOut)
{
    Testing::OvantaServerInstance server;
    server->AddFault(FaultRule::Stall(-1).On(kVersion).AtCall(1));
    // This rule sees the first call as well, so its call 2 is the request of the second client.
    server->AddFault(FaultRule::Stall(100).On(kVersion).AtCall(2));
    auto client = RawClient::Connect(server.Port());
    ASSERT_TRUE(client->Send(VersionRequest()));
    // No reply and no close within 200 ms shows that the connection is being held, not dropped.
    const auto waiting = client->ReadResponse(200);
    EXPECT_EQ(waiting.status, 0);
    EXPECT_FALSE(waiting.closed);
    // Works during the stall because the entry is added before the pause begins.
    ASSERT_TRUE(server->GetJournal().WaitForCount(1, std::chrono::seconds(2)));
    server->ReleaseStalls();
    EXPECT_TRUE(client->WaitForClose(2000));

    auto second = RawClient::Connect(server.Port());
    ASSERT_TRUE(second->Send(VersionRequest()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(second->WaitForClose(3000));
    // The clock starts after Send, when part of the 100 ms may already have passed, so the limit
    // is a little lower.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

// In 300 ms the server asks for 512 bytes and then about two blocks of 1024, so nearly all of the
// 8 MiB has to fit in socket buffers. The test relies on those being smaller than the request.
TEST(Faults, SlowBodyReadingBlocksTheWriter)
{
    Testing::OvantaServerInstance server;
    Upload upload(server);
    server->AddFault(FaultRule::SlowBody(1024, 200).On("Ovanta.File.AppendData"));
    const std::string request = upload.AppendRequest(0, std::string(8 << 20, 's'));
    auto client = RawClient::Connect(server.Port());
    const size_t sent = client->SendFor(request, 300);
    EXPECT_LT(sent, request.size());
    EXPECT_GT(sent, 0u);
}

TEST(Faults, StatusesBodiesAndTextsReplaceTheReply)
{
    Testing::OvantaServerInstance server;
    // Each row gives a rule, the expected status and a piece of the expected body. In the last row
    // the method still runs and supplies the text; the others replace the reply outright.
    const struct {
        FaultRule rule;
        int status;
        std::string body;
    } cases[] = {
        {FaultRule::HttpStatus(500, true), 500, "<rsp stat=\"fail\"><err code=\"500\" msg=\"HTTP status 500\"/></rsp>"},
        {FaultRule::HttpStatus(503, false), 503, ""},
        {FaultRule::StatFail(166, "Processing"), 200, "<rsp stat=\"fail\"><err code=\"166\" msg=\"Processing\"/></rsp>"},
        {FaultRule::FailWithoutErr(), 200, "<rsp stat=\"fail\"></rsp>"},
        {FaultRule::EmptyBody(), 200, ""},
        {FaultRule::MalformedBody(), 200, "<rsp stat=\"ok\"><fileId>"},
        {FaultRule::Text(200, "hello"), 200, "hello"},
        {FaultRule::AliveText("Alive"), 200, "<aliveResponse>Alive</aliveResponse>"},
    };
    for (const auto& c : cases) {
        // The first rule that fires wins, so a rule left from the previous row would hide the new
        // one.
        server->ClearFaults();
        // On changes the rule it is called on and the table is const, so each row works on a copy.
        FaultRule rule = c.rule;
        server->AddFault(rule.On("Ovanta.Info.Alive"));
        const auto reply = Testing::Exchange(server.Port(), Testing::CallRequest("Ovanta.Info.Alive", {}));
        EXPECT_EQ(reply.status, c.status) << c.rule.Describe();
        EXPECT_TRUE(reply.complete) << c.rule.Describe();
        // An empty string is found in any text, so the search below would pass for every reply; an
        // expected empty body needs its own check.
        if (c.body.empty())
            EXPECT_TRUE(reply.body.empty()) << c.rule.Describe() << ": " << reply.body;
        else
            EXPECT_NE(reply.body.find(c.body), std::string::npos) << c.rule.Describe() << ": " << reply.body;
    }
}

TEST(Faults, ReplyFaultsSkipTheMethodUnlessAskedToProcessFirst)
{
    Testing::OvantaServerInstance server;
    Upload upload(server);
    // Upload has already created a presentation, but the rule starts counting when it is added, so
    // call 1 is the one just below.
    server->AddFault(FaultRule::StatFail(166, "busy").On("Ovanta.Presentation.Create").AtCall(1));
    EXPECT_EQ(ReplyErrorCode(upload.session.Call("Ovanta.Presentation.Create",
        {{"profileId", "p"}, {"isBatchUpload", "True"}}).body), 166);
    // Only the presentation from Upload exists; the call answered with 166 created none.
    EXPECT_EQ(server->Presentations().size(), 1u);

    // A lost reply: the data is stored, the client hears nothing and asks again.
    server->AddFault(FaultRule::CloseBeforeReply().On("Ovanta.File.AppendData").AtCall(1).AfterProcessing());
    auto client = RawClient::Connect(server.Port());
    ASSERT_TRUE(client->Send(upload.AppendRequest(0, std::string(1000, 'a'))));
    EXPECT_TRUE(client->WaitForClose(2000));
    // The stored 1000 bytes prove that the method ran although no reply was sent.
    EXPECT_EQ(upload.session.CurrentFileSize(upload.file), 1000u);
}

// The client sends 1000 bytes and is told 100, so it goes on from offset 100 with the other 900.
// The file ends at 1000 bytes, which shows that the unaccepted part of the first chunk was not
// kept.
TEST(Faults, ShortAcceptanceStoresAndReportsPart)
{
    Testing::OvantaServerInstance server;
    Upload upload(server);
    server->AddFault(FaultRule::ShortAccept(100).On("Ovanta.File.AppendData").AtCall(1));
    const auto reply = upload.session.Append(upload.file, 0, std::string(1000, 'q'));
    EXPECT_EQ(ReplyElement(reply.body, "bytesReceived"), "100");
    EXPECT_EQ(upload.session.CurrentFileSize(upload.file), 100u);
    EXPECT_EQ(ReplyElement(upload.session.Append(upload.file, 100, std::string(900, 'q')).body, "bytesReceived"), "900");
    EXPECT_EQ(server->StoredFileSize(upload.file), 1000u);
}

TEST(Faults, DelayAnswersLate)
{
    Testing::OvantaServerInstance server;
    server->AddFault(FaultRule::Delay(150).On(kVersion));
    const auto start = std::chrono::steady_clock::now();
    const auto reply = Testing::Exchange(server.Port(), VersionRequest());
    // Set 10 ms below the delay to leave room for timer differences.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_EQ(ReplyElement(reply.body, "version"), "5.2.0");
}

TEST(Faults, TriggersPickTheCalls)
{
    const struct {
        const char* name;
        FaultRule rule;
        std::vector<bool> hits; // calls 1..6
    } cases[] = {
        {"nth", FaultRule::EmptyBody().AtCall(3), {false, false, true, false, false, false}},
        {"every", FaultRule::EmptyBody().EveryCall(2), {false, true, false, true, false, true}},
        {"next", FaultRule::EmptyBody().NextCalls(2), {true, true, false, false, false, false}},
        {"always", FaultRule::EmptyBody(), {true, true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        FaultTable table;
        FaultRule rule = c.rule;
        table.Add(rule.On(kVersion));
        // This rule fires on every call, so Match returns a rule each time and the result can be
        // dereferenced. It stands second, so it wins only when the rule under test does not fire;
        // Delay therefore means "no hit".
        table.Add(FaultRule::Delay(1).On("*"));
        for (size_t call = 0; call < c.hits.size(); ++call) {
            // A call to another method comes before each version call. If it advanced the counter
            // of the rule under test, the hits would land on the wrong calls.
            EXPECT_FALSE(table.Match("Ovanta.Info.Alive")->kind == FaultKind::Reply) << c.name;
            const auto hit = table.Match(kVersion);
            ASSERT_TRUE(hit) << c.name;
            EXPECT_EQ(hit->kind == FaultKind::Reply, c.hits[call]) << c.name << " call " << call + 1;
        }
    }
}

// Clients are refused while the server does not listen, and the port must be the same afterwards
// so that a client can retry the address it already has.
TEST(Faults, RefusedThenServedAgainOnTheSamePort)
{
    Testing::OvantaServerInstance server;
    const uint16_t port = server.Port();
    server->StopListening();
    int error = 0;
    EXPECT_FALSE(RawClient::Connect(port, "127.0.0.1", &error));
    EXPECT_EQ(error, ECONNREFUSED);
    std::string message;
    ASSERT_TRUE(server->ResumeListening(message)) << message;
    EXPECT_EQ(server.Port(), port);
    EXPECT_EQ(ReplyElement(Testing::Exchange(port, VersionRequest()).body, "version"), "5.2.0");
}

} // namespace
} // namespace Vorlane::OvantaServer
