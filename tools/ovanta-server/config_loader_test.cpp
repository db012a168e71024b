/*
 * Checks that configuration texts and argument lists either give the expected ServerConfig or are
 * refused with a reason. Most cases work on texts in memory. The cut-text case also writes a
 * damaged state file and opens a StateStore on it, and the command-line case loads the demo
 * configuration, so that the order of file and options is tested together with the parser.
 */
#include "tools/ovanta-server/config_loader.h"

#include "tools/ovanta-server/command_line.h"
#include "tools/ovanta-server/state_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace Vorlane::OvantaServer {
namespace {

TEST(ConfigLoader, ReadsEverySection)
{
    const std::string text = R"(<ovantaServer>
  <settings apiKey="k" signingConstant="s" path="/api" maxBodyBytes="1000" ioTimeoutMs="50"/>
  <versions server="9.1" client="9.2"/>
  <loginType useVorlaneLogin="true" loginUrl="u" landingPage="l"/>
  <updateAction action="RecommendedUpdate" clientDownloadUrl="d"/>
  <alive text="Alive"/>
  <ids presentationStart="10" fileStart="20" authCodePrefix="x"/>
  <presentations urlPattern="p/{id}" cloud="true" uploaderAction="Reupload"/>
  <users><user name="u1" password="p1" email="e1" displayName="D1"/><user name="g" passwordless="true"/></users>
  <authCodes><authCode code="c1" user="u1"/><authCode code="c2" user="u1" revoked="true"/></authCodes>
  <profiles><default><profileList><profile id="a"/></profileList></default><user name="u1"><folderTree/></user></profiles>
  <endpoints getEndpoint="e"><endpoint>{self}</endpoint><endpoint redirectTo="r">o</endpoint></endpoints>
  <faults>
    <fault method="Ovanta.File.AppendData" kind="reset" bytes="100" call="2"/>
    <fault kind="stat-fail" code="166" msg="busy" next="3" process="true"/>
  </faults>
</ovantaServer>)";
    ServerConfig c;
    std::string error;
    ASSERT_TRUE(LoadConfigText(text, c, error)) << error;
    EXPECT_EQ(c.apiKey, "k");
    EXPECT_EQ(c.signingConstant, "s");
    EXPECT_EQ(c.path, "/api");
    EXPECT_EQ(c.maxBodyBytes, 1000u);
    EXPECT_EQ(c.ioTimeoutMs, 50);
    EXPECT_EQ(c.serverVersion, "9.1");
    EXPECT_TRUE(c.useVorlaneLogin);
    EXPECT_EQ(c.updateAction, "RecommendedUpdate");
    EXPECT_EQ(c.aliveText, "Alive");
    EXPECT_EQ(c.presentationIdStart, 10);
    EXPECT_EQ(c.fileIdStart, 20);
    EXPECT_TRUE(c.cloud);
    ASSERT_EQ(c.users.size(), 2u);
    EXPECT_TRUE(c.users[1].passwordless);
    ASSERT_EQ(c.authCodes.size(), 2u);
    EXPECT_TRUE(c.authCodes[1].revoked);
    // The XML is printed anew from the parsed tree, not copied from the text, hence the space
    // before the closing slash that the input does not have.
    EXPECT_EQ(c.defaultProfiles, "<profileList><profile id=\"a\" /></profileList>");
    EXPECT_EQ(c.userProfiles["u1"], "<folderTree />");
    ASSERT_EQ(c.endpoints.size(), 2u);
    EXPECT_EQ(c.endpoints[1].redirectTo, "r");
    ASSERT_EQ(c.faults.size(), 2u);
    // Describe shows several fields at once: the kind, its byte count, the method and the call
    // selection.
    EXPECT_EQ(c.faults[0].Describe(), "reset after 100 body bytes on Ovanta.File.AppendData at call 2");
    // This fault has no method attribute, so the rule falls back to "*"; next and process supply
    // the rest of the text.
    EXPECT_EQ(c.faults[1].Describe(), "stat-fail 166 on * for the next 3 calls after processing");
}

