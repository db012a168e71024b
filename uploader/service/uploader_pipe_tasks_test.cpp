/*
 * Sends requests through Uploader::DispatchPipeTask() against a test server and checks both the
 * reply text and what the task leaves behind: configuration values, events, flags, job files and
 * event log records. The fixture joins an Uploader to the server, and its Run() builds the pipe
 * message, parses it again and dispatches it on the test's own thread. Most steps of the
 * background threads are called directly or checked through their events. A test that needs the
 * real refresh or worker thread sets m_startEvent, starts the thread, and ends it with
 * RequestStop() and join().
 */
#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/event_log.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "uploader/service/event_log.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/replies_test_support.h"
#include "uploader/service/uploader_pipe_test_support.h"
#include "uploader/service/uploader_config.h"
#include "uploader/service/uploader_folders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::OvantaServerInstance;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::StartLikePortavo;
using Vorlane::Testing::WriteFile;

fs::path Path(const CString& path)
{
    return fs::path(Win32::ToUtf8(path));
}

// Reads the file anew on each call, so a check sees what was written to disk and not the copy in
// m_settings. The "<no file>" text keeps a missing file apart from an empty value.
CString ConfigValue(const wchar_t* key)
{
    UploaderService::COvantaFileUtl fileUtil;
    XmlParsing::CXmlParser document;
    if (!document.LoadFile(fileUtil.GetConfigFilePath()))
        return L"<no file>";
    return GetConfigValue(document, key);
}

// The log can hold records from earlier runs, so a test has to compare the counts from before and
// after its own steps.
size_t EventsWithId(DWORD id)
{
    size_t count = 0;
    for (const auto& record : Win32::ReadEventLog(Win32::EventLogOfSource(kUploaderEventSourceName)))
        count += record.eventId == id;
    return count;
}

class PipeTasks : public ::testing::Test {
protected:
    // The display name contains & and < so that the sign-in test can see them escaped in the
    // reply.
    PipeTasks()
        : server("server", [](auto& config) { config.users.at(0).displayName = "Alice & <Co>"; })
    {
        StartLikePortavo(uploader, server.Url());
    }

    // The request makes the full trip through MakeMessage() and FromMessage(), so the limits of
    // the message format apply here as they do on the pipe.
    CString Run(const std::u16string& task, const std::string& payload = {})
    {
        const std::string message = PipeRequest::MakeMessage(task, payload);
        PipeReply reply;
        // Old text in the reply shows that the dispatcher clears it: without that, every
        // comparison would find "left over" in front.
        reply.Append(L"left over");
        uploader.DispatchPipeTask(PipeRequest::FromMessage(message.data(), message.size()), reply);
        // The message has one fixed size however short its text is.
        EXPECT_EQ(reply.Message().size(), 204800u);
        return reply.Text();
    }

    // The values go into the XML unescaped, so they must not contain characters such as & or <.
    // The email is left empty; the one in the reply has to come from the server.
    static std::string SignInXml(const std::string& user, const std::string& password)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Authenticate><username>" + user + "</username><password>" +
               password + "</password><email></email></Authenticate>";
    }

    // Does not report a missing code itself; a test that depends on the code has to check that it
    // is not empty.
    CString AuthCodeOf(const CString& reply)
    {
        XmlParsing::CXmlParser parser(reply);
        CString authCode;
        parser.GetValue(L"/rsp/authCode/text()", authCode);
        return authCode;
    }

    // A job text as the recorder hands it over, with one small recording.
    std::string JobText(const std::string& creationDate)
    {
        // The file is named after the year: "2026-12-15 ..." gives "2026_REC.avi". Two jobs in one
        // test therefore need different years, or they would share a recording.
        const fs::path recording = CurrentRoot() / "Recordings" / (creationDate.substr(0, 4) + "_REC.avi");
        WriteFile(recording, std::string(70000, 'r'));
        CUploadJob job;
        job.title = L"Lecture";
        job.creationdate = creationDate;
        job.presenterName = "Jane Doe";
        job.AddFile(0, 1280, 720, 5000, recording.string(), 0);
        // Saving the job and reading the file back gives a payload in exactly the form that
        // CUploadJob writes.
        const fs::path scratch = CurrentRoot() / "scratch.xml";
        EXPECT_TRUE(job.SaveToFile(scratch.string()));
        const std::string text = ReadFile(scratch);
        fs::remove(scratch);
        return text;
    }

    // Counts with FindJobFiles(), the search behind HasUploadingPresentations, so jobs that have
    // moved on to processing are not included.
    size_t QueuedJobs()
    {
        std::vector<CString> names;
        uploader.FindJobFiles(names);
        return names.size();
    }

    // Declared before the uploader and so destroyed after it: the uploader never outlives the
    // server it talks to.
    OvantaServerInstance server;
    Uploader uploader;
};

