/*
 * Runs a private PulseAudio daemon in a temporary folder, with a null sink and a sine source, and
 * points this process at it through PULSE_SERVER. Construction throws nothing of its own on
 * failure: it leaves the reason in m_error and the server address empty. Commands are run as child
 * processes against that address, each under a single deadline. The daemon and the optional
 * recorder that keeps the sink busy live until Stop, which has to come before the folder is
 * removed.
 */
#include "testing/pulse_daemon.h"
#include "testing/child_wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Vorlane::Testing {
namespace {

using Clock = std::chrono::steady_clock;

// Starts words[0] from PATH with env; stdout to outFd (or /dev/null), stderr to errFd (or /dev/null).
pid_t Spawn(std::vector<std::string> words, std::vector<std::string> env, int outFd, int errFd)
{
    // The pointer arrays refer to the strings in words and env, which are taken by value to be
    // writable. They are built before the fork because allocating in the child could deadlock on a
    // lock held by another thread.
    std::vector<char*> argv, envp;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);   // its own group: nothing meant for the tests reaches it
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(outFd >= 0 ? outFd : null, 1);
        ::dup2(errFd >= 0 ? errFd : null, 2);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

std::vector<std::string> Environment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Inherited entries with an overridden name are dropped, not just followed by the new one,
        // since a lookup usually takes the first match. With "HOME=/tmp/x" as override,
        // "HOME=/home/u" goes and "HOMEPAGE=y" stays.
        for (const std::string& o : overrides)
            replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

bool Accepts(const std::string& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is left out of the copy, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    // A socket file may exist without anyone listening, so only a successful connect counts.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

PulseDaemon::PulseDaemon()
{
    char folder[] = "/tmp/vorlane-pulse.XXXXXX";
    if (!::mkdtemp(folder)) {
        m_error = "mkdtemp failed";
        return;
    }
    m_folder = folder;
    const std::string socketPath = m_folder + "/native";
    const int log = ::open((m_folder + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // As root, the daemon runs per user only with --system=no; no pid file,
    // no exit on idle or by request, no shared memory between test processes.
    m_pid = Spawn({"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--disallow-exit",
                   "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                   "-L", "module-native-protocol-unix socket=" + socketPath + " auth-anonymous=1",
                   "-L", std::string("module-null-sink sink_name=") + kSink + " rate=48000",
                   "-L", std::string("module-sine-source source_name=") + kSine + " rate=48000 frequency=" +
                             std::to_string(kSineHz)},
                  Environment({"PULSE_RUNTIME_PATH=" + m_folder, "PULSE_STATE_PATH=" + m_folder, "HOME=" + m_folder,
                               "XDG_RUNTIME_DIR=" + m_folder, "XDG_CONFIG_HOME=" + m_folder}),
                  -1, log);
    // The daemon has its own copy as standard error, so this one is no longer needed.
    if (log >= 0)
        ::close(log);
    if (m_pid < 0) {
        m_error = "fork failed";
        return;
    }
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end && !Accepts(socketPath)) {
        int status = 0;
        // Notices a daemon that exits early, for example with 127 when the program is missing,
        // instead of waiting the full 20 seconds. The child is reaped by this call, so the pid is
        // forgotten and Stop cannot signal a process that reuses the number.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Set before the check below, because Run passes m_server to pactl.
    m_server = "unix:" + socketPath;
    std::string sources;
    // A connection alone does not show that the modules loaded, so the source list must also name
    // the sine source. If this fails while the daemon runs, m_pid stays set and Stop still ends
    // it.
    if (m_pid < 0 || Run({"pactl", "list", "short", "sources"}, &sources) != 0 || sources.find(kSine) == std::string::npos) {
        std::ifstream in(m_folder + "/log");
        std::stringstream text;
        text << in.rdbuf();
        m_error = "pulseaudio did not start (is it installed?): " + text.str();
        m_server.clear();
        return;
    }
    ::setenv("PULSE_SERVER", m_server.c_str(), 1);
}

PulseDaemon::~PulseDaemon()
{
    Stop();
    // PULSE_SERVER stays, naming the server that went: clients fail as when a
    // server goes, never reach the user's, and the next daemon's setenv only
    // replaces the value. Removing it and adding it again reallocates the
    // environment while the process's client threads read it.
    std::error_code ignored;
    // The folder name is empty when mkdtemp failed. The error code keeps a failed removal from
    // throwing out of the destructor.
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder, ignored);
}

void PulseDaemon::Stop()
{
    // The recorder is a client of the daemon, so it is ended while its server still runs.
    if (m_keeper > 0) {
        ::kill(m_keeper, SIGTERM);
        WaitChildFor(m_keeper, 5000);
        m_keeper = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        WaitChildFor(m_pid, 5000);
    }
    m_pid = -1;
}

int PulseDaemon::Run(const std::vector<std::string>& arguments, std::string* output, int timeoutMs) const
{
    int fds[2];
    // Close-on-exec keeps the pipe's original descriptors out of the command; it gets only the
    // copy on standard output. Once the parent closes its write end too, the read below sees the
    // end when the last writer is gone.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = Spawn(arguments, Environment({"PULSE_SERVER=" + m_server, "HOME=" + m_folder}), fds[1], -1);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string text;
    // One deadline covers both reading and waiting: with 5000 ms, output that ends after 1200 ms
    // leaves about 3800 ms for the exit.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupting signal goes back to the top, where the remaining time is
        // worked out again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // After a timeout this is whatever had arrived by then.
    if (output)
        *output = text;
    return WaitChildFor(pid, std::max<int>(0, static_cast<int>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count())));
}

bool PulseDaemon::KeepSinkPlaying(int timeoutMs)
{
    if (!Running())
        return false;
    const std::string monitor = std::string(kSink) + ".monitor";
    const std::vector<std::string> record = {"parec", "-d", monitor, "--latency-msec=10", "--raw",
                                             "--rate=48000", "--channels=1", "--format=s16le"};
    // A recorder from an earlier call is kept, so repeated calls do not pile up processes.
    if (m_keeper < 0)
        m_keeper = Spawn(record, Environment({"PULSE_SERVER=" + m_server, "HOME=" + m_folder}), -1, -1);
    if (m_keeper < 0)
        return false;
    // 20 ms of the monitor come once the sink renders in short blocks.
    std::string command;
    // The words are joined without quoting, so they must stay free of spaces and characters
    // special to the shell.
    for (const std::string& word : record)
        command += word + " ";
    // 48000 samples a second of 2 bytes on one channel are 96000 bytes a second, so 20 ms make
    // 1920 bytes. head then exits and this second recorder loses its reader, while m_keeper goes
    // on recording.
    return Run({"sh", "-c", command + "| head -c 1920 > /dev/null"}, nullptr, timeoutMs) == 0;
}

} // namespace Vorlane::Testing
