// Jobs the queue may hold besides the recorder's: a flat job without files,
// and files the service must not read; and the certificate hold-off of an
// endpoint on the uploader's clock.

#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "platform/win32/event_log.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_certificates.h"
#include "uploader/service/event_log.h"
#include "uploader/service/replies_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::OvantaServerInstance;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

constexpr DWORD kJobRead = 0xC0020067;

class UploaderQueue : public ::testing::Test {
protected:
    UploaderQueue()
    {
        const CString url = Win32::FromUtf8(server.Url());
        Vorlane::Testing::PrepareUploader(uploader, url);
        uploader.m_endpoints.SetEndpointAvailability(url, true);
        uploader.m_settings.QueuedPresentations = Win32::FromUtf8(Queue().string());
        uploader.m_settings.ProcessingPresentations = Win32::FromUtf8(Processing().string());
        fs::create_directories(Queue());
        EXPECT_TRUE(RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"", 9));
    }

    static fs::path Queue() { return CurrentRoot() / "Queued"; }
    static fs::path Processing() { return CurrentRoot() / "Processing"; }

    // One pass of the worker over the queue: the result of its second stage.
    JobResult Pass()
    {
        std::vector<CString> names;
        EXPECT_EQ(uploader.FindJobFiles(names), 0);
        uploader.ProcessQueuedJobs(names);
        return uploader.UploadJobFiles(names);
    }

    OvantaServerInstance server;
    Uploader uploader;
};

TEST_F(UploaderQueue, AFlatJobWithoutFilesReachesProcessingInOnePass)
{
    WriteFile(Queue() / "3_3.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uploaderMsg Version=\"2.0\">"
                                   "<uploadJob><presenterName>Old Style</presenterName>"
                                   "<presentationTitle>Flat</presentationTitle>"
                                   "<presentationStartTime>2026-12-15 07:00:00</presentationStartTime>"
                                   "</uploadJob></uploaderMsg>\n");
    EXPECT_EQ(Pass(), JobResult{JobResult::Finished});
    EXPECT_FALSE(fs::exists(Queue() / "3_3.xml"));
    ASSERT_EQ(server->Presentations().size(), 1u);
    const int64_t id = server->Presentations()[0].id;
    CUploadJob done;
    const fs::path processing = Processing() / (std::to_string(id) + ".xml");
    ASSERT_TRUE(done.LoadFromFile(processing.string()));
    EXPECT_EQ(Win32::ToUtf8(done.title), "Flat");
    EXPECT_EQ(done.presentationId, id);
    EXPECT_EQ(done.endpoint, server.Url());
    EXPECT_FALSE(done.authCode.empty());
    EXPECT_TRUE(done.files.empty());
    EXPECT_TRUE(server->Files().empty());
    EXPECT_EQ(fs::status(processing).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The processing poll reads it too.
    EXPECT_EQ(uploader.CheckProcessingPresentations(Win32::FromUtf8(processing.string())), 0);
}

TEST_F(UploaderQueue, AJobFileOfAnotherAccountOrALinkIsLeftUnreadWithOneEventPerFile)
{
    const fs::path recording = CurrentRoot() / "Recordings" / "REC_1.avi";
    WriteFile(recording, std::string(4096, 'r'));
    CUploadJob job;
    job.title = L"Lecture";
    job.creationdate = "2026-12-15 07:00:00 +0000";
    job.AddFile(0, 1280, 720, 5000, recording.string(), 0);
    const fs::path elsewhere = CurrentRoot() / "elsewhere.xml";
    ASSERT_TRUE(job.SaveToFile(elsewhere.string()));

    struct Case {
        const char* name;
        bool needsRoot;
    } const cases[] = {{"1_1.xml", true}, {"2_2.xml", false}};
    std::vector<fs::path> placed;
    for (const Case& c : cases) {
        const fs::path path = Queue() / c.name;
        if (c.needsRoot) {
            if (::geteuid() != 0)
                continue; // only root can give a file to another account
            ASSERT_TRUE(job.SaveToFile(path.string()));
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        } else {
            fs::create_symlink(elsewhere, path);
        }
        placed.push_back(path);
    }
    std::vector<std::string> before;
    for (const fs::path& path : placed)
        before.push_back(ReadFile(path));

    // Two passes and the delete pass: no call, nothing moved, read or deleted.
    Pass();
    Pass();
    uploader.ProcessCancelledJobs();
    EXPECT_TRUE(server->GetJournal().Snapshot().empty());
    for (size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(placed[i].string());
        EXPECT_EQ(ReadFile(placed[i]), before[i]);
    }
    EXPECT_TRUE(fs::exists(recording));
    EXPECT_FALSE(fs::exists(Processing()) && !fs::is_empty(Processing()));
    std::vector<std::wstring> reported;
    for (const auto& record : Win32::ReadEventLog(kUploaderEventLogName))
        if (record.eventId == kJobRead)
            reported.push_back(record.strings.empty() ? L"" : record.strings[0]);
    std::vector<std::wstring> expected;
    for (const fs::path& path : placed)
        expected.push_back(Win32::WideFromUtf8(path.string()));
    std::sort(reported.begin(), reported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported, expected);
}

TEST(UploaderCertificateHoldOff, ARefusedCertificateHoldsAtTwentyNineMinutesAndEndsAtThirtyOne)
{
    Vorlane::Testing::TestPki pki;
    const auto files =
        pki.Issue(Vorlane::Testing::CertificateKind::SelfSigned, CurrentRoot() / "pki", "self-signed");
    OvantaServerInstance tls("tls", [&](auto& config) {
        config.https = true;
        config.tlsChainFile = files.chain.string();
        config.tlsKeyFile = files.key.string();
    });
    tls.ExpectViolation("path"); // the certificate diagnosis asks for the host
    const CString endpoint = Win32::FromUtf8(tls->TlsEndpointUrl());
    Uploader uploader;
    Vorlane::Testing::PrepareUploader(uploader, endpoint);
    auto clock = std::make_shared<VirtualTimeSource>(600000, std::time(nullptr));
    uploader.SetTimeSource(clock);

    EXPECT_EQ(uploader.CheckManagerAlive(endpoint, false), 12045);
    struct Step {
        std::chrono::minutes at;
        bool accepted;
    } const steps[] = {{0min, false}, {29min, false}, {31min, true}};
    std::chrono::minutes now{0};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        clock->Advance(step.at - now);
        now = step.at;
        EXPECT_EQ(uploader.IsEndpointCertificateAccepted(endpoint), step.accepted);
        // Held off, -1 without a call; once over, the call meets the certificate again.
        EXPECT_EQ(uploader.CheckManagerAlive(endpoint, false), step.accepted ? 12045 : -1);
    }
}

} // namespace
