#pragma once
// The real uploader for recorder tests: Portavo registered in the test's root
// with the test server as its endpoint, then run in debug mode until stopped.
//
//   Vorlane::Testing::OvantaServerInstance server;
//   Vorlane::Testing::DebugPortavo portavo(server.Url());
//   CUploaderCommunicator communicator;
//   ASSERT_TRUE(portavo.WaitUntilAlive(communicator));

#include <chrono>
#include <string>
#include <sys/types.h>

class IUploaderCommunicator;

namespace Vorlane::Testing {

// Runs Portavo once with one switch ("/installquiet", ...), its output
// discarded; its exit code, or -1 when it did not exit normally.
int RunPortavoOnce(const std::string& portavoPath, const char* argument);

class DebugPortavo {
public:
    // Writes the configuration naming endpoint, registers Portavo and starts it.
    DebugPortavo(const std::string& portavoPath, const std::string& endpoint);
    ~DebugPortavo();
    DebugPortavo(const DebugPortavo&) = delete;
    DebugPortavo& operator=(const DebugPortavo&) = delete;

    bool Registered() const { return m_registered; }
    // Waits for "IsUploaderAlive", then sets the endpoint synchronously.
    bool WaitUntilReady(IUploaderCommunicator& communicator, const std::string& endpoint,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends the process (SIGTERM) and waits for it.
    void Stop();

private:
    pid_t m_pid = 0;
    bool m_registered = false;
};

} // namespace Vorlane::Testing
