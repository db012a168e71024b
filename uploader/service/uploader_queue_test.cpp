// Jobs the queue may hold besides the recorder's: a flat job without files
// (and its requeue), and files the service reads only from trusted accounts;
// and the certificate hold-off of an endpoint on the uploader's clock.

#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "platform/win32/event_log.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_certificates.h"
#include "uploader/service/event_log.h"
#include "uploader/service/replies_test_support.h"
#include "uploader/service/uploader_folders.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::OvantaServerInstance;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

// The event id that ReadEventsFor counts.
constexpr DWORD kJobRead = 0xC0020067;

// Gives each test a running server and an uploader whose queue and processing folders lie under
// the current test root. Tests put job files into Queue(), run Pass() and then look at the
// folders, the server's records and the event log.
class UploaderQueue : public ::testing::Test {
protected:
    UploaderQueue()
    {
        const CString url = Win32::FromUtf8(server.Url());
        Vorlane::Testing::PrepareUploader(uploader, url);
        uploader.m_endpoints.SetEndpointAvailability(url, true);
        // The folders are set after PrepareUploader so that these values are the ones in force.
        uploader.m_settings.QueuedPresentations = Win32::FromUtf8(Queue().string());
        uploader.m_settings.ProcessingPresentations = Win32::FromUtf8(Processing().string());
        // Only the queue is created here. The processing folder may be missing until a job gets
        // there, which is why CountFiles accepts a folder that does not exist.
        fs::create_directories(Queue());
        EXPECT_TRUE(RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"", 9));
    }

    static fs::path Queue() { return CurrentRoot() / "Queued"; }
    static fs::path Processing() { return CurrentRoot() / "Processing"; }

    // One pass of the worker over the queue: the result of its second stage.
    JobResult Pass()
    {
        // The same list goes through all three stages. The check uses EXPECT because gtest's
        // ASSERT macros cannot be used in a function that returns a value.
        std::vector<CString> names;
        EXPECT_EQ(uploader.FindJobFiles(names), 0);
        uploader.ProcessQueuedJobs(names);
        return uploader.UploadJobFiles(names);
    }

    // Declared before the uploader, so the server exists first and is destroyed last; the uploader
    // never outlives the endpoint it was given.
    OvantaServerInstance server;
    Uploader uploader;
};

