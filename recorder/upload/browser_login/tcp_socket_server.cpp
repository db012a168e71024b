/*
 * Runs a small HTTP listener on the loopback address that serves one connection at a time until a
 * request passes its checks. InitializeSocket must succeed first; DoReceiveRequests then blocks in
 * a worker thread, accepts clients and leaves each to ServeConnection. That reads the head, checks
 * the sender's account and the request, passes the URL to the handler and answers with the landing
 * page. ShutdownSocketServer may come from another thread: the flag and the two descriptors are
 * atomics shared with the worker, and short polls make sure the flag is seen.
 */
#include "recorder/upload/browser_login/tcp_socket_server.h"

#include "recorder/upload/browser_login/http_request.h"

#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

log4cxx::LoggerPtr TcpSocketServerLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("TcpSocketServer");
    return logger;
}

// Longest single wait in a poll, and so the longest a shutdown goes unnoticed if the socket itself
// doesn't wake the worker.
constexpr int kAcceptPollMs = 250;
const char kBadRequest[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a peer that has hung up into an error return; without it SIGPIPE could end the process.
bool SendAll(int socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void CloseSocket(std::atomic<int>& socket)
{
    // The exchange hands the descriptor to one caller only, so a second call finds -1 and doesn't
    // close a number that may have been reused.
    const int fd = socket.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

bool IsHttpUrlWithoutControls(const std::string& url)
{
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return false;
    // A carriage return or line feed in the URL would end the Location line and let the rest pass
    // as further headers.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

std::string BuildRedirectAnswer(const std::string& landingPage)
{
    if (!IsHttpUrlWithoutControls(landingPage))
        return "HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n";
    return "HTTP/1.0 302 OK\r\nLocation: " + landingPage + "\r\nConnection: close\r\n\r\n";
}

// Finds the peer's account by asking the kernel about the other end of the connection, which on
// loopback is a socket of this same machine. uid is written only when the result is true.
bool GetLoopbackPeerUid(int connectedSocket, uid_t& uid)
{
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof(local);
    if (::getsockname(connectedSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    length = sizeof(peer);
    if (::getpeername(connectedSocket, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;

    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All bits set: the far socket is matched in any TCP state, not just while established.
    message.request.idiag_states = ~0u;
    // The far socket: its local end is our peer.
    message.request.id.idiag_sport = peer.sin_port;
    // Ports and addresses are copied from the socket calls unchanged, since both sides use network
    // byte order. For a client on port 40000 and a listener on 5000, the source is 40000 and the
    // destination 5000.
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    message.request.id.idiag_if = 0;
    // No cookie is known for the socket, so the lookup goes by addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (::sendto(netlink, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
        static_cast<ssize_t>(sizeof(message))) {
        alignas(nlmsghdr) char buffer[8192];
        pollfd wait{netlink, POLLIN, 0};
        // At most one second for the kernel's reply; after that the owner counts as unknown and
        // the connection is refused.
        if (::poll(&wait, 1, 1000) == 1) {
            const ssize_t n = ::recv(netlink, buffer, sizeof(buffer), 0);
            if (n > 0) {
                int remaining = static_cast<int>(n);
                for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
                     header = NLMSG_NEXT(header, remaining)) {
                    // An error reply has another message type and ends here with found still
                    // false.
                    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                        break;
                    const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                    // Confirms that the reply describes the socket asked for before its uid is
                    // taken.
                    if (diag->id.idiag_sport == peer.sin_port && diag->id.idiag_dport == local.sin_port) {
                        uid = diag->idiag_uid;
                        found = true;
                    }
                    break;
                }
            }
        }
    }
    ::close(netlink);
    return found;
}

// The handler is not owned and must outlive the server; with a null one the redirect is answered
// but not reported.
TcpSocketServer::TcpSocketServer(IHttpAuthenticationResponseHandler* handler)
    : m_handler(handler), m_expectedUid(::getuid())
{
}

TcpSocketServer::~TcpSocketServer()
{
    // Closing alone need not wake a thread blocked in poll, so the shutdown comes first. The
    // worker must still have been joined before this runs, since it uses the descriptors.
    ShutdownSocketServer();
    Close();
}

int TcpSocketServer::InitializeSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        LOG4CXX_ERROR(TcpSocketServerLog(), "InitializeSocket(): socket failed with error: " << errno);
        return 1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one; getsockname below reads back which it was.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        LOG4CXX_ERROR(TcpSocketServerLog(), "InitializeSocket(): bind failed with error: " << errno);
        ::close(fd);
        return 1;
    }
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        LOG4CXX_ERROR(TcpSocketServerLog(), "InitializeSocket(): getsockname failed with error: " << errno);
        ::close(fd);
        return 1;
    }
    // Listening at once: the browser may connect as soon as it has the port.
    if (::listen(fd, SOMAXCONN) != 0) {
        LOG4CXX_ERROR(TcpSocketServerLog(), "InitializeSocket(): listen failed with error: " << errno);
        ::close(fd);
        return 1;
    }
    // m_port is a plain int that the worker reads, so this method must be done before the worker
    // starts. Both members are set only after every step has succeeded: a failure leaves the port
    // at 0 and the socket at -1, on which DoReceiveRequests returns 1 at once.
    m_port = ntohs(address.sin_port);
    m_listenSocket = fd;
    return 0;
}

int TcpSocketServer::DoReceiveRequests(std::string landingPage)
{
    const int listening = m_listenSocket;
    if (listening < 0)
        return 1;
    for (;;) {
        if (m_shutdownRequested) {
            LOG4CXX_DEBUG(TcpSocketServerLog(), "DoReceiveRequests(): socket told to shutdown");
            return 1;
        }
        pollfd wait{listening, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kAcceptPollMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            LOG4CXX_ERROR(TcpSocketServerLog(), "DoReceiveRequests(): select failed with error: " << errno);
            return 1;
        }
        // On a timeout or a shutdown the loop goes back to the flag check at its top.
        if (ready == 0 || m_shutdownRequested)
            continue;
        const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // These concern one connection attempt, not the listening socket, so listening goes
            // on.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            if (!m_shutdownRequested)
                LOG4CXX_ERROR(TcpSocketServerLog(), "DoReceiveRequests(): accept failed with error: " << errno);
            return 1;
        }
        // Published before the flag is read again, while ShutdownSocketServer sets the flag before
        // it reads this. Whatever the timing, at least one side sees the other, and the client
        // doesn't hold up the shutdown.
        m_clientSocket = client;
        if (m_shutdownRequested) { // a shutdown that came before the socket was published
            CloseSocket(m_clientSocket);
            continue;
        }
        const HttpRequestVerdict verdict = ServeConnection(client, landingPage);
        CloseSocket(m_clientSocket);
        if (verdict == HttpRequestVerdict::Accepted)
            return 0;
    }
}

bool TcpSocketServer::ReadRequestHead(int client, std::string& head, bool& closed)
{
    closed = false;
    // One deadline for the whole head: a client that sends a byte now and then doesn't gain more
    // time.
    const auto deadline = std::chrono::steady_clock::now() + m_requestTimeout;
    char buffer[1024];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_shutdownRequested)
            return false;
        pollfd wait{client, POLLIN, 0};
        // Waits for the time left, but no longer than one slice, so that the shutdown flag is
        // looked at in between.
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), kAcceptPollMs)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        // Leaves room for one byte above the limit, 8193 in all, so a head that is too long can be
        // told from one of exactly 8192 bytes, which is still accepted.
        const size_t room = kMaxRequestHead + 1 - head.size();
        const ssize_t n = ::recv(client, buffer, std::min(sizeof(buffer), room), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LOG4CXX_ERROR(TcpSocketServerLog(), "ReadRequestHead(): recv failed with error: " << errno);
            closed = true;
            return false;
        }
        if (n == 0) {
            closed = true;
            return false;
        }
        head.append(buffer, static_cast<size_t>(n));
        if (HttpRequestHeadComplete(head))
            return head.size() <= kMaxRequestHead;
        if (head.size() > kMaxRequestHead)
            return false;
    }
}

