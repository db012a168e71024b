// Portavo as a program: its command line, and its life as a service started
// by the service manager.

#include "foundation/util/uploader_pipe.h"
#include "platform/win32/event_log.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"
#include "platform/win32/root.h"
#include "platform/win32/service_internal.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/service_fixture.h"
#include "testing/temp_root.h"
#include "uploader/service/event_log.h"
#include "uploader/service/service_shell.h"
#include "uploader/service/uploader_folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <map>
#include <vector>

using namespace std::chrono_literals;
using Vorlane::Testing::QueryService;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WaitForServiceState;

namespace {

// Runs the Portavo program as a child process and checks what can be seen from outside: exit
// codes, console output, registry values, service states, event log and log files. RunPortavo
// serves the switches that end by themselves. InstallAndStart takes the program through the
// service manager, and ConsolePortavo keeps a /debug run alive while a test reads its console.
// Most tests begin with nothing installed, so a test that needs the service installs it first.
// Exit codes arrive as 8 bits, so that a -1 of the program is seen as 255 and a -4 as 252.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs Portavo with the arguments and collects its output.
ProgramRun RunPortavo(const std::vector<std::string>& args)
{
    // Two pipes, so that the tests can tell apart what went to stdout and what to stderr.
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    std::vector<char*> argv{const_cast<char*>(VORLANE_PORTAVO)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer. The strings still belong to args,
    // which outlives the call.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execv(VORLANE_PORTAVO, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends had to be closed first: as long as one stays open, reading never
    // reports the end of the output.
    ProgramRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // Both pipes are read side by side, because a child that fills the one nobody reads would
    // block for good. The 20 seconds limit each silence, not the whole run.
    while (open > 0 && ::poll(fds, 2, 20000) > 0) {
        for (pollfd& fd : fds) {
            // POLLHUP counts too: it may be all that comes once the child has closed its end, and
            // the read then returns 0.
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fd.fd);
                // poll skips negative descriptors, so the other pipe can be read on alone until
                // open reaches 0.
                fd.fd = -1;
                --open;
            } else {
                (fd.fd == out[0] ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for an end by a signal; it cannot be confused with an exit code, which lies
    // between 0 and 255.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::wstring ServiceValue(const wchar_t* name)
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, Win32::Services::ServiceKeyPath(kPortavoServiceName).c_str(), KEY_READ)
        != ERROR_SUCCESS)
        return L"<missing>";
    CString value;
    if (key.QueryStringValue(name, value) != ERROR_SUCCESS)
        return L"<none>";
    return value.GetString();
}

// Goes by the key alone: a key without an ImagePath still counts as installed.
bool Installed()
{
    return ServiceValue(L"ImagePath") != L"<missing>";
}

// How many threads of the process carry each name.
std::map<std::string, int> ThreadNames(pid_t pid)
{
    // Linux lists a process's threads as folders below task, each with the thread's name in comm,
    // followed by a newline that is cut off here. The process must still be running, or the
    // iterator throws.
    std::map<std::string, int> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
        std::string name = ReadFile(entry.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        ++names[name];
    }
    return names;
}

// All ids of the log in its order; the tests pick out those they check.
std::vector<DWORD> EventIds()
{
    std::vector<DWORD> ids;
    for (const auto& record : Win32::ReadEventLog(L"Vorlane"))
        ids.push_back(record.eventId);
    return ids;
}

// Registers the event source but installs nothing, because several tests are about the program
// when the service is absent.
class PortavoTest : public Vorlane::Testing::ServiceFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"", 9));
    }

    // Installs Portavo and starts it; its status once running.
    SERVICE_STATUS_PROCESS InstallAndStart()
    {
        // Only EXPECT is possible in a function that returns a value, so it goes on after a
        // failure. The callers check the returned status before they use its process id.
        EXPECT_EQ(RunPortavo({"/installquiet"}).exitCode, 0);
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        m_service = OpenServiceW(manager, kPortavoServiceName, SERVICE_ALL_ACCESS);
        CloseServiceHandle(manager);
        EXPECT_NE(m_service, nullptr);
        EXPECT_TRUE(StartServiceW(m_service, 0, nullptr)) << GetLastError();
        SERVICE_STATUS_PROCESS status{};
        EXPECT_TRUE(WaitForServiceState(kPortavoServiceName, SERVICE_RUNNING, 10s, &status));
        return status;
    }

    void TearDown() override
    {
        Vorlane::Testing::ServiceFixture::TearDown();
        // Null in the tests that never call InstallAndStart.
        if (m_service)
            CloseServiceHandle(m_service);
    }

    SC_HANDLE m_service = nullptr;
};

} // namespace

