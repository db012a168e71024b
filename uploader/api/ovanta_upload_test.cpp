/*
 * Tests the read-ahead, the chunk memory and the size controller alone, then whole uploads against
 * a test server that can be told to fail at chosen calls. The upload tests share a fixture:
 * Prepare writes a local file, signs in and creates the server's records, Upload sends the file,
 * and the server's journal and stored bytes show what happened. Prepare has to come before Upload,
 * because it fills in the address, the sign-in code and the file id. Child processes are forked
 * before the test process starts a server, so that no server thread exists at the fork.
 */
#include "uploader/api/ovanta_client.h"

#include "uploader/api/byte_stream.h"
#include "uploader/api/chunk_read_ahead.h"

#include "platform/win32/event_log.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/child_process.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_client.h"
#include "tools/ovanta-server/test_requests.h"
#include "uploader/service/event_log.h"
#include "uploader/service/uploader_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Vorlane::OvantaServer::FaultRule;
using Vorlane::Testing::OvantaServerInstance;

Ovanta::ClientSettings TestSettings()
{
    Ovanta::ClientSettings settings;
    settings.clientId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
    // The hand-made request in the test of the killed server gives the same computer name.
    settings.computerName = L"LECTERN-01";
    settings.clientVersion = L"5.2.0.118";
    return settings;
}

// Runs the controller over outcomes and collects the sizes it gives.
std::vector<DWORD> Sizes(int32_t start, const std::vector<int>& outcomes)
{
    // One controller takes all the outcomes, so its counts carry over from one to the next. A
    // sixth failure in a row would throw out of here and lose the sizes collected so far.
    Ovanta::ChunkSizeController controller(start);
    std::vector<DWORD> sizes;
    for (int outcome : outcomes)
        sizes.push_back(controller.Next(outcome));
    return sizes;
}

// Waited for at once, again and again, a read ahead either gave its chunk
// whole with the source after it, or was given up with the source untouched:
// never a part of a chunk, never bytes of another.
TEST(ChunkReadAhead, EachChunkIsReadWholeOrLeftUnread)
{
    constexpr DWORD kChunk = 4096;
    std::vector<BYTE> bytes(64 * kChunk);
    // i * 7 alone repeats every 256 bytes and would make all chunks alike, as 4096 is a multiple
    // of 256. The i / 251 term sets them apart: chunk 0 starts with 0, chunk 1 with 4096 / 251 =
    // 16.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    CBufferByteStream source;
    ASSERT_EQ(source.SetBuffer(bytes.data(), static_cast<DWORD>(bytes.size()), false), 0u);
    ASSERT_EQ(source.Open(), 0u);
    ChunkReadAhead ahead;
    // The header has no step: each branch moves offset on by one chunk after its own checks.
    for (ULONGLONG offset = 0; offset < bytes.size();) {
        ahead.Start(&source, offset, kChunk);
        // Waiting right after the start leaves it to thread timing whether the read has begun, so
        // both branches below are valid results and neither can be demanded.
        ahead.Wait();
        ULONGLONG position = 0;
        ASSERT_EQ(source.GetPosition(&position), 0u);
        if (ahead.Holds(offset, kChunk)) {
            ASSERT_EQ(position, offset + kChunk);
            ChunkMemory chunk = ahead.Take(offset, kChunk);
            ASSERT_TRUE(chunk);
            ASSERT_TRUE(std::equal(chunk.get(), chunk.get() + kChunk, bytes.begin() + static_cast<long>(offset)))
                << offset;
            ahead.Recycle(std::move(chunk), kChunk);
            offset += kChunk;
        } else {
            ASSERT_EQ(position, offset);
            ASSERT_FALSE(ahead.Take(offset, kChunk));
            // The caller reads the chunk itself, as the upload does.
            std::vector<BYTE> chunk(kChunk);
            // Read takes the wanted count here and puts the count it read in its place, so it is
            // set anew for each chunk.
            ULONGLONG count = kChunk;
            ASSERT_EQ(source.Read(chunk.data(), &count), 0u);
            ASSERT_EQ(count, kChunk);
            offset += kChunk;
        }
    }
    // One never waited for ends before the object goes.
    ASSERT_EQ(source.SkipBack(kChunk), 0u);
    // The step back gives this last read a whole chunk to fetch. ahead is declared after source
    // and bytes and so is destroyed before them, which keeps both alive for a read still running
    // at the end of the test.
    ahead.Start(&source, bytes.size() - kChunk, kChunk);
}

