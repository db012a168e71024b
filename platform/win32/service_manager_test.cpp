/*
 * Runs the service calls end to end against the registry and real processes. The service tests
 * install an entry under one shared name and read it back, or start the test program with a mode
 * word that picks its behaviour, wait for a state, and then check the status and last error. A log
 * written under the root shows which controls reached the program's handler, and in what order.
 * States are waited for with a time limit, because the host and the service run as processes of
 * their own. The dispatcher test alone needs no installed service.
 */
#include "platform/win32/service_manager.h"

#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"
#include "platform/win32/root.h"
#include "platform/win32/service_internal.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/service_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using Vorlane::Testing::QueryService;
using Vorlane::Testing::WaitForServiceState;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Serves as both service name and display name. As it is shared, a second Install into the same
// database fails until the first entry is deleted.
const wchar_t* kName = L"Vorlane Test Service";

// Builds an image path whose first argument is the test program and whose second is the mode. The
// quotes keep a program path with blanks in one piece: "/a b/svc" run splits into /a b/svc and
// run, while without them the first argument would be /a.
std::wstring TestServiceCommand(const char* mode)
{
    return L"\"" + std::wstring(Win32::WideFromUtf8(VORLANE_TEST_SERVICE)) + L"\" " + Win32::WideFromUtf8(mode);
}

// Holds a manager handle for a scope, so that an ASSERT leaving the test early still closes it. A
// failed open leaves null, which callers can test and the destructor skips.
class Scm {
public:
    explicit Scm(DWORD access = SC_MANAGER_ALL_ACCESS) : m_handle(OpenSCManagerW(nullptr, nullptr, access)) {}
    ~Scm()
    {
        if (m_handle)
            CloseServiceHandle(m_handle);
    }
    // Lets the object stand in for the handle in the service calls. The test macros take their
    // operands by deduced type, so comparisons with nullptr there need an explicit cast.
    operator SC_HANDLE() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};

// Creates the test entry and returns a handle that the caller must close. On failure it returns
// null without making another service call, so the last error is still the one from
// CreateServiceW. A restartDelay of 0 sets no failure action; any other value, in milliseconds,
// sets a single restart.
SC_HANDLE Install(SC_HANDLE manager, const std::wstring& command, DWORD restartDelay = 0)
{
    SC_HANDLE service = CreateServiceW(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    if (service && restartDelay) {
        SC_ACTION action{SC_ACTION_RESTART, restartDelay};
        SERVICE_FAILURE_ACTIONSW failure{INFINITE, nullptr, nullptr, 1, &action};
        ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    }
    return service;
}

std::wstring ServiceValue(const wchar_t* name)
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, Win32::Services::ServiceKeyPath(kName).c_str(), KEY_READ) != ERROR_SUCCESS)
        return L"<missing>";
    CString value;
    if (key.QueryStringValue(name, value) != ERROR_SUCCESS)
        return L"<none>";
    return value.GetString();
}

