/*
 * Runs the uploader's pipe server on a thread of the test and calls it from real client processes.
 * A client is this program started again under a registered name; its request and its result
 * travel through numbered files in a results folder, so many clients can run at once and a client
 * can switch to another account. Failures on the server's side are observed through the event log,
 * where the tests poll for error codes. The fixture starts and stops the server around each test,
 * and some tests restart it in between. The last part checks who may connect, first on the access
 * list alone and then with a client running as another user.
 */
#include "uploader/service/uploader.h"

#include "platform/win32/event_log.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "uploader/service/event_log.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/uploader_allowed_clients.h"
#include "uploader/service/uploader_pipe_test_support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::OvantaServerInstance;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

// Used as user id and as group id for the unprivileged client.
constexpr uid_t kNobody = 65534;

fs::path PipeFolder()
{
    return CurrentRoot() / "run" / "pipe";
}

// What a client process got from one CallNamedPipeW.
struct CallResult {
    DWORD error = 0; // 0 on success
    std::string reply;
};

fs::path ResultFile(int index)
{
    // Clients under another account write here too.
    const fs::path folder = CurrentRoot() / "results";
    // The index keeps clients that run at the same time from overwriting each other's result.
    return folder / ("call-" + std::to_string(index) + ".out");
}

// One transaction from this process.
CallResult CallPipe(std::string request, DWORD timeout)
{
    CallResult result;
    result.reply.assign(PipeReply::kMessageBytes, '\0');
    DWORD read = 0;
    // The request is taken by value because CallNamedPipeW wants a non-const pointer to the
    // outgoing bytes.
    if (!CallNamedPipeW(Uploader::kPipeName, request.data(), static_cast<DWORD>(request.size()),
                        result.reply.data(), static_cast<DWORD>(result.reply.size()), &read, timeout))
        result.error = GetLastError();
    // Cuts the buffer to the bytes received, so a call that got nothing has an empty reply and not
    // a block of zeros.
    result.reply.resize(read);
    return result;
}

fs::path RequestFile(int index)
{
    // A file and not an argument carries the request: its UTF-16 text contains zero bytes, and an
    // argument ends at the first one.
    return CurrentRoot() / "results" / ("call-" + std::to_string(index) + ".in");
}

// The main of a client process (this test program again, started while the
// server's threads run): one transaction, its result in a file.
// Arguments: the request's file, the result's index, the timeout in
// milliseconds, and "nobody" to make the call from that account.
int PipeClientMain(const std::vector<std::string>& args)
{
    // The exit code tells whether the client could do its work: 98 for missing arguments, 90 for a
    // failed change of account, 99 for an unwritten result. A failed pipe call still exits with 0
    // and leaves its error in the result file.
    if (args.size() < 3)
        return 98;
    const std::string request = ReadFile(args[0]);
    const int index = std::stoi(args[1]);
    const auto timeout = static_cast<DWORD>(std::stoul(args[2]));
    // The user id is changed last. Once it is given up, the process no longer has the right to
    // change its groups.
    if (args.size() > 3 && args[3] == "nobody" &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        return 90;
    const CallResult result = CallPipe(request, timeout);
    std::ofstream out(ResultFile(index), std::ios::binary);
    // The error as decimal text, a line break, then the raw reply. ReadResult splits at the first
    // line break, so the reply itself may contain more of them.
    out << result.error << '\n' << result.reply;
    return out ? 0 : 99;
}
// A namespace-scope object, so the name is registered before main runs in the child as well. It
// must match the name StartClient passes.
const Vorlane::Testing::ChildMainRegistration kPipeClient("pipe-client", PipeClientMain);

// Returns while the client is still running. The caller has to wait for the child before reading
// its result.
pid_t StartClient(const std::string& request, int index, DWORD timeout = 20000, bool asNobody = false)
{
    WriteFile(RequestFile(index), request);
    // Without the change of account the fourth argument is an empty string, which PipeClientMain
    // does not take for "nobody".
    return Vorlane::Testing::SpawnChild("pipe-client", {RequestFile(index).string(), std::to_string(index),
                                                        std::to_string(timeout), asNobody ? "nobody" : ""});
}

CallResult ReadResult(int index)
{
    const std::string text = ReadFile(ResultFile(index));
    CallResult result;
    // For "5\n" followed by nothing, the error is 5 and the reply is empty.
    const size_t eol = text.find('\n');
    result.error = static_cast<DWORD>(std::stoul(text.substr(0, eol)));
    result.reply = text.substr(eol + 1);
    return result;
}

CallResult CallInChild(const std::string& request, DWORD timeout = 20000)
{
    // Gives each call its own pair of files. Tests that call StartClient directly choose their
    // indexes themselves.
    static int calls = 0;
    const int index = ++calls;
    EXPECT_EQ(Vorlane::Testing::WaitChild(StartClient(request, index, timeout)), 0);
    return ReadResult(index);
}

CString TextOf(const std::string& reply)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < reply.size(); i += 2) {
        // Low byte first: 41 00 becomes 0x0041. The casts to unsigned char matter, since a
        // negative char would spread its sign over the high byte.
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(reply[i]) |
                                                    (static_cast<unsigned char>(reply[i + 1]) << 8));
        // Text ends at the first zero unit; the rest of the fixed-size reply is padding.
        if (!unit)
            break;
        units.push_back(unit);
    }
    return Win32::FromUtf16(units);
}

