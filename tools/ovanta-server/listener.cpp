/*
 * Opens the TCP sockets the server accepts on and turns down addresses other than the two loopback
 * ones. OpenListener checks the address text before it creates a socket, then binds the matching
 * loopback constant, listens and makes the descriptor non-blocking. With port 0 the system picks
 * the port, and BoundPort reads it back from the descriptor. The caller owns a returned descriptor
 * and has to close it.
 */
#include "tools/ovanta-server/listener.h"

#include "tools/ovanta-server/channel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vorlane::OvantaServer {

bool IsLoopbackAddress(const std::string& address) { return address == "127.0.0.1" || address == "::1"; }

std::string UrlHost(const std::string& address) { return address == "::1" ? "[::1]" : address; }

int OpenListener(const std::string& address, uint16_t port, std::string& error)
{
    if (!IsLoopbackAddress(address)) {
        error = "refusing to listen on '" + address + "': only 127.0.0.1 and ::1 are allowed";
        return -1;
    }
    const bool v6 = address == "::1";
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Lets a restarted server bind a port that still has old connections in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = -1;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (bound != 0 || ::listen(fd, 64) != 0) {
        // The text is built before close, which could overwrite errno.
        error = "cannot listen on " + UrlHost(address) + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    MakeNonBlocking(fd);
    return fd;
}

uint16_t BoundPort(int fd)
{
    sockaddr_storage a {};
    socklen_t length = sizeof a;
    // A bound TCP socket has a non-zero port, so 0 can stand for failure.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 0;
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

} // namespace Vorlane::OvantaServer
