/*
 * Tests the call signature in three steps: the sort order and joining, the golden values, and a
 * running server that has to accept signed calls. The golden values depend on the key, signing
 * constant and call options of the test helpers, so changing one of those means computing them
 * again. The server test then finds the same two values in the journal.
 */
#include "tools/ovanta-server/signature.h"

#include "testing/ovanta_server_fixture.h"
#include "tools/ovanta-server/test_client.h"
#include "tools/ovanta-server/test_requests.h"

#include <gtest/gtest.h>

namespace Vorlane::OvantaServer {
namespace {

using Testing::CallParameter;

// Golden values computed outside the code, with the default key, signing
// constant and CallOptions of test_requests.h:
//   K=7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b C=c16dc84f-8e9b-4f36-8bd1-c136c4afc9fb
//   ID=0f8fad5b-d9cb-469f-a165-70867728950e
//   printf '%s' "${C}apiKey${K}clientId${ID}clientVersion5.2.0.118computerNameLECTERN-01methodOvanta.Info.VersionosVersion10.0.19045.3803platformwin" | sha1sum
constexpr const char* kVersionSignature = "11e7674bbda2d06ceb21a549e410c8beff178b8a";
//   printf '%s' "${C}apiKey${K}clientId${ID}clientVersion5.2.0.118computerNameLECTERN-01methodOvanta.Auth.AuthenticateosVersion10.0.19045.3803passwordp%2Bss%2F%C3%A9platformwinuserNameAnn%20Lee" | sha1sum
constexpr const char* kAuthenticateSignature = "9607269a9170b9173854e88c3951b280c578737d";

TEST(CallSignature, SortsByUtf16CodeUnits)
{
    // Order goes by code unit, not by alphabet: "Z" is 0x5A and "a" is 0x61, so capitals come
    // first. A text sorts before a longer one that begins with it.
    EXPECT_TRUE(Utf16Less("Alpha2", "zeta1"));
    EXPECT_TRUE(Utf16Less("Z", "a"));
    EXPECT_TRUE(Utf16Less("abc", "abcd"));
    // U+1F600 (a surrogate pair) sorts after U+FF5E in UTF-8 byte order but before it in UTF-16.
    EXPECT_TRUE(Utf16Less("\xF0\x9F\x98\x80", "\xEF\xBD\x9E"));
    // The texts are passed in the wrong order on purpose. The constant "k" would fall between them
    // if it were sorted too, so the match also shows that it stays in front.
    EXPECT_EQ(CallSignature("k", {"zeta1", "Alpha2"}), Sha1Hex("kAlpha2zeta1"));
}

TEST(CallSignature, MatchesTheGoldenValues)
{
    const auto version = Testing::SignedParameters("Ovanta.Info.Version", {});
    // The signature is expected as the second parameter; checking the name first stops the test
    // before it compares the value of some other parameter.
    ASSERT_EQ(version[1].name, "callSignature");
    EXPECT_EQ(version[1].value, kVersionSignature);

    // The space, plus, slash and two-byte character show that the signature covers the encoded
    // values: the password enters it as p%2Bss%2F%C3%A9.
    const auto authenticate = Testing::SignedParameters("Ovanta.Auth.Authenticate",
        {{"userName", "Ann Lee"}, {"password", "p+ss/\xC3\xA9"}});
    EXPECT_EQ(authenticate[1].value, kAuthenticateSignature);
}

TEST(CallSignature, SignedGetAndPostAreAccepted)
{
    // The server must know this account with the same password bytes, or the second call could not
    // sign in. It is added behind the users the fixture already has.
    Testing::OvantaServerInstance server("server", [](ServerConfig& c) {
        c.users.push_back({"Ann Lee", "p+ss/\xC3\xA9", "ann@example.test", "Ann Lee", false});
    });
    auto version = Testing::Exchange(server.Port(), Testing::CallRequest("Ovanta.Info.Version", {}));
    ASSERT_TRUE(version.complete);
    EXPECT_EQ(version.status, 200);
    EXPECT_NE(version.body.find("<rsp stat=\"ok\"><version>5.2.0</version></rsp>"), std::string::npos) << version.body;

    auto signIn = Testing::Exchange(server.Port(), Testing::CallRequest("Ovanta.Auth.Authenticate",
        {{"userName", "Ann Lee"}, {"password", "p+ss/\xC3\xA9"}}));
    EXPECT_NE(signIn.body.find("<authCode>ac-00000001</authCode><userDisplayName>Ann Lee</userDisplayName>"
                               "<email>ann@example.test</email>"), std::string::npos) << signIn.body;

    // Exactly two entries must be there, in the order of the calls. The first signature is looked
    // for in the request target, the second in the raw value of the second parameter.
    const auto entries = server->GetJournal().Snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].target.find("callSignature=" + std::string(kVersionSignature)) != std::string::npos);
    EXPECT_EQ(entries[1].parameters[1].raw, kAuthenticateSignature);
}

} // namespace
} // namespace Vorlane::OvantaServer
