// vorlane-service-host <service name>
//
// Runs one service's process for the Service Control Manager stand-in:
// reads its ImagePath, starts the program with the dispatcher's environment,
// records start pending, and watches the process. A process that ends
// without having reported stopped is recorded as stopped with
// ERROR_PROCESS_ABORTED, and the failure actions decide whether it is
// restarted after their delay.

#include "platform/win32/format.h"
#include "platform/win32/process_info.h"
#include "platform/win32/service_internal.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Supervises one service process from its first start to its final stop. main loops over the same
// path: read the configuration, split the image path, let Launch fork and exec the program, block
// in waitpid, then judge the end from the status file. That file is shared with the service
// process and the client calls, so a record counts as the child's own only when its pid matches.
// The start descriptor is handed to the first child and then closed here, so a restart answers no
// starter.
extern char** environ;

namespace {

using Win32::Services::FailureActions;

// The image path's arguments; empty when the first is no absolute path of a
// program that exists (no search, no shorter prefix is tried).
std::vector<std::string> ImageArguments(const std::wstring& imagePath)
{
    // A path with blanks needs quotes: "/opt/my app/svc" -k yields two arguments, while the
    // unquoted form yields /opt/my first and is refused unless that is itself a program.
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(imagePath.c_str(), &count);
    std::vector<std::string> args;
    for (int i = 0; argv && i < count; ++i)
        args.push_back(Win32::ToUtf8(argv[i]));
    LocalFree(argv);
    if (args.empty() || args[0].empty() || args[0][0] != '/')
        return {};
    struct stat st {};
    // A directory can pass the execute test too, so the regular file test is needed as well. stat
    // follows links, so a link to a program is accepted.
    if (::stat(args[0].c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(args[0].c_str(), X_OK) != 0)
        return {};
    return args;
}

// Replaces the whole record, so details the service reported earlier, such as its accepted
// controls, do not survive. Callers pass pid 0 with the stopped state, since no process belongs to
// it.
bool WriteStatus(const std::wstring& name, DWORD type, DWORD state, DWORD exitCode, long pid)
{
    Win32::ServiceStatusRecord record;
    record.status.dwServiceType = type;
    record.status.dwCurrentState = state;
    record.status.dwWin32ExitCode = exitCode;
    record.status.dwWaitHint = state == SERVICE_START_PENDING ? 2000 : 0;
    record.pid = pid;
    record.uid = static_cast<long>(::getuid());
    record.hostPid = static_cast<long>(::getpid());
    return Win32::Services::WriteStatusRecord(name, record);
}

// Starts the program once; its pid, or -1 with the start's error.
pid_t Launch(const std::wstring& name, const std::vector<std::string>& args, DWORD type, int startFd, DWORD& error)
{
    // go holds the child back until its status is recorded; failed carries the errno of a failed
    // execve. Both are close-on-exec, so a successful execve closes the child's end of failed and
    // the host reads end of file.
    int go[2];
    int failed[2];
    if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(failed, O_CLOEXEC) != 0) {
        error = Win32::ErrorFromErrno(errno);
        return -1;
    }
    const std::string stem = Win32::Services::ServiceFileStem(name);
    const std::string output = Win32::ServiceRunFolder() + "/" + stem + ".out";

    // The host's own environment may still name a start descriptor that was closed before a
    // restart, so the three handshake variables are dropped and added afresh. Everything that
    // allocates is done before the fork, leaving the child little more than system calls.
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind(std::string(Win32::Services::kStartFdEnv) + "=", 0) == 0
            || text.rfind(std::string(Win32::Services::kServiceNameEnv) + "=", 0) == 0
            || text.rfind(std::string(Win32::Services::kHostPidEnv) + "=", 0) == 0)
            continue;
        env.push_back(text);
    }
    env.push_back(std::string(Win32::Services::kServiceNameEnv) + "=" + Win32::ToUtf8(name));
    env.push_back(std::string(Win32::Services::kHostPidEnv) + "=" + std::to_string(::getpid()));
    if (startFd >= 0)
        env.push_back(std::string(Win32::Services::kStartFdEnv) + "=" + std::to_string(startFd));
    // These pointers refer into env's strings, so env must not change from here until execve.
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        error = Win32::ErrorFromErrno(errno);
        return -1;
    }
    if (child == 0) {
        // Wait until the host has recorded start pending.
        ::close(go[1]);
        ::close(failed[0]);
        // Nobody writes to go: the read returns 0 when the host closes its end, or dies. The child
        // closes its own copy of the write end first, or it would wait for itself for ever.
        char byte = 0;
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        const int in = ::open("/dev/null", O_RDONLY);
        // Appending keeps the output of earlier runs when the service is restarted.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0)
            ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        // main marked the descriptor close-on-exec; the flag is cleared in the child alone, so the
        // number in the environment is still open in the new program.
        if (startFd >= 0)
            ::fcntl(startFd, F_SETFD, 0);
        ::execve(argv[0], argv.data(), envp.data());
        const int code = errno;
        [[maybe_unused]] const ssize_t n = ::write(failed[1], &code, sizeof code);
        ::_exit(127);
    }
    ::close(go[0]);
    ::close(failed[1]);
    // Must come before go is closed. Otherwise the service could report its own state first and
    // have it overwritten by start pending.
    WriteStatus(name, type, SERVICE_START_PENDING, 0, child);
    ::close(go[1]);
    int code = 0;
    ssize_t n = 0;
    // Blocks until execve has succeeded or failed: 0 bytes mean the program runs, a whole int is
    // the errno.
    while ((n = ::read(failed[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(failed[0]);
    if (n == static_cast<ssize_t>(sizeof code)) {
        // The failed child exits by itself; collecting it here keeps it from staying a zombie, as
        // main gets no pid to wait for.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = code == ENOENT ? ERROR_FILE_NOT_FOUND : Win32::ErrorFromErrno(code);
        return -1;
    }
    return child;
}

} // namespace

// Exits with 2 on bad arguments, 1 when the service could not be started or ended without a
// restart, and 0 when it reported stopped or already runs again through someone else.
int main(int argc, char** argv)
{
    if (argc != 2 || !*argv[1])
        return 2;
    const std::wstring name = Win32::WideFromUtf8(argv[1]);
    int startFd = -1;
    if (const char* text = std::getenv(Win32::Services::kStartFdEnv)) {
        startFd = std::atoi(text);
        ::fcntl(startFd, F_SETFD, FD_CLOEXEC);
    }

    unsigned failures = 0;
    auto lastFailure = std::chrono::steady_clock::now();
    for (;;) {
        std::wstring imagePath;
        DWORD type = SERVICE_WIN32_OWN_PROCESS;
        FailureActions actions;
        // Read again on each turn, so an image path changed during the restart delay takes effect
        // and a deleted service ends the loop.
        if (!Win32::Services::ReadServiceLaunchConfig(name, imagePath, type, actions)) {
            Win32::Services::WriteStartResult(startFd, ERROR_SERVICE_DOES_NOT_EXIST);
            return 1;
        }
        const std::vector<std::string> args = ImageArguments(imagePath);
        // Stands when ImageArguments returns nothing; Launch replaces it with its own error.
        DWORD error = ERROR_FILE_NOT_FOUND;
        const pid_t child = args.empty() ? -1 : Launch(name, args, type, startFd, error);
        if (child < 0) {
            WriteStatus(name, type, SERVICE_STOPPED, error, 0);
            Win32::Services::WriteStartResult(startFd, error);
            return 1;
        }
        // The service answers the starter itself once its dispatcher connects.
        if (startFd >= 0) {
            ::close(startFd);
            // With the host's copy closed, a service that dies unanswered ends the starter's pipe
            // at once instead of letting it run into the time-out. The -1 keeps later turns from
            // passing on a closed number.
            startFd = -1;
        }

        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        Win32::ServiceStatusRecord record;
        const bool reported = Win32::ReadServiceStatusRecord(name, record) && record.pid == child
                              && record.status.dwCurrentState == SERVICE_STOPPED;
        if (reported)
            return 0;
        WriteStatus(name, type, SERVICE_STOPPED, ERROR_PROCESS_ABORTED, 0);

        // Failure actions: the n-th failure takes the n-th action, later ones the last.
        const auto now = std::chrono::steady_clock::now();
        // The period is counted in seconds between failures. With 60, a failure 70 seconds after
        // the last one sets the count to 0 and then 1, so the first action applies again; INFINITE
        // never resets.
        if (actions.resetPeriod != INFINITE && failures > 0
            && now - lastFailure > std::chrono::seconds(actions.resetPeriod))
            failures = 0;
        lastFailure = now;
        ++failures;
        if (actions.actions.empty())
            return 1;
        // With three actions, failure 2 takes index 1 and failure 5 takes min(5, 3) - 1 = 2. The
        // empty list was handled above, so the index cannot fall below 0.
        const SC_ACTION action = actions.actions[std::min<std::size_t>(failures, actions.actions.size()) - 1];
        if (action.Type != SC_ACTION_RESTART)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(action.Delay));
        // Someone may have started it meanwhile, or removed it.
        Win32::ServiceStatusRecord current;
        // A record that is stopped, or whose process is gone, leads to another turn. Otherwise
        // this host withdraws, so that the service does not run twice.
        if (Win32::ReadServiceStatusRecord(name, current) && current.status.dwCurrentState != SERVICE_STOPPED
            && Win32::Services::ProcessAlive(current.pid))
            return 0;
    }
}
