// Runs a command with every window on a fresh Xvfb: DISPLAY set to it and
// VORLANE_DISPLAY=x11. Exits with the command's code; 1 when no Xvfb starts.

#include "testing/xvfb.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vorlane_xvfb_run command [arguments]\n");
        return 2;
    }
    Vorlane::Testing::XvfbServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "vorlane_xvfb_run: %s\n", server.Error().c_str());
        return 1;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("vorlane_xvfb_run: fork");
        return 1;
    }
    if (pid == 0) {
        ::setenv("DISPLAY", server.Display().c_str(), 1);
        ::setenv("VORLANE_DISPLAY", "x11", 1);
        ::execv(argv[1], argv + 1);
        std::perror("vorlane_xvfb_run: exec");
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