TEST_F(PipeTasks, TasksWithoutServerStateAnswerAsTheTableSays)
{
    const CString url = Win32::FromUtf8(server.Url());
    struct Case {
        std::u16string task;
        std::string payload;
        CString reply;
    };
    // Changed case, a trailing blank and an empty name all make an unknown task, and the reply
    // repeats the name as received. UsageData is known but has no handler, hence the empty reply.
    // The two HasValidAuthCode rows take different ways to "false": the empty code is turned down
    // locally, the other by the server.
    const Case cases[] = {
        {u"IsUploaderAlive", "", L"Alive"},
        {u"GetRecordSettings", "", L"Unknown task: GetRecordSettings"},
        {u"isUploaderAlive", "", L"Unknown task: isUploaderAlive"},
        {u"IsUploaderAlive ", "", L"Unknown task: IsUploaderAlive "},
        {u"", "", L"Unknown task: "},
        {u"UsageData", "<UsageData><x>1</x></UsageData>", L""},
        {u"GetUploaderVersion", "", L"2.0.0"},
        {u"GetFlexibleAPIVersion", "", L"A"},
        {u"GetLastEndpoint", "", url},
        {u"GetTeamId", "", L"00000000-0000-0000-0000-000000000000"},
        {u"ShouldIgnoreSslErrors", "", L"false"},
        {u"IsManagerAlive", "", L"Alive"},
        {u"IsEndpointAvailable", "", L"True"},
        {u"IsDefaultEndpointSslCertificateValid", "", L"Valid"},
        {u"GetManagerVersion", "", L"5.2.0"},
        {u"GetAvailableClientVersion", "", L"5.2.0"},
        {u"HasContactedServerBefore", "", L"false"},
        {u"HasUploadingPresentations", "", L"false"},
        {u"GetPresentationUrl", "2026-12-15 07:00:00 +0000", L""},
        {u"HasValidAuthCode", "<HasValidAuthCode><AuthCode></AuthCode></HasValidAuthCode>", L"false"},
        {u"HasValidAuthCode", "<HasValidAuthCode><AuthCode>ac-unknown</AuthCode></HasValidAuthCode>", L"false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.task, c.payload), c.reply) << Win32::ToUtf8(Win32::FromUtf16(c.task));
    const CString action = Run(u"GetUpdateActionForClient",
                               "<UpdateActionForClient><recorderVersion>5.2.0.118</recorderVersion>"
                               "<isPortable>False</isPortable></UpdateActionForClient>");
    EXPECT_NE(action.Find(L"<updateAction>NoUpdate</updateAction>"), -1) << Win32::ToUtf8(action);
}

TEST_F(PipeTasks, FieldsWithoutTerminatorsStayWithinTheirBounds)
{
    // 40 units of name and 102400 bytes of payload, none of them NUL.
    std::string message(PipeRequest::kMessageBytes, 'A');
    const PipeRequest full = PipeRequest::FromMessage(message.data(), message.size());
    // Two bytes of 0x41 make one unit 0x4141 in either byte order. The name takes 40 of these, 80
    // bytes, and must not run on into the payload.
    EXPECT_EQ(full.taskName, std::u16string(40, u'\x4141'));
    EXPECT_EQ(full.payload.size(), 102400u);

    // A known name that fills its 40 units is an unknown task.
    std::u16string name = u"IsUploaderAlive";
    // "IsUploaderAlive" has 15 units, so 25 are filled with 'x'. The full field must be compared,
    // not just the start that matches a known name.
    name.resize(40, u'x');
    EXPECT_EQ(Run(name), L"Unknown task: " + Win32::FromUtf16(name));

    // A short message: what is missing counts as NULs.
    const std::string shortMessage = PipeRequest::MakeMessage(u"IsUploaderAlive", "").substr(0, 31);
    const PipeRequest cut = PipeRequest::FromMessage(shortMessage.data(), shortMessage.size());
    EXPECT_EQ(cut.taskName, u"IsUploaderAlive");
    EXPECT_TRUE(cut.payload.empty());
    // Seven bytes are three whole units and a single byte, which does not count as a fourth unit.
    const PipeRequest odd = PipeRequest::FromMessage(message.data(), 7);
    EXPECT_EQ(odd.taskName.size(), 3u);
}

TEST_F(PipeTasks, SetIgnoreSslErrorsSetsTheFlagAndStoresTheTextAsReceived)
{
    struct Case {
        std::string text;
        bool ignore;
    };
    // The first four texts each turn the flag the other way, so a task that did nothing would be
    // noticed.
    for (const Case& c : {Case{"True", true}, Case{"FALSE", false}, Case{"tRUE", true}, Case{"1", false},
                          Case{"yes", false}, Case{"", false}}) {
        EXPECT_EQ(Run(u"SetIgnoreSslErrors", c.text), L"") << c.text;
        EXPECT_EQ(Run(u"ShouldIgnoreSslErrors"), c.ignore ? L"true" : L"false") << c.text;
        EXPECT_EQ(uploader.m_clientSettings.ignoreCertificateErrors, c.ignore) << c.text;
        // The configuration keeps the client's spelling, such as "tRUE" or "yes", even where the
        // flag came out false.
        EXPECT_EQ(ConfigValue(L"IgnoreSslCertificateErrors"), Win32::FromUtf8(c.text)) << c.text;
    }
}

TEST_F(PipeTasks, AuthenticateSignsInOnlineThenFromTheCacheButNeverForARefusal)
{
    const CString online = Run(u"Authenticate", SignInXml("alice", "secret"));
    const CString authCode = AuthCodeOf(online);
    ASSERT_FALSE(authCode.IsEmpty()) << Win32::ToUtf8(online);
    // The whole reply is compared because clients get this exact text; only the auth code is taken
    // from the reply itself.
    EXPECT_EQ(online, L"<?xml version=\"1.0\"><rsp stat=\"ok\"><authCode>" + authCode +
                          L"</authCode><email>alice@example.test</email><userDisplayName>Alice &amp; &lt;Co&gt;"
                          L"</userDisplayName></rsp>");
    EXPECT_EQ(Run(u"HasValidAuthCode", "<HasValidAuthCode><AuthCode>" + Win32::ToUtf8(authCode) +
                                           "</AuthCode></HasValidAuthCode>"),
              L"true");

    // The server is still running here and alice's sign-in is already cached, so this shows that a
    // wrong password is not answered from the cache.
    const CString refused = L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"3\" /></rsp>";
    EXPECT_EQ(Run(u"Authenticate", SignInXml("alice", "wrong")), refused);

    server->Stop();
    // The same auth code is expected again, so the cached sign-in must give back the stored answer
    // in full.
    EXPECT_EQ(Run(u"Authenticate", SignInXml("alice", "secret")), online);
    // This password never signed in, so the cache has nothing for it. Only the failure is checked,
    // not its code.
    const CString unknown = Run(u"Authenticate", SignInXml("alice", "other"));
    EXPECT_NE(unknown.Find(L"<rsp stat=\"fail\">"), -1) << Win32::ToUtf8(unknown);
    // The server cannot tell: the code stays valid.
    EXPECT_EQ(Run(u"HasValidAuthCode", "<HasValidAuthCode><AuthCode>ac-x</AuthCode></HasValidAuthCode>"), L"true");
}

TEST_F(PipeTasks, AuthenticateWithEveryEndpointUnreachableAndNothingCachedFailsWithCodeZero)
{
    // The server keeps running and would accept this sign-in. The mark alone keeps the uploader
    // from asking it, which is why the error code is still 0.
    uploader.m_endpoints.SetEndpointAvailability(Win32::FromUtf8(server.Url()), false);
    EXPECT_EQ(Run(u"Authenticate", SignInXml("alice", "secret")),
              L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"0\" /></rsp>");
}

class LargeProfiles : public PipeTasks {
protected:
    LargeProfiles()
    {
        std::string inner = "<profileList>";
        // The current length goes into each title, which makes every title different. The loop
        // stops at 110,000 bytes or just above, more than a reply carries inline.
        while (inner.size() < 110000)
            inner += "<profile title=\"Lecture " + std::to_string(inner.size()) +
                     "\" id=\"101\" supportsImageUploads=\"true\" "
                     "supportsVideoUploads=\"true\"/>";
        inner += "</profileList><folderTree/>";
        large = inner;
    }
    std::string large;
};

TEST_F(PipeTasks, ProfilesComeInlineOrAsAFileReferenceAndFromTheCacheWhenOffline)
{
    const CString authCode = AuthCodeOf(Run(u"Authenticate", SignInXml("alice", "secret")));
    const std::string payload = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetUserProfilesRecordSettings><authCode>" +
                                Win32::ToUtf8(authCode) + "</authCode></GetUserProfilesRecordSettings>";
    const CString inline_ = Run(u"GetUserProfilesRecordSettings", payload);
    EXPECT_NE(inline_.Find(L"Alice's lectures"), -1) << Win32::ToUtf8(inline_);
    EXPECT_EQ(inline_.Find(L"<file path="), -1);

    server->Stop();
    // Equal to the online reply: the cached profiles pass through the same reply code.
    EXPECT_EQ(Run(u"GetUserProfilesRecordSettings", payload), inline_);
    // Nothing was ever stored under this auth code, and profiles cached for another one must not
    // be given out.
    const CString none = Run(u"GetUserProfilesRecordSettings",
                             "<GetUserProfilesRecordSettings><authCode>ac-never</authCode></GetUserProfilesRecordSettings>");
    EXPECT_NE(none.Find(L"<rsp stat=\"fail\">"), -1) << Win32::ToUtf8(none);
}

TEST_F(LargeProfiles, AProfilesReplyOfTheReplyCapacityOrMoreIsAFileReference)
{
    // The fixture's own server was started by the base class before the large list was built, so a
    // second server is needed to serve it.
    OvantaServerInstance big("big", [this](auto& config) { config.userProfiles["alice"] = large; });
    const CString url = Win32::FromUtf8(big.Url());
    uploader.m_endpoints.ResetToEndpoint(url);
    // The refresh thread does not run here, so the test marks the new endpoint reachable itself;
    // the sign-in is sent only to an endpoint marked so.
    uploader.m_endpoints.SetEndpointAvailability(url, true);

    const CString authCode = AuthCodeOf(Run(u"Authenticate", SignInXml("alice", "secret")));
    const CString reply =
        Run(u"GetUserProfilesRecordSettings", "<GetUserProfilesRecordSettings><authCode>" + Win32::ToUtf8(authCode) +
                                                  "</authCode></GetUserProfilesRecordSettings>");
    XmlParsing::CXmlParser parser(reply);
    CString path;
    // An ASSERT, because the file checks below make no sense without a path.
    ASSERT_TRUE(parser.GetValue(L"/rsp/file/@path", path)) << Win32::ToUtf8(reply);
    const std::string cached = ReadFile(Path(path));
    EXPECT_NE(cached.find(large.substr(0, 2000)), std::string::npos);
    // The profile list alone has at least 110,000 bytes, so a copy cut off at the reply size would
    // fail here.
    EXPECT_GT(cached.size(), 110000u);
}

TEST_F(PipeTasks, UploadQueuesTheJobWhichIsPublishedAndItsLinkAnswered)
{
    const std::string creationDate = "2026-12-15 07:00:00 +0000";
    // Cleared first, so that finding it set afterwards proves that the upload did it.
    ResetEvent(uploader.m_writeEvent);
    EXPECT_EQ(Run(u"Upload", JobText(creationDate)), L"SUCCESS");
    EXPECT_EQ(WaitForSingleObject(uploader.m_writeEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(Run(u"HasUploadingPresentations"), L"true");

    std::vector<CString> names;
    ASSERT_EQ(uploader.FindJobFiles(names), 0);
    ASSERT_EQ(names.size(), 1u);
    // Stands in for the worker thread: the queued job is processed first and then uploaded, on the
    // test's own thread.
    uploader.ProcessQueuedJobs(names);
    ASSERT_EQ(uploader.UploadJobFiles(names), JobResult{JobResult::Finished});
    // A finished upload takes the job out of the queue, so it no longer counts as uploading.
    EXPECT_EQ(Run(u"HasUploadingPresentations"), L"false");

    const CString link = Run(u"GetPresentationUrl", "2026-12-15 07:00:00 +0000");
    // Find() must return 0, not merely a hit: the reply has to start with this text. The rest of
    // the link is chosen by the server.
    EXPECT_EQ(link.Find(L"ErrorCode=0;FromVorlaneCloud=0;PresentationUrl=http://127.0.0.1/presentations/"), 0)
        << Win32::ToUtf8(link);
    EXPECT_EQ(link.Right(1), L";");
    EXPECT_EQ(Run(u"ClearPresentationUrls"), L"");
    EXPECT_EQ(Run(u"GetPresentationUrl", creationDate), L"");
}

TEST_F(PipeTasks, AMalformedJobIsNotQueuedAndReported)
{
    const size_t before = EventsWithId(0xC0020068);
    // Broken XML, an empty payload and plain text must each be refused, leave no job file behind
    // and add one event log record, which makes the three counted below.
    for (const std::string& text : {std::string("<uploaderMsg><presentation>"), std::string(), std::string("job")}) {
        EXPECT_EQ(Run(u"Upload", text), L"FAILED TO CREATE JOB FILE") << text;
        EXPECT_EQ(QueuedJobs(), 0u);
    }
    EXPECT_EQ(EventsWithId(0xC0020068), before + 3);
}

TEST_F(PipeTasks, SetEndpointMakesItTheOnlyOneAndWaitsForTheRefreshOnlyWithSync)
{
    const std::string url = server.Url();
    ResetEvent(uploader.m_refreshEvent);
    // Without Sync there is no wait, though no refresh thread runs.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(u"SetEndpoint", "<SetEndpoint><Endpoint>http://127.0.0.1:9/rest</Endpoint></SetEndpoint>"), L"");
    // Two seconds are far less than the wait with Sync could last when nobody resets the event.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(WaitForSingleObject(uploader.m_refreshEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(Run(u"GetLastEndpoint"), L"http://127.0.0.1:9/rest");
    EXPECT_EQ(ConfigValue(L"DefaultEndpoint"), L"http://127.0.0.1:9/rest");
    EXPECT_EQ(ConfigValue(L"HasContactedServerBefore"), L"false");

    // With Sync the reply waits for the refresh thread to take the request.
    SetEvent(uploader.m_startEvent);
    std::thread refresh([this] { Uploader::EndpointRefreshThread(&uploader); });
    // Waits until the thread has dealt with the event left by the first SetEndpoint; otherwise
    // that refresh could be mistaken for the one checked below.
    while (WaitForSingleObject(uploader.m_refreshEvent, 0) == WAIT_OBJECT_0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The endpoint set before was not this server, so calls added after this point come from the
    // refresh that Sync waits for.
    const size_t callsBefore = server->GetJournal().Snapshot().size();
    // Sync comes first and in capitals here: neither the order of the elements nor the case of the
    // value matters.
    EXPECT_EQ(Run(u"SetEndpoint",
                  "<SetEndpoint><Sync>TRUE</Sync><Endpoint>" + url + "</Endpoint></SetEndpoint>"),
              L"");
    EXPECT_NE(WaitForSingleObject(uploader.m_refreshEvent, 0), WAIT_OBJECT_0);
    EXPECT_GT(server->GetJournal().Snapshot().size(), callsBefore);
    std::vector<CString> endpoints;
    uploader.m_endpoints.GetEndpoints(endpoints);
    EXPECT_EQ(endpoints, std::vector<CString>{Win32::FromUtf8(url)});
    EXPECT_EQ(Run(u"GetLastEndpoint"), Win32::FromUtf8(url));
    // Until the join, this test uses EXPECT and not ASSERT: leaving early would destroy a running
    // std::thread, which ends the process.
    uploader.RequestStop();
    refresh.join();
}

TEST_F(PipeTasks, IsManagerAliveTriesEachListedEndpointOnceAtMost)
{
    OvantaServerInstance second("second");
    const CString first = L"http://127.0.0.1:9/rest";
    const CString other = Win32::FromUtf8(second.Url());
    // Nothing is expected to answer at the first endpoint, yet it is made the default and marked
    // reachable. The task has to find that out itself and move on to the second.
    ASSERT_TRUE(SaveEndpointListToConfig({first, other}));
    uploader.m_endpoints.LoadFromConfig();
    uploader.m_endpoints.SetDefaultEndpoint(first);
    uploader.m_endpoints.SetEndpointAvailability(first, true);
    uploader.m_endpoints.SetEndpointAvailability(other, true);
    EXPECT_EQ(Run(u"IsManagerAlive"), L"Alive");
    EXPECT_EQ(uploader.GetDefaultEndpoint(), other);

    // Every endpoint down: "Dead" after one round, even while something keeps
    // marking them reachable again.
    second->Stop();
    std::atomic<bool> done{false};
    // Keeps undoing what the task learns about dead endpoints, so EnsureAvailableDefaultEndpoint()
    // can go on finding one. Only the limit of one round then ends the loop in the handler.
    std::thread marker([&] {
        while (!done) {
            uploader.m_endpoints.SetEndpointAvailability(first, true);
            uploader.m_endpoints.SetEndpointAvailability(other, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(Run(u"IsManagerAlive"), L"Dead");
    done = true;
    marker.join();
}

TEST_F(PipeTasks, FlagTasksSetTheirFlagBeforeTheEvent)
{
    struct Case {
        std::u16string task;
        // Called after the task has run, so it reads the flags as they are then and not when the
        // table is built.
        std::function<bool()> flagSet;
        HANDLE event;
    };
    const Case cases[] = {
        {u"RestartUploads", [this] { return uploader.m_restartFlag == 1; }, uploader.m_writeEvent},
        {u"RefreshEndpoints", [this] { return uploader.m_refreshRequested.load(); }, uploader.m_refreshEvent},
        {u"DelUploadingAndProcessingPresentations",
         [this] { return uploader.m_restartFlag == 1 && uploader.m_deleteFlag.load(); }, uploader.m_writeEvent},
    };
    for (const Case& c : cases) {
        // All flags and the event are reset for each case, so that none can pass on what an
        // earlier one left set.
        uploader.m_restartFlag = 0;
        uploader.m_deleteFlag = false;
        uploader.m_refreshRequested = false;
        ResetEvent(c.event);
        EXPECT_EQ(Run(c.task), L"");
        EXPECT_TRUE(c.flagSet()) << Win32::ToUtf8(Win32::FromUtf16(c.task));
        EXPECT_EQ(WaitForSingleObject(c.event, 0), WAIT_OBJECT_0) << Win32::ToUtf8(Win32::FromUtf16(c.task));
    }
}

TEST_F(PipeTasks, DelUploadingAndProcessingPresentationsEndsEveryJobWithItsRecordings)
{
    // One job in processing, one queued with its presentation created.
    EXPECT_EQ(Run(u"Upload", JobText("2026-12-15 07:00:00 +0000")), L"SUCCESS");
    std::vector<CString> names;
    uploader.FindJobFiles(names);
    uploader.ProcessQueuedJobs(names);
    // The first job goes through both steps and ends up in processing. The second, below, gets
    // only the first step and stays in the queue, so the deletion meets a job in each state.
    ASSERT_EQ(uploader.UploadJobFiles(names), JobResult{JobResult::Finished});
    EXPECT_EQ(Run(u"Upload", JobText("2027-01-10 09:00:00 +0000")), L"SUCCESS");
    names.clear();
    uploader.FindJobFiles(names);
    uploader.ProcessQueuedJobs(names);
    ASSERT_EQ(QueuedJobs(), 1u);
    std::vector<CString> processing;
    uploader.FindProcessingFiles(processing);
    ASSERT_EQ(processing.size(), 1u);

    EXPECT_EQ(Run(u"DelUploadingAndProcessingPresentations"), L"");
    SetEvent(uploader.m_startEvent);
    std::thread worker([this] { Uploader::UploadWorkerThread(&uploader); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The worker clears the flag when the deletion is done. The deadline turns a worker that hangs
    // into failed checks instead of a test that never ends.
    while (uploader.m_deleteFlag && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uploader.RequestStop();
    worker.join();

    EXPECT_EQ(QueuedJobs(), 0u);
    processing.clear();
    uploader.FindProcessingFiles(processing);
    EXPECT_TRUE(processing.empty());
    // Both recordings must be gone, that of the processing job and that of the queued one.
    EXPECT_TRUE(fs::is_empty(CurrentRoot() / "Recordings"));
    size_t cancels = 0;
    for (const auto& entry : server->GetJournal().Snapshot())
        cancels += entry.method == "Ovanta.Presentation.Cancel";
    // Deleting the local files is not enough: the server must also be told to cancel a
    // presentation it has already created.
    EXPECT_GE(cancels, 1u);
}

TEST_F(PipeTasks, SetTeamIdStoresTheTextAndGetLoginTypeAnswersTheStoredSettings)
{
    // The Ü takes two bytes in UTF-8, so the text survives only if the payload is decoded as UTF-8
    // and the configuration keeps it intact. The narrow literal has to be compiled as UTF-8 for
    // this to hold.
    EXPECT_EQ(Run(u"SetTeamId", "Team Ü-42"), L"");
    EXPECT_EQ(Run(u"GetTeamId"), L"Team Ü-42");
    EXPECT_EQ(ConfigValue(L"TeamId"), L"Team Ü-42");

    EXPECT_EQ(Run(u"GetLoginType"), L"");
    // Set directly and without the mutex, as this test starts no other thread. The line breaks
    // check that the stored text is answered unchanged.
    uploader.m_settings.LoginSettings = L"<VorlaneLogin>\n    <Enabled>false</Enabled>\n</VorlaneLogin>\n";
    EXPECT_EQ(Run(u"GetLoginType"), uploader.m_settings.LoginSettings);
}

} // namespace