// Returns the logged control codes in the order they were written, one per line. A log that does
// not exist gives an empty list, the same as one without entries.
std::vector<std::string> Controls()
{
    std::ifstream in((Win32::Root() / "run/services/test-controls.log").string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ServiceManagerTest : public Vorlane::Testing::ServiceFixture {};

} // namespace

TEST_F(ServiceManagerTest, CreatesConfiguresAndDeletesEntries)
{
    Scm manager;
    ASSERT_NE(static_cast<SC_HANDLE>(manager), nullptr);
    SC_HANDLE service = Install(manager, L"/opt/x/prog");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(Install(manager, L"/opt/x/prog"), nullptr);
    // The last error is read directly after the failing call, since a later call may replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    EXPECT_EQ(OpenServiceW(manager, L"Nothing Here", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    EXPECT_EQ(ServiceValue(L"ImagePath"), L"/opt/x/prog");
    EXPECT_EQ(ServiceValue(L"DisplayName"), kName);
    EXPECT_EQ(ServiceValue(L"ObjectName"), L"LocalSystem");
    // Only the image path changes here: SERVICE_NO_CHANGE and the nulls leave the other settings
    // alone.
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     L"/opt/x/prog /service", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // An array and not a literal, because lpDescription points to non-const text.
    wchar_t text[] = L"Says what it does";
    SERVICE_DESCRIPTIONW description{text};
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
    SC_ACTION action{SC_ACTION_RESTART, 5000};
    SERVICE_FAILURE_ACTIONSW failure{INFINITE, nullptr, nullptr, 1, &action};
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
    EXPECT_EQ(ServiceValue(L"ImagePath"), L"/opt/x/prog /service");
    EXPECT_EQ(ServiceValue(L"Description"), L"Says what it does");

    // The failure actions are checked through the parsed launch configuration, as ServiceValue
    // reads strings only.
    std::wstring image;
    DWORD type = 0;
    Win32::Services::FailureActions actions;
    ASSERT_TRUE(Win32::Services::ReadServiceLaunchConfig(kName, image, type, actions));
    EXPECT_EQ(type, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(actions.resetPeriod, INFINITE);
    ASSERT_EQ(actions.actions.size(), 1u);
    EXPECT_EQ(actions.actions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(actions.actions[0].Delay, 5000u);

    const SERVICE_STATUS_PROCESS status = QueryService(kName);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwProcessId, 0u);

    ASSERT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    EXPECT_EQ(ServiceValue(L"ImagePath"), L"<missing>");
    EXPECT_EQ(OpenServiceW(manager, kName, SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceManagerTest, ReadOnlyMachineHiveRefusesChangesButNotQueries)
{
    {
        // The entry has to be made while the hive is still writable; the block closes both handles
        // before the switch.
        Scm manager;
        SC_HANDLE service = Install(manager, L"/opt/x/prog");
        ASSERT_NE(service, nullptr);
        CloseServiceHandle(service);
    }
    // From here on the checks are EXPECT and not ASSERT, so a failed one still reaches the call at
    // the end that makes the hive writable again.
    Win32::SetMachineHiveReadOnly(true);
    // Asking for the create right is refused at the open already, whereas a plain connect below
    // succeeds.
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Scm reader(SC_MANAGER_CONNECT);
    EXPECT_NE(static_cast<SC_HANDLE>(reader), nullptr);
    EXPECT_EQ(OpenServiceW(reader, kName, DELETE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SC_HANDLE query = OpenServiceW(reader, kName, SERVICE_QUERY_STATUS);
    EXPECT_NE(query, nullptr);
    EXPECT_FALSE(DeleteService(query));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseServiceHandle(query);
    Win32::SetMachineHiveReadOnly(false);
}

TEST_F(ServiceManagerTest, StartsAServiceThatOtherProcessesSeeAndControl)
{
    Scm manager;
    SC_HANDLE service = Install(manager, TestServiceCommand("run"));
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS status{};
    ASSERT_TRUE(WaitForServiceState(kName, SERVICE_RUNNING, 5s, &status));
    ASSERT_GT(status.dwProcessId, 0u);
    // Copied because the child's lambda captures it by value and status is filled again later.
    const DWORD pid = status.dwProcessId;

    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    // Another process sees the same status and controls it.
    EXPECT_EQ(Vorlane::Testing::RunInChild([pid] {
                  // The child reports through its return value: 1 for a wrong status, 2 for a
                  // failed pause, 0 for success. The details go to stderr.
                  const SERVICE_STATUS_PROCESS seen = QueryService(kName);
                  if (seen.dwCurrentState != SERVICE_RUNNING || seen.dwProcessId != pid) {
                      std::fprintf(stderr, "child sees state %u, process %u\n", unsigned(seen.dwCurrentState),
                                   unsigned(seen.dwProcessId));
                      return 1;
                  }
                  Scm other(SC_MANAGER_CONNECT);
                  SC_HANDLE handle = OpenServiceW(other, kName, SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS);
                  SERVICE_STATUS after{};
                  if (!ControlService(handle, SERVICE_CONTROL_PAUSE, &after)) {
                      std::fprintf(stderr, "child's pause: error %u\n", unsigned(GetLastError()));
                      return 2;
                  }
                  CloseServiceHandle(handle);
                  return 0;
              }),
              0);
    // The control call hands back the handler's result; the state is waited for separately, as the
    // service may report it later.
    ASSERT_TRUE(WaitForServiceState(kName, SERVICE_PAUSED, 5s));
    SERVICE_STATUS after{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_CONTINUE, &after)) << GetLastError();
    ASSERT_TRUE(WaitForServiceState(kName, SERVICE_RUNNING, 5s));

    // Codes 128 to 255 are free for a service's own use. The handler accepts 200 and answers 201
    // with an error, which comes back as the last error; 17 lies outside that range and is
    // refused.
    EXPECT_TRUE(ControlService(service, 200, &after)) << GetLastError();
    EXPECT_FALSE(ControlService(service, 201, &after));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_FALSE(ControlService(service, 17, &after));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &after)) << GetLastError();
    ASSERT_TRUE(WaitForServiceState(kName, SERVICE_STOPPED, 5s, &status));
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    // Pause, continue, the two user codes and stop, in sending order. 201 is listed because the
    // handler itself turned it down; 17 is absent because it never got that far.
    EXPECT_EQ(Controls(), (std::vector<std::string>{"2", "3", "200", "201", "1"}));
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &after));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    CloseServiceHandle(service);
}

TEST_F(ServiceManagerTest, KillTermIsAStopAndNoFailure)
{
    Scm manager;
    // The restart action gives a wrongly detected failure a visible effect: the service would come
    // back after 100 ms.
    SC_HANDLE service = Install(manager, TestServiceCommand("run"), 100);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS status{};
    ASSERT_TRUE(WaitForServiceState(kName, SERVICE_RUNNING, 5s, &status));
    ASSERT_EQ(::kill(static_cast<pid_t>(status.dwProcessId), SIGTERM), 0);
    ASSERT_TRUE(WaitForServiceState(kName, SERVICE_STOPPED, 5s, &status));
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    // Four times the restart delay, so a restart would have been due well before the state is
    // checked again.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(QueryService(kName).dwCurrentState, SERVICE_STOPPED);
    // The signal arrived at the handler as SERVICE_CONTROL_STOP, code 1.
    EXPECT_EQ(Controls(), (std::vector<std::string>{"1"}));
    CloseServiceHandle(service);
}

TEST_F(ServiceManagerTest, AProcessThatEndsWithoutStoppingIsRestartedByItsFailureAction)
{
    Scm manager;
    SC_HANDLE service = Install(manager, TestServiceCommand("exit"), 300);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    // Runs, ends, is recorded as aborted, then starts again.
    SERVICE_STATUS_PROCESS status{};
    // The stopped state lasts only for the restart delay, about 300 ms, so the wait has to catch
    // it within that time.
    ASSERT_TRUE(WaitForServiceState(kName, SERVICE_STOPPED, 5s, &status));
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    Win32::ServiceStatusRecord first;
    ASSERT_TRUE(Win32::ReadServiceStatusRecord(kName, first));
    // Marks when the stop was noticed, not the restart. Some of the 300 ms has passed by then, so
    // the check below asks for 200 ms and leaves 100 ms of slack.
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForServiceState(kName, SERVICE_RUNNING, 5s, &status));
    EXPECT_GE(std::chrono::steady_clock::now() - restarted, 200ms);
    CloseServiceHandle(service);
}

