#pragma once
// An Ovanta test server instance on loopback: HTTP and optionally HTTPS, a
// thread per connection, its own state folder, journal and faults. Any
// number of instances can run in one process.

#include "tools/ovanta-server/faults.h"
#include "tools/ovanta-server/journal.h"
#include "tools/ovanta-server/server_config.h"
#include "tools/ovanta-server/state_store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Vorlane::OvantaServer {

class ServerCore;

class Server {
public:
    explicit Server(ServerConfig config);
    ~Server(); // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Start(std::string& error);
    // Shuts every socket down and joins every thread. Safe to call twice.
    void Stop();
    bool IsRunning() const { return m_running; }

    uint16_t Port() const { return m_port; }       // plain HTTP, 0 when none
    uint16_t TlsPort() const { return m_tlsPort; } // HTTPS, 0 when none
    std::string EndpointUrl() const;               // http://127.0.0.1:PORT/rest
    std::string TlsEndpointUrl() const;            // https://127.0.0.1:PORT/rest
    // The URL "{self}" stands for: plain HTTP when served, else HTTPS.
    std::string SelfUrl() const;

    // Refuses connections (the ports are closed) until ResumeListening opens
    // the same ports again. Open connections go on.
    void StopListening();
    bool ResumeListening(std::string& error);
    // New HTTPS connections use this chain and key; open ones keep theirs.
    bool SwapCertificate(const std::string& chainFile, const std::string& keyFile, std::string& error);

    void AddFault(FaultRule rule);
    void ClearFaults();
    // Ends every stall and pause now.
    void ReleaseStalls();

    Journal& GetJournal();
    const ServerConfig& Config() const;

    // State, as copies.
    std::vector<PresentationRecord> Presentations() const;
    std::vector<FileRecord> Files() const;
    std::optional<PresentationRecord> Presentation(int64_t id) const;
    std::optional<FileRecord> File(int64_t id) const;
    std::filesystem::path StoredFilePath(int64_t fileId) const;
    uint64_t StoredFileSize(int64_t fileId) const;
    std::string StoredDiagnostics(int64_t presentationId) const; // the raw UTF-16LE bytes
    std::vector<AuthCodeRecord> AuthCodes() const;

    // State changes a test may make.
    bool SetUploaderAction(int64_t presentationId, const std::string& action);
    bool RevokeAuthCode(const std::string& code);

    size_t OpenConnections() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void AcceptLoop();
    void AcceptFrom(int listenFd, bool tls);
    void ReapWorkers(bool all);
    void Wake();

    std::unique_ptr<ServerCore> m_core;
    std::atomic<bool> m_running {false};
    uint16_t m_port = 0;
    uint16_t m_tlsPort = 0;

    std::mutex m_listenMutex;
    std::condition_variable m_listenChanged;
    int m_listenFd = -1;
    int m_tlsListenFd = -1;
    bool m_closeListeners = false;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_acceptThread;

    mutable std::mutex m_workersMutex;
    std::list<Worker> m_workers;
    uint64_t m_nextConnection = 1;
};

} // namespace Vorlane::OvantaServer
