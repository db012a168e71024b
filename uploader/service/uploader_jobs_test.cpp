/*
 * Drives the uploader's job handling against a test server instance, with job files and recordings
 * under a temporary root. The fixture queues a job made of a 3 MB screen file and a small table of
 * contents. The tests then pass its file name through ProcessQueuedJobs, which creates the
 * presentation and file ids on the server, and UploadJobFiles, which sends the contents and leaves
 * the job under Processing. Further tests inject server faults, cancel or delete jobs, and check
 * the list order and the worker thread's waits. The list of names is both input and output: a job
 * that must not be uploaded in this pass is taken out of it.
 */
#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "platform/win32/event_log.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::OvantaServerInstance;

std::string RandomBytes(size_t size)
{
    // The fixed seed gives the same bytes on each run, so a failed comparison can be repeated.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

class UploaderJobs : public ::testing::Test {
protected:
    UploaderJobs()
    {
        uploader.m_settings.QueuedPresentations = Win32::FromUtf8((CurrentRoot() / "Queued").string());
        uploader.m_settings.ProcessingPresentations = Win32::FromUtf8((CurrentRoot() / "Processing").string());
        uploader.m_settings.DefaultChunkSize = 1 << 20;
        uploader.m_clientSettings.clientId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
        uploader.m_clientSettings.computerName = L"LECTERN-01";
        uploader.m_clientSettings.clientVersion = L"5.2.0.118";
        // The server has to be running by now, as its address becomes the uploader's endpoint. The
        // endpoint is also marked available by hand, so no test has to wait for an availability
        // check.
        const CString url = Win32::FromUtf8(server.Url());
        uploader.m_endpoints.ResetToEndpoint(url);
        uploader.m_endpoints.SetEndpointAvailability(url, true);
        fs::create_directories(CurrentRoot() / "Queued");
    }

    // A job as the recorder queues it: no authCode, no user name.
    std::string QueueJob()
    {
        const fs::path folder = CurrentRoot() / "Recordings";
        fs::create_directories(folder);
        screen = folder / "REC_1.avi";
        toc = folder / "REC_1_ppt.xml";
        // The size is 3145851 bytes. With the chunk size of 1048576 set above, that is three full
        // chunks and a rest of 123 bytes, so a last partial chunk is covered too.
        Vorlane::Testing::WriteFile(screen, RandomBytes(3 * 1024 * 1024 + 123));
        Vorlane::Testing::WriteFile(toc, "<TOCEntries />\n");
        CUploadJob job;
        job.title = L"Lecture";
        job.creationdate = "2026-12-15 07:00:00 +0000";
        job.presenterName = "Jane Doe";
        job.AddFile(0, 1280, 720, 5000, screen.string(), 0);
        job.AddFile(1, 0, 0, 0, toc.string(), 0);
        const std::string path = (CurrentRoot() / "Queued" / "0_1.xml").string();
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns the path.
        EXPECT_TRUE(job.SaveToFile(path));
        return path;
    }

    // Declared before the uploader, so the server exists when the constructor asks for its address
    // and outlives the uploader at the end.
    OvantaServerInstance server;
    Uploader uploader;
    fs::path screen, toc;
};

TEST_F(UploaderJobs, OnePassTakesAQueuedJobToProcessingWithTheFilesOnTheServer)
{
    const std::string queued = QueueJob();
    std::vector<CString> names;
    ASSERT_EQ(uploader.FindJobFiles(names), 0);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(uploader.ProcessQueuedJobs(names), 0);
    // The name staying in the list is what hands the job to the upload stage below.
    ASSERT_EQ(names.size(), 1u);

    // The first stage wrote the server's identifiers back.
    CUploadJob created;
    // Read between the two stages: the upload removes the queued file, and the presentation id in
    // it is needed to find the job under Processing.
    ASSERT_TRUE(created.LoadFromFile(queued));
    EXPECT_GT(created.presentationId, 0);
    EXPECT_FALSE(created.authCode.empty());
    for (const PresentationFile& file : created.files)
        EXPECT_NE(file.fileId, -1);

    EXPECT_EQ(uploader.UploadJobFiles(names), JobResult{JobResult::Finished});
    EXPECT_FALSE(fs::exists(queued));
    const fs::path processing = CurrentRoot() / "Processing" / (std::to_string(created.presentationId) + ".xml");
    CUploadJob done;
    ASSERT_TRUE(done.LoadFromFile(processing.string()));
    ASSERT_EQ(done.files.size(), 2u);
    EXPECT_TRUE(server.FileEquals(done.files[0].fileId, screen));
    EXPECT_TRUE(server.FileEquals(done.files[1].fileId, toc));
    // The mask drops bits such as set-user-id. What remains must be exactly 0600, as the saved job
    // holds the authCode.
    EXPECT_EQ(fs::status(processing).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::lock_guard<std::mutex> lock(uploader.m_presentationResultsLock);
    ASSERT_EQ(uploader.m_presentationResults.size(), 1u);
    EXPECT_EQ(uploader.m_presentationResults[0].errorCode, 0);
}

size_t CallsOf(OvantaServerInstance& server, const std::string& method)
{
    size_t calls = 0;
    // The comparison adds 1 for a match and 0 otherwise. Calls answered with an injected fault
    // count as well, which the expected totals below rely on.
    for (const auto& entry : server->GetJournal().Snapshot())
        calls += entry.method == method;
    return calls;
}

TEST_F(UploaderJobs, FileIdsCreatedBeforeAFailureAreKeptSoTheNextPassCreatesOnlyTheRest)
{
    // The fault hits the second file creation, so the first file already has its id when the pass
    // fails.
    server->AddFault(Vorlane::OvantaServer::FaultRule::StatFail(500, "Busy").On("Ovanta.File.Create").AtCall(2));
    const std::string queued = QueueJob();
    std::vector<CString> names{L"0_1.xml"};
    uploader.ProcessQueuedJobs(names);
    EXPECT_TRUE(names.empty()); // stays queued, not uploaded in this pass
    CUploadJob partly;
    ASSERT_TRUE(partly.LoadFromFile(queued));
    EXPECT_NE(partly.files.at(0).fileId, -1);
    EXPECT_EQ(partly.files.at(1).fileId, -1);

    // The failed pass emptied the list, so the name has to be put in again.
    names = {L"0_1.xml"};
    uploader.ProcessQueuedJobs(names);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(uploader.UploadJobFiles(names), JobResult{JobResult::Finished});
    EXPECT_EQ(CallsOf(server, "Ovanta.Presentation.Create"), 1u);
    // Two calls in the first pass, the second of them failing, and one in the next pass for the
    // file still without an id. Creating both files again would give 4.
    EXPECT_EQ(CallsOf(server, "Ovanta.File.Create"), 3u);
}

TEST_F(UploaderJobs, APresentationTheServerRefusesDeletesTheJobAndItsRecordings)
{
    server->AddFault(Vorlane::OvantaServer::FaultRule::StatFail(166, "Refused").On("Ovanta.Presentation.Create"));
    const std::string queued = QueueJob();
    std::vector<CString> names{L"0_1.xml"};
    uploader.ProcessQueuedJobs(names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(fs::exists(queued));
    EXPECT_FALSE(fs::exists(screen));
    EXPECT_FALSE(fs::exists(toc));
    std::lock_guard<std::mutex> lock(uploader.m_presentationResultsLock);
    ASSERT_EQ(uploader.m_presentationResults.size(), 1u);
    EXPECT_EQ(uploader.m_presentationResults[0].errorCode, 5);
    // The result is keyed by the creationdate that QueueJob wrote, since a refused presentation
    // has no id to be known by.
    EXPECT_EQ(uploader.m_presentationResults[0].key, L"2026-12-15 07:00:00 +0000");
}

TEST_F(UploaderJobs, TheDeletePassCancelsQueuedJobsAndDeletesThemWithTheirRecordings)
{
    const std::string queued = QueueJob();
    std::vector<CString> names{L"0_1.xml"};
    // This pass creates the presentation on the server, so there is something to cancel. The job
    // written to Processing below carries no ids, and one Cancel call is expected for the two jobs
    // together.
    uploader.ProcessQueuedJobs(names);
    const fs::path processing = CurrentRoot() / "Processing" / "7.xml";
    Vorlane::Testing::WriteFile(processing, "<uploaderMsg><uploadJob /></uploaderMsg>");
    uploader.ProcessCancelledJobs();
    EXPECT_FALSE(fs::exists(queued));
    EXPECT_FALSE(fs::exists(screen));
    EXPECT_FALSE(fs::exists(toc));
    EXPECT_FALSE(fs::exists(processing));
    EXPECT_EQ(CallsOf(server, "Ovanta.Presentation.Cancel"), 1u);
}

TEST_F(UploaderJobs, ARecordingThatCannotBeDeletedIsReportedToTheEventLogAndTheRestAreDeleted)
{
    const std::string queued = QueueJob();
    // A folder of the recording's name cannot be deleted as a file.
    fs::remove(screen);
    // The subfolder makes the folder non-empty, so removing it as an empty directory would fail as
    // well.
    fs::create_directories(screen / "inside");
    // The log may already hold events, so the test compares counts and looks at the last record.
    const size_t before = Win32::ReadEventLog(L"Application").size();
    EXPECT_TRUE(uploader.DeleteJobAndFiles(Win32::FromUtf8(queued)));
    EXPECT_FALSE(fs::exists(queued));
    EXPECT_FALSE(fs::exists(toc)) << "the files after a failed one are still deleted";
    const auto events = Win32::ReadEventLog(L"Application");
    ASSERT_EQ(events.size(), before + 1);
    const auto& event = events.back();
    EXPECT_EQ(event.eventId, 0xC0020065u);
    EXPECT_EQ(event.type, EVENTLOG_ERROR_TYPE);
    // Must hold before the strings are indexed below.
    ASSERT_EQ(event.strings.size(), 7u);
    EXPECT_EQ(event.strings[2], L"Uploader::ProcessErrorMessage");
    EXPECT_EQ(event.strings[3], L"5");
}

TEST_F(UploaderJobs, AJobThatDoesNotParseIsLeftWhileFreshAndMovedAsideWhenOld)
{
    const fs::path path = CurrentRoot() / "Queued" / "5_5.xml";
    Vorlane::Testing::WriteFile(path, "<uploaderMsg><uploadJob>");
    std::vector<CString> names{L"5_5.xml"};
    uploader.ProcessQueuedJobs(names);
    EXPECT_TRUE(fs::exists(path));

    // Setting the write time back two minutes stands in for waiting. The unfinished XML could be a
    // file still being written, which is why its age decides.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    names = {L"5_5.xml"};
    uploader.ProcessQueuedJobs(names);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(names.empty());
}

TEST(UploaderJobList, ListsXmlFilesInUtf16NameOrder)
{
    Uploader uploader;
    uploader.m_settings.QueuedPresentations = Win32::FromUtf8((CurrentRoot() / "Q").string());
    uploader.m_settings.ProcessingPresentations = Win32::FromUtf8((CurrentRoot() / "P").string());
    fs::create_directories(CurrentRoot() / "Q" / "dir.xml");
    for (const char* name : {"9_7.xml", "10_5.xml", "note.txt", ".hidden.xml"})
        Vorlane::Testing::WriteFile(CurrentRoot() / "Q" / name, "x");
    std::vector<CString> names;
    ASSERT_EQ(uploader.FindJobFiles(names), 0);
    // Names compare by code unit, not by number: '1' sorts before '9', so 10_5 comes first. The
    // folder dir.xml, the text file and the dot file are left out.
    EXPECT_EQ(names, (std::vector<CString>{L"10_5.xml", L"9_7.xml"}));
}

} // namespace

namespace {

TEST(UploaderWorkerWait, BacksOffDoublingUpToAnHourAndKeepsItAfterAFinishedJob)
{
    int wait = 60000;
    std::vector<int> waits;
    for (int i = 0; i < 8; ++i)
        waits.push_back(wait = Uploader::NextWorkerWait(wait, 0));
    // Each result is the next input. 1920000 still doubles to 3840000, and from there the wait is
    // 3600000 and stays at that value.
    EXPECT_EQ(waits, (std::vector<int>{120000, 240000, 480000, 960000, 1920000, 3840000, 3600000, 3600000}));
    struct Case {
        int current, r, next;
    } const cases[] = {{240000, 3, 240000}, {240000, 1, 1800000}, {240000, 2, 480000}, {240000, -1, 480000},
                       {240000, 12007, 480000}};
    // From 240000, result 3 keeps the wait, 1 gives 1800000 whatever doubling would give, and the
    // others double to 480000.
    for (const Case& c : cases)
        EXPECT_EQ(Uploader::NextWorkerWait(c.current, c.r), c.next) << c.r;
}

TEST(UploaderWorkerWait, AnIntervalBelowOneSecondUsesTheDefault)
{
    Uploader uploader;
    // 999 is the last value below the limit and 1000, tested after the loop, the first accepted
    // one. 0xFFFFFFFF would be -1 as a signed int and must give the default too.
    for (DWORD interval : {0u, 999u, 0xFFFFFFFFu}) {
        uploader.m_settings.WorkerThreadWakeupInterval = interval;
        EXPECT_EQ(uploader.BaseWorkerWait(), 60000) << interval;
    }
    uploader.m_settings.WorkerThreadWakeupInterval = 1000;
    EXPECT_EQ(uploader.BaseWorkerWait(), 1000);
}

TEST_F(UploaderJobs, TheWorkerThreadUploadsAQueuedJobOnWriteEventAndEndsOnStop)
{
    // Ten minutes is far longer than the ten seconds polled below, so a timed wake-up cannot be
    // what makes the test pass.
    uploader.m_settings.WorkerThreadWakeupInterval = 600000;
    SetEvent(uploader.m_startEvent);
    std::thread worker(Uploader::UploadWorkerThread, &uploader);
    const std::string queued = QueueJob();
    SetEvent(uploader.m_writeEvent);
    for (int i = 0; i < 500 && fs::exists(queued); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The thread is joined before the checks, so it no longer touches the folders while they are
    // read.
    uploader.RequestStop();
    worker.join();
    EXPECT_FALSE(fs::exists(queued));
    EXPECT_EQ(std::distance(fs::directory_iterator(CurrentRoot() / "Processing"), fs::directory_iterator()), 1);
}

} // namespace
