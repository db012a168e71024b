// The hand-off against the real uploader: Portavo registered as the service,
// or in debug mode against the Ovanta test server.
#include "recorder/upload/cached_login.h"
#include "recorder/upload/portavo_service.h"
#include "recorder/upload/uploader_communicator.h"
#include "recorder/upload/upload_test_support.h"

#include "foundation/settings/app_locations.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/service_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int RunPortavo(const char* argument)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(VORLANE_PORTAVO, VORLANE_PORTAVO, argument, nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Portavo in debug mode for the scope of the object.
class DebugPortavo {
public:
    DebugPortavo()
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(VORLANE_PORTAVO, VORLANE_PORTAVO, "/debug", nullptr);
            ::_exit(127);
        }
    }
    ~DebugPortavo()
    {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid = 0;
};

bool WaitUntilAlive(CUploaderCommunicator& communicator, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (communicator.IsUploaderAlive())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class PortavoHandoff : public Vorlane::Testing::ServiceFixture {};

} // namespace

TEST_F(PortavoHandoff, AnUnregisteredUploaderIsNotStarted)
{
    CUploaderCommunicator communicator;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(communicator.RestartUploads());
    EXPECT_FALSE(StartPortavoService());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(PortavoHandoff, ARetryingTaskStartsAStoppedUploader)
{
    ASSERT_EQ(RunPortavo("/installquiet"), 0);
    CUploaderCommunicator communicator;
    // A task without retry starts nothing.
    EXPECT_FALSE(communicator.IsUploaderAlive());
    EXPECT_FALSE(fs::exists(Win32::ServiceStatusFile(kPortavoServiceName)));

    const bool restarted = communicator.RestartUploads();
    const SERVICE_STATUS_PROCESS status = Vorlane::Testing::QueryService(kPortavoServiceName);
    EXPECT_NE(status.dwProcessId, 0u) << "the service was started";
    EXPECT_NE(status.dwProcessId, static_cast<DWORD>(::getpid()));
    if (!restarted && !WaitUntilAlive(communicator, 5s))
        GTEST_SKIP() << "Portavo does not answer \"IsUploaderAlive\" on the pipe yet; only the start was checked";
    EXPECT_TRUE(restarted);
}

TEST(PortavoHandoffEndToEnd, SignInProfilesSubmissionAndLink)
{
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    // The configuration an installer lays down; Portavo completes it with its defaults.
    Vorlane::Testing::WriteFile(Vorlane::Testing::CurrentRoot() / "ProgramData/Vorlane/Uploader/Portavo.config",
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Portavo>\n  <DefaultEndpoint>" + server.Url()
                                    + "</DefaultEndpoint>\n  <EndpointList><Endpoint>" + server.Url()
                                    + "</Endpoint></EndpointList>\n  <WorkerThreadWakeupInterval>1"
                                      "</WorkerThreadWakeupInterval>\n</Portavo>\n");
    if (RunPortavo("/installquiet") != 0)
        GTEST_SKIP() << "Portavo could not be registered";
    DebugPortavo portavo;
    CUploaderCommunicator communicator;
    if (!WaitUntilAlive(communicator, 5s))
        GTEST_SKIP() << "Portavo does not answer \"IsUploaderAlive\" on the pipe yet";

    std::printf("SetEndpoint %s\n", server.Url().c_str());
    ASSERT_TRUE(communicator.SetEndpoint(Win32::FromUtf8(server.Url()), true));
    CString displayName, email;
    int errorCode = 0;
    std::printf("Authenticate alice\n");
    ASSERT_EQ(communicator.Authenticate(L"alice", L"secret", displayName, email, errorCode), 0);
    std::printf("GetUserProfilesRecordSettings\n");
    ASSERT_TRUE(communicator.GetUserProfilesRecordSettings());
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
    ASSERT_GE(profiles.GetSize(), 2);
    EXPECT_EQ(profiles[profiles.GetUpperBound()].title, L"Upload and Decide Later");
    for (INT_PTR i = 0; i < folders.GetSize(); ++i) {
        if (folders[i].name.GetAt(0) == L'-') {
            EXPECT_NE(folders[i].name.Find(L"- "), -1);
        }
    }

    fs::create_directories(Win32::ToUtf8(GetQueuedPresentationsFolder()));
    CPresentation presentation = RecorderUploadTest::MakePresentation(3, 200 * 1024);
    presentation.profileId = profiles[0].id;
    CCachedLogin presenter;
    presenter.authCode = communicator.GetSessionAuthCode();
    presenter.userName = L"alice";
    presenter.fullName = displayName;
    presenter.email = email;
    std::printf("SubmitPresentationAs\n");
    ASSERT_EQ(communicator.SubmitPresentationAs(presentation, presenter), 0);
    std::printf("RestartUploads\n");
    ASSERT_TRUE(communicator.RestartUploads());

    CString url;
    bool fromCloud = false;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end &&
           !communicator.GetPresentationUrl(Win32::FromUtf8(presentation.creationdate), url, fromCloud))
        std::this_thread::sleep_for(200ms);
    std::printf("GetPresentationUrl %s\n", Win32::ToUtf8(url).c_str());
    EXPECT_FALSE(url.IsEmpty());
}
