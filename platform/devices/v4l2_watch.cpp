// The capture nodes' watcher.

#include "platform/devices/v4l2_watch.h"

#include <log4cxx/logger.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Devices::V4l2 {
namespace {

// Looked up by name on each call, so no logger object has to exist before static initialization
// ends.
log4cxx::LoggerPtr V4l2WatchLog() { return log4cxx::Logger::getLogger("platform.devices.v4l2"); }

// Guards g_wakes. Poke writes while holding it, and the destructor erases its eventfd under it
// before closing, so Poke can't write to a closed or reused descriptor.
std::mutex g_mutex;
std::set<int> g_wakes;   // every watch's eventfd

// Adds one to the eventfd's counter, which makes it readable. A failed write on a full counter can
// be ignored: the descriptor is readable already.
void Signal(int fd)
{
    const std::uint64_t one = 1;
    if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
    }
}

} // namespace

NodeWatch::NodeWatch(std::shared_ptr<Kernel> kernel, std::vector<std::string> paths,
                     std::function<void(const std::string&, bool)> changed)
    : m_kernel(std::move(kernel)), m_paths(std::move(paths)), m_changed(std::move(changed))
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_wakes.insert(m_wake);
    }
    // Started last, because Run reads m_wake and the other members from its first lines.
    m_thread = std::thread([this] { Run(); });
}

NodeWatch::~NodeWatch()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_wakes.erase(m_wake);
    }
    // Set before the signal: a Run woken first could drain the wake, miss the flag and sleep on
    // for up to a second.
    m_stop = true;
    Signal(m_wake);
    if (m_thread.joinable())
        m_thread.join();
    if (m_wake >= 0)
        ::close(m_wake);
}

void NodeWatch::Poke()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const int fd : g_wakes)
        Signal(fd);
}

void NodeWatch::Run()
{
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify >= 0) {
        std::set<std::string> folders;
        // The folder is watched, since a missing node can't be: "/dev/video0" gives "/dev/", once
        // however many nodes share it.
        for (const std::string& p : m_paths)
            folders.insert(p.substr(0, p.rfind('/') + 1));
        for (const std::string& f : folders)
            ::inotify_add_watch(notify, f.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO);
    }
    std::map<std::string, bool> known;   // by path, after the first look
    while (!m_stop.load()) {
        for (const std::string& path : m_paths) {
            const bool present = m_kernel->Exists(path);
            const auto it = known.find(path);
            const bool first = it == known.end();
            if (!first && it->second == present)
                continue;
            known[path] = present;
            if (first && present)
                continue;
            if (m_stop.load())
                break;
            LOG4CXX_INFO(V4l2WatchLog(), "Run(): the capture node " << path << (present ? " came" : " went"));
            // Runs on the watcher's thread without g_mutex held, so the callback may call Poke,
            // but destroying the watch here would make the thread join itself.
            m_changed(path, present);
        }
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {notify, POLLIN, 0}};
        ::poll(fds, notify >= 0 ? 2 : 1, 1000);
        std::uint64_t count = 0;
        if (fds[0].revents & POLLIN && ::read(m_wake, &count, sizeof count) < 0) {
        }
        if (notify >= 0 && (fds[1].revents & POLLIN)) {
            char buffer[4096];
            // Events are drained unread, as any of them just leads to a new look at all paths.
            // IN_NONBLOCK ends the loop.
            while (::read(notify, buffer, sizeof buffer) > 0) {
            }
        }
    }
    if (notify >= 0)
        ::close(notify);
}

} // namespace Devices::V4l2