std::string Request(const std::u16string& task, const std::string& payload = {})
{
    return PipeRequest::MakeMessage(task, payload);
}

// The codes of the pipe's "failed with error" events so far.
std::vector<std::wstring> ReportedErrors()
{
    std::vector<std::wstring> codes;
    // String 3 of a record holds the code and string 5 the message. The size is tested first
    // because the log can hold records with fewer strings, and rfind from position 0 matches only
    // at the start of the message.
    for (const auto& record : Win32::ReadEventLog(Win32::EventLogOfSource(kUploaderEventSourceName)))
        if (record.eventId == EVT_CLIENT_EXCEPTION && record.strings.size() > 5 &&
            record.strings[5].rfind(L"failed with error", 0) == 0)
            codes.push_back(record.strings[3]);
    return codes;
}

bool WaitForReportedError(const std::wstring& code, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The log is read at least once, even with a timeout of zero. An event from before the call
    // matches too, so callers that need a new one also compare counts.
    do {
        for (const std::wstring& reported : ReportedErrors())
            if (reported == code)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Holds one uploader with its server and the thread that runs PipeServerThread. A test calls Start
// itself, so it can first prepare folders or settings that the thread reads when it begins.
class PipeServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Done here and not in a constructor, because ConfigExtra is virtual and a base
        // constructor would not reach the override in PipeServerPeers.
        Vorlane::Testing::StartLikePortavo(uploader, server.Url(), ConfigExtra());
        // Index 0 serves just to get the folder. The open mode set next lets a client under
        // another account create its result file.
        fs::create_directories(ResultFile(0).parent_path());
        ::chmod(ResultFile(0).parent_path().c_str(), 0777);
    }
    // Also runs after a failed ASSERT. Destroying a thread object that is still joinable would end
    // the whole test program.
    void TearDown() override { Stop(); }
    virtual std::string ConfigExtra() { return {}; }

    void Start()
    {
        // Stop leaves this event set, and a restarted server would end at once. The ready event is
        // reset as well, or the wait below would return on the signal of the previous run.
        ResetEvent(uploader.m_stopEvent);
        uploader.m_pipeReadyEvent.ResetEvent();
        thread = std::thread([this] { Uploader::PipeServerThread(&uploader); });
        // The server signals after its first attempt to create an instance, whether it worked or
        // not, so Start also returns when the pipe folder is unusable.
        ASSERT_EQ(WaitForSingleObject(uploader.m_pipeReadyEvent, 10000), WAIT_OBJECT_0);
    }
    void Stop()
    {
        // Makes a second call harmless: tests stop the server themselves, and TearDown does it
        // again.
        if (!thread.joinable())
            return;
        uploader.RequestStop();
        // PipeServerThread waits for its connection threads before returning, so after the join
        // none of them uses the uploader.
        thread.join();
    }

    OvantaServerInstance server;
    Uploader uploader;
    std::thread thread;
};

