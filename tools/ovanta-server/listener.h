#pragma once
// Listening sockets, on loopback addresses only.

#include <cstdint>
#include <string>

namespace Vorlane::OvantaServer {

// True for "127.0.0.1" and "::1", the only addresses an instance binds.
bool IsLoopbackAddress(const std::string& address);

// A non-blocking listening socket on address:port (0 picks a port), or -1.
int OpenListener(const std::string& address, uint16_t port, std::string& error);

uint16_t BoundPort(int fd);

// "127.0.0.1" or "[::1]", as a URL names the host.
std::string UrlHost(const std::string& address);

} // namespace Vorlane::OvantaServer
