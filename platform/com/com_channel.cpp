/*
 * Carries length-prefixed messages between processes of one account over Unix sockets. A process
 * listens at a path named after its pid in a private folder; Connect checks the socket file's
 * owner, connects, then checks the peer's kernel credentials before handing out the descriptor.
 * Frames go out through WriteFrame and come in either through ReadFrame, which takes exactly one
 * frame from the socket, or through FrameReader, which reads ahead into a buffer. Since that
 * buffer may hold the start of later frames, a socket read by a FrameReader must not also be read
 * with ReadFrame.
 */
#include "platform/com/com_channel.h"

#include "platform/com/com_wire.h"
#include "platform/win32/pipe_access.h"
#include "platform/win32/root.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

log4cxx::LoggerPtr ComChannelLog() { return log4cxx::Logger::getLogger("Com.Channel"); }

bool Address(const fs::path& path, sockaddr_un& address)
{
    const std::string text = path.string();
    // The terminating NUL has to fit too: with Linux's 108-byte sun_path, a path of 107 bytes
    // passes and one of 108 fails.
    if (text.size() >= sizeof(address.sun_path))
        return false;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, char* data, std::size_t size)
{
    while (size) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the end of the stream; coming before size bytes have arrived, it counts as failure.
        // A size of 0 succeeds without reading, as an empty frame needs.
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

namespace Com::Channel {

fs::path Folder()
{
    const fs::path folder = Win32::RootSubdir("run") / "com";
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    // mkdir's result is not looked at, because the folder usually exists; this check decides.
    // lstat does not follow a symbolic link, so a link fails S_ISDIR. Mode 0700 passes, 0750 fails
    // since 0750 & 077 is 050.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        LOG4CXX_ERROR(ComChannelLog(), "Folder(): " << folder.string() << " is not a private folder of this account");
        return {};
    }
    return folder;
}

fs::path EndpointPath()
{
    const fs::path folder = Folder();
    // An empty path is passed on, and both Listen and Connect answer it with -1.
    return folder.empty() ? fs::path() : folder / (std::to_string(::getpid()) + ".sock");
}

// The credentials come from the kernel, not from anything the peer sends. side only names the peer
// in the log.
bool PeerAllowed(int fd, const char* side)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        LOG4CXX_WARN(ComChannelLog(), "PeerAllowed(): no credentials of the " << side << " (" << std::strerror(errno) << ")");
        return false;
    }
    Win32::PipePeer peer;
    peer.pid = static_cast<DWORD>(credentials.pid);
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    if (Win32::PipeAccessAllows(Win32::PipeAccessList{}, ::geteuid(), peer))
        return true;
    LOG4CXX_WARN(ComChannelLog(), "PeerAllowed(): refused the " << side << " uid " << credentials.uid << " pid "
                                                          << credentials.pid);
    return false;
}

int Listen(const fs::path& path)
{
    sockaddr_un address;
    if (path.empty() || !Address(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ::unlink(path.c_str());
    // bind fails when the path already exists, which is why a leftover socket file is unlinked
    // first.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
        LOG4CXX_ERROR(ComChannelLog(), "Listen(): cannot listen at " << path.string() << " (" << std::strerror(errno) << ")");
        ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0600);
    return fd;
}

int Connect(const fs::path& path)
{
    sockaddr_un address;
    if (path.empty() || !Address(path, address))
        return -1;
    struct stat info {};
    // lstat looks at the path itself, so a symbolic link to a socket is turned down as well.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return -1; // another account's endpoint is never used
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result;
    do
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    // The file's owner says nothing certain about the process listening behind it, so the
    // connected peer is checked separately.
    if (!PeerAllowed(fd, "server")) {
        ::close(fd);
        return -2;
    }
    return fd;
}

// The length goes lowest byte first: 300 bytes are announced as 2C 01 00 00. WriteAll may need
// several sends, so threads sharing a socket must take turns, or their frames could mix.
bool WriteFrame(int fd, const std::string& payload)
{
    if (payload.size() > Wire::kMaxFrame)
        return false;
    std::string frame;
    frame.reserve(payload.size() + 4);
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    frame += payload;
    return WriteAll(fd, frame.data(), frame.size());
}

bool ReadFrame(int fd, std::string& payload)
{
    unsigned char header[4];
    if (!ReadAll(fd, reinterpret_cast<char*>(header), 4))
        return false;
    const std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    // Checked before the resize, so a peer's length can't make this side allocate more than the
    // limit.
    if (size > Wire::kMaxFrame) {
        LOG4CXX_WARN(ComChannelLog(), "ReadFrame(): a frame of " << size << " bytes is over the limit");
        return false;
    }
    payload.resize(size);
    // On false, payload may be partly filled and must not be used.
    return ReadAll(fd, payload.data(), size);
}

// Bytes already in the buffer no longer make the socket readable, so a caller that polls has to
// ask here first. An over-limit length counts as buffered because Next can report it without
// reading.
bool FrameReader::Buffered() const
{
    if (m_end - m_start < 4)
        return false;
    const auto* header = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_start);
    const std::uint32_t size =
        header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    return size > Wire::kMaxFrame || m_end - m_start - 4 >= size;
}

bool FrameReader::Read(std::string& payload) { return Next(payload, true) == Result::kFrame; }

// Hands out a frame from the buffer if one is whole, otherwise reads more and tries again. Unread
// bytes lie between m_start and m_end, with m_start <= m_end <= m_buffer.size().
FrameReader::Result FrameReader::Next(std::string& payload, bool wait)
{
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        std::size_t wanted = kChunk;
        if (m_end - m_start >= 4) {
            const auto* header = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_start);
            const std::uint32_t size =
                header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
            // m_start stays where it is, so later calls meet the same length and end too.
            if (size > Wire::kMaxFrame) {
                LOG4CXX_WARN(ComChannelLog(), "Read(): a frame of " << size << " bytes is over the limit");
                return Result::kEnd;
            }
            if (m_end - m_start - 4 >= size) {
                payload.assign(m_buffer.data() + m_start + 4, size);
                m_start += 4 + size;
                if (m_start == m_end) {
                    m_start = m_end = 0;
                    // Above 1 MiB the buffer is swapped for a 64 KiB one; merely shrinking its
                    // size would keep the memory.
                    if (m_buffer.size() > 16 * kChunk) // after a big frame
                        std::string(kChunk, '\0').swap(m_buffer);
                }
                return Result::kFrame;
            }
            // Makes room for the rest of a large frame: with a length of 100000 and 10 bytes held,
            // 4 + 100000 - 10 = 99994 are wanted.
            wanted = std::max<std::size_t>(wanted, 4 + std::size_t{size} - (m_end - m_start));
        }
        if (m_start > 0) {
            // Moves the unread bytes to the front so the buffer does not creep upwards: start 108
            // and end 120 become 0 and 12. The ranges may overlap, hence memmove.
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
            m_end -= m_start;
            m_start = 0;
        }
        if (m_buffer.size() < m_end + wanted)
            m_buffer.resize(m_end + wanted);
        const ssize_t got = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, wait ? 0 : MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        // What has arrived of a frame stays buffered, and the next call carries on from there.
        if (got < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Result::kNotYet;
        if (got <= 0)
            return Result::kEnd;
        m_end += static_cast<std::size_t>(got);
    }
}

} // namespace Com::Channel
