// Cross-process SendMessageW round trips against a raw AF_UNIX request/reply of
// the same sizes between the same two processes, with the within-process
// cross-thread send for reference. The two take turns in rounds, so that a
// change in the machine's load falls on both alike; prints round trips per
// second of each round and the median of the rounds' ratios.
//
// The program starts a copy of itself ("serve") in a private root: the copy
// makes a window that answers wParam + 1 and runs a raw echo on its own thread.

#include "platform/ui/ui.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn, so that the copy inherits VORLANE_ROOT from this process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A stream socket keeps no message boundaries, so both ends must read and write exactly these
// sizes or the exchange would stall.
constexpr std::size_t kRequestBytes = 68;   // a request frame
constexpr std::size_t kReplyBytes = 24;     // a reply frame

LRESULT AnswerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER)
        return static_cast<LRESULT>(wParam + 1);
    return DefWindowProc(window, message, wParam, lParam);
}

// Window classes belong to a process, so both the serving copy and the measuring process call this
// before they create a window.
void RegisterBenchClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = AnswerProc;
    wc.lpszClassName = L"ProcessBenchWindow";
    RegisterClassExW(&wc);
}

// Reads exactly size bytes, looping because a stream may deliver a 68-byte request as 40 and then
// 28. The end of the stream or an error gives false.
bool ReadAll(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process. A short count is reported as failure.
    return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

sockaddr_un EchoAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds into a zeroed structure, so the path stays
    // terminated; a longer one would be cut off. The path main builds has 38 characters.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Body of the serving copy. Both the window and the listening socket are ready before the handle
// is printed, because the parent connects and sends as soon as it has read that line. If the
// socket cannot be set up, nothing is printed and the parent finds no window.
int Serve(const std::string& echoPath)
{
    RegisterBenchClass();
    HWND window = CreateWindowExW(0, L"ProcessBenchWindow", L"bench", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = EchoAddress(echoPath);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0)
        return 2;
    // The raw echo has a thread of its own, as this one must stay in the message loop to answer
    // sends. It accepts a single connection and ends when the peer closes it.
    std::thread echo([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        unsigned char request[kRequestBytes], reply[kReplyBytes] = {};
        while (ReadAll(fd, request, sizeof request))
            if (!WriteAll(fd, reply, sizeof reply))
                break;
        ::close(fd);
    });
    echo.detach();
    // The handle travels as a decimal number on standard output, which is the parent's pipe. The
    // flush is needed because output to a pipe is buffered and the loop below would otherwise hold
    // it back.
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)));
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

// One connection to the serving process's raw echo, kept for every round.
int ConnectEcho(const std::string& echoPath)
{
    // The echo accepts just one connection, so the warm-up and the rounds must share this
    // descriptor; a second one could connect but would wait for its reply without end.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = EchoAddress(echoPath);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    return fd;
}

double RawTripsPerSecond(int fd, long count)
{
    unsigned char request[kRequestBytes] = {}, reply[kReplyBytes];
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i)
        if (!WriteAll(fd, request, sizeof request) || !ReadAll(fd, reply, sizeof reply))
            std::abort();
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

double SendTripsPerSecond(HWND window, long count)
{
    const auto start = Clock::now();
    // A correct answer is at least 1, so a send that fails and returns 0 is caught here along with
    // a wrong answer.
    for (long i = 0; i < count; ++i)
        if (SendMessageW(window, WM_USER, static_cast<WPARAM>(i), 0) != i + 1)
            std::abort();
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

double CrossThreadTripsPerSecond(long count)
{
    // Both are written by the receiver and read here. id is stored last, so once it is non-zero
    // the window handle is set as well.
    std::atomic<HWND> window{nullptr};
    std::atomic<DWORD> id{0};
    std::thread receiver([&] {
        window = CreateWindowExW(0, L"ProcessBenchWindow", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                 nullptr);
        id = GetCurrentThreadId();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        DestroyWindow(window);
    });
    while (!id)
        std::this_thread::yield();
    const double rate = SendTripsPerSecond(window, count);
    PostThreadMessageW(id, WM_QUIT, 0, 0);
    receiver.join();
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before anything else so that the copy uses the root it inherited and does not make one
    // of its own.
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0)
        return Serve(argv[2]);
    const long count = argc > 1 ? std::atol(argv[1]) : 20000;

    char pattern[] = "/tmp/ui-process-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    // The root goes into the environment before the copy is spawned and before the first window
    // call, so that both processes share it.
    const std::string root = pattern;
    ::setenv("VORLANE_ROOT", root.c_str(), 1);
    const std::string echoPath = root + "/echo.sock";

    int out[2];
    if (::pipe(out) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy's standard output becomes the write end of the pipe. The parent closes its own
    // write end after the spawn, so that the read below meets the end of the stream if the copy
    // dies early.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe", serve = "serve", path = echoPath;
    char* childArgs[] = {argv[0], serve.data(), path.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, self.c_str(), &actions, nullptr, childArgs, environ) != 0)
        return 1;
    ::close(out[1]);
    // Zero-filled and read up to the last byte but one, so the text stays terminated. Reading byte
    // by byte stops at the newline; a 64-bit handle needs at most 20 digits.
    char line[64] = {};
    std::size_t used = 0;
    while (used + 1 < sizeof line && ::read(out[0], line + used, 1) == 1 && line[used] != '\n')
        ++used;
    const HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::strtoull(line, nullptr, 10)));
    // An empty line converts to a null handle, so a copy that failed to start its service ends up
    // here too.
    if (!IsWindow(window)) {
        std::fprintf(stderr, "the serving process has no window\n");
        return 1;
    }
    RegisterBenchClass();

    // Warm up both paths, then measure them in turns.
    const int echo = ConnectEcho(echoPath);
    // A tenth of the count is enough to warm up, 2001 trips for 20000; the + 1 keeps it above zero
    // for small counts.
    SendTripsPerSecond(window, count / 10 + 1);
    RawTripsPerSecond(echo, count / 10 + 1);
    constexpr int kRounds = 5;
    std::vector<double> ratios;
    for (int round = 1; round <= kRounds; ++round) {
        const double raw = RawTripsPerSecond(echo, count);
        const double ours = SendTripsPerSecond(window, count);
        std::printf("round %d: cross-process SendMessageW %9.0f round trips/s, raw AF_UNIX request/reply %9.0f "
                    "round trips/s (%zu/%zu bytes)\n",
                    round, ours, raw, kRequestBytes, kReplyBytes);
        // Each ratio pairs two measurements taken one right after the other, so a slow spell of
        // the machine tends to affect both and largely cancels out.
        ratios.push_back(ours / raw);
    }
    ::close(echo);
    const double thread = CrossThreadTripsPerSecond(count);
    std::printf("cross-thread SendMessageW:  %9.0f round trips/s (same process, for reference)\n", thread);

    std::sort(ratios.begin(), ratios.end());
    double load[1] = {0};
    std::printf("median of %d rounds; load %.2f\n", kRounds, getloadavg(load, 1) == 1 ? load[0] : -1.0);
    // With five sorted ratios, index 5 / 2 = 2 is the middle one: 0.41, 0.44, 0.45, 0.47, 0.60
    // gives 0.45, and the one outlier has no effect.
    std::printf("ratio %.2f cross-process SendMessageW / raw request-reply (aim 0.5)\n", ratios[kRounds / 2]);

    PostMessageW(window, WM_QUIT, 0, 0);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    // Removed after waitpid has seen the copy end, since the copy works below this root while it
    // runs.
    std::filesystem::remove_all(root);
    return 0;
}
