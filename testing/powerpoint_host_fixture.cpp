#include "testing/powerpoint_host_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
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
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<pid_t> ComServerProcesses(const std::filesystem::path& root)
{
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root / "run" / "com", ec)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (pid > 0 && pid != ::getpid() && std::string(end) == ".sock")
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

bool ProcessEndsWithin(pid_t pid, int limitMs)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true; // gone already
    pollfd ended{fd, POLLIN, 0};
    const bool gone = ::poll(&ended, 1, limitMs) == 1;
    ::close(fd);
    return gone;
}

} // namespace Vorlane::Testing
