/*
 * Turns a pipe name into a Unix socket address and moves length-prefixed frames over that socket
 * under a deadline. ParsePipeName gives the folder and file name, OpenPipeFolder opens the folder,
 * and SocketAddress builds a path through that open descriptor, which therefore has to stay open
 * until the address has been used. SendFrame and ReceiveExact try the system call first and turn
 * to WaitFd only when the socket would block. The cancel event is thread-local, so a wait sees
 * just the event registered on its own thread.
 */
#include "platform/win32/pipe_io.h"

#include "platform/win32/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/root.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>

namespace {

// The calling thread's cancel event; the object is held so that closing the
// handle does not silently drop it.
thread_local std::shared_ptr<Win32::KernelObject> t_cancelEvent;

// How often a wait looks at the cancel event.
constexpr int kCancelSliceMs = 10;

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    // The size test has to come first: std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

bool IsLocalServer(const std::wstring& server)
{
    if (server == L".")
        return true;
    wchar_t computer[256];
    DWORD size = 256;
    // If the computer name cannot be had, only "." counts as local.
    return GetComputerNameW(computer, &size) && SameTextIgnoringCase(server, computer);
}

} // namespace

void SetThreadPipeCancelEvent(HANDLE event)
{
    t_cancelEvent = event ? Win32::LookupHandle(event) : nullptr;
}

namespace Win32::PipeDetail {

void EncodeHeader(unsigned char* out, std::uint32_t kind, std::uint32_t length)
{
    // Byte i carries bits 8*i to 8*i+7, whatever the host's byte order: a length of 258 goes out
    // as 02 01 00 00.
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(kind >> (8 * i));
        out[4 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
}

void DecodeHeader(const unsigned char* in, std::uint32_t& kind, std::uint32_t& length)
{
    kind = length = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast comes before the shift because a plain unsigned char would be promoted to int,
        // where a high byte moved by 24 reaches the sign bit.
        kind |= static_cast<std::uint32_t>(in[i]) << (8 * i);
        length |= static_cast<std::uint32_t>(in[4 + i]) << (8 * i);
    }
}

DWORD ParsePipeName(LPCWSTR name, PipeLocation& location)
{
    if (name == nullptr)
        return ERROR_INVALID_NAME;
    const std::wstring text(name);
    if (text.size() < 3 || text[0] != L'\\' || text[1] != L'\\')
        return ERROR_INVALID_NAME;
    // The search starts behind the two leading backslashes, so a hit at 2 means an empty server
    // part. For \\.\pipe\demo serverEnd is 3 and prefixEnd is 8, which leaves "demo".
    const std::size_t serverEnd = text.find(L'\\', 2);
    if (serverEnd == std::wstring::npos || serverEnd == 2)
        return ERROR_INVALID_NAME;
    const std::size_t prefixEnd = text.find(L'\\', serverEnd + 1);
    if (prefixEnd == std::wstring::npos ||
        !SameTextIgnoringCase(text.substr(serverEnd + 1, prefixEnd - serverEnd - 1), L"pipe"))
        return ERROR_INVALID_NAME;
    const std::wstring pipe = text.substr(prefixEnd + 1);
    // The rest becomes a single file name inside the pipe folder, so separators and the two dot
    // entries are refused.
    if (pipe.empty() || pipe == L"." || pipe == L".." || pipe.find_first_of(L"\\/") != std::wstring::npos)
        return ERROR_INVALID_NAME;
    const std::string utf8 = ToUtf8(pipe);
    // The limit counts UTF-8 bytes, not characters: 128 two-byte letters make 256 bytes and are
    // refused.
    if (utf8.size() > 255)
        return ERROR_INVALID_NAME;
    // Checked last, so a malformed name gives ERROR_INVALID_NAME even when it names another
    // machine. location is written only on success.
    if (!IsLocalServer(text.substr(2, serverEnd - 2)))
        return ERROR_BAD_NETPATH;
    location.folder = Win32::Root() / "run" / "pipe";
    location.name = utf8;
    return ERROR_SUCCESS;
}

DWORD OpenPipeFolder(const std::filesystem::path& folder, bool create, int& fd, struct stat& status)
{
    // The caller owns fd only on ERROR_SUCCESS; on failure it stays -1 and there is nothing to
    // close.
    fd = -1;
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), 0755) == 0) {
            // Whatever the umask: other accounts must reach the socket.
            ::chmod(folder.c_str(), 0755);
        } else if (errno != EEXIST) {
            return ErrorFromErrno(errno);
        }
    }
    // A folder that already existed arrives here too. O_NOFOLLOW covers only the last path
    // component.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        // Saved because the lstat below may overwrite errno.
        const int err = errno;
        if (err == ELOOP || (err == ENOTDIR && create))
            return ERROR_ACCESS_DENIED;
        // A link at the path gives ENOTDIR as well, O_DIRECTORY being checked first.
        struct stat link {};
        if (err == ENOTDIR && ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return ERROR_ACCESS_DENIED;
        if (err == ENOENT || err == ENOTDIR)
            return ERROR_FILE_NOT_FOUND;
        return ErrorFromErrno(err);
    }
    // The status is taken from the descriptor, so it describes the folder that was opened even if
    // the path is replaced meanwhile.
    if (::fstat(dir, &status) != 0) {
        const int err = errno;
        ::close(dir);
        return ErrorFromErrno(err);
    }
    // Mode 0755 passes; 0775 fails on the group write bit.
    if (create && (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        ::close(dir);
        return ERROR_ACCESS_DENIED;
    }
    fd = dir;
    return ERROR_SUCCESS;
}

