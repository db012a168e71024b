// The whole road with the real Portavo against the test server: a job queued
// as the recorder queues it, taken to ProcessingPresentations, also across a
// kill, a stop of the service and an endpoint that cannot be reached.

#include "foundation/presentation/upload_job.h"
#include "platform/win32/event_log.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/service_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/oracles.h"
#include "uploader/service/event_log.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/service_shell.h"
#include "uploader/service/uploader_folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using Vorlane::OvantaServer::FaultRule;
using Vorlane::OvantaServer::JournalEntry;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::OvantaServerInstance;
using Vorlane::Testing::WriteFile;

// Runs the real Portavo program against a test server and checks the whole path of an upload. The
// fixture writes a configuration and installs the service first. The upload tests then put a job
// file into the queue folder and start Portavo, either as a /debug child or through the service
// manager. From there on the tests only watch from outside: they poll the folders, the server's
// journal, the event log and the named pipe. A configuration of a test's own, and a fault on the
// server, must be in place before Portavo starts.
constexpr DWORD kJobStart = 0x40020009;
constexpr DWORD kJobUpload = 0x4002000A;
constexpr DWORD kFileUpload = 0x4002000B;
constexpr DWORD kFileUploaded = 0x4002000D;
constexpr DWORD kJobUploaded = 0x4002000F;

// The machine counts as up for more than three minutes, so the delayed
// start does not hold the program.
constexpr const char* kUptimeOffset = "VORLANE_UPTIME_OFFSET_MS=200000";

// Asks done() again every 20 ms. The condition is tested before the clock, so it is tried at least
// once, and one that came true during the last sleep still counts even when the deadline has
// passed meanwhile.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The same seed gives the same bytes in each run. Only whole groups of 8 bytes are filled, so a
// remainder stays zero: of 20 bytes, 16 are random and 4 are zero. The sizes used here are
// multiples of 8.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t value = random();
        std::memcpy(&bytes[i], &value, 8);
    }
    return bytes;
}

// Starts Portavo with the arguments and the uptime offset, its output in
// <root>/portavo.out. The environment is built before the fork.
pid_t StartPortavo(const std::vector<std::string>& args)
{
    // Copies the environment without an uptime offset that is already set, then adds ours.
    // Otherwise the variable could stand there twice, and getenv in the child might find the older
    // value.
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::string(*entry).rfind("VORLANE_UPTIME_OFFSET_MS=", 0) != 0)
            env.emplace_back(*entry);
    env.emplace_back(kUptimeOffset);
    // The pointers lead into the strings of env, so env must not grow or change between here and
    // the execve.
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(VORLANE_PORTAVO)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The path is put together before the fork too: between fork and exec the child makes nothing
    // but plain system calls, since a lock held by another thread at the fork would never be
    // released in it.
    const std::string output = (CurrentRoot() / "portavo.out").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Appending keeps the output of the earlier runs of a test: the install and each /debug
        // run end up in the same file, which the failure messages print.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execve(VORLANE_PORTAVO, argv.data(), envp.data());
        ::_exit(127);
    }
    // The caller has to wait for the child. A failed fork comes back as -1, which StartDebug
    // checks for.
    return pid;
}

// Runs Portavo to its end. The result is the exit code, 127 when the program could not be
// executed, or -1 when a signal ended it.
int RunPortavo(const std::vector<std::string>& args)
{
    const pid_t pid = StartPortavo(args);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path DataFolder()
{
    UploaderService::COvantaFileUtl fileUtil;
    return Win32::ToUtf8(GetUploaderDataFolder(fileUtil));
}

fs::path QueueFolder()
{
    return DataFolder() / "QueuedPresentations";
}

fs::path ProcessingFolder()
{
    return DataFolder() / "ProcessingPresentations";
}

// With the error code a folder that does not exist yet gives an empty list instead of an
// exception. A job still being written under its .tmp name is not counted.
std::vector<fs::path> XmlFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".xml")
            files.push_back(entry.path());
    return files;
}

