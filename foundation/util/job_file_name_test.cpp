/*
 * Checks the form of job names, moves from several threads and failed moves, with real files under
 * the test's root folder. Each test builds its paths from there and converts them with Wide.
 * Contents are compared as well as names, because a replaced file would show up as lost bytes.
 */
#include "foundation/util/job_file_name.h"

#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

} // namespace

TEST(JobFileName, NamesCountUpWithTheSecondsAndNeverReplaceAFile)
{
    const fs::path folder = CurrentRoot() / "Queue";
    fs::create_directories(folder);

    // The names are compared only if the clock still shows the same second afterwards, as the
    // second is part of each name. The 0 and 1 also need a counter that nothing in this process
    // has used before.
    const time_t now = Win32::NowAsTimeT();
    const CString first = QVXUtl::MakeNewJobFilePath(Wide(folder));
    const CString second = QVXUtl::MakeNewJobFilePath(Wide(folder));
    if (Win32::NowAsTimeT() == now) {
        CString expected;
        expected.Format(L"%s/0_%I64d.xml", Wide(folder).GetString(), static_cast<long long>(now));
        EXPECT_EQ(first, expected);
        expected.Format(L"%s/1_%I64d.xml", Wide(folder).GetString(), static_cast<long long>(now));
        EXPECT_EQ(second, expected);
    }

    // The next name is taken already: the file goes to the one after and
    // the existing file keeps its bytes.
    const CString taken = QVXUtl::MakeNewJobFilePath(Wide(folder));
    WriteFile(Win32::ToUtf8(taken), "older job");
    // Also the name after that, when the seconds have not moved on.
    const fs::path temp = folder / ".new.tmp";
    WriteFile(temp, "new job");
    CString committed;
    // The name in "taken" used up a counter value, so the move must end on another name, leave the
    // older bytes alone and remove the temporary file.
    ASSERT_EQ(QVXUtl::MoveToNewJobFile(Wide(temp), Wide(folder), committed), 0u);
    EXPECT_NE(committed, taken);
    EXPECT_EQ(ReadFile(Win32::ToUtf8(committed)), "new job");
    EXPECT_EQ(ReadFile(Win32::ToUtf8(taken)), "older job");
    EXPECT_FALSE(fs::exists(temp));
}

TEST(JobFileName, ConcurrentMovesGetDistinctNames)
{
    const fs::path folder = CurrentRoot() / "Queue";
    fs::create_directories(folder);
    std::vector<std::thread> threads;
    std::vector<CString> names(8);
    // Eight threads share the counter and the folder. Each has its own copy of i and writes just
    // its own element of names, so the vector needs no lock.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const fs::path temp = folder / (".t" + std::to_string(i));
            WriteFile(temp, std::to_string(i));
            QVXUtl::MoveToNewJobFile(Wide(temp), Wide(folder), names[i]);
        });
    for (auto& t : threads)
        t.join();
    // Each file holds its thread's number. A set drops repeats, so eight entries prove that no job
    // overwrote another and none was read twice.
    std::set<std::string> contents;
    for (const CString& name : names)
        contents.insert(ReadFile(Win32::ToUtf8(name)));
    EXPECT_EQ(contents.size(), 8u);
}

TEST(JobFileName, FailuresLeaveTheFileWhereItWas)
{
    // The folder has 251 characters. A slash and a name such as "0_1700000000.xml" add 17, giving
    // 268, beyond the MAX_PATH of 260.
    const CString longFolder = L"/" + CString(L'a', 250);
    EXPECT_TRUE(QVXUtl::MakeNewJobFilePath(longFolder).IsEmpty());
    CString committed = L"unchanged";
    EXPECT_EQ(QVXUtl::MoveToNewJobFile(L"/tmp/x", longFolder, committed),
              static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(committed, L"unchanged");

    const fs::path temp = CurrentRoot() / "job.tmp";
    WriteFile(temp, "job");
    // The target folder doesn't exist, an error other than a taken name, so the loop has to end.
    // The output path and the source file must both stay as they were.
    EXPECT_NE(QVXUtl::MoveToNewJobFile(Wide(temp), Wide(CurrentRoot() / "missing"), committed), 0u);
    EXPECT_EQ(committed, L"unchanged");
    EXPECT_EQ(ReadFile(temp), "job");
}