TEST_F(PortavoTest, InstallThenConfigureRegistersTheService)
{
    // Both switches are carried out in one run and in the order given, as the two messages show.
    const ProgramRun run = RunPortavo({"/install", "/configure"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "Vorlane Uploader Service: Vorlane Uploader Service has been successfully installed.\n"
                       "Vorlane Uploader Service: Vorlane Uploader Service has been successfully configured.\n");
    EXPECT_EQ(ServiceValue(L"ImagePath"), Win32::WideFromUtf8(VORLANE_PORTAVO) + L" /service");
    EXPECT_EQ(ServiceValue(L"Description"),
              L"Vorlane Uploader Service acts as a proxy between the recorder and the Manager/API");
    EXPECT_EQ(ServiceValue(L"DisplayName"), L"Vorlane Uploader Service");
    std::wstring image;
    DWORD type = 0;
    Win32::Services::FailureActions actions;
    ASSERT_TRUE(Win32::Services::ReadServiceLaunchConfig(kPortavoServiceName, image, type, actions));
    EXPECT_EQ(type, SERVICE_WIN32_OWN_PROCESS);
    // The failure count is never reset, and the manager repeats the last action when the failures
    // outnumber the actions. With this single entry each crash leads to a restart after 5 seconds.
    EXPECT_EQ(actions.resetPeriod, INFINITE);
    ASSERT_EQ(actions.actions.size(), 1u);
    EXPECT_EQ(actions.actions[0].Type, SC_ACTION_RESTART);
    EXPECT_EQ(actions.actions[0].Delay, 5000u);
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, Win32::Services::ServiceKeyPath(kPortavoServiceName).c_str(), KEY_READ),
              ERROR_SUCCESS);
    DWORD start = 0;
    // Starts at a value that differs from the expected one, so that a failed read cannot pass for
    // SERVICE_ERROR_IGNORE, which is 0.
    DWORD errorControl = 9;
    key.QueryDWORDValue(L"Start", start);
    key.QueryDWORDValue(L"ErrorControl", errorControl);
    EXPECT_EQ(start, SERVICE_AUTO_START);
    EXPECT_EQ(errorControl, SERVICE_ERROR_IGNORE);

    // Takes the other prefix and the quiet form, which must not print anything.
    const ProgramRun removal = RunPortavo({"-removequiet"});
    EXPECT_EQ(removal.exitCode, 0);
    EXPECT_TRUE(removal.err.empty());
    EXPECT_FALSE(Installed());
}

TEST_F(PortavoTest, SwitchesTakeEitherPrefixInAnyCase)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        bool installed;
    };
    // The cases share one registry and build on each other: the first installs, the second
    // removes, the third has no prefix and so changes nothing, the fourth installs again despite
    // an unknown switch. Their order must be kept.
    const Case cases[] = {
        {{"/INSTALL"}, 0, true},
        {{"-Remove"}, 0, false},
        {{"install"}, 0, false},
        {{"-installQUIET", "/bogus"}, 0, true},
        {{"/install"}, 255, false}, // already there: fails, and removes what was there
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunPortavo(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0];
        EXPECT_EQ(Installed(), c.installed) << c.args[0];
    }
}

TEST_F(PortavoTest, FailuresAndUsage)
{
    const ProgramRun usage = RunPortavo({});
    EXPECT_EQ(usage.exitCode, 252);
    EXPECT_NE(usage.err.find("Vorlane Uploader Service: Vorlane Uploader Service\n\nUsage: Portavo.exe [/install] "
                             "[/remove] [/debug] [/service] [/configure]\n   /install\t\tInstalls the service"),
              std::string::npos);

    // Nothing is installed at this point, so both the removal and the configuration must fail.
    const ProgramRun removal = RunPortavo({"/remove"});
    EXPECT_EQ(removal.exitCode, 255);
    EXPECT_EQ(removal.err, "Vorlane Uploader Service: Vorlane Uploader Service removal failed.\n");

    const ProgramRun configure = RunPortavo({"/configure"});
    EXPECT_EQ(configure.exitCode, 255);
    EXPECT_EQ(configure.err, "Vorlane Uploader Service: Vorlane Uploader Service failed to configure successfully.\n");

    // Makes the installation fail for the child programs. It is switched back before the checks,
    // so that what follows finds the registry writable again.
    Win32::SetMachineHiveReadOnly(true);
    const ProgramRun quiet = RunPortavo({"/installquiet"});
    const ProgramRun loud = RunPortavo({"/install"});
    Win32::SetMachineHiveReadOnly(false);
    EXPECT_EQ(quiet.exitCode, 255);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(loud.exitCode, 255);
    // A failed /install tries to remove the service as well; nothing is there, so that fails too
    // and gives the second message.
    EXPECT_EQ(loud.err, "Vorlane Uploader Service: Vorlane Uploader Service failed to install successfully.\n"
                        "Vorlane Uploader Service: Vorlane Uploader Service removal failed.\n");
    EXPECT_FALSE(Installed());
}