TEST_F(PipeServer, ClientProcessesGetWholeRepliesOfEveryKind)
{
    Start();
    struct Case {
        std::string request;
        CString text;
    };
    // Two 'A' bytes, 41 41, read as one UTF-16 unit are 0x4141. The task name comes back as 40
    // such units, so reading it stops at the end of its field although no terminator is there.
    std::u16string fullName(40, u'\x4141');
    const Case cases[] = {
        {Request(u"IsUploaderAlive"), L"Alive"},
        {Request(u"GetRecordSettings"), L"Unknown task: GetRecordSettings"},
        {Request(u"GetUploaderVersion"), L"2.0.0"},
        // Fields without terminators: all 102480 bytes non-zero.
        {std::string(PipeRequest::kMessageBytes, 'A'), L"Unknown task: " + Win32::FromUtf16(fullName)},
    };
    for (const Case& c : cases) {
        const CallResult result = CallInChild(c.request);
        EXPECT_EQ(result.error, 0u);
        // The reply is always checked at full message size; "Alive" takes ten bytes of it and the
        // rest is padding.
        EXPECT_EQ(result.reply.size(), 204800u);
        EXPECT_EQ(TextOf(result.reply), c.text);
    }
    const CallResult usage = CallInChild(Request(u"UsageData", "<UsageData/>"));
    EXPECT_EQ(usage.error, 0u);
    // This task answers with no text, yet the client still gets a whole message of zeros.
    EXPECT_EQ(usage.reply, std::string(204800, '\0'));
}

// The main of a client that asks for the profiles and reads the file the reply
// names. Arguments: the request's file, a file with text the profiles hold.
int ProfilesReaderMain(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return 98;
    // Exit codes: 1 for a failed call, 2 for a reply that names no file, 3 for a file with the
    // wrong content.
    const CallResult result = CallPipe(ReadFile(args[0]), 20000);
    if (result.error)
        return 1;
    const std::string expected = ReadFile(args[1]);
    const std::string text = Win32::ToUtf8(TextOf(result.reply));
    const size_t at = text.find("<file path=\"");
    if (at == std::string::npos)
        return 2;
    // 12 is the length of the searched text, so start is the first character of the path, which
    // runs to the next quote.
    const size_t start = at + 12;
    const std::string content = ReadFile(text.substr(start, text.find('"', start) - start));
    // The size is tested along with the text, because the expected text comes from the start of
    // the profiles and would be found in a truncated file too.
    return content.find(expected) != std::string::npos && content.size() > 110000 ? 0 : 3;
}
const Vorlane::Testing::ChildMainRegistration kProfilesReader("profiles-reader", ProfilesReaderMain);

TEST_F(PipeServer, ALargeProfilesReplyIsAFileTheClientProcessReads)
{
    std::string large = "<profileList>";
    // Grows past 110000 bytes, more than the 102400 UTF-16 units a reply of 204800 bytes can hold.
    while (large.size() < 110000)
        large += "<profile title=\"Lecture\" id=\"101\" supportsImageUploads=\"true\" "
                 "supportsVideoUploads=\"true\"/>";
    large += "</profileList><folderTree/>";
    OvantaServerInstance big("big", [&](auto& config) { config.userProfiles["alice"] = large; });
    // Points the fixture's uploader at the second server, before the pipe thread starts using it.
    Vorlane::Testing::PrepareUploader(uploader, Win32::FromUtf8(big.Url()));
    uploader.m_endpoints.SetEndpointAvailability(Win32::FromUtf8(big.Url()), true);
    Start();

    const CallResult signIn = CallInChild(Request(
        u"Authenticate", "<Authenticate><username>alice</username><password>secret</password><email/></Authenticate>"));
    const std::string signInText = Win32::ToUtf8(TextOf(signIn.reply));
    // 10 is the length of "<authCode>". The code from this sign-in is needed for the profiles
    // request below.
    const size_t from = signInText.find("<authCode>") + 10;
    const std::string authCode = signInText.substr(from, signInText.find("</authCode>") - from);
    ASSERT_FALSE(authCode.empty()) << signInText;

    const std::string request = Request(u"GetUserProfilesRecordSettings",
                                        "<GetUserProfilesRecordSettings><authCode>" + authCode +
                                            "</authCode></GetUserProfilesRecordSettings>");
    WriteFile(RequestFile(1), request);
    WriteFile(CurrentRoot() / "results" / "expected.txt", large.substr(0, 500));
    const int read = Vorlane::Testing::RunSpawnedChild(
        "profiles-reader", {RequestFile(1).string(), (CurrentRoot() / "results" / "expected.txt").string()});
    EXPECT_EQ(read, 0);
}