// Keeps the log's order and drops all other event ids, so that a test can compare the complete
// sequence of a job's events.
std::vector<DWORD> JobEvents()
{
    std::vector<DWORD> ids;
    for (const auto& record : Win32::ReadEventLog(kUploaderEventLogName))
        if (record.eventId == kJobStart || record.eventId == kJobUpload || record.eventId == kFileUpload
            || record.eventId == kFileUploaded || record.eventId == kJobUploaded)
            ids.push_back(record.eventId);
    return ids;
}

// An absent parameter and an empty one both give an empty string.
std::string Parameter(const JournalEntry& entry, const std::string& name)
{
    for (const auto& parameter : entry.parameters)
        if (parameter.name == name)
            return parameter.decoded;
    return {};
}

// Counts calls whatever the server answered, also those cut short; AcceptedAppends counts
// successful ones.
size_t CallsOf(const std::vector<JournalEntry>& entries, const std::string& method)
{
    size_t calls = 0;
    for (const JournalEntry& entry : entries)
        calls += entry.method == method;
    return calls;
}

// AppendData calls the server answered, per file id.
// One pipe transaction with the running Portavo: the reply text, or the call's error.
struct PipeAnswer {
    // Zero means that the transaction succeeded; text is filled in only then.
    DWORD error = 0;
    std::u16string text;
};

// One transaction without a payload. When no pipe of that name exists the call fails at once
// instead of using its 20 seconds, which the test with the kill relies on.
PipeAnswer AskPortavo(const std::u16string& task)
{
    std::string request = PipeRequest::MakeMessage(task, {});
    std::vector<char> reply(204800);
    DWORD read = 0;
    PipeAnswer answer;
    if (!CallNamedPipeW(L"\\\\.\\pipe\\OvantaPortavo", request.data(), static_cast<DWORD>(request.size()),
                        reply.data(), static_cast<DWORD>(reply.size()), &read, 20000)) {
        // Fetched right after the failed call, before another call can replace it.
        answer.error = GetLastError();
        return answer;
    }
    // A reply has the same size however short its text is; the text ends at the first zero unit.
    EXPECT_EQ(read, 204800u);
    for (size_t i = 0; i + 1 < read; i += 2) {
        // Puts a UTF-16 unit together from its low and its high byte: 41 00 becomes 0x0041, an
        // "A". Without the casts to unsigned char a byte such as E9 could be sign-extended and
        // spoil the high half.
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(reply[i])
                                                    | (static_cast<unsigned char>(reply[i + 1]) << 8));
        if (unit == 0)
            break;
        answer.text += unit;
    }
    return answer;
}

// An append counts when its reply has status 200 and code 0. Without a file id the appends of all
// files are counted together.
size_t AcceptedAppends(OvantaServerInstance& server, const std::string& fileId = {})
{
    size_t calls = 0;
    for (const JournalEntry& entry : server->GetJournal().Snapshot())
        calls += entry.method == "Ovanta.File.AppendData" && entry.replyStatus == 200 && entry.replyCode == 0
                 && (fileId.empty() || Parameter(entry, "fileId") == fileId);
    return calls;
}

