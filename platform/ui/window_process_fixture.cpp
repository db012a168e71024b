/*
 * Starts the helper program with pipes on its stdin and stdout and drives it in lockstep, one
 * command line out and one answer line back. Bytes read past a newline stay in a buffer for the
 * next read, so answers come back in the order they were printed. The destructor asks the helper
 * to exit, polls for its end for about three seconds, and only then kills it.
 */
#include "platform/ui/window_process_fixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace UiTest {

WindowProcess::WindowProcess(const std::vector<std::string>& extra)
{
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these four descriptors out of the new program; the dup2 copies on 0 and
    // 1 do not carry the flag and survive. If the child inherited the write end of its own stdin,
    // it would see no end of input when m_in is closed.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> args{WINDOW_PROCESS_HELPER};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not grow or change from here until the
    // spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, WINDOW_PROCESS_HELPER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
    if (rc != 0)
        throw std::runtime_error("posix_spawn failed");
    // Only the command loop prints "ready"; with extra arguments the first line is left for the
    // caller's ReadLine.
    if (extra.empty() && ReadLine() != "ready")
        throw std::runtime_error("the window process did not start");
}

WindowProcess::~WindowProcess()
{
    if (!m_waited) {
        const std::string bye = "exit\n";
        [[maybe_unused]] const ssize_t n = ::write(m_in, bye.data(), bye.size());
        ::close(m_in);
        m_in = -1;
        // A process that does not end by itself within a few seconds is killed.
        for (int i = 0; i < 300; ++i) {
            int status;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_waited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!m_waited) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    if (m_in >= 0)
        ::close(m_in);
    ::close(m_out);
}

std::string WindowProcess::ReadLine(int timeoutMs)
{
    // One deadline covers the whole line, however many chunks it arrives in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The buffer is searched before polling, since an earlier read may have brought several
        // lines: "4\n7\n" gives "4" now and "7" on the next call, without touching the pipe.
        const std::size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return "";
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            return "";
        char chunk[512];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return "";
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string WindowProcess::Ask(const std::string& command)
{
    const std::string line = command + "\n";
    if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return "";
    return ReadLine();
}

int WindowProcess::Wait()
{
    int status = 0;
    // Once the process has been collected its pid may be reused, so m_waited keeps it from being
    // waited for again.
    if (!m_waited && ::waitpid(m_pid, &status, 0) == m_pid)
        m_waited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string AskUntil(WindowProcess& process, const std::string& command, const std::string& want, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer;
    // Asks at least once; the deadline is checked only between asks, so one slow answer can
    // overrun timeoutMs.
    while ((answer = process.Ask(command)) != want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return answer;
}

} // namespace UiTest