TEST_F(PipeServer, ABrokenRequestIsReportedWithoutAReplyAndTheNextClientIsServed)
{
    Start();
    struct Case {
        std::string request;
        std::wstring reportedCode;
    };
    const Case cases[] = {
        {std::string(), L"0"},                                                   // 0 bytes
        {std::string(PipeRequest::kMessageBytes + 1, 'A'), L"234"},              // ERROR_MORE_DATA
    };
    for (const Case& c : cases) {
        // Counted for each case, so the check further down shows that one broken request gives
        // exactly one event.
        const size_t before = ReportedErrors().size();
        const CallResult broken = CallInChild(c.request);
        EXPECT_NE(broken.error, 0u);
        EXPECT_TRUE(broken.reply.empty());
        ASSERT_TRUE(WaitForReportedError(c.reportedCode, std::chrono::seconds(5)));
        EXPECT_EQ(ReportedErrors().size(), before + 1);
        // The failure belongs to one connection thread; the listening thread must go on serving.
        const CallResult next = CallInChild(Request(u"IsUploaderAlive"));
        EXPECT_EQ(next.error, 0u);
        EXPECT_EQ(TextOf(next.reply), L"Alive");
    }
}

TEST_F(PipeServer, ASilentClientDelaysNoOneAndIsDroppedAfterTheRequestTimeOut)
{
    Start();
    // A bare socket is used because CallNamedPipeW would send a request right after connecting.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (PipeFolder() / "OvantaPortavo").string();
    // Strictly less, which leaves room for the terminating zero that the zeroed structure already
    // holds.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    const auto start = std::chrono::steady_clock::now();
    const CallResult other = CallInChild(Request(u"IsUploaderAlive"));
    EXPECT_EQ(other.error, 0u);
    // Served while the silent one is still held: it did not wait behind it.
    for (const std::wstring& reported : ReportedErrors())
        EXPECT_NE(reported, L"121") << "the other client was served only after the silent one was dropped";

    // ERROR_SEM_TIMEOUT after 20000 ms, and the connection closed.
    EXPECT_TRUE(WaitForReportedError(L"121", std::chrono::seconds(30)));
    // One second below the time-out, because the server may have begun counting before the clock
    // was read here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(19));
    char buffer[16];
    ssize_t n;
    // Reads past anything sent on the connection. A final 0 means the other end closed it, while
    // an error would give -1.
    while ((n = ::recv(silent, buffer, sizeof buffer, 0)) > 0) {
    }
    EXPECT_EQ(n, 0);
    ::close(silent);
}

TEST_F(PipeServer, SixtyFourClientsAtOnceAreServed)
{
    Start();
    const std::string request = Request(u"IsUploaderAlive");
    std::vector<pid_t> children;
    // The clients are all started before the first is waited for, so they overlap. Waiting in
    // start order is fine, as each result is in its own file.
    for (int i = 0; i < 64; ++i)
        children.push_back(StartClient(request, 1000 + i));
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(Vorlane::Testing::WaitChild(children[i]), 0);
        const CallResult result = ReadResult(1000 + static_cast<int>(i));
        EXPECT_EQ(result.error, 0u) << i;
        EXPECT_EQ(TextOf(result.reply), L"Alive") << i;
    }
}

TEST_F(PipeServer, AfterThePipeFolderWasUnusableTheServerServesAgainUnrestarted)
{
    // Created ahead of the server so that the test decides its mode.
    fs::create_directories(PipeFolder());
    ASSERT_EQ(::chmod(PipeFolder().c_str(), 0777), 0); // others may write: refused
    Start();
    ASSERT_TRUE(WaitForReportedError(L"5", std::chrono::seconds(5)));
    EXPECT_NE(CallInChild(Request(u"IsUploaderAlive"), 100).error, 0u);

    ASSERT_EQ(::chmod(PipeFolder().c_str(), 0755), 0);
    CallResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The server tries again after 1000 ms, so ten seconds leave room for several attempts. The
    // comma expression in the condition sleeps between calls and then yields true; it is reached
    // only after a failure before the deadline.
    do {
        result = CallInChild(Request(u"IsUploaderAlive"), 500);
    } while (result.error != 0 && std::chrono::steady_clock::now() < deadline &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(100)), true));
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(TextOf(result.reply), L"Alive");
}