TEST_F(UploaderQueue, AFlatJobWithoutFilesReachesProcessingInOnePass)
{
    // The flat form: title, presenter and start time stand directly under uploadJob and there is
    // no file element at all.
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
    // In processing the job is named after the id the server gave the presentation, no longer
    // after its queue name 3_3.
    const fs::path processing = Processing() / (std::to_string(id) + ".xml");
    ASSERT_TRUE(done.LoadFromFile(processing.string()));
    EXPECT_EQ(Win32::ToUtf8(done.title), "Flat");
    EXPECT_EQ(done.presentationId, id);
    EXPECT_EQ(done.endpoint, server.Url());
    // The later processing check needs the id, endpoint and authCode from this file, so the pass
    // must have saved them with the job.
    EXPECT_FALSE(done.authCode.empty());
    EXPECT_TRUE(done.files.empty());
    EXPECT_TRUE(server->Files().empty());
    // The mask drops the set-id and sticky bits; what remains must be exactly 0600, since the file
    // holds an authCode.
    EXPECT_EQ(fs::status(processing).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The processing poll reads it too.
    EXPECT_EQ(uploader.CheckProcessingPresentations(Win32::FromUtf8(processing.string())), 0);
}

TEST_F(UploaderQueue, AReuploadedFlatJobWithoutFilesIsRequeuedReadable)
{
    // The ampersand and the profile id are there to show that escaping and optional fields survive
    // the load, save, requeue and load again.
    WriteFile(Queue() / "4_4.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uploaderMsg Version=\"2.0\">"
                                   "<uploadJob><presenterName>Old Style</presenterName>"
                                   "<presentationTitle>Flat &amp; bare</presentationTitle>"
                                   "<profileId>7</profileId>"
                                   "<presentationStartTime>2026-12-15 08:00:00</presentationStartTime>"
                                   "</uploadJob></uploaderMsg>\n");
    ASSERT_EQ(Pass(), JobResult{JobResult::Finished});
    ASSERT_EQ(server->Presentations().size(), 1u);
    const int64_t id = server->Presentations()[0].id;
    const fs::path processing = Processing() / (std::to_string(id) + ".xml");
    CUploadJob done;
    ASSERT_TRUE(done.LoadFromFile(processing.string()));

    // The next processing check gets this answer from the server and must write a new queue entry,
    // then remove the processing file.
    ASSERT_TRUE(server->SetUploaderAction(id, "Reupload"));
    EXPECT_EQ(uploader.CheckProcessingPresentations(Win32::FromUtf8(processing.string())), 0);
    EXPECT_FALSE(fs::exists(processing));
    // The uploader chooses the name of the requeued file, so the test finds it through the queue
    // listing.
    std::vector<CString> queued;
    ASSERT_EQ(uploader.FindJobFiles(queued), 0);
    ASSERT_EQ(queued.size(), 1u);
    const fs::path requeued = Queue() / Win32::ToUtf8(queued[0]);
    CUploadJob again;
    ASSERT_TRUE(again.LoadFromFile(requeued.string()));
    EXPECT_EQ(Win32::ToUtf8(again.title), "Flat & bare");
    EXPECT_EQ(again.profileId, 7);
    // The flat form's presentationStartTime is read as the creation date, and the requeued job
    // must still carry it.
    EXPECT_EQ(again.creationdate, "2026-12-15 08:00:00");
    EXPECT_EQ(again.presenterName, "Old Style");
    // Id, endpoint and authCode are kept, so the second upload refers to the same presentation on
    // the same server.
    EXPECT_EQ(again.presentationId, id);
    EXPECT_EQ(again.endpoint, done.endpoint);
    EXPECT_EQ(again.authCode, done.authCode);
    EXPECT_TRUE(again.files.empty());
    EXPECT_EQ(fs::status(requeued).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The worker takes it again rather than moving it aside.
    EXPECT_EQ(Pass(), JobResult{JobResult::Finished});
    EXPECT_FALSE(fs::exists(requeued));
    // The folder may be absent or empty. The existence test comes first because is_empty throws on
    // a missing path.
    EXPECT_FALSE(fs::exists(CurrentRoot() / "InvalidPresentations") &&
                 !fs::is_empty(CurrentRoot() / "InvalidPresentations"));
    // Just one entry: the first processing file is gone and the second pass wrote one in its
    // place.
    EXPECT_EQ(std::distance(fs::directory_iterator(Processing()), fs::directory_iterator()), 1);
}

// Counts the read-failure events whose first string is this very path, so events left by earlier
// cases with other file names do not disturb the count.
std::size_t ReadEventsFor(const fs::path& path)
{
    const std::wstring wide = Win32::WideFromUtf8(path.string());
    std::size_t count = 0;
    for (const auto& record : Win32::ReadEventLog(kUploaderEventLogName))
        if (record.eventId == kJobRead && !record.strings.empty() && record.strings[0] == wide)
            ++count;
    return count;
}

// A missing folder counts as zero, through the error_code overload that does not throw; subfolders
// would be counted like files.
std::size_t CountFiles(const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Runs each kind of owner through two queue passes and one delete pass. An accepted job must go
// all the way to deletion with its recording; a refused one must stay byte for byte as it was,
// cause no server call and be reported once.
TEST_F(UploaderQueue, AJobFileIsReadOnlyWhenItsOwnerIsTrusted)
{
    // Each case its own recording and creation date, so no job is taken for another.
    const auto makeJob = [](int n, CUploadJob& job) {
        const fs::path recording = CurrentRoot() / "Recordings" / ("REC_" + std::to_string(n) + ".avi");
        WriteFile(recording, std::string(4096, 'r'));
        job.title = L"Lecture";
        // The case number becomes the last digit of the seconds: case 3 gives 07:00:03 and
        // REC_3.avi. This holds for numbers up to 9 only; a tenth case would need another format.
        job.creationdate = "2026-12-15 07:00:0" + std::to_string(n) + " +0000";
        job.AddFile(0, 1280, 720, 5000, recording.string(), 0);
        return recording;
    };

    constexpr uid_t kNobody = 65534;
    const passwd* account = ::getpwuid(kNobody);
    // Stays empty when the system has no such account. The group name does likewise, and the cases
    // that need them are then skipped.
    const std::string user = account ? account->pw_name : "";
    const group* primary = account ? ::getgrgid(account->pw_gid) : nullptr;
    const std::string groupName = primary ? primary->gr_name : "";

    // Link puts a symbolic link into the queue; Nobody puts a real file there and gives it to the
    // other account.
    enum Owner { Link, Nobody };
    struct Case {
        const char* what;
        Owner owner;
        std::string allowed; // the AllowedClients children
        bool read;
    } const cases[] = {
        {"a link", Link, "", false},
        {"another account", Nobody, "", false},
        {"another account, another listed", Nobody, "<User>0</User><User>no-such-account-x</User>", false},
        {"a user listed by name", Nobody, "<User>" + user + "</User>", true},
        {"a user listed by uid", Nobody, "<User>65534</User>", true},
        {"a member of a listed group", Nobody, "<Group>" + groupName + "</Group>", true},
    };
    UploaderService::COvantaFileUtl fileUtil;
    const fs::path config(Win32::ToUtf8(fileUtil.GetConfigFilePath()));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stem = std::to_string(++n);
        const fs::path path = Queue() / (stem + "_" + stem + ".xml");
        CUploadJob job;
        const fs::path recording = makeJob(n, job);
        // The link's target is a valid job written by the test's own account, so the refusal must
        // come from the link itself and not from the content or the target's owner.
        if (c.owner == Link) {
            const fs::path elsewhere = CurrentRoot() / ("elsewhere" + stem + ".xml");
            ASSERT_TRUE(job.SaveToFile(elsewhere.string()));
            fs::create_symlink(elsewhere, path);
        } else {
            if (::geteuid() != 0 || user.empty() || groupName.empty())
                continue; // only root can give a file to the nobody account
            // Saved first and handed over afterwards, so the content is a normal job and only the
            // owner differs.
            ASSERT_TRUE(job.SaveToFile(path.string()));
            ASSERT_EQ(::chown(path.c_str(), kNobody, account->pw_gid), 0);
        }
        // Rewritten for each case with no settings reload after it, so the uploader has to pick up
        // the current list by itself.
        WriteFile(config, "<Portavo><AllowedClients>" + c.allowed + "</AllowedClients></Portavo>\n");
        // Content, call count and file count are taken before the passes, because the server's
        // journal and the processing folder are shared by all cases.
        const std::string before = ReadFile(path);
        const std::size_t calls = server->GetJournal().Snapshot().size();
        const std::size_t processed = CountFiles(Processing());

        // Two passes, so that the single event expected for a refused file also proves that it is
        // not reported again on every pass.
        Pass();
        Pass();
        if (c.read) {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_EQ(CountFiles(Processing()), processed + 1);
            EXPECT_GT(server->GetJournal().Snapshot().size(), calls);
            EXPECT_EQ(ReadEventsFor(path), 0u);
            // The delete pass acts on it too.
            uploader.ProcessCancelledJobs();
            // Zero rather than the earlier count: the delete pass empties the folder, so the next
            // case starts from nothing.
            EXPECT_EQ(CountFiles(Processing()), 0u);
            EXPECT_FALSE(fs::exists(recording));
        } else {
            // Nor the delete pass: no call, nothing moved, read or deleted; one event.
            uploader.ProcessCancelledJobs();
            EXPECT_EQ(server->GetJournal().Snapshot().size(), calls);
            EXPECT_EQ(ReadFile(path), before);
            EXPECT_EQ(CountFiles(Processing()), processed);
            EXPECT_TRUE(fs::exists(recording));
            EXPECT_EQ(ReadEventsFor(path), 1u);
            // Removes the link itself in the link case, not the job it points to.
            fs::remove(path); // out of the next cases' way
        }
    }
}

// Lets a server with a self-signed certificate be refused once, then moves a virtual clock over
// the hold-off, so the test needs no real waiting.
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
    // The uploader takes its time from this object, and only Advance in the loop below moves it on
    // by minutes.
    auto clock = std::make_shared<VirtualTimeSource>(600000, std::time(nullptr));
    uploader.SetTimeSource(clock);

    // This first refusal starts the hold-off; the steps below are measured from it.
    EXPECT_EQ(uploader.CheckManagerAlive(endpoint, false), 12045);
    struct Step {
        // Minutes since the first refusal, not since the step before.
        std::chrono::minutes at;
        bool accepted;
    } const steps[] = {{0min, false}, {29min, false}, {31min, true}};
    std::chrono::minutes now{0};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        // Advance takes a difference: the steps 0, 29 and 31 move the clock by 0, 29 and 2
        // minutes.
        clock->Advance(step.at - now);
        now = step.at;
        // Asked before the call, since the call at 31 minutes is refused again. The attempt at 29
        // minutes must not renew the hold-off, or 31 minutes would still be held.
        EXPECT_EQ(uploader.IsEndpointCertificateAccepted(endpoint), step.accepted);
        // Held off, -1 without a call; once over, the call meets the certificate again.
        EXPECT_EQ(uploader.CheckManagerAlive(endpoint, false), step.accepted ? 12045 : -1);
    }
}

} // namespace