// Gives each test its own server, an installed Portavo and at most one /debug child at a time,
// which TearDown kills if the test left it running.
class PortavoRoad : public Vorlane::Testing::ServiceFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"", 9));
        WriteConfig(server.Url(), {server.Url()});
        // Needed by both ways of starting: the service manager has to know the service, and /debug
        // refuses to run while it is not installed.
        ASSERT_EQ(RunPortavo({"/installquiet"}), 0);
    }

    void TearDown() override
    {
        // A test that failed early leaves its child running, so it is ended before the base
        // fixture clears up. After a StopDebug in the test this does nothing.
        StopDebug(SIGKILL);
        Vorlane::Testing::ServiceFixture::TearDown();
    }

    // The configuration an installer lays down, the queue looked at every second.
    void WriteConfig(const std::string& defaultEndpoint, const std::vector<std::string>& endpoints,
                     long chunkSize = 0)
    {
        // The text goes into the XML unescaped, so an endpoint must not contain characters such as
        // & or <.
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Portavo>\n  <DefaultEndpoint>" + defaultEndpoint
                          + "</DefaultEndpoint>\n  <EndpointList>";
        for (const std::string& endpoint : endpoints)
            xml += "<Endpoint>" + endpoint + "</Endpoint>";
        xml += "</EndpointList>\n  <WorkerThreadWakeupInterval>1</WorkerThreadWakeupInterval>\n";
        // A chunk size of 0 leaves the element out, and Portavo's own default applies.
        if (chunkSize > 0)
            xml += "  <DefaultChunkSize>" + std::to_string(chunkSize) + "</DefaultChunkSize>\n";
        xml += "</Portavo>\n";
        UploaderService::COvantaFileUtl fileUtil;
        WriteFile(Win32::ToUtf8(fileUtil.GetConfigFilePath()), xml);
    }

    // A presentation as the recorder leaves it: a screen recording, its table
    // of contents, and a job file without user or authCode, renamed into the
    // queue once complete. An endpoint, when given, is the job's own.
    fs::path QueueRecorderJob(size_t screenBytes, const std::string& endpoint = {})
    {
        // Sets screen and toc, which ExpectBothFilesOnTheServer compares with later. All names are
        // fixed, so a second call in the same test would overwrite the first job and its
        // recordings.
        const fs::path folder = CurrentRoot() / "recordings" / "Lecture 1";
        screen = folder / "screen.mp4";
        toc = folder / "toc.xml";
        WriteFile(screen, RandomBytes(screenBytes, 11));
        WriteFile(toc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TOCEntries><TOCEntry time=\"0\" "
                       "title=\"Introduction\"/><TOCEntry time=\"2500\" title=\"Summary\"/></TOCEntries>\n");
        const std::string job =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uploaderMsg Version=\"2.0\">\n  <uploadJob>\n"
            "    <presenterName>Demo Presenter</presenterName>\n    <presentationTitle>Lecture 1</presentationTitle>\n"
            "    <presentationStartTime>2026-12-15 07:00:00</presentationStartTime>\n    <files>\n"
            "      <filename fileType=\"ScreenRecordingFile\" fileSequence=\"0\" fileWidth=\"1280\" fileHeight=\"720\" "
            "fileDuration=\"5000\">"
            + screen.string()
            + "</filename>\n      <filename fileType=\"TableOfContentsFile\" fileSequence=\"1\">" + toc.string()
            + "</filename>\n    </files>\n" + (endpoint.empty() ? "" : "    <endpoint>" + endpoint + "</endpoint>\n")
            + "  </uploadJob>\n</uploaderMsg>\n";
        // The temporary file lies in the queue folder itself, so the rename stays within one file
        // system and is atomic: the job appears under its .xml name complete or not at all.
        const fs::path temp = QueueFolder() / ".recorder-job.tmp";
        WriteFile(temp, job);
        const fs::path path = QueueFolder() / "0_1765782000.xml";
        fs::rename(temp, path);
        return path;
    }

    void StartDebug()
    {
        m_debug = StartPortavo({"/debug"});
        // This assertion leaves only StartDebug, not the test. The waits that follow still end
        // soon, because DebugRunning is false without a child.
        ASSERT_GT(m_debug, 0);
    }

    // Ends the /debug process with the signal; its wait status.
    int StopDebug(int signal)
    {
        if (m_debug <= 0)
            return 0;
        ::kill(m_debug, signal);
        // Waits until the process is really gone, so that afterwards it neither sends another call
        // nor changes a file.
        int status = 0;
        ::waitpid(m_debug, &status, 0);
        m_debug = 0;
        return status;
    }

    bool DebugRunning()
    {
        int status = 0;
        // With WNOHANG waitpid returns 0 only while the child is still running; the pid of an
        // ended child, or an error, makes the result false.
        return m_debug > 0 && ::waitpid(m_debug, &status, WNOHANG) == 0;
    }

    // The job has left the queue and its file is in ProcessingPresentations.
    bool Done() { return XmlFiles(QueueFolder()).empty() && XmlFiles(ProcessingFolder()).size() == 1; }

    std::string PortavoOutput() { return Vorlane::Testing::ReadFile(CurrentRoot() / "portavo.out"); }

    // The job in ProcessingPresentations, named by its presentation id.
    CUploadJob ProcessedJob()
    {
        CUploadJob job;
        const std::vector<fs::path> files = XmlFiles(ProcessingFolder());
        // A function that returns a value cannot use ASSERT, hence the second test of the size
        // before files[0] is touched.
        EXPECT_EQ(files.size(), 1u);
        if (files.size() == 1) {
            EXPECT_TRUE(job.LoadFromFile(files[0].string()));
            // A job with presentation id 17 has to be stored as 17.xml.
            EXPECT_EQ(files[0].filename().string(), std::to_string(job.presentationId) + ".xml");
        }
        return job;
    }

    // The server holds one presentation of two files, both identical to the recordings.
    void ExpectBothFilesOnTheServer(OvantaServerInstance& on)
    {
        const CUploadJob job = ProcessedJob();
        // The sizes are asserted before the elements are used, here and for the presentations.
        ASSERT_EQ(job.files.size(), 2u);
        ASSERT_EQ(on->Presentations().size(), 1u);
        EXPECT_EQ(on->Presentations()[0].id, job.presentationId);
        // The queued job names no user, so the upload has to run as the guest.
        EXPECT_EQ(on->Presentations()[0].user, "Guest");
        EXPECT_EQ(on->Files().size(), 2u);
        // files keeps the order of the job file: the screen recording has sequence 0, the table of
        // contents sequence 1.
        EXPECT_TRUE(on.FileEquals(job.files[0].fileId, screen));
        EXPECT_TRUE(on.FileEquals(job.files[1].fileId, toc));
    }

    OvantaServerInstance server;
    // Empty until QueueRecorderJob has run.
    fs::path screen, toc;
    // Zero while there is no /debug child.
    pid_t m_debug = 0;
};

