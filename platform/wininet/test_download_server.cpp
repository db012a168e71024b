/*
 * Answers HTTP requests on a loopback port chosen by the system. The constructor starts an
 * acceptor thread, which gives each connection a worker thread; the worker reads one request,
 * replies by path and closes the socket. The mutex guards the file map and the request counter,
 * which workers share with callers of Serve and RequestCount. Shutdown runs in a fixed order: a
 * byte in the wake pipe ends the acceptor, then the workers are joined, then the descriptors are
 * closed.
 */
#include "platform/wininet/test_download_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Vorlane::Testing {

struct DownloadServer::Tls {
    SSL_CTX* context = nullptr;
    // SSL_CTX_free accepts null, so this also covers a context that could not be created.
    ~Tls() { SSL_CTX_free(context); }
};

namespace {

// One connection, plain or TLS.
class Stream {
public:
    // Borrows the socket: the worker closes it after Answer returns, when this object is already
    // gone.
    Stream(int socket, SSL_CTX* context) : m_socket(socket)
    {
        if (context) {
            m_ssl = SSL_new(context);
            SSL_set_fd(m_ssl, socket);
            if (SSL_accept(m_ssl) != 1) {
                SSL_free(m_ssl);
                // With the pointer cleared, the destructor skips the shutdown. Callers must test
                // Failed() first, because Read and Write would now use the bare socket.
                m_ssl = nullptr;
                m_failed = true;
            }
        }
    }
    ~Stream()
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        ERR_clear_error();
    }
    bool Failed() const { return m_failed; }
    long Read(char* data, std::size_t size)
    {
        if (m_ssl)
            return SSL_read(m_ssl, data, static_cast<int>(size));
        return ::recv(m_socket, data, size, 0);
    }
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    bool Write(const void* data, std::size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            // One call may take only part of the data, hence the loop. SSL_write counts in int, so
            // a piece is capped at 1 MiB; MSG_NOSIGNAL turns a closed peer into an error return
            // instead of SIGPIPE.
            const long n = m_ssl ? SSL_write(m_ssl, p, static_cast<int>(std::min<std::size_t>(size, 1 << 20)))
                                 : ::send(m_socket, p, size, MSG_NOSIGNAL);
            if (n < 0 && !m_ssl && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int m_socket;
    SSL* m_ssl = nullptr;
    bool m_failed = false;
};

std::string Head(int status, const char* reason, const std::string& extra)
{
    // Each header line in extra must bring its own CRLF; the last CRLF here is the blank line that
    // ends the head.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n" + extra + "\r\n";
}

} // namespace

DownloadServer::DownloadServer() : DownloadServer({}, {}) {}

DownloadServer::DownloadServer(const std::filesystem::path& certificate, const std::filesystem::path& key)
{
    if (!certificate.empty()) {
        m_tls = std::make_unique<Tls>();
        m_tls->context = SSL_CTX_new(TLS_server_method());
        if (!m_tls->context || SSL_CTX_use_certificate_file(m_tls->context, certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_tls->context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            std::fprintf(stderr, "download server: cannot load %s\n", certificate.c_str());
            // Leaves m_listener at -1, so Listening() is false and the destructor finds no thread
            // to join.
            return;
        }
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zeroed struct, which makes bind pick a free one; getsockname then
    // reads it back for m_port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(m_wake) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    // Started last, since Accept reads m_listener and m_wake without a lock.
    m_acceptor = std::thread([this] { Accept(); });
}

DownloadServer::~DownloadServer()
{
    if (m_wake[1] >= 0) {
        const char byte = 0;
        (void)::write(m_wake[1], &byte, 1);
    }
    // Only the acceptor adds to m_workers, so once it is joined the list can be walked without the
    // mutex.
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (auto& worker : m_workers)
        worker.join();
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

std::string DownloadServer::Url(const std::string& path) const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void DownloadServer::Serve(const std::string& name, std::vector<std::uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    // Replaces the pointer, not the bytes: a worker already sending the old content keeps its own
    // reference to it.
    m_files[name] = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

int DownloadServer::RequestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void DownloadServer::Accept()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the listener, so a shutdown wins over connections still waiting.
        if (fds[1].revents)
            return;
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        m_workers.emplace_back([this, socket] {
            Answer(socket);
            ::close(socket);
        });
    }
}

void DownloadServer::Answer(int socket)
{
    Stream stream(socket, m_tls ? m_tls->context : nullptr);
    if (stream.Failed())
        return;
    std::string request;
    char buffer[4096];
    // Searches the whole text gathered so far, because the blank line may be split between two
    // reads. A head without one stops growing once it reaches 64 KiB.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const long n = stream.Read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    {
        // Counted before any reply is sent, so a client that has its answer is already in
        // RequestCount. Failed handshakes and connections closed early are not counted.
        std::lock_guard lock(m_mutex);
        ++m_requests;
    }
    const auto firstSpace = request.find(' ');
    const auto secondSpace = request.find(' ', firstSpace + 1);
    // In "GET /file/a HTTP/1.1" the spaces are at 3 and 11, so this takes 7 characters from 4:
    // "/file/a".
    const std::string path = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);

    auto sendBytes = [&](std::uint64_t size, bool withLength) {
        if (!stream.Write(Head(200, "OK", withLength ? "Content-Length: " + std::to_string(size) + "\r\n" : "")))
            return;
        std::vector<std::uint8_t> chunk(1 << 18);
        for (std::uint64_t at = 0; at < size;) {
            // A body of 600000 bytes goes out as 262144, 262144 and 75712. The pattern is taken at
            // the absolute offset, so the content does not depend on the chunking.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = DownloadPattern(at + i);
            if (!stream.Write(chunk.data(), n))
                return;
            at += n;
        }
    };
    for (const char* prefix : {"/bytes/", "/nolength/"}) {
        if (path.rfind(prefix, 0) == 0) {
            // strtoull stops at the slash after the count: "/bytes/1000/a.bin" gives 1000. For
            // "/nolength/" no length is announced, and the closing connection marks the end of the
            // body.
            sendBytes(std::strtoull(path.c_str() + std::strlen(prefix), nullptr, 10), prefix[1] == 'b');
            return;
        }
    }
    if (path.rfind("/redirect?to=", 0) == 0) {
        const std::string to = path.substr(13);
        const std::string body = "<html>moved</html>";
        stream.Write(Head(302, "Found", "Location: " + to + "\r\nContent-Length: " + std::to_string(body.size()) +
                                            "\r\n") + body);
        return;
    }
    if (path.rfind("/file/", 0) == 0) {
        std::shared_ptr<const std::vector<std::uint8_t>> file;
        {
            // Held for the lookup only; the copied pointer keeps the bytes alive while they are
            // sent unlocked.
            std::lock_guard lock(m_mutex);
            const auto it = m_files.find(path.substr(6));
            if (it != m_files.end())
                file = it->second;
        }
        if (file) {
            if (stream.Write(Head(200, "OK", "Content-Length: " + std::to_string(file->size()) + "\r\n")))
                stream.Write(file->data(), file->size());
            return;
        }
    }
    const std::string body = "<html>The resource cannot be found.</html>";
    stream.Write(Head(404, "Not Found", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
}

} // namespace Vorlane::Testing
