/*
 * Runs the folder and job-file functions against real directories below a test root and compares
 * paths, file contents and event-log records. The job tests follow the order that callers use: get
 * a temporary path, write the file, then commit it to a final name. Two threads or two jobs must
 * never end up with the same file, so contents are checked as well as names. The last test covers
 * the computer name and GUIDs, whose values vary, by their form alone.
 */
#include "uploader/service/uploader_folders.h"

#include "platform/win32/event_log.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

CString Wide(const fs::path& path)
{
    return Win32::FromUtf8(path.string());
}

std::vector<Win32::EventLogRecord> Events()
{
    return Win32::ReadEventLog(L"Application");
}

} // namespace

TEST(UploaderFolders, PathsLieBelowTheCommonApplicationData)
{
    UploaderService::COvantaFileUtl fileUtil;
    // The special folder comes with a trailing slash, and the joined paths below must not double
    // it.
    const CString common = Wide(CurrentRoot() / "ProgramData") + L"/";
    EXPECT_EQ(fileUtil.GetSpecialFolderPath(0x23), common);
    EXPECT_EQ(GetUploaderDataFolder(fileUtil), common + L"Vorlane/Vorlane Recorder");
    EXPECT_EQ(fileUtil.GetConfigFilePath(), common + L"Vorlane/Uploader/Portavo.config");
    EXPECT_EQ(GetServiceLogFilePath(), common + L"Vorlane/Uploader/Portavo.log");
    EXPECT_EQ(GetLegacyConfigFilePath(),
              Wide(CurrentRoot() / "Program Files") + L"/Vorlane/Vorlane Recorder/Uploader/Portavo.config");
}

TEST(UploaderFolders, ADirectoryLinkBecomesARealEmptyDirectoryAndItsTargetStays)
{
    const fs::path target = CurrentRoot() / "elsewhere";
    WriteFile(target / "keep.txt", "kept");
    const fs::path data = CurrentRoot() / "data";
    fs::create_directory_symlink(target, data);

    ASSERT_TRUE(UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(Wide(data)));
    // symlink_status does not follow links, so this fails if the link is still there, even though
    // it led to a directory.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(data)));
    // An empty folder proves that it is a new one: through the link, keep.txt would show up here.
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_EQ(ReadFile(target / "keep.txt"), "kept");
    // A real directory stays as it is.
    WriteFile(data / "job.xml", "x");
    EXPECT_TRUE(UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(Wide(data)));
    EXPECT_EQ(ReadFile(data / "job.xml"), "x");
    EXPECT_TRUE(Events().empty());
}

TEST(UploaderFolders, FailuresAreReportedWithThePath)
{
    const fs::path missingParent = CurrentRoot() / "no" / "such";
    const fs::path file = CurrentRoot() / "plain";
    WriteFile(file, "f");
    // The first path fails because its parent does not exist, the second because a plain file
    // occupies the name. Neither is a directory, so both reach the creation step and fail there.
    for (const fs::path& path : {missingParent, file}) {
        EXPECT_FALSE(UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(Wide(path)));
    }
    const auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].eventId, 0xC0020065u);
        EXPECT_EQ(events[i].category, 6);
        EXPECT_EQ(events[i].type, 1);
        ASSERT_EQ(events[i].strings.size(), 7u);
        EXPECT_EQ(events[i].strings[0], L"OvantaFileUtl");
        // The record names CreateDirectoryInternal, where the failure arose, and not the function
        // that the test called. Exactly one record per path shows that the outer function does not
        // report it again.
        EXPECT_EQ(events[i].strings[2], L"CreateDirectoryInternal");
        EXPECT_EQ(events[i].strings[6], L"");
    }
    // Error 3 is the system's code for a path that was not found, here the missing parent "no".
    EXPECT_EQ(events[0].strings[3], L"3");
    EXPECT_EQ(events[0].strings[5], L"Failed to create directory at " + std::wstring(Wide(missingParent)));
    EXPECT_EQ(events[1].strings[5], L"Failed to create directory at " + std::wstring(Wide(file)));
}