TEST_F(PortavoTest, RunsAsAServiceThatPausesContinuesAndStopsOnKill)
{
    const SERVICE_STATUS_PROCESS running = InstallAndStart();
    ASSERT_EQ(running.dwCurrentState, SERVICE_RUNNING);
    // Also keeps the kill below from being sent to process id 0, which would reach the test's own
    // process group.
    ASSERT_GT(running.dwProcessId, 0u);
    EXPECT_EQ(running.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE);
    const DWORD pid = running.dwProcessId;
    // Asks from a second process, to show that the state is visible to others and not only to the
    // one that started the service.
    EXPECT_EQ(Vorlane::Testing::RunInChild([pid] {
                  const SERVICE_STATUS_PROCESS seen = QueryService(kPortavoServiceName);
                  return seen.dwCurrentState == SERVICE_RUNNING && seen.dwProcessId == pid ? 0 : 1;
              }),
              0);
    // Below normal priority.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), 5);

    SERVICE_STATUS status{};
    // The state is polled after each control, as the service may still be changing over when
    // ControlService returns.
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
    SERVICE_STATUS_PROCESS paused{};
    ASSERT_TRUE(WaitForServiceState(kPortavoServiceName, SERVICE_PAUSED, 5s, &paused));
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_CONTINUE, &status)) << GetLastError();
    ASSERT_TRUE(WaitForServiceState(kPortavoServiceName, SERVICE_RUNNING, 5s));
    // The threads are started once, whatever the controls.
    const std::map<std::string, int> threads = ThreadNames(static_cast<pid_t>(pid));
    // Linux keeps at most 15 characters of a thread's name; "EndpointRefresh" just fits.
    for (const char* name : {"UploadWorker", "ProcessingPoll", "EndpointRefresh"})
        EXPECT_EQ(threads.count(name) ? threads.at(name) : 0, 1) << name;
    // This thread may already have finished, so none is as good as one.
    EXPECT_LE(threads.count("DelayedStart") ? threads.at("DelayedStart") : 0, 1);

    // User-defined control codes start at 128. The handler must log the code and refuse it, and
    // the service must go on running.
    EXPECT_FALSE(ControlService(m_service, 128, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    const std::string output = ReadFile(Win32::ServiceRunFolder() + "/"
                                        + Win32::Services::ServiceFileStem(kPortavoServiceName) + ".out");
    EXPECT_NE(output.find("Vorlane Uploader Service: In HandlerEx processing user-defined code.\n"),
              std::string::npos);
    EXPECT_EQ(QueryService(kPortavoServiceName).dwCurrentState, SERVICE_RUNNING);

    Win32::ServiceStatusRecord record;
    ASSERT_TRUE(Win32::ReadServiceStatusRecord(kPortavoServiceName, record));
    // Read before the kill, while the record still describes the running service.
    const long host = record.hostPid;
    // The signal goes straight to the program, past the manager, and must lead to the same orderly
    // stop as a stop control, with exit code 0.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    SERVICE_STATUS_PROCESS stopped{};
    ASSERT_TRUE(WaitForServiceState(kPortavoServiceName, SERVICE_STOPPED, 5s, &stopped));
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
    // No Portavo.config (nor its folders): reported, and the service runs on.
    std::vector<DWORD> serviceEvents;
    for (DWORD id : EventIds())
        if (id == EVT_NO_DEFAULT_ENDPOINT || id == EVT_SERVICE_INITIALIZED || id == EVT_SERVICE_PAUSE
            || id == EVT_SERVICE_STOP)
            serviceEvents.push_back(id);
    // The continue is not among the ids picked out above, so the stop follows the pause directly.
    EXPECT_EQ(serviceEvents, (std::vector<DWORD>{EVT_NO_DEFAULT_ENDPOINT, EVT_SERVICE_INITIALIZED, EVT_SERVICE_PAUSE,
                                                 EVT_SERVICE_STOP}));
    // The host ends too: nothing restarts the service.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Win32::Services::ProcessAlive(host) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Win32::Services::ProcessAlive(host));
    // An orderly stop must not set off the restart that is configured for failures.
    EXPECT_EQ(QueryService(kPortavoServiceName).dwCurrentState, SERVICE_STOPPED);
}

TEST_F(PortavoTest, AnAccessViolationIsLoggedAndTheServiceRestartsAfterFiveSeconds)
{
    const std::filesystem::path log = Win32::ToUtf8(GetServiceLogFilePath());
    // The log's folder is created before the service starts, so that the crash message has a place
    // to go.
    std::filesystem::create_directories(log.parent_path());
    const SERVICE_STATUS_PROCESS running = InstallAndStart();
    ASSERT_GT(running.dwProcessId, 0u);

    // Stands in for a real access violation: the program gets the same signal.
    ASSERT_EQ(::kill(static_cast<pid_t>(running.dwProcessId), SIGSEGV), 0);
    SERVICE_STATUS_PROCESS stopped{};
    ASSERT_TRUE(WaitForServiceState(kPortavoServiceName, SERVICE_STOPPED, 5s, &stopped));
    const auto crashed = std::chrono::steady_clock::now();
    EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find(" - Unhandled exception caught, the application will automatically restart.\n"),
              std::string::npos);
    // Counts the occurrences, searching on from one character past each hit. A handler that ran
    // twice for one crash would give 2.
    std::size_t crashLines = 0;
    for (std::size_t at = text.find("Unhandled exception caught"); at != std::string::npos;
         at = text.find("Unhandled exception caught", at + 1))
        ++crashLines;
    EXPECT_EQ(crashLines, 1u);

    SERVICE_STATUS_PROCESS again{};
    ASSERT_TRUE(WaitForServiceState(kPortavoServiceName, SERVICE_RUNNING, 10s, &again));
    // The clock was started only after the stop had been noticed, so the measured gap can be a
    // little shorter than the 5 seconds; hence the limit of 4.5.
    EXPECT_GE(std::chrono::steady_clock::now() - crashed, 4500ms);
    EXPECT_NE(again.dwProcessId, running.dwProcessId);
}

