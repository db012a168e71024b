#pragma once
// A connection's byte stream: plain TCP or TLS over a non-blocking socket,
// every wait bounded by a time-out.

#include <cstddef>
#include <memory>
#include <string_view>

namespace Vorlane::OvantaServer {

enum class IoStatus { Ok, Closed, TimedOut, Failed };

class Channel {
public:
    explicit Channel(int fd) : m_fd(fd) {}
    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Reads up to size bytes; received holds the count when Ok.
    virtual IoStatus Read(char* buffer, size_t size, int timeoutMs, size_t& received) = 0;
    virtual IoStatus WriteAll(std::string_view data, int timeoutMs) = 0;
    virtual bool IsTls() const = 0;

    // Orderly close (TLS close_notify, then FIN).
    virtual void Close();
    // Abortive close: SO_LINGER 0 makes the peer see a reset.
    void Reset();

    int Fd() const { return m_fd; }

protected:
    // Waits for events on the socket; false on time-out or error.
    bool WaitFor(short events, int timeoutMs);

    int m_fd;
};

class PlainChannel : public Channel {
public:
    explicit PlainChannel(int fd);
    IoStatus Read(char* buffer, size_t size, int timeoutMs, size_t& received) override;
    IoStatus WriteAll(std::string_view data, int timeoutMs) override;
    bool IsTls() const override { return false; }
};

// Makes the socket non-blocking; used by every channel.
void MakeNonBlocking(int fd);

} // namespace Vorlane::OvantaServer
