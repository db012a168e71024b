/*
 * Runs the uploader's thread procedures and the steps they call against test servers, and checks
 * what each leaves behind. Most cases share a fixture whose uploader runs on a virtual clock: the
 * case sets events, grants a number of waits that end at once, starts a thread and then blocks
 * until that thread has asked for enough waits. From there the recorded durations, the calls in
 * the server's journal, the service log and the job files under the current root tell what
 * happened. Waits have to be granted before the thread reaches them.
 */
#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "uploader/service/uploader_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::OvantaServerInstance;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

fs::path ConfigFile()
{
    UploaderService::COvantaFileUtl fileUtil;
    return Win32::ToUtf8(fileUtil.GetConfigFilePath());
}

// Endpoints go into the XML unescaped, so they must not contain ampersands or angle brackets.
void WriteConfig(const std::string& defaultEndpoint, const std::vector<std::string>& endpoints)
{
    std::string list;
    for (const std::string& endpoint : endpoints)
        list += "<Endpoint>" + endpoint + "</Endpoint>";
    WriteFile(ConfigFile(), "<Portavo><DefaultEndpoint>" + defaultEndpoint + "</DefaultEndpoint><EndpointList>"
                                + list + "</EndpointList></Portavo>");
}

std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Win32::ToUtf8(GetServiceLogFilePath())));
    for (std::string line; std::getline(in, line);) {
        // Cuts at the first separator only, because a message may hold one itself: a line reading
        // "x - DelayedStartUp - RetrieveEndpointList: LastError:0" keeps everything after the x
        // and its dash.
        const std::size_t dash = line.find(" - ");
        lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
    }
    return lines;
}

std::size_t CallsOf(OvantaServerInstance& server, const std::string& method)
{
    std::size_t calls = 0;
    for (const auto& entry : server->GetJournal().Snapshot())
        calls += entry.method == method;
    return calls;
}

// An uploader on a virtual clock against one test server.
class UploaderThreads : public ::testing::Test {
protected:
    // The uploader member already exists here, so settings are put straight into it. The config
    // file has to be written before LoadFromConfig reads it.
    UploaderThreads()
    {
        url = Win32::FromUtf8(server.Url());
        WriteConfig(server.Url(), {server.Url()});
        uploader.m_settings.QueuedPresentations = Win32::FromUtf8((CurrentRoot() / "Queued").string());
        uploader.m_settings.ProcessingPresentations = Win32::FromUtf8((CurrentRoot() / "Processing").string());
        uploader.m_settings.DefaultChunkSize = 1 << 20;
        uploader.m_clientSettings.clientId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
        uploader.m_clientSettings.computerName = L"LECTERN-01";
        uploader.m_clientSettings.clientVersion = L"5.2.0.118";
        uploader.m_endpoints.SetDefaultEndpoint(url);
        uploader.m_endpoints.LoadFromConfig();
        uploader.SetTimeSource(clock);
        fs::create_directories(CurrentRoot() / "Queued");
    }

    // Stops before joining, since a thread blocked on the standing clock would otherwise never
    // return. The joins come before the members go, as each thread works on the uploader by
    // address.
    ~UploaderThreads() override
    {
        uploader.RequestStop();
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
    }

    void Start(DWORD (*procedure)(Uploader*)) { threads.emplace_back(procedure, &uploader); }

    // A job as the recorder queues it, with two small recordings.
    fs::path QueueJob(const std::string& stem)
    {
        const fs::path folder = CurrentRoot() / "Recordings";
        fs::create_directories(folder);
        const fs::path screen = folder / (stem + ".avi");
        const fs::path toc = folder / (stem + "_ppt.xml");
        WriteFile(screen, std::string(300000, 's'));
        WriteFile(toc, "<TOCEntries />\n");
        CUploadJob job;
        job.title = L"Lecture";
        // The stem ends the date so that UploadJob can recognise this job later under another file
        // name.
        job.creationdate = "2026-12-15 07:00:00 +0000 " + stem;
        job.AddFile(0, 1280, 720, 5000, screen.string(), 0);
        job.AddFile(1, 0, 0, 0, toc.string(), 0);
        const fs::path path = CurrentRoot() / "Queued" / (stem + ".xml");
        EXPECT_TRUE(job.SaveToFile(path.string()));
        return path;
    }

