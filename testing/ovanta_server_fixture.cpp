/*
 * Runs an Ovanta server inside the test process and turns what its journal recorded into
 * GoogleTest results. Construction prepares a configuration and starts the server. A restart
 * replaces the server object but carries over the state folder, the ports and the past journal
 * entries, so the check made at destruction spans the instance's whole life. The fixture class at
 * the end ties one such instance to SetUp and TearDown.
 */
#include "testing/ovanta_server_fixture.h"

#include "testing/temp_root.h"

#include <chrono>
#include <thread>

namespace Vorlane::Testing {

OvantaServerInstance::OvantaServerInstance(std::string name, const Adjust& adjust)
{
    m_stateDir = CurrentRoot() / "ovanta-server" / name;
    OvantaServer::ServerConfig config = OvantaServer::DefaultTestConfig(m_stateDir);
    if (adjust)
        adjust(config);
    m_started = StartWith(std::move(config));
}

bool OvantaServerInstance::StartWith(OvantaServer::ServerConfig config)
{
    // Saved before the move below gives config away, because Restart builds the next server from
    // m_config.
    m_config = config;
    m_server = std::make_unique<OvantaServer::Server>(std::move(config));
    std::string error;
    if (!m_server->Start(error)) {
        ADD_FAILURE() << "the Ovanta test server did not start: " << error;
        return false;
    }
    return true;
}

bool OvantaServerInstance::Restart()
{
    m_server->Stop();
    // Copied out while the stopped server still exists; the loop below replaces it.
    const auto entries = m_server->GetJournal().Snapshot();
    m_earlierJournal.insert(m_earlierJournal.end(), entries.begin(), entries.end());
    OvantaServer::ServerConfig config = m_config;
    config.port = m_server->Port();
    config.tlsPort = m_server->TlsPort();
    // Tests running beside this one may briefly hold the freed port as the
    // local end of an outgoing connection; give it a moment before failing.
    std::string error;
    // With 50 ms after each failed try, 100 tries spend about five seconds sleeping before the
    // restart counts as failed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_config = config;
        m_server = std::make_unique<OvantaServer::Server>(config);
        if (m_server->Start(error)) {
            m_started = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the Ovanta test server did not restart: " << error;
    m_started = false;
    return false;
}

bool OvantaServerInstance::RestartWith(const Adjust& adjust)
{
    // This edits m_config itself, so the change lasts through later restarts. A port set here has
    // no effect, since Restart overwrites both ports.
    if (adjust)
        adjust(m_config);
    return Restart();
}

OvantaServerInstance::~OvantaServerInstance()
{
    m_server->Stop();
    EXPECT_TRUE(NoUnexpectedViolations());
}

::testing::AssertionResult OvantaServerInstance::NoUnexpectedViolations()
{
    if (m_anyExpected)
        return ::testing::AssertionSuccess();
    auto entries = m_earlierJournal;
    const auto current = m_server->GetJournal().Snapshot();
    entries.insert(entries.end(), current.begin(), current.end());
    const auto result = OvantaServer::EveryCallPassed(entries,
        [this](const OvantaServer::JournalEntry&, const OvantaServer::Verdict& verdict) {
            return m_expected.count(verdict.check) > 0;
        });
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "requests to the Ovanta test server broke checks:\n" << result.detail;
}

::testing::AssertionResult OvantaServerInstance::FileEquals(int64_t fileId, const std::filesystem::path& localFile) const
{
    const auto result = OvantaServer::FileEquals(*m_server, fileId, localFile);
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.detail;
}

void OvantaServerTest::SetUp()
{
    // Created here and not in a constructor, where the virtual call would not reach a derived
    // fixture's AdjustConfig.
    m_instance = std::make_unique<OvantaServerInstance>("server", [this](OvantaServer::ServerConfig& c) { AdjustConfig(c); });
    ASSERT_TRUE(m_instance->Started());
}

void OvantaServerTest::TearDown() { m_instance.reset(); }

} // namespace Vorlane::Testing