HttpRequestVerdict TcpSocketServer::ServeConnection(int client, const std::string& landingPage)
{
    uid_t owner = static_cast<uid_t>(-1);
    // Asked before the wait for bytes, because the lookup needs the peer's socket to exist still.
    const bool ownerKnown = GetLoopbackPeerUid(client, owner);

    std::string head;
    bool closed = false;
    const bool complete = ReadRequestHead(client, head, closed);
    // A peer that hung up gets no answer, even if part of a head had arrived.
    if (closed && !complete && !m_shutdownRequested) {
        LOG4CXX_DEBUG(TcpSocketServerLog(), "ServeConnection(): Connection closing...");
        return HttpRequestVerdict::Closed;
    }
    if (m_shutdownRequested)
        return HttpRequestVerdict::Closed;
    LOG4CXX_DEBUG(TcpSocketServerLog(), "ServeConnection(): Bytes received: " << head.size());

    // The first check that fails gives the reason. The head must be complete before it is parsed,
    // and parsing must succeed before the method, path and host mean anything.
    const char* reason = nullptr;
    HttpRequestHead request;
    if (!complete)
        reason = head.size() > kMaxRequestHead ? "oversized request" : "incomplete or slow request";
    else if (!ownerKnown || owner != m_expectedUid)
        reason = "connection from another account";
    else if (!ReadHttpRequestHead(head, request))
        reason = "malformed request";
    else if (request.method != "GET")
        reason = "method other than GET";
    else if (request.path.empty() || request.path[0] != '/')
        reason = "request target not a path";
    else if (request.host != "127.0.0.1:" + std::to_string(m_port) &&
             request.host != "localhost:" + std::to_string(m_port))
        reason = "wrong Host header";
    // The client is told only 400; the reason and the uid go to the log.
    if (reason) {
        LOG4CXX_WARN(TcpSocketServerLog(), "ServeConnection(): Rejected a request (" << reason << ") from uid "
                                   << (ownerKnown ? std::to_string(owner) : std::string("unknown")));
        SendAll(client, kBadRequest);
        return HttpRequestVerdict::Rejected;
    }

    const std::string url = ParseHttpRequest(head);
    // The handler's result is not used: a redirect without success=true also ends the listening,
    // and the login record shows whether someone signed in.
    if (m_handler)
        m_handler->handleResponse(Win32::FromUtf8(url));
    const std::string answer = BuildRedirectAnswer(landingPage);
    // A failed send is only logged, since the handler already has the URL and a new round would
    // gain nothing.
    if (!SendAll(client, answer))
        LOG4CXX_ERROR(TcpSocketServerLog(), "ServeConnection(): send failed with error: " << errno);
    else
        LOG4CXX_DEBUG(TcpSocketServerLog(), "ServeConnection(): Bytes sent: " << answer.size());
    return HttpRequestVerdict::Accepted;
}

void TcpSocketServer::ShutdownSocketServer()
{
    // The flag must be set before the sockets are shut down; otherwise the woken worker could find
    // it false and go on listening.
    m_shutdownRequested = true;
    const int client = m_clientSocket;
    if (client >= 0 && ::shutdown(client, SHUT_RDWR) != 0)
        LOG4CXX_ERROR(TcpSocketServerLog(), "ShutdownSocketServer(): shutdown failed with error: " << errno);
    const int listening = m_listenSocket;
    // On Linux this wakes a poll on the listening socket. The descriptor stays open, so its number
    // can't be reused while the worker still holds it.
    if (listening >= 0)
        ::shutdown(listening, SHUT_RDWR);
}

void TcpSocketServer::Close()
{
    CloseSocket(m_clientSocket);
    CloseSocket(m_listenSocket);
}