    // Takes a queued job through one pass: its file in ProcessingPresentations.
    fs::path UploadJob(const std::string& stem, CUploadJob& done)
    {
        QueueJob(stem);
        // From here the worker's upload steps run on the test thread, in the same order: process
        // the queued names, then upload their files. The endpoint is marked available by hand
        // because no refresh runs here.
        uploader.m_endpoints.SetEndpointAvailability(url, true);
        std::vector<CString> names{Win32::FromUtf8(stem + ".xml")};
        uploader.ProcessQueuedJobs(names);
        EXPECT_EQ(uploader.UploadJobFiles(names), JobResult{JobResult::Finished});
        // The processing file's name is not assumed. A stem must therefore not be the ending of
        // another job still in the folder, as 1_1 would be of 11_1.
        for (const auto& entry : fs::directory_iterator(CurrentRoot() / "Processing")) {
            CUploadJob job;
            if (job.LoadFromFile(entry.path().string()) && job.creationdate.ends_with(stem)) {
                done = job;
                return entry.path();
            }
        }
        ADD_FAILURE() << "no processing file for " << stem;
        return {};
    }

    // Members go in reverse order: the thread list first, then the uploader, and the server last,
    // so the server outlives the uploader that calls it.
    OvantaServerInstance server;
    CString url;
    std::shared_ptr<VirtualTimeSource> clock = std::make_shared<VirtualTimeSource>(600000);
    Uploader uploader;
    std::vector<std::thread> threads;
};

TEST_F(UploaderThreads, TheWorkerBacksOffWhileTheServerIsDownAndCompletesTheJobOnceItIsBack)
{
    const fs::path queued = QueueJob("0_1");
    server->StopListening();
    uploader.m_settings.WorkerThreadWakeupInterval = 60000;
    // An event already set ends the thread's opening wait in the first poll, so that wait takes
    // none of the eight grants and is not in the record.
    SetEvent(uploader.m_startEvent);
    // Eight waits pass at once and the ninth blocks, which leaves the worker waiting for the write
    // event set below.
    clock->RunAhead(8);
    Start(Uploader::UploadWorkerThread);
    ASSERT_TRUE(clock->WaitForRequests("UploadWorker", 9));
    // The base of 60000 is doubled before the first wait. 1920000 is still below the limit and
    // doubles to 3840000; from then on the wait is held at 3600000.
    EXPECT_EQ(clock->RequestsOf("UploadWorker"), (std::vector<DWORD>{120000, 240000, 480000, 960000, 1920000,
                                                                      3840000, 3600000, 3600000, 3600000}));
    EXPECT_TRUE(fs::exists(queued));

    std::string error;
    ASSERT_TRUE(server->ResumeListening(error)) << error;
    SetEvent(uploader.m_writeEvent);
    // Back at the base: a finished job keeps it.
    ASSERT_TRUE(clock->WaitForRequests("UploadWorker", 10));
    EXPECT_EQ(clock->RequestsOf("UploadWorker").at(9), 60000u);
    EXPECT_FALSE(fs::exists(queued));
    EXPECT_EQ(std::distance(fs::directory_iterator(CurrentRoot() / "Processing"), fs::directory_iterator()), 1);
    EXPECT_EQ(CallsOf(server, "Ovanta.Presentation.Create"), 1u);
}

TEST_F(UploaderThreads, DelayedStartAtOneMinuteOfUptimeCountsDownThenFetchesTheEndpoints)
{
    clock = std::make_shared<VirtualTimeSource>(60000);
    uploader.SetTimeSource(clock);
    // The procedure runs on the test thread, so nothing else could move the clock; the grant has
    // to cover all twelve steps and is left generous.
    clock->RunAhead(100);
    EXPECT_EQ(Uploader::DelayedStartThread(&uploader), 1u);
    EXPECT_EQ(WaitForSingleObject(uploader.m_startEvent, 0), WAIT_OBJECT_0);
    std::vector<std::string> expected{"Entered DelayedStartThread"};
    // From 60000 to 180000 leaves 120 seconds: 120, 110 and so on down to 10, twelve lines and
    // twelve waits.
    for (int seconds = 120; seconds > 0; seconds -= 10)
        expected.push_back("Delayed Service Start on fresh boot, waiting " + std::to_string(seconds) + " more");
    expected.insert(expected.end(), {"Performing Startup Operations", "DelayedStartUp - RetrieveEndpointList: LastError:0",
                                     "Delayed Startup Operations Completed"});
    EXPECT_EQ(LogLines(), expected);
    EXPECT_EQ(clock->Requests().size(), 12u);
    EXPECT_EQ(CallsOf(server, "Ovanta.Endpoint.GetAllEndpoints"), 1u);
}

