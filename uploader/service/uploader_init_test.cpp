/*
 * Tests how an Uploader prepares itself, using real files, a registry and an event log under a
 * temporary root. The fixture registers the service with a quoted program path; each of its tests
 * then writes configuration files, runs Initialize and compares the settings, files, log lines and
 * event ids it leaves behind. Cases that end the process run in a child, so that only the exit
 * code comes back. Initialize changes the working folder of the whole process, which the fixture
 * saves and puts back.
 */
#include "uploader/service/uploader.h"

#include "platform/win32/event_log.h"
#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"
#include "uploader/service/event_log.h"
#include "uploader/service/uploader_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

constexpr const wchar_t* kServiceKey = L"SYSTEM\\CurrentControlSet\\Services\\Vorlane Uploader Service";

// Asks the same helper as Initialize, so the tests write exactly where the code reads.
fs::path ConfigFile()
{
    UploaderService::COvantaFileUtl fileUtil;
    return Win32::ToUtf8(fileUtil.GetConfigFilePath());
}

// A failed ASSERT leaves only this helper, not the test that called it; the test is still marked
// as failed.
void Register(const std::wstring& imagePath)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kServiceKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"ImagePath", imagePath.c_str()), ERROR_SUCCESS);
}

std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Win32::ToUtf8(GetServiceLogFilePath())));
    for (std::string line; std::getline(in, line);) {
        // Cuts the prefix at the first " - " only, so a later " - " inside the message is kept. A
        // line without one is returned whole.
        const std::size_t dash = line.find(" - ");
        lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
    }
    return lines;
}

// Keeps the order in which ReadEventLog returns the records; the tests compare the order as well
// as the ids.
std::vector<DWORD> EventIds()
{
    std::vector<DWORD> ids;
    for (const auto& record : Win32::ReadEventLog(L"Vorlane"))
        ids.push_back(record.eventId);
    return ids;
}

// Runs Initialize in the test's root and gives the working folder back.
class UploaderInit : public ::testing::Test {
protected:
    UploaderInit() : m_cwd(fs::current_path())
    {
        program = CurrentRoot() / "Program Files" / "Vorlane Recorder";
        fs::create_directories(program);
        // The quotes keep the blanks in "Program Files" and "Vorlane Recorder" inside the first
        // argument, and /service adds a slash that must not be taken for the folder's end.
        Register(L"\"" + program.wstring() + L"/Portavo\" /service");
    }
    ~UploaderInit() override { fs::current_path(m_cwd); }

    fs::path program;

private:
    // Taken before the constructor's body runs, and so before Initialize can change the folder.
    fs::path m_cwd;
};

TEST_F(UploaderInit, TheProgramFolderComesFromAQuotedImagePathWithASwitch)
{
    WriteFile(ConfigFile(), "<Portavo><DefaultEndpoint>http://127.0.0.1:9/rest</DefaultEndpoint>"
                            "<LogLevel>2</LogLevel><WorkerThreadWakeupInterval>5</WorkerThreadWakeupInterval>"
                            "</Portavo>");
    Uploader uploader;
    uploader.Initialize();
    EXPECT_EQ(uploader.m_programFolder, Win32::FromUtf8(program.string()));
    EXPECT_EQ(fs::current_path(), program);
    EXPECT_EQ(GetEventMessageFilePath(), Win32::FromUtf8((program / "messages.dll").string()));
    EXPECT_EQ(uploader.m_endpoints.GetDefaultEndpoint(), L"http://127.0.0.1:9/rest");
    EXPECT_EQ(uploader.m_clientSettings.logLevel, 2);
    // The configuration above names no client id, yet one of 36 characters is in place after
    // Initialize.
    EXPECT_EQ(uploader.m_clientSettings.clientId.GetLength(), 36);
    // The file gives 5 seconds; the wait is held in milliseconds.
    EXPECT_EQ(uploader.BaseWorkerWait(), 5000);
    // A single line also shows that the refresh interval, absent from this file, did not need the
    // fallback, which would have logged a second line.
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Looking for legacy config file "
                                                   + Win32::ToUtf8(GetLegacyConfigFilePath())});
    EXPECT_TRUE(EventIds().empty());
    // The reply cache's folder exists at once, its parents made on a fresh root.
    UploaderService::COvantaFileUtl fileUtil;
    const fs::path cache = Win32::ToUtf8(GetUploaderDataFolder(fileUtil)) + "/CachedRequests";
    EXPECT_TRUE(fs::is_directory(cache));
    // The three permissions together are 0711, the mode given to mkdir, provided the umask takes
    // none of these bits away.
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // With the data folder gone, constructing a second Uploader must make the parents and the
    // cache folder again, without Initialize.
    fs::remove_all(fs::path(Win32::ToUtf8(GetUploaderDataFolder(fileUtil))));
    Uploader second;
    EXPECT_TRUE(fs::is_directory(cache));
}

TEST_F(UploaderInit, IntervalsBelowOneSecondFallBackToTheDefaultsWithALogLine)
{
    // Zero, a negative number and a text without digits must all end at the same defaults.
    for (const char* value : {"0", "-5", "soon"}) {
        SCOPED_TRACE(value);
        // Each round starts with a new log; otherwise the count of three lines below would include
        // those of earlier rounds.
        fs::remove(Win32::ToUtf8(GetServiceLogFilePath()));
        WriteFile(ConfigFile(), std::string("<Portavo><DefaultEndpoint>http://127.0.0.1:9/rest</DefaultEndpoint>")
                                    + "<WorkerThreadWakeupInterval>" + value + "</WorkerThreadWakeupInterval>"
                                    + "<EndPointRefreshInterval>" + value + "</EndPointRefreshInterval></Portavo>");
        Uploader uploader;
        uploader.Initialize();
        EXPECT_EQ(uploader.BaseWorkerWait(), 60000);
        EXPECT_EQ(uploader.RefreshPeriod(), 3600000u);
        const std::vector<std::string> lines = LogLines();
        // The first line is the legacy lookup, the other two are the fallbacks. ASSERT stops here
        // because the next checks index into the list.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "WorkerThreadWakeupInterval is below one second, using the default of 60 seconds");
        EXPECT_EQ(lines[2], "EndPointRefreshInterval is below one second, using the default of 3600 seconds");
    }
}

