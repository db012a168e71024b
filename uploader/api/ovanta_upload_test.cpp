#include "uploader/api/ovanta_client.h"

#include "platform/win32/event_log.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "uploader/service/event_log.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Vorlane::OvantaServer::FaultRule;
using Vorlane::Testing::OvantaServerInstance;

Ovanta::ClientSettings TestSettings()
{
    Ovanta::ClientSettings settings;
    settings.clientId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
    settings.computerName = L"LECTERN-01";
    settings.clientVersion = L"5.2.0.118";
    return settings;
}

// Runs the controller over outcomes and collects the sizes it gives.
std::vector<DWORD> Sizes(int32_t start, const std::vector<int>& outcomes)
{
    Ovanta::ChunkSizeController controller(start);
    std::vector<DWORD> sizes;
    for (int outcome : outcomes)
        sizes.push_back(controller.Next(outcome));
    return sizes;
}

TEST(ChunkSizeController, GrowsShrinksAndGivesUp)
{
    EXPECT_EQ(Sizes(1048576, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              (std::vector<DWORD> {1048576, 1048576, 1048576, 1048576, 2097152, 2097152, 2097152, 2097152, 2097152,
                                   4194304, 4194304}));
    EXPECT_EQ(Sizes(8388608, {0, 0, 0, 0, 0}), (std::vector<DWORD> {8388608, 8388608, 8388608, 8388608, 4194304}));
    EXPECT_EQ(Sizes(131072, {1}), (std::vector<DWORD> {131072}));
    EXPECT_EQ(Sizes(1048576, {1, 1, 0}), (std::vector<DWORD> {524288, 262144, 262144}));
    // A default of 0 or less is the configuration's default.
    EXPECT_EQ(Sizes(0, {0}), (std::vector<DWORD> {4194304}));
    EXPECT_EQ(Sizes(-5, {0}), (std::vector<DWORD> {4194304}));

    Ovanta::ChunkSizeController controller(1048576);
    for (int i = 0; i < 5; ++i)
        controller.Next(1);
    EXPECT_THROW(controller.Next(1), std::exception);
}

TEST(ChunkSizeController, NoGrowthForTwoHoursAfterATimeOut)
{
    Ovanta::ChunkSizeController controller(1048576);
    EXPECT_EQ(controller.Next(2), 524288u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(controller.Next(0), 524288u);
    Win32::AdvanceClock(std::chrono::seconds(7201));
    EXPECT_EQ(controller.Next(0), 1048576u); // more than five good chunks came in between
    Win32::ResetClock();
}

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"/opt/portavo/messages.dll",
                               kUploaderEventCategoryCount);
    }

    // Signs in, creates a presentation and a file record for a generated local file.
    void Prepare(OvantaServerInstance& server, size_t bytes)
    {
        url = Win32::FromUtf8(server.Url());
        local = (Vorlane::Testing::CurrentRoot() / "recording.mp4").string();
        std::string data(bytes, '\0');
        std::mt19937 random(7);
        for (auto& c : data)
            c = static_cast<char>(random());
        Vorlane::Testing::WriteFile(local, data);
        Ovanta::Auth auth(url, TestSettings());
        CString email, name;
        ASSERT_EQ(auth.Authenticate(L"alice", L"secret", email, authCode, name), 0);
        Ovanta::Presentation presentation(url, TestSettings());
        CString id, link;
        bool cloud = false;
        int status = 0;
        ASSERT_EQ(presentation.Create(authCode, L"7d1e2f30-4a5b-4c6d-8e9f-a0b1c2d3e4f5", L"", L"", L"", L"", L"1", L"",
                                      L"", L"", L"", L"", L"", L"", L"", false, L"", id, link, cloud, status),
                  0);
        Ovanta::File file(CString(local.c_str()), url, TestSettings());
        ASSERT_EQ(file.Create(authCode, id, CString(local.c_str()), L"1", L"1", L"video", L"", L"", fileId), 0);
    }

    int Upload(int32_t chunk, const volatile BYTE* cancel = nullptr)
    {
        Ovanta::File file(CString(local.c_str()), url, TestSettings());
        CFileByteStream source(CString(local.c_str()));
        return file.Upload(authCode, &source, fileId, chunk, cancel);
    }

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

    CString url, authCode, fileId;
    std::string local;
};