DWORD SocketAddress(int folderFd, const std::string& name, sockaddr_un& address, socklen_t& length)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // With descriptor 7 and the name demo this is "/proc/self/fd/7/demo", 20 characters however
    // deep the real folder lies.
    const std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
    // Equality is refused as well, which keeps one byte for the terminating NUL.
    if (path.size() >= sizeof(address.sun_path))
        return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return ERROR_SUCCESS;
}

Deadline Deadline::After(DWORD milliseconds)
{
    Deadline d;
    // INFINITE must not be counted as milliseconds, or the wait would end after about 49.7 days.
    if (milliseconds == INFINITE)
        return d;
    d.m_infinite = false;
    d.m_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return d;
}

bool Deadline::Passed() const { return !m_infinite && std::chrono::steady_clock::now() >= m_at; }

int Deadline::PollTimeout() const
{
    if (m_infinite)
        return -1;
    // Rounded up: with 0.3 ms left, rounding down would give 0 and make WaitFd spin on poll until
    // the time is reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_at - std::chrono::steady_clock::now()).count();
    // The cap, about 12.4 days, keeps the cast within int. A longer wait merely wakes early, and
    // WaitFd goes round again because Passed is still false.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool CancelRegistered() { return t_cancelEvent != nullptr; }

bool CancelRequested()
{
    if (!t_cancelEvent)
        return false;
    Win32::WaitLock lock;
    return t_cancelEvent->IsSignaled(GetCurrentThreadId());
}

DWORD WaitFd(int fd, short events, const Deadline& deadline)
{
    const bool cancellable = CancelRegistered();
    for (;;) {
        // Tested before the first poll, so a set cancel event wins over a descriptor that is
        // already ready.
        if (cancellable && CancelRequested())
            return ERROR_CANCELLED;
        int timeout = deadline.PollTimeout();
        // Poll does not watch the cancel event, so the wait is cut into slices: 25 ms left become
        // polls of about 10, 10 and 5 ms, and an infinite wait repeats 10 ms slices.
        if (cancellable && (timeout < 0 || timeout > kCancelSliceMs))
            timeout = kCancelSliceMs;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, timeout);
        if (n > 0)
            return ERROR_SUCCESS;
        if (n < 0 && errno != EINTR)
            return ErrorFromErrno(errno);
        // A poll that ran out may only have ended a slice, so the deadline decides. After EINTR
        // the loop also starts again, with the time left worked out afresh.
        if (n == 0 && deadline.Passed())
            return ERROR_SEM_TIMEOUT;
    }
}

DWORD SendFrame(int fd, std::uint32_t kind, const void* data, std::uint32_t length, const Deadline& deadline)
{
    unsigned char header[kFrameHeaderSize];
    EncodeHeader(header, kind, length);
    std::size_t sent = 0;
    // sent counts over header and data as one run. At 5 the next call sends the last 3 header
    // bytes and the data; at 12 it sends the data from offset 4.
    const std::size_t total = kFrameHeaderSize + length;
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < kFrameHeaderSize)
            parts[count++] = {header + sent, kFrameHeaderSize - sent};
        const std::size_t dataSent = sent > kFrameHeaderSize ? sent - kFrameHeaderSize : 0;
        if (length > dataSent)
            parts[count++] = {const_cast<char*>(static_cast<const char*>(data)) + dataSent, length - dataSent};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of raising SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : EPIPE;
        if (err == EINTR)
            continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // On a time-out or cancel here part of the frame may already be out, and the result
            // does not say how much, so another frame must not follow on this connection.
            const DWORD rc = WaitFd(fd, POLLOUT, deadline);
            if (rc != ERROR_SUCCESS)
                return rc;
            continue;
        }
        if (err == EPIPE || err == ECONNRESET || err == ENOTCONN)
            return ERROR_NO_DATA;
        return ErrorFromErrno(err);
    }
    return ERROR_SUCCESS;
}

DWORD ReceiveExact(int fd, void* buffer, std::size_t size, const Deadline& deadline, std::size_t* received)
{
    std::size_t got = 0;
    DWORD rc = ERROR_SUCCESS;
    // A size of 0 succeeds without touching the socket or the deadline.
    while (got < size) {
        const ssize_t n = ::recv(fd, static_cast<char*>(buffer) + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            rc = ERROR_BROKEN_PIPE;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            rc = WaitFd(fd, POLLIN, deadline);
            if (rc != ERROR_SUCCESS)
                break;
            continue;
        }
        rc = (errno == ECONNRESET || errno == ENOTCONN) ? static_cast<DWORD>(ERROR_BROKEN_PIPE) : ErrorFromErrno(errno);
        break;
    }
    // Set on failure too, so a caller can tell a close before the first byte (0) from one in the
    // middle.
    if (received)
        *received = got;
    return rc;
}

} // namespace Win32::PipeDetail
