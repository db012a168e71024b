/*
 * Writes a configuration file into the test's root, registers Portavo with a first run that must
 * exit 0, and then keeps a second run going as a child process. The child's pid is the state the
 * methods share: it is positive from a successful start until Stop has reaped the process. A test
 * waits for readiness before using the uploader.
 */
#include "testing/portavo_fixture.h"

#include "recorder/upload/uploader_communicator_interface.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Vorlane::Testing {

namespace {

pid_t StartQuiet(const std::string& program, const char* argument)
{
    const pid_t pid = ::fork();
    // The child leaves through _exit, so a failed exec runs none of the test program's exit
    // handlers; the caller sees exit code 127.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), argument, nullptr);
        ::_exit(127);
    }
    return pid;
}

} // namespace

int RunPortavoOnce(const std::string& portavoPath, const char* argument)
{
    int status = 0;
    ::waitpid(StartQuiet(portavoPath, argument), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DebugPortavo::DebugPortavo(const std::string& portavoPath, const std::string& endpoint)
{
    const std::filesystem::path config = CurrentRoot() / "ProgramData/Vorlane/Uploader/Portavo.config";
    std::filesystem::create_directories(config.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Portavo is run.
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Portavo>\n  <DefaultEndpoint>" << endpoint
                          << "</DefaultEndpoint>\n  <EndpointList><Endpoint>" << endpoint
                          << "</Endpoint></EndpointList>\n  <WorkerThreadWakeupInterval>1"
                             "</WorkerThreadWakeupInterval>\n</Portavo>\n";
    m_registered = RunPortavoOnce(portavoPath, "/installquiet") == 0;
    if (m_registered)
        m_pid = StartQuiet(portavoPath, "/debug");
}

DebugPortavo::~DebugPortavo() { Stop(); }

bool DebugPortavo::WaitUntilReady(IUploaderCommunicator& communicator, const std::string& endpoint,
                                  std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!communicator.IsUploaderAlive()) {
        // Without a started process there is nothing to wait for, so this fails at once instead of
        // using up the timeout.
        if (m_pid <= 0 || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return communicator.SetEndpoint(Win32::FromUtf8(endpoint), true);
}

void DebugPortavo::Stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = 0;
}

} // namespace Vorlane::Testing
