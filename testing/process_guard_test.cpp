#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace Vorlane::Testing;

// A test program that starts a long sleeper holding its output, reports the
// sleeper's pid and then dies by SIGKILL, as a test killed from outside does.
int StartSleeperAndDie(const std::vector<std::string>&)
{
    pid_t sleeper = -1;
    char sleep[] = "sleep", forever[] = "600";
    char* argv[] = {sleep, forever, nullptr};
    if (::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ) != 0)
        return 2;
    std::printf("%d\n", static_cast<int>(sleeper));
    std::fflush(stdout);
    ::raise(SIGKILL);
    return 3;
}
const ChildMainRegistration registration("sleeper-then-die", StartSleeperAndDie);

// Reads the pipe until every holder of its write end is gone; false after the bound.
bool ReadsToTheEnd(int fd, std::string& text, int boundMs)
{
    pollfd readable{fd, POLLIN, 0};
    char buffer[256];
    for (;;) {
        const int ready = ::poll(&readable, 1, boundMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return n == 0;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Starts a program of its own that dies after starting a sleeper, and waits
// for the sleeper's end.
void KilledProgramsSleeperEnds(bool inputClosed)
{
    // A program of its own, not one of this program's children: its environment
    // carries no token, so it guards its own tree.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VORLANE_TEST_GUARD=", 19) != 0)
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe", childSwitch[] = "--vorlane-child", name[] = "sleeper-then-die";
    char* argv[] = {self, childSwitch, name, nullptr};

    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    if (inputClosed)
        posix_spawn_file_actions_addclose(&actions, 0);
    pid_t program = -1;
    std::fflush(nullptr);
    const int error = ::posix_spawn(&program, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ASSERT_EQ(error, 0) << std::strerror(error);

    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    // The sleeper held the pipe's write end: the end of the pipe is its end.
    std::string text;
    EXPECT_TRUE(ReadsToTheEnd(output[0], text, 30000)) << "the sleeper still runs: " << text;
    ::close(output[0]);
    const pid_t sleeper = static_cast<pid_t>(std::atoi(text.c_str()));
    ASSERT_GT(sleeper, 0) << "no sleeper started: " << text;
    if (::kill(sleeper, 0) == 0)
        ::kill(sleeper, SIGKILL);
}

TEST(ProcessGuard, WhatAKilledTestProgramStartedEndsWithIt)
{
    // Closed standard input gives the guard's pidfd the number 0.
    for (bool inputClosed : {false, true}) {
        SCOPED_TRACE(inputClosed ? "standard input closed" : "standard input open");
        KilledProgramsSleeperEnds(inputClosed);
    }
}

} // namespace