TEST_F(UploaderThreads, DelayedStartLongAfterBootStartsAtOnceAndAStopEndsItsWait)
{
    clock = std::make_shared<VirtualTimeSource>(3600000);
    uploader.SetTimeSource(clock);
    EXPECT_EQ(Uploader::DelayedStartThread(&uploader), 1u);
    EXPECT_TRUE(clock->Requests().empty());
    EXPECT_EQ(WaitForSingleObject(uploader.m_startEvent, 0), WAIT_OBJECT_0);

    Uploader early;
    auto fresh = std::make_shared<VirtualTimeSource>(0);
    early.SetTimeSource(fresh);
    std::thread thread(Uploader::DelayedStartThread, &early);
    // This clock grants no waits, so the thread blocks in its first step. Waiting for the record
    // makes sure the stop ends a wait that has begun.
    ASSERT_TRUE(fresh->WaitForRequests("DelayedStart", 1));
    early.RequestStop();
    thread.join();
    EXPECT_NE(WaitForSingleObject(early.m_startEvent, 0), WAIT_OBJECT_0);
}

TEST(UploaderRefresh, ARequestedRefreshAsksOnlyTheFirstEndpointWithForce)
{
    // Built before the first server, whose endpoint list needs this one's address.
    OvantaServerInstance second("second");
    OvantaServerInstance first("first", [&](Vorlane::OvantaServer::ServerConfig& config) {
        config.endpoints = {{"{self}", ""}, {second.Url(), ""}};
    });
    WriteConfig(first.Url(), {first.Url(), second.Url()});
    Uploader uploader;
    uploader.m_clientSettings.clientId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
    uploader.m_endpoints.SetDefaultEndpoint(Win32::FromUtf8(first.Url()));
    uploader.m_endpoints.LoadFromConfig();
    uploader.m_refreshRequested = true;
    uploader.RefreshEndpoints();

    // One entry for each Alive call in journal order, so the comparisons check the number of calls
    // as well as the force flag.
    const auto forced = [](OvantaServerInstance& server) {
        std::vector<bool> calls;
        for (const auto& entry : server->GetJournal().Snapshot()) {
            if (entry.method != "Ovanta.Info.Alive")
                continue;
            bool force = false;
            for (const auto& parameter : entry.parameters)
                force |= parameter.name == "force" && parameter.decoded == "true";
            calls.push_back(force);
        }
        return calls;
    };
    EXPECT_EQ(forced(first), std::vector<bool>{true});
    EXPECT_EQ(forced(second), std::vector<bool>{false});
    EXPECT_FALSE(uploader.m_refreshRequested);
    EXPECT_EQ(uploader.m_endpoints.IsEndpointUnavailable(Win32::FromUtf8(second.Url())), 0);
    // The first answered login type is remembered.
    EXPECT_TRUE(uploader.m_settings.HasContactedServerBefore);
    EXPECT_NE(ReadFile(ConfigFile()).find("<HasContactedServerBefore>true</HasContactedServerBefore>"),
              std::string::npos);
}

TEST_F(UploaderThreads, TheEndpointRefreshRunsAtOnceThenEveryPeriodAndResetsItsEventAfterwards)
{
    // Two hours, unlike the default of one, so the record shows that the setting is used.
    uploader.m_settings.EndPointRefreshInterval = 7200000;
    SetEvent(uploader.m_startEvent);
    clock->RunAhead(1);
    Start(Uploader::EndpointRefreshThread);
    ASSERT_TRUE(clock->WaitForRequests("EndpointRefresh", 2));
    // The refresh at the start finds its event set and records no wait. The first recorded wait is
    // granted and leads to a second refresh; the next one blocks, hence two waits and two Alive
    // calls.
    EXPECT_EQ(clock->RequestsOf("EndpointRefresh"), (std::vector<DWORD>{7200000, 7200000}));
    EXPECT_EQ(CallsOf(server, "Ovanta.Info.Alive"), 2u);
    EXPECT_TRUE(WaitForEventReset(uploader.m_refreshEvent, *clock));

    // Set by a task, it stays set until the refresh it asked for is done.
    SetEvent(uploader.m_refreshEvent);
    // The fixture's clock is not passed here, because a sleep on it would block with no grants
    // left.
    EXPECT_TRUE(WaitForEventReset(uploader.m_refreshEvent));
    EXPECT_EQ(CallsOf(server, "Ovanta.Info.Alive"), 3u);
}

TEST(UploaderWaitForEventReset, GivesUpAfterTheThreeHundredAndSecondSleep)
{
    VirtualTimeSource clock;
    // Manual reset and not set at first: the polls in WaitForEventReset must not clear it.
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(WaitForEventReset(event, clock));
    EXPECT_TRUE(clock.Requests().empty());

    SetEvent(event);
    clock.RunAhead(1000);
    EXPECT_FALSE(WaitForEventReset(event, clock));
    EXPECT_EQ(clock.Requests().size(), 302u);
    for (const auto& request : clock.Requests())
        ASSERT_EQ(request.milliseconds, 100u);
    CloseHandle(event);
}