TEST_F(PortavoRoad, AGuestJobOfTheRecorderReachesProcessingWithBothFilesOnTheServer)
{
    StartDebug();
    QueueRecorderJob(20u << 20);
    // The wait also ends when Portavo dies, so that a crash fails the test at once and not after
    // two minutes. The next assertion tells the two outcomes apart.
    ASSERT_TRUE(WaitUntil([&] { return Done() || !DebugRunning(); }, 120s)) << PortavoOutput();
    ASSERT_TRUE(Done()) << PortavoOutput();
    // Seven events belong to a job of two files: start, upload, two for each file, and the end.
    // The last may be logged a little after the file has moved, hence a wait of its own.
    ASSERT_TRUE(WaitUntil([] { return JobEvents().size() >= 7; }, 5s));
    // Killed only now, so that no call is cut short.
    StopDebug(SIGTERM);

    ExpectBothFilesOnTheServer(server);
    const auto entries = server->GetJournal().Snapshot();
    EXPECT_TRUE(Vorlane::OvantaServer::EveryCallPassed(entries))
        << Vorlane::OvantaServer::DescribeViolations(entries);
    std::vector<std::string> signIns;
    for (const JournalEntry& entry : entries)
        if (entry.method == "Ovanta.Auth.Authenticate")
            signIns.push_back(Parameter(entry, "userName"));
    // Comparing the whole list also catches a second sign-in.
    EXPECT_EQ(signIns, std::vector<std::string>{"Guest"});
    EXPECT_EQ(CallsOf(entries, "Ovanta.Presentation.Create"), 1u);
    EXPECT_EQ(JobEvents(), (std::vector<DWORD>{kJobStart, kJobUpload, kFileUpload, kFileUploaded, kFileUpload,
                                               kFileUploaded, kJobUploaded}));
}