TEST_F(UploaderInit, ALegacyConfigurationReplacesTheCurrentOneWhichBecomesTheBackup)
{
    const fs::path legacy = Win32::ToUtf8(GetLegacyConfigFilePath());
    const std::string old = "<Portavo><DefaultEndpoint>http://old/rest</DefaultEndpoint></Portavo>";
    const std::string current = "<Portavo><DefaultEndpoint>http://current/rest</DefaultEndpoint></Portavo>";
    WriteFile(legacy, old);
    WriteFile(ConfigFile(), current);
    // An older backup is in the way on purpose: it must be deleted before the current file can
    // take its name.
    WriteFile(ConfigFile().string() + ".old", "stale");
    Uploader uploader;
    uploader.Initialize();
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(uploader.m_endpoints.GetDefaultEndpoint(), L"http://old/rest");
    // Holds the former configuration and not "stale", so the old backup was really replaced.
    EXPECT_EQ(ReadFile(ConfigFile().string() + ".old"), current);
    const std::string config = ConfigFile().string();
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Looking for legacy config file " + legacy.string(),
                         "FOUND legacy config file " + legacy.string(),
                         "Able to delete? " + config + ".old [1]",
                         "Able to move? " + config + " to " + config + ".old [1]",
                         "Able to move? " + legacy.string() + " to " + config + " [1]",
                     }));
}

TEST_F(UploaderInit, ALegacyMoveThatFailsPutsTheBackupBack)
{
    // A legacy "file" that is a folder on another file system cannot be moved.
    const fs::path elsewhere = fs::path("/dev/shm") / ("vorlane-legacy-" + std::to_string(::getpid()));
    struct stat shm {}, root {};
    // The test needs two different devices, since within one file system a rename could move the
    // folder and nothing would fail.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(CurrentRoot().c_str(), &root) != 0 || shm.st_dev == root.st_dev)
        GTEST_SKIP() << "no second file system";
    fs::create_directories(elsewhere / "Portavo.config");
    const fs::path legacy = Win32::ToUtf8(GetLegacyConfigFilePath());
    // Only the grandparent is made as a real folder; the parent's name must stay free for the
    // symlink, through which the legacy path leads to the other file system.
    fs::create_directories(legacy.parent_path().parent_path());
    fs::create_directory_symlink(elsewhere, legacy.parent_path());
    const std::string current = "<Portavo><DefaultEndpoint>http://current/rest</DefaultEndpoint></Portavo>";
    WriteFile(ConfigFile(), current);
    Uploader uploader;
    uploader.Initialize();
    // Removed before the checks, so that a failed ASSERT does not leave the folder behind in
    // /dev/shm.
    fs::remove_all(elsewhere);
    EXPECT_EQ(ReadFile(ConfigFile()).substr(0, 9), "<Portavo>");
    EXPECT_EQ(uploader.m_endpoints.GetDefaultEndpoint(), L"http://current/rest");
    const std::string config = ConfigFile().string();
    const std::vector<std::string> lines = LogLines();
    // Lookup, found, delete, move to the backup, the failed legacy move and the restore make six
    // lines.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "Able to move? " + legacy.string() + " to " + config + " [0]");
    EXPECT_EQ(lines[5], "Able to move? " + config + ".old to " + config + " [1]");
}

TEST_F(UploaderInit, AMissingConfigurationAndAnEmptyEndpointAreReportedAndStartGoesOn)
{
    {
        // The block destroys this first Uploader before the second one starts.
        Uploader uploader;
        uploader.Initialize();
    }
    EXPECT_EQ(EventIds(), (std::vector<DWORD>{EVT_CLIENT_EXCEPTION, EVT_NO_DEFAULT_ENDPOINT}));
    WriteFile(ConfigFile(), "<Portavo><DefaultEndpoint></DefaultEndpoint></Portavo>");
    Uploader uploader;
    uploader.Initialize();
    // The log keeps the two events of the first start. The second start has a file to read, so it
    // adds only the missing endpoint.
    EXPECT_EQ(EventIds(), (std::vector<DWORD>{EVT_CLIENT_EXCEPTION, EVT_NO_DEFAULT_ENDPOINT, EVT_NO_DEFAULT_ENDPOINT}));
}

// Does not use the fixture, whose constructor would register a valid program path.
TEST(UploaderServiceFolder, WithoutTheServiceOrAFolderInItsImagePathTheProcessEndsWithMinusFour)
{
    // The empty text stands for no registry key at all. "Portavo /service" has a slash only in its
    // second argument, and the blanks are trimmed to nothing.
    for (const wchar_t* image : {L"", L"Portavo /service", L"   "}) {
        const int code = Vorlane::Testing::RunInChild([image] {
            if (*image) {
                CRegKey key;
                key.Create(HKEY_LOCAL_MACHINE, kServiceKey);
                key.SetStringValue(L"ImagePath", image);
            }
            Uploader uploader;
            uploader.ReadServiceFolder();
            return 0;
        });
        // -4 cut to eight bits is 256 - 4 = 252. A child that got past ReadServiceFolder would
        // return 0.
        EXPECT_EQ(code, 252) << Win32::ToUtf8(image);
    }
}

} // namespace