TEST_F(UploaderThreads, AnEmptyProcessingFolderIsListedEveryTenMinutesWithoutServerCalls)
{
    SetEvent(uploader.m_startEvent);
    // Counted here and compared later, so calls made during the set-up do not matter.
    const std::size_t before = server->GetJournal().Snapshot().size();
    clock->RunAhead(3);
    Start(Uploader::ProcessingPollThread);
    ASSERT_TRUE(clock->WaitForRequests("ProcessingPoll", 4));
    EXPECT_EQ(clock->RequestsOf("ProcessingPoll"), (std::vector<DWORD>{600000, 600000, 600000, 600000}));
    EXPECT_EQ(server->GetJournal().Snapshot().size(), before);
}

TEST_F(UploaderThreads, TheServersAnswerForAProcessingJobIsCarriedOut)
{
    struct Case {
        const char* action;
        bool processingKept, recordingsKept, requeued;
    } const cases[] = {
        {"DeleteIt", false, false, false},
        {"Reupload", false, true, true},
        {"HoldOnToIt", true, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const std::string stem = "1_" + std::to_string(++n);
        CUploadJob job;
        const fs::path processing = UploadJob(stem, job);
        ASSERT_TRUE(server->SetUploaderAction(job.presentationId, c.action));
        EXPECT_EQ(uploader.CheckProcessingPresentations(Win32::FromUtf8(processing.string())), 0);
        EXPECT_EQ(fs::exists(processing), c.processingKept);
        for (const PresentationFile& file : job.files)
            EXPECT_EQ(fs::exists(file.path), c.recordingsKept);
        std::vector<CString> queued;
        ASSERT_EQ(uploader.FindJobFiles(queued), 0);
        EXPECT_EQ(queued.size(), c.requeued ? 1u : 0u);
        for (const CString& name : queued) {
            CUploadJob again;
            ASSERT_TRUE(again.LoadFromFile((CurrentRoot() / "Queued" / Win32::ToUtf8(name)).string()));
            // A requeued job keeps its presentation id, while each of its files is back at -1.
            EXPECT_EQ(again.presentationId, job.presentationId);
            for (const PresentationFile& file : again.files)
                EXPECT_EQ(file.fileId, -1);
            // Clears the queue so that the next case counts only its own job.
            fs::remove(CurrentRoot() / "Queued" / Win32::ToUtf8(name));
        }
    }
}

TEST_F(UploaderThreads, AProcessingJobIsAskedAtTheListedEndpointWhateverItsCaseAndBlanks)
{
    CUploadJob job;
    const fs::path processing = UploadJob("2_1", job);
    std::string upper = server.Url();
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Upper case and surrounding blanks differ from the listed URL, yet the job must still find
    // its endpoint and be asked there.
    job.endpoint = "  " + upper + " ";
    ASSERT_TRUE(job.SaveToFile(processing.string()));
    ASSERT_TRUE(server->SetUploaderAction(job.presentationId, "DeleteIt"));
    EXPECT_EQ(uploader.CheckProcessingPresentations(Win32::FromUtf8(processing.string())), 0);
    EXPECT_FALSE(fs::exists(processing));

    // Unreadable: reported, kept, 13.
    const fs::path broken = CurrentRoot() / "Processing" / "77.xml";
    WriteFile(broken, "<uploaderMsg>");
    EXPECT_EQ(uploader.CheckProcessingPresentations(Win32::FromUtf8(broken.string())), 13);
    EXPECT_TRUE(fs::exists(broken));
}

TEST(UploaderProcessingCheck, AnEmptyEndpointListMakesNoServerCall)
{
    OvantaServerInstance server;
    Uploader uploader;
    CUploadJob job;
    // The server runs and the job names it, so the empty journal shows that an address outside the
    // list is not asked.
    job.endpoint = server.Url();
    job.presentationId = 5;
    const fs::path path = CurrentRoot() / "Processing" / "5.xml";
    fs::create_directories(path.parent_path());
    WriteFile(CurrentRoot() / "REC_5.avi", "x");
    job.AddFile(0, 1280, 720, 5000, (CurrentRoot() / "REC_5.avi").string(), 5001);
    ASSERT_TRUE(job.SaveToFile(path.string()));
    EXPECT_EQ(uploader.CheckProcessingPresentations(Win32::FromUtf8(path.string())), 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(server->GetJournal().Snapshot().empty());
}

} // namespace
