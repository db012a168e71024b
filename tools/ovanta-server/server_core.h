#pragma once
// What an instance's connections share: settings, state, faults, journal,
// TLS context, and the stop signal that every wait observes.

#include "tools/ovanta-server/faults.h"
#include "tools/ovanta-server/journal.h"
#include "tools/ovanta-server/server_config.h"
#include "tools/ovanta-server/state_store.h"
#include "tools/ovanta-server/tls.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace Vorlane::OvantaServer {

class ServerCore {
public:
    explicit ServerCore(ServerConfig c) : config(std::move(c)) {}

    const ServerConfig config;
    StateStore store;
    FaultTable faults;
    Journal journal;
    TlsContext tls;
    std::string selfUrl;
    std::string selfTlsUrl;

    bool Stopping() const { return m_stopping.load(); }
    void SetStopping();

    // Waits ms milliseconds (negative: without limit) or until the server
    // stops or stalls are released; true when it was cut short.
    bool Pause(int ms);
    void ReleaseStalls();

    // Sockets of open connections, so that a stop can shut them down.
    void RegisterSocket(uint64_t connection, int fd);
    void ForgetSocket(uint64_t connection);
    void ShutdownSockets();
    // A connection waiting for its next request is idle. Idle TLS
    // connections are shut down when the certificate changes, so that the
    // next request makes a handshake with the new one.
    void SetIdle(uint64_t connection, bool tls, bool idle);
    void ShutdownIdleTlsSockets();

private:
    std::atomic<bool> m_stopping {false};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
    uint64_t m_releases = 0;
    std::mutex m_socketMutex;
    std::map<uint64_t, int> m_sockets;
    std::map<uint64_t, bool> m_idleTls;   // connection -> idle, TLS ones only
};

} // namespace Vorlane::OvantaServer
