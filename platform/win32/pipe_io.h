#pragma once
// Mechanics shared by both ends of a named pipe (named_pipe.h): pipe names,
// the pipe folder, frames on the socket, waits with deadlines and the
// thread's cancel event.
//
// A frame is an 8-byte header (kind, length; both 32-bit little-endian) and
// length bytes. The server opens a connection with one accept or refuse frame
// of length 0; then each message is one message frame. The client's first
// message may come before the accept frame; a refused client's is never read.

#include "platform/win32/types.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace Win32::PipeDetail {

constexpr std::uint32_t kFrameMessage = 1;
constexpr std::uint32_t kFrameAccept = 2;
constexpr std::uint32_t kFrameRefuse = 3;
constexpr std::size_t kFrameHeaderSize = 8;

void EncodeHeader(unsigned char* out, std::uint32_t kind, std::uint32_t length);
void DecodeHeader(const unsigned char* in, std::uint32_t& kind, std::uint32_t& length);

// "\\.\pipe\<name>" split into the socket's folder and file name.
struct PipeLocation {
    std::filesystem::path folder; // <root>/run/pipe
    std::string name;             // UTF-8
};
// ERROR_BAD_NETPATH for another machine, ERROR_INVALID_NAME for a malformed name.
DWORD ParsePipeName(LPCWSTR name, PipeLocation& location);

// The pipe folder as an open descriptor and its status. create: the server's
// form (creates it with mode 0755, refuses a folder of another account, a
// symbolic link or one others can write). Otherwise the client's (2 when it
// is missing, 5 for a symbolic link).
DWORD OpenPipeFolder(const std::filesystem::path& folder, bool create, int& fd, struct stat& status);

// The socket's address, reached through the open folder so that the path is
// short and stays the folder that was checked. ERROR_FILENAME_EXCED_RANGE
// when it does not fit.
DWORD SocketAddress(int folderFd, const std::string& name, sockaddr_un& address, socklen_t& length);

// A point in time a wait must not pass; infinite by default.
class Deadline {
public:
    Deadline() = default;
    static Deadline After(DWORD milliseconds);
    bool Infinite() const { return m_infinite; }
    bool Passed() const;
    // Milliseconds left for poll (-1 for infinite).
    int PollTimeout() const;

private:
    bool m_infinite = true;
    std::chrono::steady_clock::time_point m_at{};
};

// The calling thread's cancel event has been set.
bool CancelRequested();
// A cancel event is registered for the calling thread.
bool CancelRegistered();

// Waits until fd has one of events (or an error or hang-up). ERROR_SUCCESS,
// ERROR_CANCELLED, ERROR_SEM_TIMEOUT, or another error.
DWORD WaitFd(int fd, short events, const Deadline& deadline);

// Sends a frame on a non-blocking socket. ERROR_NO_DATA when the peer is gone.
DWORD SendFrame(int fd, std::uint32_t kind, const void* data, std::uint32_t length, const Deadline& deadline);
// Receives exactly size bytes. ERROR_BROKEN_PIPE when the peer closes first;
// *received tells how many came.
DWORD ReceiveExact(int fd, void* buffer, std::size_t size, const Deadline& deadline, std::size_t* received = nullptr);

} // namespace Win32::PipeDetail
