/*
 * Runs an HTTP and HTTPS test server on loopback. Start opens the state and the listeners, then
 * starts an accept thread that gives each connection it keeps a worker thread of its own. The
 * workers share one ServerCore, and the state queries copy records out of it under the store lock.
 * m_listenMutex guards the listener descriptors and m_workersMutex the worker list; a byte on the
 * wake pipe makes the accept thread look again at what other threads changed.
 */
#include "tools/ovanta-server/server.h"

#include "tools/ovanta-server/connection.h"
#include "tools/ovanta-server/file_writer.h"
#include "tools/ovanta-server/listener.h"
#include "tools/ovanta-server/server_core.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace Vorlane::OvantaServer {

namespace {

// Signal handling belongs to the whole process, so a handler that the host program has installed
// is left in place.
void IgnoreSigpipe()
{
    // OpenSSL writes to sockets without MSG_NOSIGNAL; a peer that went away must not end the process.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
}

// The -1 makes a second close harmless and marks a listener as closed for StopListening and
// ResumeListening.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

Server::Server(ServerConfig config) : m_core(std::make_unique<ServerCore>(std::move(config))) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string& error)
{
    if (m_running || m_core->Stopping()) {
        error = m_running ? "already running" : "an instance starts once; make a new one to start again";
        return false;
    }
    const ServerConfig& config = m_core->config;
    IgnoreSigpipe();
    if (!IsLoopbackAddress(config.address)) {
        error = "refusing to listen on '" + config.address + "': only 127.0.0.1 and ::1 are allowed";
        return false;
    }
    if (config.stateDir.empty()) {
        error = "no state folder given";
        return false;
    }
    if (!config.plainHttp && !config.https) {
        error = "neither HTTP nor HTTPS asked for";
        return false;
    }
    if (!m_core->store.Open(config.stateDir, config, error))
        return false;
    if (!config.journalFile.empty() && !m_core->journal.SetFile(config.journalFile, error))
        return false;
    if (config.https && !m_core->tls.Load(config.tlsChainFile, config.tlsKeyFile, error))
        return false;

    if (config.plainHttp) {
        m_listenFd = OpenListener(config.address, config.port, error);
        if (m_listenFd < 0)
            return false;
        // The configured port may be 0, which lets the system pick one; the real number is kept
        // for the URLs and for ResumeListening.
        m_port = BoundPort(m_listenFd);
    }
    if (config.https) {
        m_tlsListenFd = OpenListener(config.address, config.tlsPort, error);
        if (m_tlsListenFd < 0) {
            CloseFd(m_listenFd);
            return false;
        }
        m_tlsPort = BoundPort(m_tlsListenFd);
    }
    // Both URLs need the bound ports, and they are set before the accept thread exists so that
    // workers can read them without a lock.
    m_core->selfUrl = SelfUrl();
    m_core->selfTlsUrl = TlsEndpointUrl();
    for (const auto& rule : config.faults)
        m_core->faults.Add(rule);

    // O_NONBLOCK ends the drain loop in AcceptLoop once the pipe is empty; a blocking read would
    // hang the accept thread there.
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "cannot create the wake pipe";
        CloseFd(m_listenFd);
        CloseFd(m_tlsListenFd);
        return false;
    }
    m_running = true;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void Server::Stop()
{
    if (!m_running.exchange(false))
        return;
    m_core->SetStopping();
    {
        std::lock_guard lock(m_listenMutex);
        m_closeListeners = true;
    }
    Wake();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        // The accept loop may have seen the stop before the request to close.
        std::lock_guard lock(m_listenMutex);
        CloseFd(m_listenFd);
        CloseFd(m_tlsListenFd);
        m_closeListeners = false;
        // A StopListening caller may still be waiting for the accept thread, which is gone by now.
        m_listenChanged.notify_all();
    }
    // With the accept thread joined, no further socket can be registered, so this reaches the last
    // of them. ReapWorkers comes after it because its joins wait for workers that may be blocked
    // on a socket or in a stall.
    m_core->ShutdownSockets();
    m_core->ReleaseStalls();
    ReapWorkers(true);
    CloseFd(m_wakePipe[0]);
    CloseFd(m_wakePipe[1]);
}

void Server::Wake()
{
    // A write that fails on a full pipe loses nothing, since the bytes already there wake the
    // poll.
    if (m_wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakePipe[1], &byte, 1);
    }
}