// Chunk memory of sizes about the 2 MiB pages it is mapped in holds its
// every byte, apart from the memory of another chunk, and goes back whole.
TEST(ChunkMemory, EverySizeHoldsItsLastByte)
{
    constexpr size_t kMiB = size_t(1) << 20;
    for (const size_t size : {size_t(0), size_t(1), 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 4 * kMiB, 6 * kMiB + 3}) {
        ChunkMemory first = AllocateChunkMemory(size);
        ChunkMemory second = AllocateChunkMemory(size);
        ASSERT_TRUE(first && second) << size;
        // A size of 0 is still expected to give one usable byte, so the fills and the index usable
        // - 1 stay valid.
        const size_t usable = std::max<size_t>(size, 1);
        std::fill_n(first.get(), usable, BYTE(0x5a));
        // The second chunk is filled before the first is checked: if the two shared a byte, the
        // first would show 0xa5 there.
        std::fill_n(second.get(), usable, BYTE(0xa5));
        EXPECT_TRUE(std::all_of(first.get(), first.get() + usable, [](BYTE b) { return b == 0x5a; })) << size;
        EXPECT_EQ(second[usable - 1], 0xa5) << size;
    }
}

TEST(ChunkSizeController, GrowsShrinksAndGivesUp)
{
    // The fifth good chunk doubles the size and restarts the count, so the next doubling comes at
    // the tenth and not at the sixth. The eleventh stays at the cap of 4194304.
    EXPECT_EQ(Sizes(1048576, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              (std::vector<DWORD> {1048576, 1048576, 1048576, 1048576, 2097152, 2097152, 2097152, 2097152, 2097152,
                                   4194304, 4194304}));
    // A start above the cap is used as it is until the first growth step, where min(16777216,
    // 4194304) brings it down.
    EXPECT_EQ(Sizes(8388608, {0, 0, 0, 0, 0}), (std::vector<DWORD> {8388608, 8388608, 8388608, 8388608, 4194304}));
    EXPECT_EQ(Sizes(131072, {1}), (std::vector<DWORD> {131072}));
    // A good chunk after failures ends the run of failures but does not give back the size that
    // was lost.
    EXPECT_EQ(Sizes(1048576, {1, 1, 0}), (std::vector<DWORD> {524288, 262144, 262144}));
    // A default of 0 or less is the configuration's default.
    EXPECT_EQ(Sizes(0, {0}), (std::vector<DWORD> {4194304}));
    EXPECT_EQ(Sizes(-5, {0}), (std::vector<DWORD> {4194304}));

    Ovanta::ChunkSizeController controller(1048576);
    // Five failures in a row are still allowed and must not throw here; only the sixth, below,
    // does.
    for (int i = 0; i < 5; ++i)
        controller.Next(1);
    EXPECT_THROW(controller.Next(1), std::exception);
}

TEST(ChunkSizeController, NoGrowthForTwoHoursAfterATimeOut)
{
    Ovanta::ChunkSizeController controller(1048576);
    EXPECT_EQ(controller.Next(2), 524288u);
    // Twelve good chunks would be enough for two doublings if growth were not frozen.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(controller.Next(0), 524288u);
    // The time passed must be more than 7200 seconds, so 7201 is the first whole second that lifts
    // the freeze.
    Win32::AdvanceClock(std::chrono::seconds(7201));
    EXPECT_EQ(controller.Next(0), 1048576u); // more than five good chunks came in between
    // The moved clock is shared by the whole process, so it is put back for the tests that follow.
    Win32::ResetClock();
}

// Request hooks that set the layer's send and receive time-outs.
class LayerTimeOuts final : public IHttpOptions {
public:
    explicit LayerTimeOuts(DWORD milliseconds) : m_milliseconds(milliseconds) {}
    DWORD HttpOptionsOpen() override { return 0; }
    DWORD HttpOptionsConnect(HINTERNET) override { return 0; }
    DWORD HttpOpenRequest(HINTERNET) override { return 0; }
    // The time-outs are set on the request handle itself, so this has to happen for each request
    // again. The option is passed as a pointer to a DWORD with its size.
    DWORD HttpOptionsSendRequest(HINTERNET request) override
    {
        DWORD value = m_milliseconds;
        InternetSetOption(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
        InternetSetOption(request, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value);
        return 0;
    }

private:
    DWORD m_milliseconds;
};

// Holds what one upload needs from the steps before it. Tests may change a member between calls,
// as with local for a missing file or url after a server was replaced; Upload builds its client
// and source anew from the current values each time.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered before each test, since several of them read back the events that the client
        // objects report.
        RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"/opt/portavo/messages.dll",
                               kUploaderEventCategoryCount);
    }

    // Signs in, creates a presentation and a file record for a generated local file.
    void Prepare(OvantaServerInstance& server, size_t bytes) { Prepare(server.Url(), bytes); }
    // Takes the address and not a server object, so that it also works with a server in another
    // process.
    void Prepare(const std::string& serverUrl, size_t bytes)
    {
        url = Win32::FromUtf8(serverUrl);
        local = (Vorlane::Testing::CurrentRoot() / "recording.mp4").string();
        std::string data(bytes, '\0');
        // The fixed seed gives the same bytes in each run, and random content makes a chunk stored
        // at the wrong offset show up in the file comparison.
        std::mt19937 random(7);
        for (auto& c : data)
            c = static_cast<char>(random());
        Vorlane::Testing::WriteFile(local, data);
        Ovanta::Auth auth(url, settings);
        CString email, name;
        ASSERT_EQ(auth.Authenticate(L"alice", L"secret", email, authCode, name), 0);
        Ovanta::Presentation presentation(url, settings);
        CString id, link;
        bool cloud = false;
        int status = 0;
        ASSERT_EQ(presentation.Create(authCode, L"102", L"", L"", L"", L"", L"1", L"",
                                      L"", L"", L"", L"", L"", L"", L"", false, L"", id, link, cloud, status),
                  0);
        presentationId = id;
        Ovanta::File file(CString(local.c_str()), url, settings);
        ASSERT_EQ(file.Create(authCode, id, CString(local.c_str()), L"1", L"1", L"video", L"", L"", fileId), 0);
    }

    // timeOutMs: the WinINet send and receive time-outs of every request, 0 for the defaults.
    int Upload(int32_t chunk, const volatile BYTE* cancel = nullptr, DWORD timeOutMs = 0)
    {
        // Declared before file, so that the hooks outlive the client that is given a pointer to
        // them.
        LayerTimeOuts timeOuts(timeOutMs);
        Ovanta::File file(CString(local.c_str()), url, settings);
        if (timeOutMs)
            file.Api().RestClient().SetOptions(&timeOuts);
        CFileByteStream source(CString(local.c_str()));
        return file.Upload(authCode, &source, fileId, chunk, cancel);
    }

    // Gives offset and size of each append in the order of the journal. Failed and stalled calls
    // are in it too, so the list shows the sizes that were tried and not just those that were
    // stored.
    std::vector<std::pair<uint64_t, uint64_t>> Appends(OvantaServerInstance& server)
    {
        std::vector<std::pair<uint64_t, uint64_t>> appends;
        for (const auto& entry : server->GetJournal().Snapshot()) {
            if (entry.method != "Ovanta.File.AppendData")
                continue;
            uint64_t offset = 0, size = 0;
            for (const auto& p : entry.parameters) {
                if (p.name == "offset")
                    offset = std::stoull(p.decoded);
                if (p.name == "fileData")
                    size = p.size;
            }
            appends.emplace_back(offset, size);
        }
        return appends;
    }

    int64_t FileIdNumber() const { return std::stoll(Win32::ToUtf8(fileId)); }

    Ovanta::ClientSettings settings = TestSettings();
    CString url, authCode, fileId, presentationId;
    std::string local;
};

