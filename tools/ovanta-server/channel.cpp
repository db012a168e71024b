/*
 * Moves bytes over a non-blocking socket by trying the call first and polling only when it would
 * block. Each channel owns its descriptor, and -1 marks it as closed for Close, Reset, the
 * destructor and the plain channel's reads and writes.
 */
#include "tools/ovanta-server/channel.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vorlane::OvantaServer {

void MakeNonBlocking(int fd)
{
    // The present flags are read first so that setting O_NONBLOCK keeps the others.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

Channel::~Channel()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Channel::Close()
{
    if (m_fd < 0)
        return;
    ::shutdown(m_fd, SHUT_WR);
    // Drain briefly so that unread request bytes do not turn the FIN into a reset.
    char scratch[4096];
    // The drain ends after 200 ms at the latest, give or take one poll, and sooner when the peer
    // is quiet for 50 ms or has closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            break;
        const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, 0);
        if (n <= 0)
            break;
    }
    ::close(m_fd);
    // Makes a second Close, a Reset or the destructor leave the number alone, which the system may
    // by then have given to another connection.
    m_fd = -1;
}

void Channel::Reset()
{
    if (m_fd < 0)
        return;
    linger option{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(m_fd);
    m_fd = -1;
}

bool Channel::WaitFor(short events, int timeoutMs)
{
    pollfd p{m_fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        // poll also reports errors and hang-ups this way, so the caller must repeat its recv or
        // send to learn what happened.
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

PlainChannel::PlainChannel(int fd) : Channel(fd) { MakeNonBlocking(fd); }

IoStatus PlainChannel::Read(char* buffer, size_t size, int timeoutMs, size_t& received)
{
    received = 0;
    if (m_fd < 0)
        return IoStatus::Failed;
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, size, 0);
        if (n > 0) {
            received = static_cast<size_t>(n);
            return IoStatus::Ok;
        }
        if (n == 0)
            return IoStatus::Closed;
        if (errno == EINTR)
            continue;
        // A reset by the peer counts as closed, not as a failure.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno == ECONNRESET ? IoStatus::Closed : IoStatus::Failed;
        if (!WaitFor(POLLIN, timeoutMs))
            return IoStatus::TimedOut;
    }
}

// The time-out bounds each wait, not the whole write, and part of the data may already be sent
// when the result is not Ok.
IoStatus PlainChannel::WriteAll(std::string_view data, int timeoutMs)
{
    if (m_fd < 0)
        return IoStatus::Failed;
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the process by default.
        const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(POLLOUT, timeoutMs))
                return IoStatus::TimedOut;
            continue;
        }
        return IoStatus::Failed;
    }
    return IoStatus::Ok;
}

} // namespace Vorlane::OvantaServer
