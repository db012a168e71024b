// A window process driven by tests: reads one command a line on stdin, runs
// it on its UI thread (which runs a message loop) and answers one line on
// stdout. Its windows record what they receive, with the thread they got it on.
//
//   window <class> <style: visible|hidden|minimized> [owner]  -> "<hwnd>"
//   count <hwnd> <message> [wParam]   -> how often the window got it (on the UI thread)
//   offthread                         -> messages that arrived on another thread
//   misordered                        -> "<count> <last>" of message 0x8007 not in wParam order 1, 2, ...
//   send <hwnd> <message> <wParam>    -> "<result> <error>"
//   sendtimeout <hwnd> <message> <ms> -> "<result> <answer> <error>"
//   post <hwnd> <message> <wParam>    -> "<result> <error>"
//   broadcast <registered name>       -> "<result>"
//   register <name>                   -> the message number
//   foreground                        -> GetForegroundWindow
//   setforeground <hwnd>              -> SetForegroundWindow
//   iswindow <hwnd>                   -> IsWindow
//   show <hwnd> <command>             -> ShowWindow
//   pid                               -> this process's id
//   exit
//
// Message 0x8005 answers wParam + 1; 0x8006 sleeps wParam milliseconds first.
// "--as nobody" drops to that account first; "connect <path> <hwnd>" then
// posts a message to hwnd through the endpoint socket at path and prints
// "closed" when the endpoint hung up without a byte.

#include "platform/ui/ui.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

constexpr UINT kCommand = WM_APP + 100;
constexpr UINT kAnswer = 0x8005;
constexpr UINT kSlowAnswer = 0x8006;

DWORD g_uiThread = 0;
std::mutex g_mutex;
std::map<std::tuple<HWND, UINT, WPARAM>, int> g_counts;   // on the UI thread
std::atomic<int> g_offThread{0};
std::atomic<int> g_misordered{0};
WPARAM g_lastInSequence = 0;   // UI thread only
constexpr UINT kSequence = 0x8007;

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (GetCurrentThreadId() != g_uiThread)
        ++g_offThread;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_counts[{window, message, wParam}];
        ++g_counts[{window, message, static_cast<WPARAM>(-1)}];
    }
    if (message == kAnswer)
        return static_cast<LRESULT>(wParam + 1);
    if (message == kSequence) {
        if (wParam != g_lastInSequence + 1)
            ++g_misordered;
        g_lastInSequence = wParam;
    }
    if (message == kSlowAnswer) {
        Sleep(static_cast<DWORD>(wParam));
        return static_cast<LRESULT>(wParam + 1);
    }
    return DefWindowProc(window, message, wParam, lParam);
}

HWND HandleOf(const std::string& text) { return reinterpret_cast<HWND>(std::strtoull(text.c_str(), nullptr, 0)); }
unsigned long long Value(HWND h) { return reinterpret_cast<unsigned long long>(h); }

