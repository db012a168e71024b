#include "testing/process_guard.h"

#include "testing/valgrind.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vorlane::Testing {

namespace {

constexpr char kTokenName[] = "VORLANE_TEST_GUARD";
// Set beside the token for the one exec of the program itself that starts its guard.
constexpr char kStartName[] = "VORLANE_TEST_GUARD_START";

// The guard runs after fork; it keeps to system calls and static buffers.
char g_needle[96];
size_t g_needleLength = 0;
char g_environment[2 * 1024 * 1024 + 1];   // the kernel's limit for arguments and environment
char g_entries[64 * 1024];

enum class Mark { None, Token, Exec };

// True while the process is between replacing its memory in exec and laying
// out its new environment: /proc shows no environment yet.
bool InExec(const char* pid)
{
    char path[sizeof "/proc//stat" + 256];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[4096];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    stat[n] = '\0';
    // "pid (comm) state ..." - comm may hold spaces and parentheses.
    const char* at = std::strrchr(stat, ')');
    if (!at || at[1] != ' ')
        return false;
    at += 2;
    const char state = *at;
    if (state == 'Z' || state == 'X')
        return false;
    unsigned long long flags = 0, envEnd = 0;
    for (int field = 3; *at && field <= 51; ++field) {
        if (field == 9)
            flags = std::strtoull(at, nullptr, 10);
        if (field == 51)
            envEnd = std::strtoull(at, nullptr, 10);
        const char* space = std::strchr(at, ' ');
        if (!space)
            break;
        at = space + 1;
    }
    constexpr unsigned long long kKernelThread = 0x00200000;
    return (flags & kKernelThread) == 0 && envEnd == 0;
}

Mark MarkOf(const char* pid)
{
    char path[sizeof "/proc//environ" + 256];
    std::snprintf(path, sizeof path, "/proc/%s/environ", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Mark::None;
    size_t length = 0;
    for (;;) {
        const ssize_t n = ::read(fd, g_environment + length, sizeof g_environment - 1 - length);
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    if (length == 0)
        return InExec(pid) ? Mark::Exec : Mark::None;
    // Entries are NUL-separated: the token must be a whole entry.
    for (size_t at = 0; at + g_needleLength <= length;) {
        const char* entry = g_environment + at;
        const size_t entryLength = ::strnlen(entry, length - at);
        if (entryLength == g_needleLength && std::memcmp(entry, g_needle, g_needleLength) == 0)
            return Mark::Token;
        at += entryLength + 1;
    }
    return Mark::None;
}

// Kills every process carrying the token; returns how many it had not killed
// before, plus how many it could not tell yet because they were in exec.
int KillMarked(pid_t* killed, int& killedCount, int capacity)
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return 0;
    const pid_t self = ::getpid();
    int fresh = 0;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, proc, g_entries, sizeof g_entries);
        if (n <= 0)
            break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(g_entries + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] < '0' || name[0] > '9')
                continue;
            const pid_t pid = static_cast<pid_t>(std::atol(name));
            if (pid == self)
                continue;
            const Mark mark = MarkOf(name);
            if (mark == Mark::Exec)
                ++fresh;
            if (mark != Mark::Token)
                continue;
            ::kill(pid, SIGKILL);
            bool known = false;
            for (int i = 0; i < killedCount && !known; ++i)
                known = killed[i] == pid;
            if (!known) {
                ++fresh;
                if (killedCount < capacity)
                    killed[killedCount++] = pid;
            }
        }
    }
    ::close(proc);
    return fresh;
}

[[noreturn]] void RunGuard(int programFd)
{
    ::setsid();
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(signal, SIG_IGN);
    // Hold nothing of the program's: not the runner's output pipe, no socket.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (programFd != 3) {
        ::dup2(programFd, 3);
        programFd = 3;
    }
    ::syscall(SYS_close_range, 4U, ~0U, 0U);

    pollfd wait{programFd, POLLIN, 0};
    while (::poll(&wait, 1, -1) < 0) {
    }
    // A process may fork or be in exec while it is being looked for: look until
    // a pass finds nobody new and nobody undecided (for ten seconds at most).
    static pid_t killed[4096];
    int killedCount = 0;
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (KillMarked(killed, killedCount, 4096) > 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 10)
            break;
        ::sched_yield();
    }
    ::_exit(0);
}

} // namespace

void GuardProcessTree(char** argv)
{
    if (RunningUnderValgrind())
        return;
    const char* token = std::getenv(kTokenName);
    const char* start = std::getenv(kStartName);
    if (token && !(start && std::strcmp(start, token) == 0))
        return;
    char fresh[48];
    if (!token) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::snprintf(fresh, sizeof fresh, "%d-%lld.%09ld", static_cast<int>(::getpid()),
                      static_cast<long long>(now.tv_sec), now.tv_nsec);
        token = fresh;
        // The program runs again with the token in the environment it was
        // started with, which /proc shows: a child it starts by vfork shows
        // that one until its own exec.
        ::setenv(kTokenName, token, 1);
        ::setenv(kStartName, token, 1);
        std::fflush(nullptr);
        ::execv("/proc/self/exe", argv);
        std::perror("GuardProcessTree(): execv");
        ::unsetenv(kStartName);
    }
    g_needleLength = static_cast<size_t>(std::snprintf(g_needle, sizeof g_needle, "%s=%s", kTokenName, token));
    ::unsetenv(kStartName);
    // Polls readable once this process has ended, whoever reaps it.
    int programFd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0U));
    if (programFd < 0) {
        std::perror("GuardProcessTree(): pidfd_open");
        return;
    }
    // A program started with a standard stream closed gets the pidfd there,
    // where the guard puts /dev/null.
    if (programFd <= 2) {
        const int moved = ::fcntl(programFd, F_DUPFD_CLOEXEC, 3);
        ::close(programFd);
        if (moved < 0) {
            std::perror("GuardProcessTree(): fcntl");
            return;
        }
        programFd = moved;
    }
    std::fflush(nullptr);
    const pid_t middle = ::fork();
    if (middle == 0) {
        // The guard is this child's child, so it is in nobody's tree of this program.
        if (::fork() == 0)
            RunGuard(programFd);
        ::_exit(0);
    }
    ::close(programFd);
    if (middle < 0) {
        std::perror("GuardProcessTree(): fork");
        ::unsetenv(kTokenName);
        return;
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace Vorlane::Testing