TEST_F(ServiceManagerTest, ImagePathsAreTakenLiterally)
{
    // A program whose path begins like the unquoted image path's first word.
    const auto folder = Vorlane::Testing::CurrentRoot() / "Program Files";
    std::filesystem::create_directories(folder / "My App");
    // Were prefixes of the unquoted path tried, "Program Files/My" would match this working
    // service program and the start would succeed. Taken literally, the first argument ends at the
    // first blank and names no file.
    std::filesystem::copy_file(VORLANE_TEST_SERVICE, folder / "My");
    const std::wstring unquoted = Win32::WideFromUtf8((folder / "My App" / "prog").string()) + L" run";

    for (const std::wstring& image : {unquoted, std::wstring(L"relative/prog run")}) {
        Scm manager;
        SC_HANDLE service = Install(manager, image);
        ASSERT_NE(service, nullptr);
        EXPECT_FALSE(StartServiceW(service, 0, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(QueryService(kName).dwCurrentState, SERVICE_STOPPED);
        // The next pass installs under the same name, so this entry must go first.
        DeleteService(service);
        CloseServiceHandle(service);
    }
}

TEST_F(ServiceManagerTest, AProgramThatNeverConnectsTimesOut)
{
    ::setenv("VORLANE_SERVICE_START_TIMEOUT_MS", "500", 1);
    Scm manager;
    SC_HANDLE service = Install(manager, TestServiceCommand("noconnect"));
    // Fails when the wait set to 500 ms above runs out, instead of the usual 30000 ms.
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    ::unsetenv("VORLANE_SERVICE_START_TIMEOUT_MS");
    // The process runs: start pending, as the host recorded it.
    const SERVICE_STATUS_PROCESS status = QueryService(kName);
    EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_GT(status.dwProcessId, 0u);
    EXPECT_EQ(status.dwWaitHint, 2000u);
    CloseServiceHandle(service);
}

// Uses no fixture, as the dispatcher fails at once in a process the host did not start.
// Registering a handler fails too, there being no running dispatcher.
TEST(ServiceDispatcher, FailsOutsideTheHost)
{
    wchar_t name[] = L"x";
    SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    EXPECT_EQ(RegisterServiceCtrlHandlerExW(L"x", [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return 0; }, nullptr),
              nullptr);
}

TEST_F(ServiceManagerTest, ControlsFromAnotherAccountAreRefused)
{
    // Only root can switch to another user id in the child.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    Scm manager;
    SC_HANDLE service = Install(manager, TestServiceCommand("run"));
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForServiceState(kName, SERVICE_RUNNING, 5s));
    // Let the other account reach the socket, so that the peer check decides.
    for (fs::path p = Win32::Root() / "run" / "services"; p != Win32::Root().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::all, fs::perm_options::add);
    sockaddr_un address{};
    std::string path;
    // Worked out before the fork into the child, which then needs just the finished address.
    const socklen_t length = Win32::Services::ControlSocketAddress(kName, address, path);
    // Connecting to a Unix socket needs write permission on its file.
    fs::permissions(path, fs::perms::all, fs::perm_options::add);
    const int answer = Vorlane::Testing::RunInChild([&] {
        // The group is changed first: once the user id is no longer root's, setgid would be
        // refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 100;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return 101;
        // Speaks to the socket directly: the control code goes out as one DWORD and the result
        // comes back as another.
        const DWORD control = 200;
        ::send(fd, &control, sizeof control, MSG_NOSIGNAL);
        DWORD result = 0;
        if (::recv(fd, &result, sizeof result, MSG_WAITALL) != static_cast<ssize_t>(sizeof result))
            return 102;
        // Fits into an exit status, as ERROR_ACCESS_DENIED is 5, and cannot be mistaken for the
        // step failures 100 to 102.
        return static_cast<int>(result);
    });
    EXPECT_EQ(answer, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Controls().empty());
    SERVICE_STATUS status{};
    // The same code sent from the service's own account succeeds, so the refusal was down to the
    // sender and not to the control.
    EXPECT_TRUE(ControlService(service, 200, &status));
    EXPECT_EQ(Controls(), (std::vector<std::string>{"200"}));
    CloseServiceHandle(service);
}
