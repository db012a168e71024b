// Two instances in one process keep their ports, state, ids and journals apart.

#include "testing/ovanta_server_fixture.h"
#include "tools/ovanta-server/test_requests.h"
#include "tools/ovanta-server/test_session.h"

#include <gtest/gtest.h>

namespace Vorlane::OvantaServer {
namespace {

// Starts two servers in one process and checks that calls to one leave no trace in the other. B is
// built first because A's configuration needs its URL. A is asked only for endpoints, while B
// takes a sign-in, a presentation, a file and its data.
TEST(TwoInstances, AnEndpointListNamesTheOtherAndCallsStayThere)
{
    Testing::OvantaServerInstance b("b", [](ServerConfig& c) {
        // Start values and a prefix of its own make an id or code from B recognisable in the
        // checks.
        c.presentationIdStart = 2000;
        c.fileIdStart = 7000;
        c.authCodePrefix = "b";
    });
    const std::string bUrl = b.Url();
    Testing::OvantaServerInstance a("a", [&](ServerConfig& c) {
        c.endpoints = {{bUrl, ""}};
        c.getEndpoint = bUrl;
    });
    ASSERT_NE(a.Port(), b.Port());
    ASSERT_NE(a.StateDir(), b.StateDir());

    Testing::RawSession atA(a.Port());
    EXPECT_NE(atA.Call("Ovanta.Endpoint.GetAllEndpoints", {}).body.find("<endpointList><endpoint>" + bUrl + "</endpoint></endpointList>"),
              std::string::npos);
    EXPECT_EQ(Testing::ReplyElement(atA.Call("Ovanta.Endpoint.GetEndpoint", {}).body, "endpoint"), bUrl);

    Testing::RawSession atB(b.Port());
    EXPECT_EQ(atB.SignIn("alice", "secret"), "b-00000001");
    const int64_t presentation = atB.CreatePresentation("On B");
    EXPECT_EQ(presentation, 2000);
    const int64_t file = atB.CreateFile(presentation, "a.mp4", 3);
    EXPECT_EQ(file, 7000);
    atB.Append(file, 0, "abc");

    // A's two endpoint calls against B's four: sign-in, presentation, file and append.
    EXPECT_EQ(a->GetJournal().Size(), 2u);
    EXPECT_EQ(b->GetJournal().Size(), 4u);
    EXPECT_TRUE(a->Presentations().empty());
    EXPECT_TRUE(a->Files().empty());
    EXPECT_TRUE(a->AuthCodes().empty());
    // The three bytes of "abc" arrived at B.
    EXPECT_EQ(b->StoredFileSize(file), 3u);
    EXPECT_FALSE(std::filesystem::exists(a.StateDir() / "files" / "7000"));
}

} // namespace
} // namespace Vorlane::OvantaServer