TEST_F(PortavoRoad, KilledWhileAppendingTheUploadResumesFromTheServersSize)
{
    // Chunks of 128 KiB, each taking about 300 ms to arrive.
    WriteConfig(server.Url(), {server.Url()}, 131072);
    // A chunk of 131072 bytes is read in 16 pieces of 8192 with 20 ms each, about 320 ms. The
    // recording of 1 MiB makes 8 chunks, so after two accepted ones the upload is still far from
    // its end.
    server->AddFault(FaultRule::SlowBody(8192, 20).On("Ovanta.File.AppendData"));
    // Announced beforehand, because the kill may leave a call whose body never arrives in full.
    server.ExpectViolation("body-incomplete");
    StartDebug();
    const fs::path job = QueueRecorderJob(1u << 20);
    ASSERT_TRUE(WaitUntil([&] { return AcceptedAppends(server) >= 2 || !DebugRunning(); }, 60s)) << PortavoOutput();
    ASSERT_TRUE(DebugRunning()) << PortavoOutput();
    // Well inside the next chunk's transfer, which the server reads slowly.
    std::this_thread::sleep_for(100ms);
    // Counted before the kill: the call then in flight shows up in the journal later, as one entry
    // more than this.
    const size_t appendsBefore = CallsOf(server->GetJournal().Snapshot(), "Ovanta.File.AppendData");
    const int status = StopDebug(SIGKILL);
    // Shows that the kill ended the process and that it had not exited by itself before.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The call in flight at the kill ends on the server only afterwards
    // (whole, when its bytes had all been sent, else cut short).
    EXPECT_TRUE(server->GetJournal().WaitUntil(
        [&](const std::vector<JournalEntry>& entries) {
            return CallsOf(entries, "Ovanta.File.AppendData") > appendsBefore;
        },
        10s))
        << "no AppendData was in flight at the kill";
    EXPECT_TRUE(fs::exists(job));
    EXPECT_TRUE(XmlFiles(ProcessingFolder()).empty());
    // Entries from this index on belong to the second run. It must be taken after the wait above,
    // or the first run's last call would count as the second run's.
    const size_t firstRun = server->GetJournal().Size();

    server->ClearFaults();
    StartDebug();
    ASSERT_TRUE(WaitUntil([&] { return Done() || !DebugRunning(); }, 60s)) << PortavoOutput();
    ASSERT_TRUE(Done()) << PortavoOutput();
    StopDebug(SIGTERM);

    ExpectBothFilesOnTheServer(server);
    const auto entries = server->GetJournal().Snapshot();
    // Counted over both runs: the second must go on with the presentation and the files of the
    // first, not create them anew.
    EXPECT_EQ(CallsOf(entries, "Ovanta.Presentation.Create"), 1u);
    EXPECT_EQ(CallsOf(entries, "Ovanta.File.Create"), 2u);
    // Every chunk went to the end of what the server held, and the second
    // run went on from the size the server reported.
    std::map<std::string, uint64_t> stored;      // per file id: the server's size as last known
    std::map<std::string, std::string> reported; // the last GetCurrentFileSize answer
    bool resumed = false;
    // Replays the journal in order and keeps count of how much of each file the server holds, to
    // check every complete append against it.
    for (size_t i = 0; i < entries.size(); ++i) {
        const JournalEntry& entry = entries[i];
        const std::string fileId = Parameter(entry, "fileId");
        if (entry.method == "Ovanta.File.GetCurrentFileSize") {
            const size_t open = entry.replyBody.find("<fileCurrentSize>");
            const size_t close = entry.replyBody.find("</fileCurrentSize>");
            ASSERT_NE(close, std::string::npos) << entry.replyBody;
            // 17 is the length of the opening tag. For a size of 262144 with open at 0, close is
            // 23, and 23 - 0 - 17 leaves the 6 digits.
            reported[fileId] = entry.replyBody.substr(open + 17, close - open - 17);
            stored[fileId] = std::stoull(reported[fileId]);
            continue;
        }
        // An append cut short is left out of the count. What the server kept of it shows in the
        // next size it reports, which replaces the stored value.
        if (entry.method != "Ovanta.File.AppendData" || !entry.bodyComplete)
            continue;
        const std::string offset = Parameter(entry, "offset");
        // A file not seen before starts at 0 in the map, so its first chunk must go to offset 0;
        // after a first chunk of 131072 bytes the next must go to 131072.
        EXPECT_EQ(offset, std::to_string(stored[fileId])) << "call " << entry.sequence;
        EXPECT_EQ(entry.replyCode, 0) << "call " << entry.sequence;
        // Looks only at the second run's first complete append. Later ones may rightly start at 0,
        // as the second file does.
        if (i >= firstRun && !resumed) {
            resumed = true;
            EXPECT_NE(offset, "0");
            EXPECT_EQ(offset, reported[fileId]);
        }
        const size_t open = entry.replyBody.find("<bytesReceived>");
        ASSERT_NE(open, std::string::npos) << entry.replyBody;
        // 15 is the length of the opening tag; stoull stops at the "<" after the digits.
        stored[fileId] += std::stoull(entry.replyBody.substr(open + 15));
    }
    // Fails when the second run appended nothing, in which case the checks in the loop would never
    // have been made.
    EXPECT_TRUE(resumed);
}

