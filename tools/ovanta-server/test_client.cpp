/*
 * Speaks to a server over a non-blocking socket, plain or through OpenSSL, with a time limit on
 * its waits for data. ReadSome and WriteSome hide the difference between the two transports behind
 * one set of return codes, and sending, reply parsing and waiting for the close are loops on top
 * of them. Bytes received beyond one reply stay in m_pending, where the next ReadResponse looks
 * before it reads the socket. Exchange strings connect, send and read together for a single
 * request.
 */
#include "tools/ovanta-server/test_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vorlane::Testing {

namespace {

bool EqualsIgnoreCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int ConnectSocket(uint16_t port, const std::string& address, int& error)
{
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    int r;
    if (v6) {
        sockaddr_in6 a {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (r != 0) {
        // Saved before close, which may overwrite errno.
        error = errno;
        ::close(fd);
        return -1;
    }
    // Without TCP_NODELAY the kernel could hold back a small write to join it with a later one,
    // which would blur tests that send a request in pieces.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    return fd;
}

// An error or hang-up on the socket also counts as ready; the read or write that follows then
// reports it.
bool WaitFd(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Clamped to 0 because poll takes a negative time-out as "wait for ever".
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

std::string RawResponse::Header(const std::string& name) const
{
    for (const auto& [n, v] : headers)
        if (EqualsIgnoreCase(n, name))
            return v;
    return {};
}

RawClient::RawClient(int fd, SSL_CTX* context, SSL* ssl) : m_fd(fd), m_context(context), m_ssl(ssl) {}

// SSL_set_fd leaves the socket to its caller, so it is closed here. SSL_shutdown is not called, so
// a TLS peer sees the connection end without a close_notify from this side.
RawClient::~RawClient()
{
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_context)
        SSL_CTX_free(m_context);
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<RawClient> RawClient::Connect(uint16_t port, const std::string& address, int* error)
{
    int e = 0;
    const int fd = ConnectSocket(port, address, e);
    // Written on success too, as 0.
    if (error)
        *error = e;
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<RawClient>(new RawClient(fd, nullptr, nullptr));
}

// Makes the TCP connection, then drives the handshake under one limit of five seconds.
// verifyResult is left untouched when the TCP connection fails. A handshake that breaks for a
// reason other than the certificate can still report X509_V_OK, so callers must look at the
// returned pointer as well.
std::unique_ptr<RawClient> RawClient::ConnectTls(uint16_t port, const TlsClientOptions& options, long* verifyResult,
                                                 std::string* error)
{
    int e = 0;
    const int fd = ConnectSocket(port, "127.0.0.1", e);
    if (fd < 0) {
        if (error)
            *error = "connect failed";
        return nullptr;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context, options.caFile.c_str(), nullptr);
    if (!options.crlFile.empty()) {
        X509_STORE* store = SSL_CTX_get_cert_store(context);
        if (FILE* f = std::fopen(options.crlFile.c_str(), "r")) {
            if (X509_CRL* crl = PEM_read_X509_CRL(f, nullptr, nullptr, nullptr)) {
                // The store takes its own reference, so ours is released right after.
                X509_STORE_add_crl(store, crl);
                X509_CRL_free(crl);
            }
            std::fclose(f);
        }
        // This flag checks the leaf alone, not the whole chain. It is set even if no CRL could be
        // read, and verification then fails for want of one.
        X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(context);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // The call refuses text that is not an IP address, and the name is then matched as a DNS name
    // instead.
    if (!X509_VERIFY_PARAM_set1_ip_asc(param, options.host.c_str()))
        SSL_set1_host(ssl, options.host.c_str());
    SSL_set_fd(ssl, fd);
    // From here the client owns socket, context and session, so the early return below frees all
    // three.
    std::unique_ptr<RawClient> client(new RawClient(fd, context, ssl));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const int r = SSL_connect(ssl);
        if (r == 1)
            break;
        const int reason = SSL_get_error(ssl, r);
        const bool wait = reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE;
        // TLS may need to read in order to write and the reverse, so the event to wait for comes
        // from OpenSSL, not from the call being made.
        if (!wait || !WaitFd(fd, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, RemainingMs(deadline))) {
            // Must be read before returning, as the session is destroyed with the client.
            if (verifyResult)
                *verifyResult = SSL_get_verify_result(ssl);
            if (error) {
                // This text stays when OpenSSL queued no error, as when the time runs out.
                char text[256] = "handshake failed";
                if (const unsigned long code = ERR_get_error())
                    ERR_error_string_n(code, text, sizeof text);
                *error = text;
            }
            // SSL_get_error also looks at the thread's error queue, so entries left behind could
            // mislead a later call.
            ERR_clear_error();
            return nullptr;
        }
    }
    if (verifyResult)
        *verifyResult = SSL_get_verify_result(ssl);
    return client;
}

// timeoutMs limits one wait, not the whole call; with 0 it takes what is already there. Waits and
// interrupted calls are retried inside, so callers see data or a final outcome.
long RawClient::ReadSome(char* buffer, size_t size, int timeoutMs)
{
    for (;;) {
        if (m_ssl) {
            const int r = SSL_read(m_ssl, buffer, static_cast<int>(size));
            if (r > 0)
                return r;
            const int reason = SSL_get_error(m_ssl, r);
            if (reason == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
                if (!WaitFd(m_fd, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs))
                    return -2;
                continue;
            }
            m_error = errno ? errno : ECONNRESET;
            ERR_clear_error();
            // A system-level failure without an errno is reported as a plain close. m_error is set
            // even then, so callers use it just for negative results.
            return reason == SSL_ERROR_SYSCALL && errno == 0 ? 0 : -1;
        }
        const ssize_t n = ::recv(m_fd, buffer, size, 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_error = errno;
            return -1;
        }
        if (!WaitFd(m_fd, POLLIN, timeoutMs))
            return -2;
    }
}

// Returns the number of bytes taken, which may be fewer than size, or -1 and -2 as ReadSome does.
long RawClient::WriteSome(const char* data, size_t size, int timeoutMs)
{
    for (;;) {
        if (m_ssl) {
            // SSL_write takes an int length, hence the cap of 1 MiB: 3 MiB need at least three
            // calls. A retry after a wait repeats the same pointer and length, as OpenSSL demands.
            const int r = SSL_write(m_ssl, data, static_cast<int>(size > 1 << 20 ? 1 << 20 : size));
            if (r > 0)
                return r;
            const int reason = SSL_get_error(m_ssl, r);
            if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
                if (!WaitFd(m_fd, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs))
                    return -2;
                continue;
            }
            m_error = errno ? errno : EPIPE;
            ERR_clear_error();
            return -1;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE could
        // end the test process.
        const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_error = errno;
            return -1;
        }
        if (!WaitFd(m_fd, POLLOUT, timeoutMs))
            return -2;
    }
}

bool RawClient::Send(std::string_view bytes, int timeoutMs)
{
    return SendFor(bytes, timeoutMs) == bytes.size();
}

// One deadline spans all the writes, but it stops the loop when the socket would block, not while
// the peer keeps up. The count is what the local socket or TLS layer accepted, which the peer need
// not have read yet.
size_t RawClient::SendFor(std::string_view bytes, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = WriteSome(bytes.data() + sent, bytes.size() - sent, RemainingMs(deadline));
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    return sent;
}

// Half-closes the TCP connection: the server sees the end of the input, while its reply can still
// be read.
void RawClient::ShutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

// Collects bytes until one reply is whole, the connection ends or the time is up, and returns
// whatever arrived. After a time-out the partial bytes are already taken out of m_pending, so
// another call would not resume the same reply.
RawResponse RawClient::ReadResponse(int timeoutMs)
{
    RawResponse response;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string& data = m_pending;
    char block[65536];
    size_t headEnd = std::string::npos;
    uint64_t contentLength = 0;
    // Run after each read, but it splits the head just once, as headEnd stays set. With the head
    // ending at 40 and a Content-Length of 5, the reply is whole at 40 + 4 + 5 = 49 bytes.
    auto parsed = [&]() -> bool {
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                return false;
            const std::string head = data.substr(0, headEnd);
            size_t lineEnd = head.find("\r\n");
            const std::string statusLine = head.substr(0, lineEnd);
            // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends at 12; a shorter line
            // leaves status 0.
            if (statusLine.size() >= 12)
                response.status = std::atoi(statusLine.c_str() + 9);
            while (lineEnd != std::string::npos) {
                const size_t start = lineEnd + 2;
                lineEnd = head.find("\r\n", start);
                const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
                const size_t colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.erase(0, 1);
                response.headers.emplace_back(line.substr(0, colon), value);
            }
            const std::string length = response.Header("Content-Length");
            response.hasContentLength = !length.empty();
            contentLength = response.hasContentLength ? std::stoull(length) : 0;
            if (response.status == 100) {
                // An interim reply has no body.
                response.hasContentLength = true;
                // The 100 reply is thus returned by itself, and the final reply takes another
                // ReadResponse.
                contentLength = 0;
            }
        }
        return response.hasContentLength && data.size() >= headEnd + 4 + contentLength;
    };
    // Parsing comes before reading, so a reply already held in m_pending needs no new data.
    while (!parsed()) {
        const long n = ReadSome(block, sizeof block, RemainingMs(deadline));
        if (n == -2)
            break;
        if (n <= 0) {
            response.closed = true;
            response.error = n < 0 ? m_error : 0;
            break;
        }
        data.append(block, static_cast<size_t>(n));
    }
    if (headEnd != std::string::npos) {
        if (response.hasContentLength) {
            const size_t available = data.size() - (headEnd + 4);
            // When the body was cut short, body holds the part that came and complete stays false.
            response.complete = available >= contentLength;
            const size_t take = response.complete ? static_cast<size_t>(contentLength) : available;
            response.body = data.substr(headEnd + 4, take);
            response.raw += data.substr(0, headEnd + 4 + take);
            data.erase(0, headEnd + 4 + take);
        } else {
            // Without Content-Length the body ends when the connection does.
            response.body = data.substr(headEnd + 4);
            // A reset or a time-out cannot prove that the body was whole; an orderly close can.
            response.complete = response.closed && response.error == 0;
            response.raw += data;
            data.clear();
        }
    } else {
        // No full head arrived: status stays 0, and the bytes are found in raw alone.
        response.raw += data;
        data.clear();
    }
    return response;
}

// Received data is thrown away. A reset counts as a close too, with its errno in error; on a
// time-out error is left as it was.
bool RawClient::WaitForClose(int timeoutMs, int* error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char block[65536];
    for (;;) {
        const long n = ReadSome(block, sizeof block, RemainingMs(deadline));
        if (n == -2)
            return false;
        if (n <= 0) {
            if (error)
                *error = n < 0 ? m_error : 0;
            return true;
        }
    }
}

// Failures come back as a response with status 0 and closed set. Sending and reading each get the
// full timeoutMs, and a send that merely ran out of time leaves error at 0.
RawResponse Exchange(uint16_t port, const std::string& request, int timeoutMs)
{
    int error = 0;
    auto client = RawClient::Connect(port, "127.0.0.1", &error);
    if (!client) {
        RawResponse failed;
        failed.error = error;
        failed.closed = true;
        return failed;
    }
    if (!client->Send(request, timeoutMs)) {
        RawResponse failed;
        failed.error = client->LastError();
        failed.closed = true;
        return failed;
    }
    return client->ReadResponse(timeoutMs);
}

} // namespace Vorlane::Testing
