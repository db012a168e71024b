#pragma once
// The Ovanta test server for GoogleTest: an instance in a state folder below
// the test's root, stopped at the end of its scope, which then fails the test
// on every request that broke a check the test did not declare expected.
//
//   Vorlane::Testing::OvantaServerInstance server;            // alice/secret, Guest
//   client.SetUrl(server.Url());
//   ...
//   EXPECT_TRUE(server.FileEquals(fileId, localPath));
//
// Faults: server->AddFault(FaultRule::ResetAfterBody(1000).On("Ovanta.File.AppendData").AtCall(2));
// Journal: server->GetJournal().WaitUntil(...), Snapshot().

#include "tools/ovanta-server/faults.h"
#include "tools/ovanta-server/oracles.h"
#include "tools/ovanta-server/server.h"
#include "tools/ovanta-server/server_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace Vorlane::Testing {

class OvantaServerInstance {
public:
    using Adjust = std::function<void(OvantaServer::ServerConfig&)>;

    // Starts an instance with DefaultTestConfig in <test root>/ovanta-server/<name>
    // after adjust has changed the configuration. A start failure fails the test.
    explicit OvantaServerInstance(std::string name = "server", const Adjust& adjust = {});
    // Stops, then checks the journal for undeclared violations.
    ~OvantaServerInstance();
    OvantaServerInstance(const OvantaServerInstance&) = delete;
    OvantaServerInstance& operator=(const OvantaServerInstance&) = delete;

    OvantaServer::Server& Get() { return *m_server; }
    OvantaServer::Server* operator->() { return m_server.get(); }
    bool Started() const { return m_started; }

    std::string Url() const { return m_server->SelfUrl(); }
    uint16_t Port() const { return m_server->Port(); }
    const std::filesystem::path& StateDir() const { return m_stateDir; }

    // Violations of this check (see request_checks.h) are expected, any number of them.
    void ExpectViolation(const std::string& check) { m_expected.insert(check); }
    void ExpectAnyViolation() { m_anyExpected = true; }

    ::testing::AssertionResult NoUnexpectedViolations();
    ::testing::AssertionResult FileEquals(int64_t fileId, const std::filesystem::path& localFile) const;

    // Stops the instance and starts a new one on the same state folder and ports.
    bool Restart();
    // Restart after adjust has changed the configuration (settings that name
    // the instance's own address, known only once it listens).
    bool RestartWith(const Adjust& adjust);

private:
    bool StartWith(OvantaServer::ServerConfig config);

    std::filesystem::path m_stateDir;
    OvantaServer::ServerConfig m_config;
    std::unique_ptr<OvantaServer::Server> m_server;
    std::vector<OvantaServer::JournalEntry> m_earlierJournal; // entries of instances before a restart
    std::set<std::string> m_expected;
    bool m_anyExpected = false;
    bool m_started = false;
};

// A test fixture holding one instance; override AdjustConfig to change it.
class OvantaServerTest : public ::testing::Test {
protected:
    virtual void AdjustConfig(OvantaServer::ServerConfig&) {}
    void SetUp() override;
    void TearDown() override;
    OvantaServerInstance& Server() { return *m_instance; }

private:
    std::unique_ptr<OvantaServerInstance> m_instance;
};

} // namespace Vorlane::Testing