TEST_F(PortavoRoad, AJobWhoseEndpointCannotBeReachedGoesToTheOther)
{
    // A real server supplies the address and then stops listening, so the URL is well formed but
    // nothing answers there.
    OvantaServerInstance gone("gone");
    const std::string unreachable = gone.Url();
    gone->StopListening();
    // The unreachable endpoint is the default, the first of the list and the job's own; only the
    // second entry of the list can take the upload.
    WriteConfig(unreachable, {unreachable, server.Url()});
    StartDebug();
    QueueRecorderJob(300000, unreachable);
    ASSERT_TRUE(WaitUntil([&] { return Done() || !DebugRunning(); }, 60s)) << PortavoOutput();
    ASSERT_TRUE(Done()) << PortavoOutput();
    StopDebug(SIGTERM);

    ExpectBothFilesOnTheServer(server);
    // The job's file must name the endpoint that took the upload, not the one it was queued with.
    EXPECT_EQ(ProcessedJob().endpoint, server.Url());
    EXPECT_TRUE(gone->GetJournal().Snapshot().empty());
}

TEST_F(PortavoRoad, AServiceStoppedDuringAnUploadKeepsTheJobAndCompletesItAfterTheNextStart)
{
    WriteConfig(server.Url(), {server.Url()}, 131072);
    server->AddFault(FaultRule::SlowBody(8192, 20).On("Ovanta.File.AppendData"));
    // The service is not started through StartPortavo, so the offset has to be in this process's
    // own environment to be inherited.
    ASSERT_EQ(::setenv("VORLANE_UPTIME_OFFSET_MS", "200000", 1), 0);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, kPortavoServiceName, SERVICE_ALL_ACCESS);
    CloseServiceHandle(manager);
    ASSERT_NE(service, nullptr);
    // Closes the handle also when an assertion leaves the test early. The manager's handle could
    // go at once, as the service's handle does not depend on it.
    const std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, decltype(&CloseServiceHandle)> closer(
        service, &CloseServiceHandle);

    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(Vorlane::Testing::WaitForServiceState(kPortavoServiceName, SERVICE_RUNNING, 10s));
    const fs::path job = QueueRecorderJob(1u << 20);
    // The service is no child of this test, so DebugRunning cannot cut the wait short here.
    ASSERT_TRUE(WaitUntil([&] { return AcceptedAppends(server) >= 2; }, 60s));

    const auto stopping = std::chrono::steady_clock::now();
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    SERVICE_STATUS_PROCESS stopped{};
    // Within the shorter of the HTTP time-outs (the send time-out, 60 s).
    ASSERT_TRUE(Vorlane::Testing::WaitForServiceState(kPortavoServiceName, SERVICE_STOPPED, 60s, &stopped));
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 60s);
    // An exit code of 0 tells an orderly stop from a crash.
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
    EXPECT_TRUE(fs::exists(job));
    EXPECT_TRUE(XmlFiles(ProcessingFolder()).empty());

    server->ClearFaults();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return Done(); }, 60s));
    ExpectBothFilesOnTheServer(server);
    const auto entries = server->GetJournal().Snapshot();
    EXPECT_EQ(CallsOf(entries, "Ovanta.Presentation.Create"), 1u);
    EXPECT_EQ(CallsOf(entries, "Ovanta.File.Create"), 2u);
    // No violation is expected here, unlike after the kill: the stop must let the call in flight
    // finish, since a body cut short would show up as one.
    EXPECT_TRUE(Vorlane::OvantaServer::EveryCallPassed(entries))
        << Vorlane::OvantaServer::DescribeViolations(entries);
}