std::string Run(const std::string& line, bool* quit)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::ostringstream out;
    if (command == "window") {
        std::string className, how, owner;
        in >> className >> how >> owner;
        const std::wstring wide(className.begin(), className.end());
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = wide.c_str();
        RegisterClassExW(&wc);
        const DWORD style = owner.empty() ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_CAPTION;
        HWND w = CreateWindowExW(0, wide.c_str(), wide.c_str(), style, 10, 10, 200, 100,
                                 owner.empty() ? nullptr : HandleOf(owner), nullptr, nullptr, nullptr);
        if (how == "visible" || how == "minimized")
            ShowWindow(w, SW_SHOW);
        if (how == "minimized")
            ShowWindow(w, SW_MINIMIZE);
        out << Value(w);
    } else if (command == "count") {
        std::string h;
        UINT message = 0;
        long long wParam = -1;
        in >> h >> message >> wParam;
        std::lock_guard<std::mutex> lock(g_mutex);
        out << g_counts[{HandleOf(h), message, static_cast<WPARAM>(wParam)}];
    } else if (command == "offthread") {
        out << g_offThread.load();
    } else if (command == "misordered") {
        out << g_misordered.load() << " " << g_lastInSequence;
    } else if (command == "send" || command == "post") {
        std::string h;
        UINT message = 0;
        unsigned long long wParam = 0;
        in >> h >> message >> wParam;
        SetLastError(0);
        const LRESULT r = command == "send" ? SendMessageW(HandleOf(h), message, wParam, 0)
                                            : PostMessageW(HandleOf(h), message, wParam, 0);
        out << r << " " << GetLastError();
    } else if (command == "sendtimeout") {
        std::string h;
        UINT message = 0, ms = 0;
        in >> h >> message >> ms;
        DWORD_PTR answer = 0;
        SetLastError(0);
        const LRESULT r = SendMessageTimeoutW(HandleOf(h), message, 1, 0, SMTO_NORMAL, ms, &answer);
        out << r << " " << answer << " " << GetLastError();
    } else if (command == "broadcast") {
        std::string name;
        in >> name;
        const std::wstring wide(name.begin(), name.end());
        out << PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(wide.c_str()), 0, 0);
    } else if (command == "register") {
        std::string name;
        in >> name;
        const std::wstring wide(name.begin(), name.end());
        out << RegisterWindowMessageW(wide.c_str());
    } else if (command == "foreground") {
        out << Value(GetForegroundWindow());
    } else if (command == "setforeground") {
        std::string h;
        in >> h;
        out << SetForegroundWindow(HandleOf(h));
    } else if (command == "iswindow") {
        std::string h;
        in >> h;
        out << IsWindow(HandleOf(h));
    } else if (command == "show") {
        std::string h;
        int how = 0;
        in >> h >> how;
        out << ShowWindow(HandleOf(h), how);
    } else if (command == "pid") {
        out << ::getpid();
    } else if (command == "exit") {
        *quit = true;
        out << "bye";
    } else {
        out << "unknown";
    }
    return out.str();
}

// As another account: connect to an endpoint, send a frame, report "closed"
// when the endpoint ended the connection without a byte, else "answered".
int TryEndpoint(const std::string& path, std::uint32_t window)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::printf("unreachable %d\n", errno);
        return 0;
    }
    // A well-formed post of WM_USER + 77 to window.
    unsigned char frame[68] = {'U', 'W', 1, 2, 60, 0, 0, 0};
    const std::uint32_t fields[4] = {0, window, 2, WM_USER + 77};
    for (int f = 0; f < 4; ++f)
        for (int b = 0; b < 4; ++b)
            frame[8 + 4 * f + b] = static_cast<unsigned char>(fields[f] >> (8 * b));
    [[maybe_unused]] const ssize_t sent = ::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5000);
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    // An end that closes with our bytes unread resets the connection.
    std::printf("%s\n", n == 0 || (n < 0 && errno == ECONNRESET) ? "closed" : "answered");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--as") == 0) {
            const passwd* account = ::getpwnam(argv[i + 1]);
            if (!account || ::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 ||
                ::setuid(account->pw_uid) != 0)
                return 3;
        }
        if (std::strcmp(argv[i], "connect") == 0 && i + 2 < argc)
            return TryEndpoint(argv[i + 1], static_cast<std::uint32_t>(std::strtoul(argv[i + 2], nullptr, 0)));
    }
    g_uiThread = GetCurrentThreadId();
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);   // the UI thread's queue exists from here on
    std::thread reader([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            PostThreadMessageW(g_uiThread, kCommand, 0, reinterpret_cast<LPARAM>(new std::string(line)));
            if (line == "exit")
                break;
        }
    });
    reader.detach();
    std::printf("ready\n");
    std::fflush(stdout);
    bool quit = false;
    while (!quit && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!msg.hwnd && msg.message == kCommand) {
            std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(msg.lParam));
            std::printf("%s\n", Run(*line, &quit).c_str());
            std::fflush(stdout);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
