// The hand-off against the real uploader: Portavo registered as the service,
// or in debug mode against the Ovanta test server.
#include "recorder/upload/cached_login.h"
#include "foundation/util/portavo_service.h"
#include "recorder/upload/uploader_communicator.h"
#include "recorder/upload/upload_test_support.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/request_cache.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/service_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the Portavo program with one argument and gives back its result, where the caller below
// takes 0 as success.
int RunPortavo(const char* argument) { return Vorlane::Testing::RunPortavoOnce(VORLANE_PORTAVO, argument); }

// The fields are a sequence of pairs, so the first one of that name wins. A missing field gives an
// empty string, the same as a field that is present but empty.
std::string FieldValue(const Vorlane::OvantaServer::Fields& fields, const std::string& name)
{
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

class PortavoHandoff : public Vorlane::Testing::ServiceFixture {};

} // namespace

// Both ways of starting the uploader must fail when no service is registered.
TEST_F(PortavoHandoff, AnUnregisteredUploaderIsNotStarted)
{
    CUploaderCommunicator communicator;
    // The time limit matters as much as the result: a missing service has to be noticed at once
    // and not after waiting for a start that cannot come.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(communicator.RestartUploads());
    EXPECT_FALSE(StartPortavoService(nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Installs the service without starting it, then shows that a plain query leaves it stopped while
// RestartUploads brings it up and gets its request through.
TEST_F(PortavoHandoff, ARetryingTaskStartsAStoppedUploader)
{
    ASSERT_EQ(RunPortavo("/installquiet"), 0);
    CUploaderCommunicator communicator;
    // A task without retry starts nothing.
    EXPECT_FALSE(communicator.IsUploaderAlive());
    // No status file means that the query above did not start the service as a side effect.
    EXPECT_FALSE(fs::exists(Win32::ServiceStatusFile(kPortavoServiceName)));

    const bool restarted = communicator.RestartUploads();
    // Asked after the retry, so the process id belongs to the service that RestartUploads started.
    // It must differ from this test's own id, which shows that the uploader runs in a process of
    // its own.
    const SERVICE_STATUS_PROCESS status = Vorlane::Testing::QueryService(kPortavoServiceName);
    EXPECT_NE(status.dwProcessId, 0u) << "the service was started";
    EXPECT_NE(status.dwProcessId, static_cast<DWORD>(::getpid()));
    EXPECT_TRUE(restarted) << "the retry reached the started service";
    EXPECT_TRUE(communicator.IsUploaderAlive());
}

namespace {

// A profile list of count numbered profiles, as the server's inner reply XML.
std::string ManyProfiles(int count)
{
    // Ids run from 1 to count and each title carries its id, so the test can check every entry and
    // its order from the index alone. The profile list and the folder tree are siblings with no
    // common root.
    std::string xml = "<profileList>";
    for (int i = 1; i <= count; ++i) {
        xml += "<profile title=\"Profile " + std::to_string(i) + "\" id=\"" + std::to_string(i) +
               "\" supportsImageUploads=\"true\" supportsVideoUploads=\"false\"/>";
    }
    return xml + "</profileList><folderTree><folder hash=\"m0\" name=\"Many\"/></folderTree>";
}

// Waits until the server holds count files, each as long as the local file of its name.
bool WaitForUploadedFiles(Vorlane::Testing::OvantaServerInstance& server, const CPresentation& presentation,
                          std::chrono::seconds timeout)
{
    // Looks every 100 ms until all files are there or the time is up. The count alone is not
    // enough, since a file may be listed before all of its bytes are stored.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto files = server->Files();
        // Starts from the count and is then lowered by any file that does not match. A server file
        // whose name fits no local file therefore keeps the result false until the timeout.
        bool complete = files.size() == presentation.files.size();
        for (const auto& file : files) {
            bool matched = false;
            for (const auto& local : presentation.files) {
                const fs::path path = local.path;
                // Only the last part of each path is compared, so the folders may differ between
                // the two sides. This needs local files with distinct names, because the search
                // stops at the first hit.
                if (fs::path(FieldValue(file.fields, "fileName")).filename() == path.filename()) {
                    matched = server->StoredFileSize(file.id) == fs::file_size(path);
                    break;
                }
            }
            complete = complete && matched;
        }
        if (complete)
            return true;
        // Tested after the look at the files, so even a timeout of zero checks once.
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace

// Takes the whole route with a real Portavo and a test server: sign in, fetch profiles, queue a
// presentation, wait for its link and compare the stored files. The steps build on each other, so
// most checks are ASSERTs that stop the test at the first break.
TEST(PortavoHandoffEndToEnd, SignInProfilesSubmissionAndLink)
{
    constexpr int kManyProfiles = 2000; // a reply longer than the pipe carries
    // The callback changes the configuration of the server being set up, adding a second user
    // whose profile list is far longer than the one alice gets.
    Vorlane::Testing::OvantaServerInstance server("server", [](Vorlane::OvantaServer::ServerConfig& config) {
        config.users.push_back({"bob", "many", "bob@example.test", "Bob Example", false});
        config.userProfiles["bob"] = ManyProfiles(kManyProfiles);
    });
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    ASSERT_TRUE(portavo.Registered()) << "Portavo registers";
    CUploaderCommunicator communicator;
    // Waits until Portavo answers and uses this server. Signing in earlier could fail only because
    // the service was still starting.
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url())) << "Portavo answers and takes the endpoint";

    // A list longer than the pipe's reply arrives as a file reference.
    {
        CString displayName, email;
        int errorCode = 0;
        ASSERT_EQ(communicator.Authenticate(L"bob", L"many", displayName, email, errorCode), 0);
        ASSERT_TRUE(communicator.GetUserProfilesRecordSettings());
        CString cached;
        // Reads the raw cached reply, stored under the session's auth code, to see which form it
        // came in. The parsed result below looks the same for a direct reply and for a file
        // reference.
        ASSERT_EQ(ReadCachedRequest(L"GetUserProfilesRecordSettings",
                                    {{L"authCode", communicator.GetSessionAuthCode()}}, cached), 0);
        EXPECT_NE(cached.Find(L"<file path="), -1) << "the reply refers to a file";
        CArray<CProfileCacheData> profiles;
        CArray<FolderCacheData> folders;
        communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
        // One more than the server sent: the entry "Upload and Decide Later" is added behind them,
        // at index 2000.
        ASSERT_EQ(profiles.GetSize(), kManyProfiles + 1);
        // ASSERT and not EXPECT, so one shifted entry does not produce thousands of failures.
        for (int i = 0; i < kManyProfiles; ++i) {
            ASSERT_EQ(profiles[i].id, i + 1);
            ASSERT_EQ(profiles[i].title, L"Profile " + Win32::FromUtf8(std::to_string(i + 1)));
        }
        EXPECT_EQ(profiles[kManyProfiles].title, L"Upload and Decide Later");
        ASSERT_EQ(folders.GetSize(), 1);
        EXPECT_EQ(folders[0].name, L"Many");
    }

    CString displayName, email;
    int errorCode = 0;
    // Signs in again as another user. From here on the session's auth code is alice's, and the two
    // profiles expected below show that bob's long list is no longer the one returned.
    ASSERT_EQ(communicator.Authenticate(L"alice", L"secret", displayName, email, errorCode), 0);
    EXPECT_EQ(displayName, L"Alice Example");
    ASSERT_TRUE(communicator.GetUserProfilesRecordSettings());
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
    ASSERT_EQ(profiles.GetSize(), 2);
    EXPECT_EQ(profiles[0].title, L"Alice's lectures");
    EXPECT_EQ(profiles[1].title, L"Upload and Decide Later");
    ASSERT_EQ(folders.GetSize(), 2);
    EXPECT_EQ(folders[0].name, L"Alice");
    EXPECT_EQ(folders[1].name, L"- Term 1");

    // The queue folder has to exist before submitting: the job file is created inside it, and
    // WriteJobFile makes no folder.
    fs::create_directories(Win32::ToUtf8(GetQueuedPresentationsFolder()));
    CPresentation presentation = RecorderUploadTest::MakePresentation(3, 200 * 1024);
    presentation.profileId = profiles[0].id;
    // The job carries its own copy of the sign-in, so the upload can be done for this presenter.
    // The server's record of the user is checked against it at the end.
    CCachedLogin presenter;
    presenter.authCode = communicator.GetSessionAuthCode();
    presenter.userName = L"alice";
    presenter.fullName = displayName;
    presenter.email = email;
    ASSERT_EQ(communicator.SubmitPresentationAs(presentation, presenter), 0);
    ASSERT_TRUE(communicator.RestartUploads());

    CString url;
    bool fromCloud = false;
    // The link appears only once the uploader has registered the presentation, so it is asked for
    // every 200 ms for up to a minute. If the time runs out, url stays empty and the ASSERT after
    // the loop reports it.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end &&
           !communicator.GetPresentationUrl(Win32::FromUtf8(presentation.creationdate), url, fromCloud))
        std::this_thread::sleep_for(200ms);
    ASSERT_FALSE(url.IsEmpty()) << "a link for the presentation";

    // Having a link does not mean that the files have arrived, so they get a wait of their own.
    ASSERT_TRUE(WaitForUploadedFiles(server, presentation, 60s));
    const auto presentations = server->Presentations();
    ASSERT_EQ(presentations.size(), 1u);
    const auto& created = presentations[0];
    EXPECT_EQ(created.user, "alice");
    EXPECT_EQ(Win32::ToUtf8(url), created.url);
    // The wait compared names and sizes only. Here each stored file must belong to the one
    // presentation and match its local file byte for byte.
    for (const auto& file : server->Files()) {
        EXPECT_EQ(file.presentationId, created.id);
        for (const auto& local : presentation.files) {
            const fs::path path = local.path;
            if (fs::path(FieldValue(file.fields, "fileName")).filename() == path.filename()) {
                EXPECT_TRUE(server.FileEquals(file.id, path)) << path;
            }
        }
    }
}
