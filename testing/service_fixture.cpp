/*
 * Ends the services a test left running and reads service states through the service manager.
 * StopAllServices takes process numbers from the status files under the root, confirms them
 * against /proc, and stops the processes in two rounds, SIGTERM and then SIGKILL, with a bounded
 * wait after each. WaitForServiceState polls QueryService, which opens and closes its own handles
 * each time, so nothing is held between polls.
 */
#include "testing/service_fixture.h"

#include "platform/win32/root.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace Vorlane::Testing {

namespace {

// 0 stands for a number the status file did not give; such a number must not reach kill, where 0
// means the caller's own process group.
struct Running {
    long pid = 0;
    long host = 0;
};

bool Alive(long pid)
{
    // Signal 0 only tests for existence. Just ESRCH counts as gone, since a refusal for lack of
    // permission still means the process exists.
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The program name in parentheses may itself hold spaces and parentheses, so the last one is
    // sought. In "12 (a) b) Z 1" it is at index 8 and the state letter at 10. Z (a zombie) and X
    // (dead) count as gone, so a child nobody has reaped does not hold up WaitGone.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || (text[close + 2] != 'Z' && text[close + 2] != 'X');
}

// Whether pid is a process of this test's root (its VORLANE_ROOT), not a
// stranger that took a recorded number since.
bool OfThisRoot(long pid)
{
    // The entries end in null characters and are compared whole, so root /tmp/a does not match
    // /tmp/ab. When the file cannot be read the answer is false, and the process is not signalled.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string wanted = "VORLANE_ROOT=" + Win32::Root().string();
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry == wanted)
            return true;
    return false;
}

std::vector<Running> ReadAll()
{
    std::vector<Running> all;
    const std::filesystem::path folder = Win32::Root() / "run" / "services";
    std::error_code error;
    // With the error code, a missing folder gives no entries instead of an exception: a test that
    // started no service has nothing to stop.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".status")
            continue;
        std::ifstream in(entry.path());
        Running running;
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("pid=", 0) == 0)
                running.pid = std::stol(line.substr(4));
            else if (line.rfind("host=", 0) == 0)
                running.host = std::stol(line.substr(5));
        }
        all.push_back(running);
    }
    return all;
}

void WaitGone(const std::vector<long>& pids, std::chrono::milliseconds timeout)
{
    // One deadline covers the whole list, so many processes do not multiply the wait. Running out
    // of time is not reported.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (long pid : pids)
        while (Alive(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

void StopAllServices(std::chrono::milliseconds grace)
{
    std::vector<long> services;
    std::vector<long> hosts;
    // Process numbers are reused soon (pid_max may be 32768): only processes
    // that run in this root are signalled.
    for (const Running& running : ReadAll()) {
        const bool serviceAlive = Alive(running.pid) && OfThisRoot(running.pid);
        if (serviceAlive) {
            ::kill(static_cast<pid_t>(running.pid), SIGTERM);
            services.push_back(running.pid);
        }
        // A live service of this root vouches for its host; if the service has gone, the host must
        // pass the same two checks itself.
        if (running.host > 0 && (serviceAlive || (Alive(running.host) && OfThisRoot(running.host))))
            hosts.push_back(running.host);
    }
    WaitGone(services, grace);
    // The host leads its own process group, with the service in it.
    for (long host : hosts) {
        ::kill(static_cast<pid_t>(-host), SIGKILL);
        ::kill(static_cast<pid_t>(host), SIGKILL);
    }
    // Also reaches a service whose status file named no host.
    for (long pid : services)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    std::vector<long> all = services;
    all.insert(all.end(), hosts.begin(), hosts.end());
    WaitGone(all, std::chrono::milliseconds(5000));
}

SERVICE_STATUS_PROCESS QueryService(const std::wstring& serviceName)
{
    // Stays all zero when the manager or the service cannot be opened. State 0 is none of the
    // SERVICE_ states, so WaitForServiceState goes on polling for a service that does not exist
    // yet.
    SERVICE_STATUS_PROCESS status{};
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return status;
    if (SC_HANDLE service = OpenServiceW(manager, serviceName.c_str(), SERVICE_QUERY_STATUS)) {
        DWORD needed = 0;
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                             &needed);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return status;
}

::testing::AssertionResult WaitForServiceState(const std::wstring& serviceName, DWORD state,
                                               std::chrono::milliseconds timeout, SERVICE_STATUS_PROCESS* status)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const SERVICE_STATUS_PROCESS current = QueryService(serviceName);
        if (status)
            *status = current;
        // Checked before the deadline, so even a timeout of 0 reads the status once and can
        // succeed.
        if (current.dwCurrentState == state)
            return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << "state " << current.dwCurrentState << " (exit " << current.dwWin32ExitCode << ", process "
                   << current.dwProcessId << ") after " << timeout.count() << " ms, not " << state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace Vorlane::Testing