TEST(ConfigLoader, RefusesBadInput)
{
    // Each text fails at a different step: the root name, a number, a fault kind and the XML
    // parsing itself.
    for (const std::string text : {"<other/>", "<ovantaServer><ids fileStart=\"x\"/></ovantaServer>",
                                   "<ovantaServer><faults><fault kind=\"boom\"/></faults></ovantaServer>", "not xml"}) {
        ServerConfig c;
        std::string error;
        EXPECT_FALSE(LoadConfigText(text, c, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

// Text that ends inside a multi-byte sequence: an error, nothing read past the
// text (the memcheck test runs these under valgrind).
TEST(ServerXmlCutText, ConfigurationAndStateRefuseIt)
{
    // The lead byte tells how long each UTF-8 sequence should be: C3 calls for two bytes, E2 and
    // EF for three, F0 for four. Each cut lacks exactly the last one, so a reader that trusts the
    // lead byte would step over the end of the text.
    const char* const cuts[] = {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xEF\xBB"};
    for (const char* cut : cuts) {
        const std::string config = std::string("<ovantaServer><alive text=\"a") + cut;
        ServerConfig c;
        std::string error;
        EXPECT_FALSE(LoadConfigText(config, c, error));
        EXPECT_FALSE(error.empty());

        // VORLANE_ROOT must be set in the environment, as a path cannot be built from the null
        // that getenv returns otherwise.
        const std::filesystem::path dir = std::filesystem::path(std::getenv("VORLANE_ROOT")) / "state";
        std::filesystem::create_directories(dir);
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before Open reads it. Truncating removes the text of the previous cut.
        std::ofstream(dir / "state.xml", std::ios::binary | std::ios::trunc) << "<ovantaState nextFileId=\"1" << cut;
        StateStore store;
        // The text left by the configuration check must go, so that the search below sees only
        // what Open reports.
        error.clear();
        EXPECT_FALSE(store.Open(dir, ServerConfig{}, error));
        EXPECT_NE(error.find("state.xml"), std::string::npos) << error;
    }
}

TEST(ConfigLoader, CommandLineOverridesTheFile)
{
    ServerConfig c;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--config", OVANTA_SERVER_DEMO_CONFIG, "--state", "/tmp/s", "--port", "8123",
        "--journal", "/tmp/j", "--bench-sink", "--api-key", "k2"}, c, error)) << error;
    EXPECT_EQ(c.port, 8123);
    EXPECT_TRUE(c.plainHttp);
    EXPECT_TRUE(c.benchSink);
    EXPECT_EQ(c.apiKey, "k2");
    // No --signing-constant is given here, so this value must come through unchanged while the API
    // key is replaced.
    EXPECT_EQ(c.signingConstant, kDefaultSigningConstant);
    EXPECT_EQ(c.users.at(0).name, "demo");

    // The parser only stores the certificate and key names and does not open the files, so "c" and
    // "k" need not exist.
    ASSERT_TRUE(ParseCommandLine({"--config", OVANTA_SERVER_DEMO_CONFIG, "--state", "s", "--tls-cert", "c", "--tls-key", "k"}, c, error));
    EXPECT_FALSE(c.plainHttp);
    EXPECT_TRUE(c.https);

    // In order: no --config, a port above 65535, a certificate without its key, an unknown option,
    // and an option without its value.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--state", "s"},
             {"--config", OVANTA_SERVER_DEMO_CONFIG, "--state", "s", "--port", "70000"},
             {"--config", OVANTA_SERVER_DEMO_CONFIG, "--state", "s", "--tls-cert", "c"},
             {"--config", OVANTA_SERVER_DEMO_CONFIG, "--state", "s", "--bogus"},
             {"--config", OVANTA_SERVER_DEMO_CONFIG, "--state"}})
        EXPECT_FALSE(ParseCommandLine(bad, c, error)) << bad.back();
}

} // namespace
} // namespace Vorlane::OvantaServer
