#include "testing/powerpoint_host_fixture.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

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

} // namespace Vorlane::Testing