TEST_F(UploadTest, CleanUploadFollowsTheController)
{
    OvantaServerInstance server;
    Prepare(server, 12 * 1048576 + 777);
    ASSERT_EQ(Upload(1048576), 0);
    EXPECT_TRUE(server.FileEquals(FileIdNumber(), local));
    const auto appends = Appends(server);
    ASSERT_EQ(appends.size(), 9u); // 5 x 1 MiB, 3 x 2 MiB, the rest
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(appends[i].second, 1048576u);
    for (size_t i = 5; i < 8; ++i)
        EXPECT_EQ(appends[i].second, 2097152u);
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
    server->AddFault(FaultRule::ShortAccept(1000).On("Ovanta.File.AppendData").AtCall(9));
    ASSERT_EQ(Upload(1048576), 0);
    EXPECT_TRUE(server.FileEquals(FileIdNumber(), local));
    const auto appends = Appends(server);
    EXPECT_EQ(appends[3].second, 524288u);  // halved after the failure at call 3
}

TEST_F(UploadTest, ResumesAfterTheServerRestarts)
{
    auto server = std::make_unique<OvantaServerInstance>();
    Prepare(*server, 6 * 1048576);
    (*server)->AddFault(FaultRule::Stall(-1).On("Ovanta.File.AppendData").AtCall(3));
    server->ExpectAnyViolation();
    std::thread restarter([&] {
        (*server)->GetJournal().WaitUntil(
            [](const auto& entries) {
                int appends = 0;
                for (const auto& e : entries)
                    appends += e.method == "Ovanta.File.AppendData";
                return appends >= 2;
            },
            std::chrono::seconds(20));
        Sleep(200);
        server->Restart();
    });
    const int first = Upload(1048576);
    restarter.join();
    EXPECT_TRUE(first == 0 || first == -1) << first;
    ASSERT_EQ(Upload(1048576), 0);
    EXPECT_TRUE(server->FileEquals(FileIdNumber(), local));
}

TEST_F(UploadTest, SixthFailureInARowGivesUpWithOneEvent)
{
    OvantaServerInstance server;
    Prepare(server, 2 * 1048576);
    server->AddFault(FaultRule::HttpStatus(503, false).On("Ovanta.File.AppendData"));
    const size_t before = Win32::ReadEventLog(L"Vorlane").size();
    EXPECT_EQ(Upload(1048576), -1);
    EXPECT_EQ(Appends(server).size(), 6u);
    std::vector<Win32::EventLogRecord> giveUps;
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
    EXPECT_EQ(Upload(262144, &cancel), -1);
    EXPECT_TRUE(Appends(server).empty());

    server->AddFault(FaultRule::StatFail(148, "Canceled").On("Ovanta.File.GetCurrentFileSize").AtCall(1));
    EXPECT_THROW(Upload(262144), Ovanta::PresentationCanceledException);
    server->AddFault(FaultRule::StatFail(11, "Eleven").On("Ovanta.File.AppendData").AtCall(1));
    EXPECT_EQ(Upload(262144), -1);

    local = (Vorlane::Testing::CurrentRoot() / "missing.mp4").string();
    EXPECT_THROW(Upload(262144), Ovanta::FileNotFoundException);
}

TEST_F(UploadTest, EmptyFileMakesNoCall)
{
    OvantaServerInstance server;
    Prepare(server, 0);
    const size_t before = server->GetJournal().Size();
    EXPECT_EQ(Upload(262144), 0);
    EXPECT_EQ(server->GetJournal().Size(), before);
}

} // namespace