TEST_F(PipeServer, AfterTheServerStopsClientsFailAtOnceWithFileNotFound)
{
    Start();
    EXPECT_EQ(CallInChild(Request(u"IsUploaderAlive")).error, 0u);
    Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // the listener's hand-over time
    const auto start = std::chrono::steady_clock::now();
    // The client is willing to wait 20000 ms, so an answer within two seconds shows that a missing
    // pipe fails at once and is not waited for.
    EXPECT_EQ(CallInChild(Request(u"IsUploaderAlive")).error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// ---- peers ---------------------------------------------------------------------------

std::string NameOfGroup(gid_t gid)
{
    // An unknown group gives an empty name, on which the test below is skipped.
    const group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : std::string();
}

TEST(PipePeers, TheAccessListHoldsTheServiceAccountRootAndTheAllowedClients)
{
    const std::string group = NameOfGroup(65534);
    if (group.empty() || !::getpwuid(kNobody))
        GTEST_SKIP() << "needs the nobody account and group 65534";
    // Copied into a string, since the record getpwuid returns can be overwritten by a later
    // lookup.
    const std::string nobody = ::getpwuid(kNobody)->pw_name;
    UploaderService::COvantaFileUtl fileUtil;
    WriteFile(fs::path(Win32::ToUtf8(fileUtil.GetConfigFilePath())),
              "<Portavo><AllowedClients><User>" + nobody + "</User><User>4711</User><Group>" + group +
                  "</Group><User>no-such-account-x</User></AllowedClients></Portavo>\n");
    const AllowedClients clients = ReadAllowedClients();
    // Three users are listed, and the one that names no account is counted too. It must not keep
    // the other entries from working.
    EXPECT_EQ(clients.users.size(), 3u);
    EXPECT_EQ(clients.groups.size(), 1u);
    Win32::PipeSecurity security;
    AllowClients(clients, security);

    struct Case {
        const char* who;
        Win32::PipePeer peer;
        bool allowed;
    };
    // The peers are plain numbers, so accounts such as 4800 need not exist. The member case has
    // the listed group 65534 among its further groups, the next one has it as its primary group.
    const Case cases[] = {
        {"the service's own account", {1, ::geteuid(), ::getegid(), {}}, true},
        {"root", {1, 0, 0, {}}, true},
        {"a user listed by name", {1, kNobody, 4000, {}}, true},
        {"a user listed by uid", {1, 4711, 4000, {}}, true},
        {"a member of a listed group", {1, 4800, 4000, {4001, 65534}}, true},
        {"a listed group as primary group", {1, 4801, 65534, {}}, true},
        {"any other account", {1, 4802, 4000, {4001}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAllowedClient(security, c.peer), c.allowed) << c.who;

    // Nothing listed: only the service's account and root.
    Win32::PipeSecurity none;
    AllowClients(AllowedClients{}, none);
    // The same account was admitted by the list above, so its refusal here comes from the empty
    // list.
    EXPECT_FALSE(IsAllowedClient(none, {1, kNobody, kNobody, {}}));
    EXPECT_TRUE(IsAllowedClient(none, {1, 0, 0, {}}));
}

class PipeServerPeers : public PipeServer {
protected:
    std::string ConfigExtra() override { return allowed; }
    std::string allowed;
};

int CallAsNobody(const std::string& request, int index)
{
    // The result is the child's exit code, which is 0 for a refused call as well. The refusal
    // itself is in the result file.
    return Vorlane::Testing::WaitChild(StartClient(request, index, 20000, true));
}

TEST_F(PipeServerPeers, AnotherAccountIsRefusedUnlessItIsAnAllowedClient)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client under another account";
    ::chmod(CurrentRoot().c_str(), 0755);
    Start();
    ::chmod((CurrentRoot() / "run").c_str(), 0755);
    const std::string teamBefore = "00000000-0000-0000-0000-000000000000";

    ASSERT_EQ(CallAsNobody(Request(u"SetTeamId", "stranger"), 1), 0);
    const CallResult refused = ReadResult(1);
    EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(refused.reply.empty());
    // The request would have changed this setting, so the old value shows that the task was never
    // run.
    EXPECT_EQ(uploader.m_settings.TeamId, Win32::FromUtf8(teamBefore));

    // Listed, after a restart of the server.
    Stop();
    UploaderService::COvantaFileUtl fileUtil;
    const fs::path config(Win32::ToUtf8(fileUtil.GetConfigFilePath()));
    std::string text = ReadFile(config);
    // The closing tag is 10 characters long and is put back behind the new element. The server
    // reads the allowed clients once when its thread begins, so the change takes effect with the
    // Start below.
    text.replace(text.find("</Portavo>"), 10, "<AllowedClients><User>65534</User></AllowedClients></Portavo>");
    WriteFile(config, text);
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // the old listener's hand-over time
    Start();
    ASSERT_EQ(CallAsNobody(Request(u"SetTeamId", "listed"), 2), 0);
    const CallResult served = ReadResult(2);
    EXPECT_EQ(served.error, 0u);
    EXPECT_EQ(served.reply.size(), 204800u);
    // The server is still running here, and its connection threads can reach the same setting.
    std::lock_guard<std::mutex> lock(uploader.m_teamIdLock);
    EXPECT_EQ(uploader.m_settings.TeamId, L"listed");
}

} // namespace