TEST_F(PortavoTest, TheServiceSwitchOutsideTheManagerEnds)
{
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = RunPortavo({"/service"});
    EXPECT_EQ(run.exitCode, 0);
    // The program has to give up soon when no manager started it, instead of waiting for one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(std::filesystem::exists(Win32::ServiceStatusFile(kPortavoServiceName)));
}

TEST_F(PortavoTest, DebugModeWithoutTheServiceInstalledEndsWithMinusFour)
{
    const ProgramRun run = RunPortavo({"/debug"});
    EXPECT_EQ(run.exitCode, 252);
    EXPECT_NE(run.err.find("The Vorlane Uploader Service must be installed before it can be run.\r\n\r\nUse the "
                           "/install command line switch to install the service prior to running it."),
              std::string::npos);
}

TEST_F(PortavoTest, DebugModeRunsUntilTheProcessIsEnded)
{
    ASSERT_EQ(RunPortavo({"/installquiet"}).exitCode, 0);
    // Forked here, because RunPortavo would wait for an end that never comes by itself.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(VORLANE_PORTAVO, VORLANE_PORTAVO, "/debug", nullptr);
        ::_exit(127);
    }
    // Time enough for a refused start to exit, which the check below would then notice.
    std::this_thread::sleep_for(300ms);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
    EXPECT_FALSE(std::filesystem::exists(Win32::ServiceStatusFile(kPortavoServiceName)));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    // In debug mode SIGTERM ends the process as a signal, while the running service turns it into
    // a stop with exit code 0.
    EXPECT_TRUE(WIFSIGNALED(status));
}