// A second process that holds a file open without sharing while told to.
class FileHolder {
public:
    // Two pipes steer the child: m_command carries one byte to open the file and one to let go,
    // m_ready carries back whether the open worked. If a pipe cannot be made, m_pid stays -1 and
    // Hold returns false.
    explicit FileHolder(const std::string& path)
    {
        if (::pipe(m_command) != 0 || ::pipe(m_ready) != 0)
            return;
        // Forked before any server thread exists: the child only opens, waits and closes.
        m_pid = Vorlane::Testing::StartChild([this, path] {
            char byte = 0;
            // Waits for the byte from Hold, so the child is forked early but leaves the file alone
            // until the test wants it held.
            if (::read(m_command[0], &byte, 1) != 1)
                return 1;
            // The share mode of 0 refuses every other open of the file, which gives the upload its
            // sharing violation.
            const HANDLE file = CreateFileW(Win32::WideFromUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            byte = file == INVALID_HANDLE_VALUE ? 'e' : 'h';
            if (::write(m_ready[1], &byte, 1) != 1)
                return 2;
            // Keeps the file open until Release sends its byte.
            [[maybe_unused]] const ssize_t released = ::read(m_command[0], &byte, 1);
            CloseHandle(file);
            return 0;
        });
    }
    ~FileHolder()
    {
        Release();
        if (m_pid > 0)
            Vorlane::Testing::WaitChild(m_pid);
        // The write end m_command[1] is left out because Release has already closed it.
        for (int fd : {m_command[0], m_ready[0], m_ready[1]})
            if (fd >= 0)
                ::close(fd);
    }
    // True once the child holds the file.
    bool Hold()
    {
        char byte = 'h';
        // The order matters: the byte sets the child going, then the read blocks until it has
        // tried the open. The answer 'e' for a failed open gives false.
        return m_pid > 0 && ::write(m_command[1], &byte, 1) == 1 && ::read(m_ready[0], &byte, 1) == 1 && byte == 'h';
    }
    // A byte, not the pipe's end: other children may hold copies of its write end.
    void Release()
    {
        // Makes a second call harmless, as the destructor calls Release again after a test has
        // done so.
        if (m_command[1] < 0)
            return;
        const char byte = 'r';
        [[maybe_unused]] const ssize_t written = ::write(m_command[1], &byte, 1);
        ::close(m_command[1]);
        m_command[1] = -1;
    }
    // Release, then wait until the child has closed the file and ended.
    void ReleaseAndWait()
    {
        Release();
        if (m_pid > 0)
            Vorlane::Testing::WaitChild(m_pid);
        // Tells the destructor that this child has been waited for, so it does not wait again.
        m_pid = -1;
    }

private:
    int m_command[2] = {-1, -1};
    int m_ready[2] = {-1, -1};
    pid_t m_pid = -1;
};

TEST_F(UploadTest, CleanUploadFollowsTheController)
{
    OvantaServerInstance server;
    Prepare(server, 12 * 1048576 + 777);
    // Five chunks of 1 MiB bring the size to 2 MiB, and three of those reach 11 MiB. The 1048576 +
    // 777 bytes left are less than 2 MiB and go in one last call, before a further growth is due.
    ASSERT_EQ(Upload(1048576), 0);
    EXPECT_TRUE(server.FileEquals(FileIdNumber(), local));
    const auto appends = Appends(server);
    ASSERT_EQ(appends.size(), 9u); // 5 x 1 MiB, 3 x 2 MiB, the rest
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(appends[i].second, 1048576u);
    for (size_t i = 5; i < 8; ++i)
        EXPECT_EQ(appends[i].second, 2097152u);
    // Each chunk has to start where the one before it ended: on a clean run nothing is sent twice
    // and nothing is left out.
    uint64_t expected = 0;
    for (const auto& [offset, size] : appends) {
        EXPECT_EQ(offset, expected);
        expected += size;
    }
    EXPECT_EQ(expected, 12u * 1048576 + 777);
    // A second upload finds the file complete: one size query, no append.
    ASSERT_EQ(Upload(1048576), 0);
    EXPECT_EQ(Appends(server).size(), appends.size());
}

TEST_F(UploadTest, FaultsAndShortAcceptancesStillGiveTheSameFile)
{
    OvantaServerInstance server;
    Prepare(server, 10 * 1048576 + 4321);
    server->AddFault(FaultRule::StatFail(500, "Busy").On("Ovanta.File.AppendData").AtCall(3));
    server->AddFault(FaultRule::ResetAfterBody(300000).On("Ovanta.File.AppendData").AtCall(7));
    // Here the server takes only 1000 bytes of a chunk and reports success. The chunk read ahead
    // starts at the wrong place then, and the upload has to move the source back and go on from
    // the server's end.
    server->AddFault(FaultRule::ShortAccept(1000).On("Ovanta.File.AppendData").AtCall(9));
    ASSERT_EQ(Upload(1048576), 0);
    EXPECT_TRUE(server.FileEquals(FileIdNumber(), local));
    const auto appends = Appends(server);
    // Index 3 is call 4, the first one after the failure: calls 1 and 2 were too few for a growth,
    // so 1048576 is halved to 524288.
    EXPECT_EQ(appends[3].second, 524288u);  // halved after the failure at call 3
}

TEST_F(UploadTest, ResumesAfterTheServerRestarts)
{
    auto server = std::make_unique<OvantaServerInstance>();
    Prepare(*server, 6 * 1048576);
    (*server)->AddFault(FaultRule::Stall(-1).On("Ovanta.File.AppendData").AtCall(3));
    server->ExpectAnyViolation();
    // The restart comes while the third chunk is stalled: its entry is
    // journaled as the stall begins.
    bool stalled = false;
    // A thread of its own, because Upload below blocks this one while the chunk is stalled.
    std::thread restarter([&] {
        stalled = (*server)->GetJournal().WaitUntil(
            [](const auto& entries) {
                return std::any_of(entries.begin(), entries.end(), [](const auto& e) {
                    return e.method == "Ovanta.File.AppendData" && !e.fault.empty();
                });
            },
            std::chrono::seconds(20));
        server->Restart();
    });
    const int first = Upload(1048576);
    restarter.join();
    EXPECT_TRUE(stalled) << "the third chunk never reached the server";
    // Both results are allowed, since timing decides: a size query that fails while the server is
    // down ends the upload with -1, while a query after the restart lets it finish. The second
    // upload must then succeed in either case.
    EXPECT_TRUE(first == 0 || first == -1) << first;
    ASSERT_EQ(Upload(1048576), 0);
    EXPECT_TRUE(server->FileEquals(FileIdNumber(), local));
}

TEST_F(UploadTest, ResumesByteIdenticalAfterTheServerIsKilledInsideAChunk)
{
    constexpr size_t kChunk = 1048576;
    const auto stateDir = Vorlane::Testing::CurrentRoot() / "ovanta-server" / "killed";
    int portPipe[2];
    // Carries the port from the child, which alone knows it once its server has started.
    ASSERT_EQ(::pipe(portPipe), 0);
    // Forked before any server thread exists; the child serves until it is killed.
    const pid_t child = Vorlane::Testing::StartChild([&] {
        Vorlane::OvantaServer::Server server(Vorlane::OvantaServer::DefaultTestConfig(stateDir));
        std::string error;
        // Port 0 stands for a failed start; the child still writes it, so the parent does not wait
        // in vain for an answer.
        const uint16_t port = server.Start(error) ? server.Port() : 0;
        if (::write(portPipe[1], &port, sizeof port) != sizeof port || port == 0)
            return 1;
        for (;;)
            ::pause();
    });
    uint16_t port = 0;
    // Blocks until the child's server is up, so the calls below find it listening.
    ASSERT_EQ(::read(portPipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(portPipe[0]);
    ::close(portPipe[1]);
    ASSERT_NE(port, 0);
    Prepare("http://127.0.0.1:" + std::to_string(port) + "/rest", 3 * kChunk + 555);
    {
        // Sends the first chunk through the client alone, so the server holds exactly kChunk bytes
        // when the broken chunk begins.
        Ovanta::File file(CString(local.c_str()), url, settings);
        CFileByteStream source(CString(local.c_str()));
        ASSERT_EQ(source.Open(), 0u);
        ASSERT_EQ(file.AppendData(fileId, 0, kChunk, &source, authCode), kChunk);
    }

    // The second chunk stops halfway through its body; the server is killed while it writes.
    const std::string data = Vorlane::Testing::ReadFile(local);
    Vorlane::Testing::CallOptions options;
    options.authCode = Win32::ToUtf8(authCode);
    options.computerName = "LECTERN-01";
    // Built by hand and not through the client, because the test must stop in the middle of the
    // body and keep the connection open.
    const std::string request = Vorlane::Testing::PostRequest(Vorlane::Testing::SignedParameters(
        "Ovanta.File.AppendData",
        {{"fileId", Win32::ToUtf8(fileId)}, {"offset", std::to_string(kChunk)}, {"fileData", data.substr(kChunk, kChunk), true}},
        options));
    auto raw = Vorlane::Testing::RawClient::Connect(port);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->Send(std::string_view(request).substr(0, request.size() / 2)));
    const auto stored = stateDir / "files" / Win32::ToUtf8(fileId);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The file growing past the first chunk shows that the server is already writing the second. A
    // kill before that would not test a chunk broken off while it was being written.
    while (std::filesystem::file_size(stored) <= kChunk && std::chrono::steady_clock::now() < limit)
        Sleep(5);
    ASSERT_GT(std::filesystem::file_size(stored), kChunk);
    ::kill(child, SIGKILL);
    EXPECT_EQ(Vorlane::Testing::WaitChild(child), -1);

    // Takes up the state directory of the killed server, so the file record and the stored bytes
    // are still there. The new server has its own address, hence the new url.
    OvantaServerInstance server("killed");
    url = Win32::FromUtf8(server.Url());
    // The bytes of the unfinished chunk are gone after the start: the file is back to the one
    // chunk that was acknowledged, and the size query has to agree with it.
    EXPECT_EQ(std::filesystem::file_size(stored), kChunk);
    EXPECT_EQ(Ovanta::File(CString(local.c_str()), url, settings).GetCurrentFileSize(fileId, authCode), kChunk);
    ASSERT_EQ(Upload(static_cast<int32_t>(kChunk)), 0);
    EXPECT_TRUE(server.FileEquals(FileIdNumber(), local));
}

TEST_F(UploadTest, SixthFailureInARowGivesUpWithOneEvent)
{
    OvantaServerInstance server;
    Prepare(server, 2 * 1048576);
    // Without AtCall the rule holds for every append. The size queries between them still succeed,
    // so the failures add up to six and it is the controller that ends the upload.
    server->AddFault(FaultRule::HttpStatus(503, false).On("Ovanta.File.AppendData"));
    const size_t before = Win32::ReadEventLog(L"Vorlane").size();
    EXPECT_EQ(Upload(1048576), -1);
    EXPECT_EQ(Appends(server).size(), 6u);
    std::vector<Win32::EventLogRecord> giveUps;
    // Upload's own give-up event is the one with eleven strings; the count keeps other events in
    // the log out of the list.
    for (const auto& e : Win32::ReadEventLog(L"Vorlane"))
        if (e.strings.size() == 11)
            giveUps.push_back(e);
    ASSERT_EQ(giveUps.size(), 1u);
    EXPECT_EQ(giveUps[0].strings[4], L"Upload file chunk failed more than five times in a row");
    EXPECT_EQ(giveUps[0].strings[7], L"Exceeded DEFAULTNUMBEROFATTEMPTSPERCHUNK");
    EXPECT_EQ(giveUps[0].strings[10], Win32::WideFromUtf8(local));
    EXPECT_GT(Win32::ReadEventLog(L"Vorlane").size(), before);
}

TEST_F(UploadTest, CancelMissingFileAndServerErrors)
{
    OvantaServerInstance server;
    Prepare(server, 1048576);
    volatile BYTE cancel = 1;
    // The flag is tested at the top of the loop before the first size query, so a flag set from
    // the start ends the upload before it sends a byte.
    EXPECT_EQ(Upload(262144, &cancel), -1);
    EXPECT_TRUE(Appends(server).empty());

    server->AddFault(FaultRule::StatFail(148, "Canceled").On("Ovanta.File.GetCurrentFileSize").AtCall(1));
    // Code 148 becomes an exception that Upload does not catch, so the caller can tell a canceled
    // presentation from a failure that gives -1.
    EXPECT_THROW(Upload(262144), Ovanta::PresentationCanceledException);
    // Only the first append fails, so a retry would have gone through and given 0. The -1 shows
    // that this code ends the upload at once, unlike the code 500 of the test on faults.
    server->AddFault(FaultRule::StatFail(11, "Eleven").On("Ovanta.File.AppendData").AtCall(1));
    EXPECT_EQ(Upload(262144), -1);

    local = (Vorlane::Testing::CurrentRoot() / "missing.mp4").string();
    EXPECT_THROW(Upload(262144), Ovanta::FileNotFoundException);
}

TEST_F(UploadTest, SourceHeldByAnotherProcessIsTriedFiveTimes)
{
    local = (Vorlane::Testing::CurrentRoot() / "recording.mp4").string();
    Vorlane::Testing::WriteFile(local, std::string(300000, 'v'));
    // Both children are forked here, ahead of the server, and stay idle until Hold. Prepare can
    // therefore still write the file.
    FileHolder heldThroughout(local);
    FileHolder heldBriefly(local);
    OvantaServerInstance server;
    Prepare(server, 300000);
    // Taken after Prepare, whose own calls are in the journal. The source is opened before the
    // first size query, so a file that stays held must add no entry.
    const size_t before = server->GetJournal().Size();

    // Held throughout: five attempts with pauses of 200, 400, 600 and 800 ms, then the exception, no call.
    ASSERT_TRUE(heldThroughout.Hold());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Upload(262144), Ovanta::FileSharingViolationException);
    // The four pauses add up to 200 + 400 + 600 + 800 = 2000 ms, which bounds the time from below.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(server->GetJournal().Size(), before);
    // Waits for the child's end, because the second holder also opens without sharing and would
    // fail while the first still had the file.
    heldThroughout.ReleaseAndWait();

    // Let go during the pauses: a later attempt opens it and the upload goes on.
    ASSERT_TRUE(heldBriefly.Hold());
    // The attempts come at about 0, 200 and 600 ms. Letting go at 300 ms makes the first two fail
    // and the third succeed.
    std::thread release([&] {
        Sleep(300);
        heldBriefly.Release();
    });
    EXPECT_EQ(Upload(262144), 0);
    release.join();
    EXPECT_TRUE(server.FileEquals(FileIdNumber(), local));
}

TEST_F(UploadTest, TimeOutFreezesGrowthUntilTheClockPassesTwoHours)
{
    const uint64_t kMiB = 1048576;
    // One full chunk, eight half chunks while growth is frozen, three full chunks after it and a
    // rest of 777: 8 MiB + 777 bytes in all.
    const uint64_t size = kMiB + 8 * kMiB / 2 + 3 * kMiB + 777;
    OvantaServerInstance server;
    Prepare(server, size);
    // Call 2 gets no reply (the layer times out: 12002); call 10 is answered late, and while it waits the clock
    // moves past the two hours.
    server->AddFault(FaultRule::Stall(-1).On("Ovanta.File.AppendData").AtCall(2));
    server->AddFault(FaultRule::Delay(600).On("Ovanta.File.AppendData").AtCall(10));
    std::atomic<bool> moved {false};
    std::thread mover([&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The stored size reaches 5 MiB when the bytes of call 10 are in, while its reply is held
        // back for 600 ms. The clock thus moves before the controller hears of that chunk.
        while (server->StoredFileSize(FileIdNumber()) < kMiB + 8 * kMiB / 2 && std::chrono::steady_clock::now() < limit)
            Sleep(2);
        Win32::AdvanceClock(std::chrono::seconds(7201));
        moved = true;
    });
    // 1500 ms is longer than the 600 ms delay of call 10, so only the stalled call 2 times out.
    const int result = Upload(static_cast<int32_t>(kMiB), nullptr, 1500);
    mover.join();
    Win32::ResetClock();
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(server.FileEquals(FileIdNumber(), local));

    std::vector<uint64_t> sizes;
    for (const auto& [offset, bytes] : Appends(server))
        sizes.push_back(bytes);
    std::vector<uint64_t> expected {kMiB, kMiB};                   // the second one stalled
    expected.insert(expected.end(), 8, kMiB / 2);                  // halved, and no growth after five good ones
    // Call 10 is the eighth good chunk since the time-out, so the count of five is long reached
    // and the size doubles as soon as the freeze is lifted.
    expected.insert(expected.end(), {kMiB, kMiB, kMiB, 777});      // growth at the first good chunk after the move
    EXPECT_EQ(sizes, expected);
}

TEST_F(UploadTest, NoSecretReachesTheServiceLogOrTheEvents)
{
    settings.logLevel = 2; // every line the service objects can write
    const std::string logPath = Win32::ToUtf8(GetServiceLogFilePath());
    std::filesystem::create_directories(std::filesystem::path(logPath).parent_path());
    OvantaServerInstance server;
    {
        Ovanta::Auth auth(Win32::FromUtf8(server.Url()), settings);
        CString email, code, name;
        // The refused password is one of the secrets looked for below, as a failed sign-in is
        // reported as an event and could carry it along.
        EXPECT_EQ(auth.Authenticate(L"alice", L"wrong-pass-7731", email, code, name), -1);
    }
    Prepare(server, 3 * 1048576 + 99);
    server->AddFault(FaultRule::StatFail(7, "Refused").On("Ovanta.Presentation.GetUploaderActionForPresentation"));
    {
        Ovanta::Presentation presentation(url, settings);
        int action = 0;
        EXPECT_EQ(presentation.GetUploaderActionForPresentation(authCode, presentationId, action), -1);
    }
    // This refusal and the broken connection after it make the upload write its retry lines and
    // report a failed call, which are the texts most in need of the search below.
    server->AddFault(FaultRule::StatFail(6, "Busy").On("Ovanta.File.AppendData").AtCall(2));
    server->AddFault(FaultRule::ResetAfterBody(5000).On("Ovanta.File.AppendData").AtCall(4));
    ASSERT_EQ(Upload(1048576), 0);
    EXPECT_TRUE(server.FileEquals(FileIdNumber(), local));

    std::vector<std::string> secrets {"wrong-pass-7731", "secret", Win32::ToUtf8(authCode),
                                      Vorlane::OvantaServer::kDefaultApiKey,
                                      Vorlane::OvantaServer::kDefaultSigningConstant};
    // Adds each signature and sign-in code that was really sent, as the server decoded them, since
    // signatures cannot be listed beforehand.
    for (const auto& entry : server->GetJournal().Snapshot())
        for (const auto& p : entry.parameters)
            if (p.name == "callSignature" || p.name == "authCode")
                secrets.push_back(p.decoded);
    const std::string log = Vorlane::Testing::ReadFile(logPath);
    // Shows that the log was written at all; in an empty log no secret would be found and the
    // search would prove nothing.
    EXPECT_NE(log.find("Auto retrying failed file packet"), std::string::npos) << "the upload wrote its lines";
    const auto events = Win32::ReadEventLog(Win32::EventLogOfSource(kUploaderEventSourceName));
    EXPECT_GE(events.size(), 3u); // the sign-in, the refused call and the busy chunk
    for (const auto& secret : secrets) {
        // An empty text is found in every string, so it would make the checks below fail without a
        // leak.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        const std::wstring wide = Win32::WideFromUtf8(secret);
        for (const auto& event : events)
            for (const auto& text : event.strings)
                EXPECT_EQ(text.find(wide), std::wstring::npos) << secret << " in " << Win32::ToUtf8(text);
    }
}

TEST_F(UploadTest, EmptyFileMakesNoCall)
{
    OvantaServerInstance server;
    Prepare(server, 0);
    // Counts the calls made by Prepare. With 0 bytes the loop in Upload is not entered, so not
    // even the size query is added to them.
    const size_t before = server->GetJournal().Size();
    EXPECT_EQ(Upload(262144), 0);
    EXPECT_EQ(server->GetJournal().Size(), before);
}

} // namespace
