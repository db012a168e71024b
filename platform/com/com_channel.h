#pragma once
// The socket layer of cross-process calls: one listening AF_UNIX endpoint per
// process under <root>/run/com/ (a 0700 folder of the user's own), peers
// checked by their kernel credentials before any byte is read or written,
// and length-prefixed frames of at most Wire::kMaxFrame bytes.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace Com::Channel {

// <root>/run/com, created 0700; empty when it exists but is not the user's own
// private folder (another account's folder is never used).
std::filesystem::path Folder();
// This process's endpoint path (<folder>/<pid>.sock).
std::filesystem::path EndpointPath();

// A listening socket bound at path (a stale socket file replaced); -1 on failure.
int Listen(const std::filesystem::path& path);
// A connected socket whose peer passed the check; -1 when nothing listens,
// -2 when the peer is refused (logged).
int Connect(const std::filesystem::path& path);
// Whether the peer of a connected socket may talk to us: the same account,
// or root. Refusals are logged with the peer's uid and pid.
bool PeerAllowed(int fd, const char* side);

// One frame's payload, written with its 32-bit length in front.
bool WriteFrame(int fd, const std::string& payload);
// false at the end of the stream, on an error or on a length over the limit.
bool ReadFrame(int fd, std::string& payload);

// Reads the frames of one socket as ReadFrame does, taking whatever has come
// with each read, so that a small frame costs one read.
class FrameReader {
public:
    explicit FrameReader(int fd) : m_fd(fd) {}
    bool Read(std::string& payload);
    enum class Result { kFrame, kNotYet, kEnd };
    // A frame when one has come whole; kNotYet when it would wait for more
    // (without wait); kEnd as Read's false.
    Result Next(std::string& payload, bool wait);
    // Whether a whole frame (or a length over the limit) has been read and not
    // handed out yet.
    bool Buffered() const;

private:
    int m_fd;
    std::string m_buffer;
    std::size_t m_start = 0;   // the first byte not handed out yet
    std::size_t m_end = 0;     // the end of what has been read
};

} // namespace Com::Channel
