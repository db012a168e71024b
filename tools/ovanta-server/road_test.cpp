// The upload road over real sockets, and the answers of the other methods.

#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/error_codes.h"
#include "tools/ovanta-server/test_requests.h"
#include "tools/ovanta-server/test_session.h"

#include <gtest/gtest.h>

#include <random>

namespace Vorlane::OvantaServer {
namespace {

using Testing::ReplyElement;
using Testing::ReplyErrorCode;

// The fixed seed gives the same bytes on each run, since the standard defines the generator's
// output. The cast keeps the low byte of each number.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(generator());
    return bytes;
}

// Follows one recording from sign-in to the finished file, then restarts the server to see what
// was kept on disk and not just in memory.
TEST(Road, UploadsInChunksAndKeepsEverythingAcrossARestart)
{
    Testing::OvantaServerInstance server;
    const auto source = Testing::CurrentRoot() / "recording.mp4";
    // 307217 bytes make four full chunks of 65536 and a last one of 45073, so the loop also covers
    // a short final chunk.
    const std::string bytes = RandomBytes(300 * 1024 + 17, 1);
    Testing::WriteFile(source, bytes);

    Testing::RawSession session(server.Port());
    const std::string authCode = session.SignIn("alice", "secret");
    const int64_t presentation = session.CreatePresentation("Road", "Diagnostics: \xC3\xA9 ok");
    // A fresh server numbers presentations from 1000 and files from 5000; the ids after the
    // restart are measured against these.
    EXPECT_EQ(presentation, 1000);
    const int64_t file = session.CreateFile(presentation, source.string(), bytes.size());
    EXPECT_EQ(file, 5000);
    EXPECT_EQ(session.CurrentFileSize(file), 0u);

    const size_t chunk = 64 * 1024;
    for (size_t offset = 0; offset < bytes.size(); offset += chunk) {
        // substr stops at the end of the data, which shortens the last part without a special
        // case.
        const std::string part = bytes.substr(offset, chunk);
        const auto reply = session.Append(file, offset, part);
        // Stops at the first bad reply, because later offsets would no longer match the stored
        // size.
        ASSERT_EQ(ReplyElement(reply.body, "bytesReceived"), std::to_string(part.size())) << reply.body;
    }
    EXPECT_TRUE(server.FileEquals(file, source));
    EXPECT_EQ(session.CurrentFileSize(file), bytes.size());

    // The file is complete, so offset 10 is not its end. The append must be refused and the size
    // must stay as it was.
    const auto wrongOffset = session.Append(file, 10, "more");
    EXPECT_EQ(ReplyErrorCode(wrongOffset.body), Codes::OffsetMismatch);
    EXPECT_EQ(server->StoredFileSize(file), bytes.size());

    const auto stored = server->Presentation(presentation);
    ASSERT_TRUE(stored);
    // The text is stored as the UTF-16 bytes that were sent; the accented letter checks that it
    // was converted and not copied byte by byte.
    EXPECT_EQ(server->StoredDiagnostics(presentation), Testing::Utf16LeBytes("Diagnostics: \xC3\xA9 ok"));
    EXPECT_EQ(stored->user, "alice");
    EXPECT_EQ(stored->url, "http://127.0.0.1/presentations/1000");

    ASSERT_TRUE(server.Restart());
    Testing::RawSession again(server.Port());
    // Uses the code from before the restart without signing in, so the next call works only if the
    // server kept it.
    again.Options().authCode = authCode;
    EXPECT_EQ(again.CurrentFileSize(file), bytes.size());
    EXPECT_TRUE(server.FileEquals(file, source));
    EXPECT_EQ(server->StoredDiagnostics(presentation), Testing::Utf16LeBytes("Diagnostics: \xC3\xA9 ok"));
    // Numbering continues after the restart. Starting again at 1000 would collide with the stored
    // presentation.
    EXPECT_EQ(again.CreatePresentation("Second"), 1001);
    EXPECT_EQ(again.CreateFile(1001, "b.mp4", 1), 5001);
    // A new sign-in hands out a different code instead of repeating the earlier one.
    EXPECT_NE(again.SignIn("alice", "secret"), authCode);
}

TEST(Road, FileCallsAnswerTheCodesTheUploaderActsOn)
{
    Testing::OvantaServerInstance server;
    Testing::RawSession session(server.Port());
    session.SignIn("alice", "secret");
    const int64_t presentation = session.CreatePresentation("Codes");
    const int64_t file = session.CreateFile(presentation, "a.mp4", 10);

    // The id 777 was not handed out: files start at 5000. Asking for the size and appending must
    // give the same code.
    EXPECT_EQ(ReplyErrorCode(session.Call("Ovanta.File.GetCurrentFileSize", {{"fileId", "777"}}).body), Codes::FileNotFound);
    EXPECT_EQ(ReplyErrorCode(session.Append(777, 0, "x").body), Codes::FileNotFound);
    EXPECT_EQ(ReplyErrorCode(session.Call("Ovanta.Presentation.GetUploaderActionForPresentation",
        {{"presentationId", "999"}}).body), Codes::UnknownPresentation);

    // Sets an action on the server first, so that the Cancel reply can be seen to carry the stored
    // value.
    ASSERT_TRUE(server->SetUploaderAction(presentation, "DeleteIt"));
    const auto cancel = session.Call("Ovanta.Presentation.Cancel", {{"presentationId", std::to_string(presentation)}});
    EXPECT_EQ(ReplyElement(cancel.body, "uploaderAction"), "DeleteIt") << cancel.body;
    EXPECT_TRUE(server->Presentation(presentation)->cancelled);
    // The file still exists, but its presentation is cancelled, and that code must win for both
    // appending and asking the size.
    EXPECT_EQ(ReplyErrorCode(session.Append(file, 0, "x").body), Codes::PresentationCancelled);
    EXPECT_EQ(ReplyErrorCode(session.Call("Ovanta.File.GetCurrentFileSize", {{"fileId", std::to_string(file)}}).body),
              Codes::PresentationCancelled);
    EXPECT_EQ(server->StoredFileSize(file), 0u);

    // Another user's valid authCode does not reach alice's presentation.
    Testing::RawSession guest(server.Port());
    guest.SignIn("Guest", "");
    // Answers with an auth code error and not with UnknownPresentation, although the id is valid.
    EXPECT_EQ(ReplyErrorCode(guest.Call("Ovanta.Presentation.GetUploaderActionForPresentation",
        {{"presentationId", std::to_string(presentation)}}).body), Codes::BadAuthCode);
}

// Covers the ways to sign in and then what a call gets with a valid, an absent and a revoked
// authCode.
TEST(Road, SignInAndProfilesFollowTheUsersAndAuthCodes)
{
    Testing::OvantaServerInstance server;
    Testing::RawSession session(server.Port());
    const auto bad = session.Call("Ovanta.Auth.Authenticate", {{"userName", "alice"}, {"password", "wrong"}});
    EXPECT_EQ(ReplyErrorCode(bad.body), Codes::BadLogin);
    // Leaving the password out passes the form checks, so the refusal comes from the login itself
    // and has the same code as a wrong password.
    const auto noPassword = session.Call("Ovanta.Auth.Authenticate", {{"userName", "alice"}});
    EXPECT_EQ(ReplyErrorCode(noPassword.body), Codes::BadLogin);
    // Guest sends an email in place of a password, and the reply returns it.
    const auto guest = session.Call("Ovanta.Auth.Authenticate", {{"userName", "Guest"}, {"email", "g@example.test"}});
    EXPECT_EQ(ReplyElement(guest.body, "email"), "g@example.test") << guest.body;

    const std::string code = session.SignIn("alice", "secret");
    const auto valid = session.Call("Ovanta.Auth.IsValidAuthCode", {{"authCode", code}});
    EXPECT_EQ(ReplyElement(valid.body, "isValidAuthCode"), "true");
    const auto profiles = session.Call("Ovanta.Profile.GetUserProfilesRecordSettings", {});
    EXPECT_NE(profiles.body.find("title=\"Alice's lectures\""), std::string::npos) << profiles.body;
    EXPECT_NE(profiles.body.find("<folderTree>"), std::string::npos);

    // With no authCode the method still answers, but with the general profile instead of alice's.
    session.Options().authCode.clear();
    const auto defaults = session.Call("Ovanta.Profile.GetUserProfilesRecordSettings", {});
    EXPECT_NE(defaults.body.find("title=\"Lecture\""), std::string::npos) << defaults.body;

    ASSERT_TRUE(server->RevokeAuthCode(code));
    session.Options().authCode = code;
    // An authCode that was sent but is no longer valid is an error; it does not fall back to the
    // default profiles.
    EXPECT_EQ(ReplyErrorCode(session.Call("Ovanta.Profile.GetUserProfilesRecordSettings", {}).body), Codes::BadAuthCode);
    const auto revoked = session.Call("Ovanta.Auth.IsValidAuthCode", {{"authCode", code}});
    // IsValidAuthCode reports the revoked code as a plain "false" in its answer, not as an error.
    EXPECT_EQ(ReplyElement(revoked.body, "isValidAuthCode"), "false");
}

// Sets distinct values in the configuration and looks for them in the answers, including the XML
// escaping of the download address.
TEST(Road, InformationMethodsAnswerWhatIsConfigured)
{
    Testing::OvantaServerInstance server("server", [](ServerConfig& c) {
        c.useVorlaneLogin = true;
        c.loginUrl = "http://127.0.0.1/login";
        c.landingPage = "http://127.0.0.1/landing";
        c.updateAction = "RecommendedUpdate";
        c.clientDownloadUrl = "http://127.0.0.1/download?a=1&b=2";
        // "{self}" stands for the server's own URL, both as an endpoint and as a redirect target.
        // The expected list below shows it replaced in both places.
        c.endpoints = {{"{self}", ""}, {"http://127.0.0.1:1/rest", "{self}"}};
    });
    Testing::RawSession session(server.Port());
    const struct {
        std::string method;
        std::vector<Testing::CallParameter> own;
        // The full content of the rsp element, not an excerpt. The flag is spelled "True" here,
        // unlike the lower-case "true" of IsValidAuthCode.
        std::string expected;
    } cases[] = {
        {"Ovanta.Info.Alive", {{"force", "true"}}, "<aliveResponse>alive</aliveResponse>"},
        {"Ovanta.Info.Version", {}, "<version>5.2.0</version>"},
        {"Ovanta.Info.ClientVersion", {}, "<clientVersion>5.2.0</clientVersion>"},
        {"Ovanta.Info.GetLoginType", {}, "<useVorlaneLogin>True</useVorlaneLogin><VorlaneLoginUrl>http://127.0.0.1/login</VorlaneLoginUrl>"
                                         "<VorlaneLoginLandingPage>http://127.0.0.1/landing</VorlaneLoginLandingPage>"},
        {"Ovanta.Info.GetUpdateActionForClient", {{"recorderVersion", "5.1"}, {"isPortable", "true"}},
         "<updateAction>RecommendedUpdate</updateAction><clientDownloadUrl>http://127.0.0.1/download?a=1&amp;b=2</clientDownloadUrl>"},
        {"Ovanta.Endpoint.GetAllEndpoints", {}, "<endpointList><endpoint>" + server.Url()
             + "</endpoint><endpoint redirectTo=\"" + server.Url() + "\">http://127.0.0.1:1/rest</endpoint></endpointList>"},
        {"Ovanta.Endpoint.GetEndpoint", {}, "<endpoint>" + server.Url() + "</endpoint>"},
    };
    for (const auto& c : cases) {
        const auto reply = session.Call(c.method, c.own);
        // Searching with the surrounding rsp tags makes an additional or missing element fail the
        // case.
        EXPECT_NE(reply.body.find("<rsp stat=\"ok\">" + c.expected + "</rsp>"), std::string::npos) << c.method << ": " << reply.body;
    }
}

} // namespace
} // namespace Vorlane::OvantaServer
