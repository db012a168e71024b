/*
 * Checks the path services against real files and fixed tables. The name cleanup runs through a
 * table of inputs with expected text and flags, the short path is compared with what
 * std::filesystem calls canonical, and the notification test reads back the process-wide record,
 * which it must clear first.
 */
#include "platform/win32/shell_paths.h"

#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(PathCleanupSpec, ReplacesRemovesAndCuts)
{
    struct Case {
        const wchar_t* directory;
        std::wstring name;
        std::wstring cleaned;
        int flags;
    };
    // Longer than any file name that fits, so the "/tmp" case must cut it to 259 - 5 = 254
    // characters: four for the directory, one for the separator.
    const std::wstring longName(300, L'n');
    const Case cases[] = {
        {L"/tmp", L"report.txt", L"report.txt", 0},
        {L"/tmp", L"a:b?c", L"a-b-c", PCS_REPLACEDCHAR},
        {L"/tmp", L"a/b\\c", L"a-b-c", PCS_REPLACEDCHAR},
        {L"/tmp", L"tab\there.", L"tabhere", PCS_REMOVEDCHAR},
        {L"/tmp", longName, std::wstring(259 - 5, L'n'), PCS_TRUNCATED},
        {L"/tmp", L"...", L"...", PCS_REMOVEDCHAR | PCS_FATAL},
    };
    for (const Case& c : cases) {
        wchar_t buffer[MAX_PATH + 64] = {};
        // The limit keeps the last element of the zeroed buffer untouched, so the text always ends
        // in a NUL.
        std::wmemcpy(buffer, c.name.c_str(), std::min<std::size_t>(c.name.size(), MAX_PATH + 63));
        EXPECT_EQ(PathCleanupSpec(c.directory, buffer), c.flags) << Win32::ToUtf8(c.name);
        // After a fatal result the buffer is not rewritten, so its text is not compared.
        if (!(c.flags & PCS_FATAL)) {
            EXPECT_EQ(std::wstring(buffer), c.cleaned) << Win32::ToUtf8(c.name);
        }
    }
    // 258 characters, one more than the longest directory that still leaves room for a
    // one-character name.
    const std::wstring deep(MAX_PATH - 2, L'd');
    wchar_t name[MAX_PATH] = L"x";
    EXPECT_EQ(PathCleanupSpec(deep.c_str(), name), PCS_FATAL | PCS_PATHTOOLONG);
    EXPECT_EQ(PathCleanupSpec(L"/tmp", nullptr), PCS_FATAL);
}

TEST(ShortPathName, IsTheCanonicalPathOfTheSameFile)
{
    const fs::path root = Vorlane::Testing::CurrentRoot();
    Vorlane::Testing::WriteFile(root / "real" / "file.txt", "x");
    fs::create_directory_symlink(root / "real", root / "link");
    const std::wstring canonical = Win32::WideFromUtf8(fs::canonical(root / "real" / "file.txt").string());

    wchar_t buffer[MAX_PATH] = {};
    // The ".." applies to the link's target, real, whose parent is root again, so the second
    // "link" resolves as the first did.
    const std::wstring viaLink = Win32::WideFromUtf8((root / "link" / ".." / "link" / "file.txt").string());
    EXPECT_EQ(GetShortPathNameW(viaLink.c_str(), buffer, MAX_PATH), canonical.size());
    EXPECT_EQ(std::wstring(buffer), canonical);
    EXPECT_EQ(GetShortPathNameW(viaLink.c_str(), buffer, 3), canonical.size() + 1);
    EXPECT_EQ(GetShortPathNameW(Win32::WideFromUtf8((root / "missing").string()).c_str(), buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ShellChangeNotify, IsRecorded)
{
    Win32::ClearRecordedShellNotifications();
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_FLUSH, L"/some/folder", nullptr);
    const auto notices = Win32::RecordedShellNotifications();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].eventId, SHCNE_UPDATEDIR);
    EXPECT_EQ(notices[0].path, L"/some/folder");
}
