/*
 * Lets one thread end the waits of others: pauses sleep on a condition variable that a stop or a
 * release wakes, and blocked socket calls end when the registered descriptor is shut down. Pauses
 * and sockets have separate mutexes.
 */
#include "tools/ovanta-server/server_core.h"

#include <chrono>
#include <sys/socket.h>

namespace Vorlane::OvantaServer {

void ServerCore::SetStopping()
{
    {
        // Changing the flag under the mutex keeps a Pause that has just tested it from missing the
        // notify.
        std::lock_guard lock(m_pauseMutex);
        m_stopping = true;
    }
    m_pauseWake.notify_all();
}

bool ServerCore::Pause(int ms)
{
    std::unique_lock lock(m_pauseMutex);
    // A release ends only pauses already begun: one that starts at count 3 ends when it becomes 4,
    // while a later one starts from 4.
    const uint64_t releases = m_releases;
    auto interrupted = [&] { return m_stopping.load() || m_releases != releases; };
    if (ms < 0) {
        m_pauseWake.wait(lock, interrupted);
        return true;
    }
    return m_pauseWake.wait_for(lock, std::chrono::milliseconds(ms), interrupted);
}

void ServerCore::ReleaseStalls()
{
    {
        std::lock_guard lock(m_pauseMutex);
        ++m_releases;
    }
    m_pauseWake.notify_all();
}

void ServerCore::RegisterSocket(uint64_t connection, int fd)
{
    std::lock_guard lock(m_socketMutex);
    m_sockets[connection] = fd;
}

void ServerCore::ForgetSocket(uint64_t connection)
{
    std::lock_guard lock(m_socketMutex);
    m_sockets.erase(connection);
    m_idleTls.erase(connection);
}

void ServerCore::SetIdle(uint64_t connection, bool tls, bool idle)
{
    if (!tls)
        return;
    std::lock_guard lock(m_socketMutex);
    m_idleTls[connection] = idle;
}

void ServerCore::ShutdownIdleTlsSockets()
{
    std::lock_guard lock(m_socketMutex);
    for (const auto& [connection, idle] : m_idleTls) {
        const auto socket = m_sockets.find(connection);
        if (idle && socket != m_sockets.end())
            ::shutdown(socket->second, SHUT_RDWR);
    }
}

void ServerCore::ShutdownSockets()
{
    std::lock_guard lock(m_socketMutex);
    // Shutdown leaves the descriptors open, so their numbers cannot be reused while workers still
    // hold them.
    for (const auto& [connection, fd] : m_sockets)
        ::shutdown(fd, SHUT_RDWR);
}

} // namespace Vorlane::OvantaServer
