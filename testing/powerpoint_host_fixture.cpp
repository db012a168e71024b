/*
 * Starts, finds and awaits presentation host processes, and can hold a new host at its start. The
 * holding works through a named pipe put in place of the logging configuration: a thread blocks in
 * opening it for writing until a host opens it for reading, then reports that under the lock.
 * Destruction restores the environment first, then releases the thread and lastly the hosts.
 */
#include "testing/powerpoint_host_fixture.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Vorlane::Testing {

bool RegisterPowerPointHost(const std::string& program)
{
    std::string option = "/regserver";
    char* argv[] = {const_cast<char*>(program.c_str()), option.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so only other errors give up.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<pid_t> ComServerProcesses(const std::filesystem::path& root)
{
    std::vector<pid_t> pids;
    std::error_code ec;
    // A folder that cannot be opened sets ec and yields no entries, so the result is empty rather
    // than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(root / "run" / "com", ec)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        // For "1234.sock" strtol gives 1234 and leaves ".sock", which is accepted; "12a.sock"
        // leaves "a.sock" and is skipped.
        if (pid > 0 && pid != ::getpid() && std::string(end) == ".sock")
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

bool ProcessEndsWithin(pid_t pid, int limitMs)
{
    // The descriptor becomes readable when the process ends, so this also works for processes that
    // are not children of this one, where waitpid would fail.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true; // gone already
    pollfd ended{fd, POLLIN, 0};
    const bool gone = ::poll(&ended, 1, limitMs) == 1;
    ::close(fd);
    return gone;
}

HungPowerPointStart::HungPowerPointStart(const std::filesystem::path& folder)
    : m_pipe(folder / "hung-host-logging.properties")
{
    std::error_code ec;
    // mkfifo fails on an existing name, so a leftover pipe has to go first.
    std::filesystem::remove(m_pipe, ec);
    if (::mkfifo(m_pipe.c_str(), 0600) != 0)
        return;
    if (const char* previous = std::getenv("LOG4CXX_CONFIGURATION"))
        m_previous = previous;
    // Read by the hosts spawned from now on; this process is configured already.
    ::setenv("LOG4CXX_CONFIGURATION", m_pipe.c_str(), 1);
    // Opening for writing returns once a host opens the pipe to read it.
    m_opener = std::thread([this] {
        int fd = -1;
        // O_CLOEXEC keeps hosts spawned later from inheriting the write end; with a copy of their
        // own they would never read the end of the file.
        while ((fd = ::open(m_pipe.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(m_lock);
        m_writer = fd;
        m_opened = true;
        m_changed.notify_all();
    });
}

HungPowerPointStart::~HungPowerPointStart()
{
    // No thread means the pipe was not created and the environment was not touched, so there is
    // nothing to undo.
    if (!m_opener.joinable())
        return;
    if (m_previous)
        ::setenv("LOG4CXX_CONFIGURATION", m_previous->c_str(), 1);
    else
        ::unsetenv("LOG4CXX_CONFIGURATION");
    // No host came: a reader of our own lets the opener return.
    const int reader = ::open(m_pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Joined before m_writer is read without the lock, and before our reader closes, since the
    // opener may still need it.
    m_opener.join();
    if (reader >= 0)
        ::close(reader);
    if (m_writer >= 0)
        ::close(m_writer); // the hosts read the end of an empty configuration
    std::error_code ec;
    std::filesystem::remove(m_pipe, ec);
}

bool HungPowerPointStart::WaitHung(int limitMs)
{
    std::unique_lock lock(m_lock);
    // Testing m_opened covers a host that came before this call as well as spurious wakeups;
    // m_writer stays negative if the open failed.
    return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_opened; }) &&
           m_writer >= 0;
}

} // namespace Vorlane::Testing