void Server::AcceptLoop()
{
    while (true) {
        int fds[2];
        {
            // One round works on copies of the descriptors. While the loop runs, this thread alone
            // closes the listeners, so a copy cannot go stale during poll or accept.
            std::lock_guard lock(m_listenMutex);
            if (m_closeListeners) {
                CloseFd(m_listenFd);
                CloseFd(m_tlsListenFd);
                m_closeListeners = false;
                m_listenChanged.notify_all();
            }
            fds[0] = m_listenFd;
            fds[1] = m_tlsListenFd;
        }
        if (m_core->Stopping())
            break;
        // poll skips negative descriptors, so a closed listener needs no special case. The 200 ms
        // limit gets finished workers reaped even when nothing else happens.
        pollfd polls[3] = {{m_wakePipe[0], POLLIN, 0}, {fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        const int ready = ::poll(polls, 3, 200);
        if (ready > 0 && (polls[0].revents & POLLIN)) {
            char drain[64];
            while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (ready > 0 && !m_core->Stopping()) {
            if (fds[0] >= 0 && (polls[1].revents & POLLIN))
                AcceptFrom(fds[0], false);
            if (fds[1] >= 0 && (polls[2].revents & POLLIN))
                AcceptFrom(fds[1], true);
        }
        ReapWorkers(false);
    }
}

void Server::AcceptFrom(int listenFd, bool tls)
{
    // The cap of 64 per call gives the other listener, the wake pipe and the reaping a turn under
    // a flood of connections.
    for (int accepted = 0; accepted < 64; ++accepted) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // A connection over the limit is accepted and closed at once instead of waiting in the
        // backlog: with maxConnections at 2 and two workers running, the third client connects and
        // then sees the close.
        if (OpenConnections() >= static_cast<size_t>(m_core->config.maxConnections)) {
            ::close(fd);
            continue;
        }
        std::shared_ptr<SSL_CTX> context;
        if (tls) {
            context = m_core->tls.Current();
            if (!context) {
                ::close(fd);
                continue;
            }
        }
        std::unique_ptr<Channel> channel;
        if (tls)
            channel = std::make_unique<TlsChannel>(fd, context);
        else
            channel = std::make_unique<PlainChannel>(fd);
        std::lock_guard lock(m_workersMutex);
        const uint64_t id = m_nextConnection++;
        // The socket is in the map before its thread starts, so the connection cannot forget it
        // too early. Locks are taken in the order m_workersMutex, then the core's socket mutex.
        m_core->RegisterSocket(id, fd);
        // The thread and its list entry share this flag. It is set when Run returns, before the
        // Connection is destroyed, so only the join marks the thread's real end.
        auto done = std::make_shared<std::atomic<bool>>(false);
        ServerCore* core = m_core.get();
        auto* raw = channel.release();
        m_workers.push_back({std::thread([core, raw, id, done] {
            Connection connection(*core, std::unique_ptr<Channel>(raw), id);
            connection.Run();
            *done = true;
        }), done});
    }
}

void Server::ReapWorkers(bool all)
{
    // Workers are moved out under the lock and joined after it, so a slow join does not block
    // OpenConnections. With all set, running workers are joined too, and the caller must first
    // have ended their waits.
    std::list<Worker> finished;
    {
        std::lock_guard lock(m_workersMutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (all || *it->done) {
                finished.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& worker : finished)
        worker.thread.join();
}

size_t Server::OpenConnections() const
{
    // Finished workers that are not reaped yet do not count, so a slot is free as soon as Run
    // returns.
    std::lock_guard lock(m_workersMutex);
    size_t open = 0;
    for (const auto& worker : m_workers)
        if (!*worker.done)
            ++open;
    return open;
}

std::string Server::EndpointUrl() const
{
    if (!m_port)
        return {};
    return "http://" + UrlHost(m_core->config.address) + ":" + std::to_string(m_port) + m_core->config.path;
}

std::string Server::TlsEndpointUrl() const
{
    if (!m_tlsPort)
        return {};
    return "https://" + UrlHost(m_core->config.address) + ":" + std::to_string(m_tlsPort) + m_core->config.path;
}

std::string Server::SelfUrl() const { return m_port ? EndpointUrl() : TlsEndpointUrl(); }

void Server::StopListening()
{
    std::unique_lock lock(m_listenMutex);
    if (!m_running || (m_listenFd < 0 && m_tlsListenFd < 0))
        return;
    // A listening socket that is shut down refuses connections at once.
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_tlsListenFd >= 0)
        ::shutdown(m_tlsListenFd, SHUT_RDWR);
    m_closeListeners = true;
    Wake();
    // The wait gives up m_listenMutex so that the accept loop can close the descriptors; the
    // cleared flag tells that this has happened.
    m_listenChanged.wait(lock, [this] { return !m_closeListeners; });
}

bool Server::ResumeListening(std::string& error)
{
    std::lock_guard lock(m_listenMutex);
    if (!m_running) {
        error = "not running";
        return false;
    }
    const ServerConfig& config = m_core->config;
    // Reopens the port bound at Start, as the configured one may be 0 and would yield a new
    // number. An m_port of 0 means HTTP is not served, and a listener that is still open is left
    // alone.
    if (m_port && m_listenFd < 0) {
        m_listenFd = OpenListener(config.address, m_port, error);
        if (m_listenFd < 0)
            return false;
    }
    if (m_tlsPort && m_tlsListenFd < 0) {
        m_tlsListenFd = OpenListener(config.address, m_tlsPort, error);
        if (m_tlsListenFd < 0)
            return false;
    }
    // The loop may be polling copies of the old descriptors and would otherwise notice the new
    // ones only after up to 200 ms.
    Wake();
    return true;
}

bool Server::SwapCertificate(const std::string& chainFile, const std::string& keyFile, std::string& error)
{
    // A failed load returns before any connection is touched. Shutting idle ones down first would
    // let a client reconnect under the old certificate.
    if (!m_core->tls.Load(chainFile, keyFile, error))
        return false;
    m_core->ShutdownIdleTlsSockets();
    return true;
}

void Server::AddFault(FaultRule rule) { m_core->faults.Add(std::move(rule)); }
void Server::ClearFaults() { m_core->faults.Clear(); }
void Server::ReleaseStalls() { m_core->ReleaseStalls(); }
Journal& Server::GetJournal() { return m_core->journal; }
const ServerConfig& Server::Config() const { return m_core->config; }

std::vector<PresentationRecord> Server::Presentations() const
{
    auto lock = m_core->store.Lock();
    std::vector<PresentationRecord> out;
    for (const auto& [id, p] : m_core->store.State().presentations)
        out.push_back(p);
    return out;
}

std::vector<FileRecord> Server::Files() const
{
    auto lock = m_core->store.Lock();
    std::vector<FileRecord> out;
    for (const auto& [id, f] : m_core->store.State().files)
        out.push_back(f);
    return out;
}

std::optional<PresentationRecord> Server::Presentation(int64_t id) const
{
    auto lock = m_core->store.Lock();
    const auto& all = m_core->store.State().presentations;
    const auto found = all.find(id);
    return found == all.end() ? std::nullopt : std::optional(found->second);
}

std::optional<FileRecord> Server::File(int64_t id) const
{
    auto lock = m_core->store.Lock();
    const auto& all = m_core->store.State().files;
    const auto found = all.find(id);
    return found == all.end() ? std::nullopt : std::optional(found->second);
}

std::filesystem::path Server::StoredFilePath(int64_t fileId) const { return m_core->store.FilePath(fileId); }

uint64_t Server::StoredFileSize(int64_t fileId) const
{
    auto lock = m_core->store.Lock();
    const auto& all = m_core->store.State().files;
    const auto found = all.find(fileId);
    // This is the size recorded in the state, not read from disk; 0 stands for an unknown id as
    // well as for an empty file.
    return found == all.end() ? 0 : found->second.size;
}

std::string Server::StoredDiagnostics(int64_t presentationId) const
{
    auto lock = m_core->store.Lock();
    std::ifstream in(m_core->store.DiagnosticsPath(presentationId), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<AuthCodeRecord> Server::AuthCodes() const
{
    auto lock = m_core->store.Lock();
    return m_core->store.State().authCodes;
}

bool Server::SetUploaderAction(int64_t presentationId, const std::string& action)
{
    auto lock = m_core->store.Lock();
    auto& all = m_core->store.State().presentations;
    const auto found = all.find(presentationId);
    if (found == all.end())
        return false;
    // If Save fails, the new value stays in memory although the call returns false.
    found->second.uploaderAction = action;
    std::string error;
    return m_core->store.Save(error);
}

bool Server::RevokeAuthCode(const std::string& code)
{
    auto lock = m_core->store.Lock();
    bool found = false;
    // Goes through the whole list, so duplicates of a code are all revoked; an unknown code
    // returns false without a save.
    for (auto& record : m_core->store.State().authCodes)
        if (record.code == code)
            found = record.revoked = true;
    std::string error;
    return found && m_core->store.Save(error);
}

} // namespace Vorlane::OvantaServer
