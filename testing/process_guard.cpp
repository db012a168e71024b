#include "testing/process_guard.h"

#include "testing/valgrind.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vorlane::Testing {

namespace {

constexpr char kTokenName[] = "VORLANE_TEST_GUARD";

// The guard runs after fork; it keeps to system calls and static buffers.
char g_needle[96];
size_t g_needleLength = 0;
char g_environment[2 * 1024 * 1024 + 1];   // the kernel's limit for arguments and environment
char g_entries[64 * 1024];

bool CarriesToken(const char* pid)
{
    char path[sizeof "/proc//environ" + 256];
    std::snprintf(path, sizeof path, "/proc/%s/environ", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t length = 0;
    for (;;) {
        const ssize_t n = ::read(fd, g_environment + length, sizeof g_environment - 1 - length);
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    // Entries are NUL-separated: the token must be a whole entry.
    for (size_t at = 0; at + g_needleLength <= length;) {
        const char* entry = g_environment + at;
        const size_t entryLength = ::strnlen(entry, length - at);
        if (entryLength == g_needleLength && std::memcmp(entry, g_needle, g_needleLength) == 0)
            return true;
        at += entryLength + 1;
    }
    return false;
}

// Kills every process carrying the token; returns how many it had not killed before.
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
            if (pid == self || !CarriesToken(name))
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
    // A process may fork while it is being looked for: look until a pass finds
    // nobody new.
    static pid_t killed[4096];
    int killedCount = 0;
    for (int pass = 0; pass < 64 && KillMarked(killed, killedCount, 4096) > 0; ++pass) {
    }
    ::_exit(0);
}

} // namespace

void GuardProcessTree()
{
    if (std::getenv(kTokenName) || RunningUnderValgrind())
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char token[48];
    std::snprintf(token, sizeof token, "%d-%lld.%09ld", static_cast<int>(::getpid()),
                  static_cast<long long>(now.tv_sec), now.tv_nsec);
    g_needleLength = static_cast<size_t>(std::snprintf(g_needle, sizeof g_needle, "%s=%s", kTokenName, token));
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
    ::setenv(kTokenName, token, 1);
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
