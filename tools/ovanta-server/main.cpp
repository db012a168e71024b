// ovanta-server: the Ovanta test server as a program. Prints its endpoint URL
// once listening and runs until SIGTERM or SIGINT.

#include "tools/ovanta-server/command_line.h"
#include "tools/ovanta-server/server.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

int main(int argc, char** argv)
{
    using namespace Vorlane::OvantaServer;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ServerConfig config;
    std::string error;
    if (!ParseCommandLine(arguments, config, error)) {
        std::fprintf(stderr, "ovanta-server: %s\n%s", error.c_str(), Usage());
        return 2;
    }

    // The stop signals are taken by sigwait; every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Server server(config);
    if (!server.Start(error)) {
        std::fprintf(stderr, "ovanta-server: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", server.SelfUrl().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}