TEST(UploaderFolders, JobNamesCountWithinOneSecondAndNeverReplaceAFile)
{
    const fs::path folder = CurrentRoot() / "Queued";
    fs::create_directories(folder);
    // Taken before the names are made, so that the seconds in them can be predicted.
    const time_t now = Win32::NowAsTimeT();
    const CString first = MakeJobFilePath(Wide(folder));
    const CString second = MakeJobFilePath(Wide(folder));
    EXPECT_NE(first, second);
    CString expected;
    expected.Format(L"%s/0_%I64d.xml", Wide(folder).GetString(), static_cast<long long>(now));
    // If the clock has moved on to the next second, the expected names may be wrong and the
    // comparison is skipped. The numbers 0 and 1 also require that nothing in this process has
    // made a job name before.
    if (Win32::NowAsTimeT() == now) {
        EXPECT_EQ(first, expected);
        expected.Format(L"%s/1_%I64d.xml", Wide(folder).GetString(), static_cast<long long>(now));
        EXPECT_EQ(second, expected);
    }

    // The next name is taken already: the job goes to the one after, and
    // the existing file keeps its bytes.
    const CString taken = MakeJobFilePath(Wide(folder));
    WriteFile(Win32::ToUtf8(taken), "older job");
    (void)taken;
    // This call only makes up a path; the file exists once the test writes it.
    const CString temp = MakeJobTempFilePath(Wide(folder));
    WriteFile(Win32::ToUtf8(temp), "new job");
    CString committed;
    ASSERT_EQ(CommitJobFile(temp, Wide(folder), committed), 0u);
    EXPECT_NE(committed, taken);
    EXPECT_EQ(ReadFile(Win32::ToUtf8(committed)), "new job");
    EXPECT_EQ(ReadFile(Win32::ToUtf8(taken)), "older job");
    // The commit moves the file and leaves no copy under the temporary name.
    EXPECT_FALSE(fs::exists(Win32::ToUtf8(temp)));
}

TEST(UploaderFolders, ConcurrentWritersGetDistinctJobs)
{
    const fs::path folder = CurrentRoot() / "Queued";
    fs::create_directories(folder);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates; no lock is needed.
    std::vector<CString> names(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const CString temp = MakeJobTempFilePath(Wide(folder));
            WriteFile(Win32::ToUtf8(temp), std::to_string(i));
            CommitJobFile(temp, Wide(folder), names[i]);
        });
    for (auto& t : threads)
        t.join();
    // Each thread wrote its own number, so eight different contents mean that no job replaced
    // another and none was lost.
    std::set<std::string> contents;
    for (const CString& name : names)
        contents.insert(ReadFile(Win32::ToUtf8(name)));
    EXPECT_EQ(contents.size(), 8u);
}

TEST(UploaderFolders, ANameOverMaxPathFails)
{
    // The folder has 251 characters. The shortest name, such as "/0_1700000000.xml", adds 17 and
    // makes 268, more than the 260 of MAX_PATH.
    const CString folder = L"/" + CString(L'a', 250);
    EXPECT_TRUE(MakeJobFilePath(folder).IsEmpty());
    CString committed = L"unchanged";
    // The name is refused for its length, and jobPath must keep its old value on failure.
    EXPECT_EQ(CommitJobFile(L"/tmp/x", folder, committed), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(committed, L"unchanged");
}

TEST(UploaderWinBase, GivesAComputerNameAndFreshGuids)
{
    UploaderService::COvantaWinBase winBase;
    wchar_t name[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(winBase.GetComputerName(ComputerNameDnsFullyQualified, name, &size));
    // The returned size must be the length without the terminator, although 256 went in as the
    // buffer size.
    EXPECT_EQ(size, std::wcslen(name));
    EXPECT_GT(size, 0u);
    CString a;
    CString b;
    ASSERT_EQ(winBase.CreateGuidString(a), S_OK);
    ASSERT_EQ(winBase.CreateGuidString(b), S_OK);
    EXPECT_EQ(a.GetLength(), 36);
    EXPECT_NE(a, b);
    // SpanIncluding returns the leading run of permitted characters, which equals the whole text
    // only if there are no braces or lower-case digits.
    EXPECT_EQ(a.SpanIncluding(L"0123456789ABCDEF-"), a);
}