TEST_F(PortavoRoad, ThePipeAnswersWhileDebugRunsAndFailsAtOnceAfterAKill)
{
    StartDebug();
    PipeAnswer answer;
    // The pipe does not exist until Portavo has come up, so the question is repeated. The lambda
    // stores each answer, and the last one is there for the message and the checks below.
    ASSERT_TRUE(WaitUntil([&] { return (answer = AskPortavo(u"IsUploaderAlive")).error == 0; }, 20s))
        << answer.error << "\n" << PortavoOutput();
    EXPECT_EQ(answer.text, u"Alive");
    // A task Portavo does not know is a successful transaction with an explaining text, not a pipe
    // error.
    EXPECT_EQ(AskPortavo(u"GetRecordSettings").text, u"Unknown task: GetRecordSettings");

    StopDebug(SIGKILL);
    const auto asked = std::chrono::steady_clock::now();
    // The pipe has to vanish together with the killed process, so that a client learns at once
    // that nobody is there.
    EXPECT_EQ(AskPortavo(u"IsUploaderAlive").error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
}

TEST_F(PortavoRoad, WithoutAnInstalledVersionTheConfigurationNamesItsOwnProgramsVersion)
{
    // No installer's version in the registry: Portavo's own file version
    // (1.0.0.0) without its last part.
    StartDebug();
    ASSERT_TRUE(WaitUntil([&] { return AskPortavo(u"IsUploaderAlive").error == 0; }, 20s)) << PortavoOutput();
    UploaderService::COvantaFileUtl fileUtil;
    const std::string config = Vorlane::Testing::ReadFile(Win32::ToUtf8(fileUtil.GetConfigFilePath()));
    // WriteConfig puts no version into the file, so the element can only come from the running
    // Portavo.
    EXPECT_NE(config.find("<UploaderVersion>1.0.0</UploaderVersion>"), std::string::npos) << config;
}

TEST_F(PortavoRoad, StartedAsAServiceItAnswersOnThePipeOnceRunning)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, kPortavoServiceName, SERVICE_ALL_ACCESS);
    CloseServiceHandle(manager);
    ASSERT_NE(service, nullptr);
    const std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, decltype(&CloseServiceHandle)> closer(
        service, &CloseServiceHandle);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(Vorlane::Testing::WaitForServiceState(kPortavoServiceName, SERVICE_RUNNING, 10s));
    // Running is reported only once the pipe listens.
    const PipeAnswer answer = AskPortavo(u"IsUploaderAlive");
    EXPECT_EQ(answer.error, 0u);
    EXPECT_EQ(answer.text, u"Alive");
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_TRUE(Vorlane::Testing::WaitForServiceState(kPortavoServiceName, SERVICE_STOPPED, 30s));
}

} // namespace