// Portavo /debug with its console (stdout and stderr) on a pipe of ours.
class ConsolePortavo {
public:
    explicit ConsolePortavo(const std::vector<std::pair<std::string, std::string>>& environment)
    {
        int fds[2];
        // The exec closes both pipe ends in the child, while the copies made by dup2 stay open.
        // Only its stdout and stderr then hold the pipe.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Set in the child alone; the test's own environment stays as it was.
            for (const auto& [name, value] : environment)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::execl(VORLANE_PORTAVO, VORLANE_PORTAVO, "/debug", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        m_console = fds[0];
    }
    // The console is closed last, after the child has ended, so that the program never writes to a
    // pipe without a reader.
    ~ConsolePortavo()
    {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        ::close(m_console);
    }

    // Reads the console for at most timeout; the text so far.
    const std::string& Read(std::chrono::milliseconds timeout)
    {
        // At most one read of up to 4096 bytes. With a timeout of 0 it takes just what has already
        // arrived.
        pollfd fd{m_console, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(m_console, buffer, sizeof buffer);
            if (n > 0)
                m_text.append(buffer, static_cast<std::size_t>(n));
        }
        return m_text;
    }

    // Asks "IsUploaderAlive" until the pipe answers; then waits for text on the console.
    bool AskUntilLogged(const std::string& text)
    {
        const std::string request = PipeRequest::MakeMessage(u"IsUploaderAlive", "");
        std::string reply(PipeReply::kMessageBytes, '\0');
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        bool answered = false;
        while (std::chrono::steady_clock::now() < deadline) {
            // After the first answer the pipe is left alone, and the loop only waits for the text.
            if (!answered) {
                DWORD read = 0;
                answered = CallNamedPipeW(GetUploaderPipeName().GetString(), const_cast<char*>(request.data()),
                                          static_cast<DWORD>(request.size()), reply.data(),
                                          static_cast<DWORD>(reply.size()), &read, 1000) != FALSE;
            }
            // Also sets the pace of the loop and keeps the console pipe from filling up. The
            // search covers everything read so far, so a text split over two reads is found.
            if (Read(50ms).find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_console = -1;
    std::string m_text;
};

TEST_F(PortavoTest, DebugModeLogsToItsConsoleAndToTheConfiguredFile)
{
    ASSERT_EQ(RunPortavo({"/installquiet"}).exitCode, 0);
    const std::string logged = "UploaderPipe - DispatchPipeTask(): IsUploaderAlive";
    {
        // No logging configuration: the console.
        ConsolePortavo portavo({});
        // The block ends this Portavo before the next one starts, as both would serve the same
        // pipe.
        EXPECT_TRUE(portavo.AskUntilLogged(logged)) << portavo.Read(0ms);
        // log4cxx prints this complaint when a logger has nowhere to write to.
        EXPECT_EQ(portavo.Read(0ms).find("No appender"), std::string::npos) << portavo.Read(0ms);
    }
    {
        // A configuration with a log file of its own: the file and the console.
        const std::filesystem::path file = Vorlane::Testing::CurrentRoot() / "portavo-debug.log";
        const std::filesystem::path config = Vorlane::Testing::CurrentRoot() / "log4cxx.xml";
        Vorlane::Testing::WriteFile(
            config, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
                    "  <appender name=\"File\" class=\"org.apache.log4j.FileAppender\">\n"
                    "    <param name=\"File\" value=\"" + file.string() + "\"/>\n"
                    "    <layout class=\"org.apache.log4j.PatternLayout\">"
                    "<param name=\"ConversionPattern\" value=\"%c - %m%n\"/></layout>\n"
                    "  </appender>\n"
                    "  <root><priority value=\"debug\"/><appender-ref ref=\"File\"/></root>\n"
                    "</log4j:configuration>\n");
        ConsolePortavo portavo({{"LOG4CXX_CONFIGURATION", config.string()}});
        // The configuration names only the file, so the line on the console shows that debug mode
        // writes there in addition.
        EXPECT_TRUE(portavo.AskUntilLogged(logged)) << portavo.Read(0ms);
        EXPECT_NE(ReadFile(file).find(logged), std::string::npos) << ReadFile(file);
    }
}

TEST(PortavoImagePath, AProgramPathWithABlankIsQuoted)
{
    EXPECT_EQ(QuoteImagePath(L"/opt/vorlane/Portavo"), L"/opt/vorlane/Portavo");
    EXPECT_EQ(QuoteImagePath(L"/opt/Vorlane Recorder/Portavo"), L"\"/opt/Vorlane Recorder/Portavo\"");
    // A tab counts as a blank too. Unquoted, a command line would be split there and its first
    // part taken for the program.
    EXPECT_EQ(QuoteImagePath(L"/opt/tab\there/Portavo"), L"\"/opt/tab\there/Portavo\"");
}
