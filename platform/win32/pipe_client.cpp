// The client side of named pipes: one whole transaction per call.

#include "platform/win32/named_pipe.h"
#include "platform/win32/pipe_io.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace Win32::PipeDetail;

namespace {

// NMPWAIT_USE_DEFAULT_WAIT: the time-out a server gets when it passes 0.
constexpr DWORD kDefaultWaitMs = 50;
// Between attempts while the server's backlog is full.
constexpr int kBacklogRetryMs = 1;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// After the server let the caller in, every way the connection ends early.
DWORD AsBrokenPipe(DWORD rc)
{
    return (rc == ERROR_NO_DATA || rc == ERROR_BROKEN_PIPE) ? static_cast<DWORD>(ERROR_BROKEN_PIPE) : rc;
}

// Connects; waits while the backlog is full, within wait.
DWORD Connect(int socket, const sockaddr_un& address, socklen_t length, const Deadline& wait)
{
    for (;;) {
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return ERROR_SUCCESS;
        switch (errno) {
        case EINTR: continue;
        case EAGAIN:
            if (CancelRequested())
                return ERROR_CANCELLED;
            if (wait.Passed())
                return ERROR_SEM_TIMEOUT;
            ::poll(nullptr, 0, kBacklogRetryMs);
            continue;
        case ENOENT:
        case ENOTDIR:
        case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        default: return Win32::ErrorFromErrno(errno);
        }
    }
}

// The server must run as root, as the caller's account or as the pipe folder's owner.
bool TrustedServer(int socket, uid_t folderOwner)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == 0 || credentials.uid == ::geteuid() || credentials.uid == folderOwner;
}

// Sends from offset sent of the frame (header, then data) until it is all
// out, the socket would block or the peer has gone; the bytes sent so far.
std::size_t SendWithoutWaiting(int socket, const unsigned char* header, const void* data, std::size_t size,
                               std::size_t sent = 0)
{
    const std::size_t total = kFrameHeaderSize + size;
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < kFrameHeaderSize)
            parts[count++] = {const_cast<unsigned char*>(header) + sent, kFrameHeaderSize - sent};
        const std::size_t dataSent = sent > kFrameHeaderSize ? sent - kFrameHeaderSize : 0;
        if (size > dataSent)
            parts[count++] = {const_cast<char*>(static_cast<const char*>(data)) + dataSent, size - dataSent};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return sent;
}

// The rest of a frame begun by SendWithoutWaiting, however long the server takes to read it.
DWORD SendRest(int socket, const unsigned char* header, const void* data, std::size_t size, std::size_t sent)
{
    const std::size_t total = kFrameHeaderSize + size;
    for (;;) {
        sent = SendWithoutWaiting(socket, header, data, size, sent);
        if (sent == total)
            return ERROR_SUCCESS;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) ? static_cast<DWORD>(ERROR_NO_DATA)
                                                                                  : Win32::ErrorFromErrno(errno);
        if (const DWORD rc = WaitFd(socket, POLLOUT, Deadline()); rc != ERROR_SUCCESS)
            return rc;
    }
}

} // namespace

BOOL CallNamedPipeW(LPCWSTR name, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                    LPDWORD bytesRead, DWORD timeout)
{
    if (bytesRead)
        *bytesRead = 0;
    if ((!inBuffer && inSize != 0) || (!outBuffer && outSize != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    PipeLocation location;
    DWORD rc = ParsePipeName(name, location);
    if (rc != ERROR_SUCCESS)
        return Fail(rc);
    if (CancelRequested())
        return Fail(ERROR_CANCELLED);

    const Deadline wait = timeout == NMPWAIT_WAIT_FOREVER ? Deadline()
                                                          : Deadline::After(timeout == 0 ? kDefaultWaitMs : timeout);
    struct stat folderStatus {};
    int folder = -1;
    rc = OpenPipeFolder(location.folder, false, folder, folderStatus);
    if (rc != ERROR_SUCCESS)
        return Fail(rc);
    Fd folderFd(folder);
    sockaddr_un address{};
    socklen_t length = 0;
    rc = SocketAddress(folder, location.name, address, length);
    if (rc != ERROR_SUCCESS)
        return Fail(rc);

    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Get() < 0)
        return Fail(Win32::ErrorFromErrno(errno));
    rc = Connect(socket.Get(), address, length, wait);
    if (rc != ERROR_SUCCESS)
        return Fail(rc);
    folderFd.Reset();
    if (!TrustedServer(socket.Get(), folderStatus.st_uid))
        return Fail(ERROR_ACCESS_DENIED);

    // The server is trusted, so the request goes out at once, as far as the
    // socket takes it without waiting: an instance that lets the caller in
    // finds it there, one that refuses closes the connection unread.
    unsigned char header[kFrameHeaderSize];
    EncodeHeader(header, kFrameMessage, inSize);
    std::size_t sent = SendWithoutWaiting(socket.Get(), header, inBuffer, inSize);

    // Waiting for the accept frame is waiting for a free instance.
    rc = ReceiveExact(socket.Get(), header, sizeof(header), wait);
    if (rc == ERROR_BROKEN_PIPE)
        return Fail(ERROR_FILE_NOT_FOUND); // the listener went away before an instance took the call
    if (rc != ERROR_SUCCESS)
        return Fail(rc);
    std::uint32_t kind = 0, size = 0;
    DecodeHeader(header, kind, size);
    if (kind == kFrameRefuse)
        return Fail(ERROR_ACCESS_DENIED);
    if (kind != kFrameAccept || size != 0)
        return Fail(ERROR_BROKEN_PIPE);

    if (sent < kFrameHeaderSize + inSize) {
        EncodeHeader(header, kFrameMessage, inSize);
        rc = SendRest(socket.Get(), header, inBuffer, inSize, sent);
        if (rc != ERROR_SUCCESS)
            return Fail(AsBrokenPipe(rc));
    }
    rc = ReceiveExact(socket.Get(), header, sizeof(header), Deadline());
    if (rc != ERROR_SUCCESS)
        return Fail(AsBrokenPipe(rc));
    DecodeHeader(header, kind, size);
    if (kind != kFrameMessage)
        return Fail(ERROR_BROKEN_PIPE);
    if (size > outSize)
        return Fail(ERROR_MORE_DATA);
    // The caller's buffer sees only a whole reply.
    std::unique_ptr<char[]> reply(new char[size ? size : 1]);
    rc = ReceiveExact(socket.Get(), reply.get(), size, Deadline());
    if (rc != ERROR_SUCCESS)
        return Fail(AsBrokenPipe(rc));
    if (size)
        std::memcpy(outBuffer, reply.get(), size);
    if (bytesRead)
        *bytesRead = size;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
